#ifndef QUORVANE_WINDOWS_IDENTITIES_REPLY_H_
#define QUORVANE_WINDOWS_IDENTITIES_REPLY_H_

// The channel's side of choosing among a container's identities: the
// "getIdentities" reply, getCertificate's "identity" argument, and the
// message for an identity past the last.

#include <cstdint>
#include <string>
#include <vector>

#include "pkcs12/identity.h"
#include "values/encodable_value.h"

namespace quorvane {

constexpr char kGetIdentities[] = "getIdentities";

// INVALID_ARGUMENTS' message for an "identity" that is not an index.
constexpr char kIdentityArgumentMessage[] =
    "Expected \"identity\" to be an int of 0 or more: an index from "
    "getIdentities";

// The "getIdentities" reply: a list of one map per identity, in order,
// with the keys "index" (int32), "friendlyName" (string or null),
// "localKeyId" (bytes or null), "keyType" (string), "keyBits" (int32),
// "curve" (string or null), and from the key's certificate, each null
// without one: "subject", "subjectName", "issuerName", "serialNumber",
// "sha256Fingerprint", "certificatePem", "issuerChainPem" (strings) and
// "notBefore", "notAfter" (int64 seconds since 1970-01-01T00:00:00Z, null
// also where OpenSSL refuses the time). Every key is always present.
flutter::EncodableValue IdentitiesReply(std::vector<Identity> identities);

// getCertificate's "identity": absent or null is 0, the first key, so a
// call without it is the call it has always been; an int32 or int64 of 0
// or more is itself. False for anything else (negative, another type).
bool ReadIdentityArgument(const flutter::EncodableValueMap* arguments,
                          int64_t* identity);

// CERTIFICATE_ERROR's message for an identity past the last key:
// "The container holds 3 identities; there is no identity 5".
std::string NoSuchIdentityMessage(int held, int64_t asked);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_IDENTITIES_REPLY_H_
