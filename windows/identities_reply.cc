/*
 * Builds the channel's values for choosing among a container's identities. IdentitiesReply turns
 * each Identity into a map with a fixed set of keys, writing null where a value is missing.
 * ReadIdentityArgument reads getCertificate's optional index. NoSuchIdentityMessage words the
 * error for an index past the last.
 */
#include "identities_reply.h"

#include <optional>
#include <string>
#include <utility>

namespace quorvane {
namespace {

using flutter::EncodableValue;
using flutter::EncodableValueList;
using flutter::EncodableValueMap;

// An empty optional becomes a null value; otherwise the contained value is moved in.
template <typename T>
EncodableValue OrNull(std::optional<T> value) {
  return value ? EncodableValue(std::move(*value)) : EncodableValue();
}

// The certificate's entries; every one null without a certificate, so
// that a map always has the same keys.
void AddCertificate(std::optional<IdentityCertificate> certificate,
                    EncodableValueMap* map) {
  const bool has = certificate.has_value();
  IdentityCertificate c = has ? std::move(*certificate) : IdentityCertificate();
  // `has` decides every certificate entry. When there is no certificate, the default-built fields
  // are never read as text.
  const auto text = [has](std::string& value) {
    return has ? EncodableValue(std::move(value)) : EncodableValue();
  };
  (*map)["subject"] = text(c.subject);
  (*map)["subjectName"] = text(c.subject_name);
  (*map)["issuerName"] = text(c.issuer_name);
  (*map)["serialNumber"] = text(c.serial_number);
  (*map)["notBefore"] = OrNull(c.not_before);
  (*map)["notAfter"] = OrNull(c.not_after);
  (*map)["sha256Fingerprint"] = text(c.sha256_fingerprint);
  (*map)["certificatePem"] = text(c.certificate_pem);
  (*map)["issuerChainPem"] = text(c.issuer_chain_pem);
}

}  // namespace

EncodableValue IdentitiesReply(std::vector<Identity> identities) {
  EncodableValueList list;
  list.reserve(identities.size());
  for (Identity& identity : identities) {
    EncodableValueMap map;
    // The braces make the build fail if the field's type would narrow into int32.
    map["index"] = int32_t{identity.index};
    map["friendlyName"] = OrNull(std::move(identity.friendly_name));
    map["localKeyId"] = OrNull(std::move(identity.local_key_id));
    map["keyType"] = std::move(identity.key_type);
    map["keyBits"] = int32_t{identity.key_bits};
    map["curve"] = OrNull(std::move(identity.curve));
    AddCertificate(std::move(identity.certificate), &map);
    list.emplace_back(std::move(map));
  }
  return EncodableValue(std::move(list));
}

// `*identity` is reset to 0 first, so a null map, a missing key or a null value all leave index 0
// and return true.
bool ReadIdentityArgument(const EncodableValueMap* arguments,
                          int64_t* identity) {
  *identity = 0;
  if (arguments == nullptr) {
    return true;
  }
  const auto entry = arguments->find(EncodableValue("identity"));
  if (entry == arguments->end() || entry->second.IsNull()) {
    return true;
  }
  // Both integer widths are accepted, since the same number may arrive as either.
  if (const auto* small = entry->second.TryGet<int32_t>()) {
    *identity = *small;
  } else if (const auto* large = entry->second.TryGet<int64_t>()) {
    *identity = *large;
  } else {
    return false;
  }
  // A negative number returns false, though `*identity` keeps it: -1 is stored and false is
  // returned.
  return *identity >= 0;
}

std::string NoSuchIdentityMessage(int held, int64_t asked) {
  // A count of exactly 1 takes the singular. With held 1 and asked 2 this gives "The container
  // holds 1 identity; there is no identity 2".
  return "The container holds " + std::to_string(held) +
         (held == 1 ? " identity" : " identities") + "; there is no identity " +
         std::to_string(asked);
}

}  // namespace quorvane
