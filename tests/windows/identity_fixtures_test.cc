// getIdentities and getCertificate's "identity", through the plugin library
// as a host loads it, held to what keytool and the openssl tool printed for
// containers they made with several identities (fixtures/identities). The
// printouts are the independent reading: each field must be what those
// tools show for the same bag, in the container's order.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identity_printouts.h"
#include "loaded_plugin.h"
#include "openssl_tool.h"
#include "pkcs12/openssl_ptr.h"
#include "plugin_host.h"

namespace {

using flutter::EncodableValue;
using flutter::EncodableValueList;
using flutter::EncodableValueMap;
using quorvane_host::Outcome;
using quorvane_host::PluginHost;
using quorvane_testing::BagReading;
using quorvane_testing::FixtureText;
using quorvane_testing::X509Reading;

struct Container {
  const char* name;  // fixtures/identities/NAME.p12 and its printouts
  const char* password;
};

// Order matters: EveryAliasAsKeytoolListsIt takes the first two entries as the keytool-made
// containers, and IssuerChainFollowsKeyIdentifiersNotBagOrder takes index 2 as the chain
// container.
const Container kContainers[] = {
    {"keytool-three", "changeit"},
    {"keytool-from-jks", "changeit"},
    {"openssl-chain", "secret"},
    {"openssl-orphan-key", "secret"},
};

// The same map serves getIdentities and getCertificate. The container bytes are read from the
// fixture directory on each call.
EncodableValueMap Arguments(const Container& container) {
  return EncodableValueMap{
      {"certificate", quorvane_testing::ReadFileBytes(
                          std::string(QUORVANE_FIXTURE_DIR) + "/identities/" +
                          container.name + ".p12")},
      {"password", std::string(container.password)}};
}

// The map is taken by value, so the caller's arguments are left untouched. An "identity" already
// present is replaced.
EncodableValueMap WithIdentity(EncodableValueMap arguments,
                               EncodableValue identity) {
  arguments[EncodableValue("identity")] = std::move(identity);
  return arguments;
}

// The reply's entry `key`, null when it is missing.
const EncodableValue& Entry(const EncodableValueMap& map, const char* key) {
  // A static null lets a missing key return a reference that outlives the call. The EXPECT_NE has
  // already failed the test, so later checks read null instead of crashing.
  static const EncodableValue kNull;
  const auto found = map.find(EncodableValue(key));
  EXPECT_NE(found, map.end()) << "no \"" << key << "\"";
  return found == map.end() ? kNull : found->second;
}

// On a missing or non-string entry it records a failure and returns an empty string, so the
// comparison that follows fails too rather than the test stopping.
std::string TextOf(const EncodableValueMap& map, const char* key) {
  const auto* text = Entry(map, key).TryGet<std::string>();
  EXPECT_NE(text, nullptr) << "\"" << key << "\" is no string";
  return text == nullptr ? std::string() : *text;
}

int64_t IntOf(const EncodableValueMap& map, const char* key) {
  const EncodableValue& value = Entry(map, key);
  // The codec can deliver an integer as int32 or int64, so both are accepted. -1 is returned for
  // anything else, after the failure is recorded.
  if (const auto* small = value.TryGet<int32_t>()) {
    return *small;
  }
  const auto* large = value.TryGet<int64_t>();
  EXPECT_NE(large, nullptr) << "\"" << key << "\" is no int";
  return large == nullptr ? -1 : *large;
}

// A missing entry also reads as null, but Entry has already failed the test for it, so a passing
// check means a present null.
bool IsNull(const EncodableValueMap& map, const char* key) {
  return Entry(map, key).IsNull();
}

// The identities the plugin lists; none (and a failure) unless it answers
// with a list of maps.
std::vector<EncodableValueMap> ListIdentities(PluginHost* host,
                                              const EncodableValue& arguments) {
  // A failed call still yields an empty list after the recorded failure, so the caller's size
  // check against the printouts also reports it.
  const Outcome outcome = host->Call("quorvane", "getIdentities", arguments);
  EXPECT_EQ(outcome.kind, Outcome::Kind::kSuccess)
      << outcome.code << ": " << outcome.message;
  std::vector<EncodableValueMap> identities;
  if (const auto* list = outcome.value.TryGet<EncodableValueList>()) {
    for (const EncodableValue& item : *list) {
      const auto* map = item.TryGet<EncodableValueMap>();
      EXPECT_NE(map, nullptr) << "an identity that is no map";
      // An item that is not a map is kept as an empty map, so positions still line up with the
      // container's key order.
      identities.push_back(map == nullptr ? EncodableValueMap() : *map);
    }
  } else {
    ADD_FAILURE() << "getIdentities answered no list";
  }
  return identities;
}

// Whether the certificate in `certificate_pem` holds the public half of the
// key in `key_pem`: how a key's certificate is told without trusting any
// attribute.
bool CertificateHoldsKey(const std::string& certificate_pem,
                         const std::string& key_pem) {
  // Both PEM texts are parsed from memory BIOs. X509_check_private_key returns 1 only when the
  // certificate's public key matches the private key.
  quorvane::BioPtr key_bio(
      BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  quorvane::BioPtr certificate_bio(BIO_new_mem_buf(
      certificate_pem.data(), static_cast<int>(certificate_pem.size())));
  quorvane::KeyPtr key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  quorvane::X509Ptr certificate(
      PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(key != nullptr && certificate != nullptr);
  return key != nullptr && certificate != nullptr &&
         X509_check_private_key(certificate.get(), key.get()) == 1;
}

// What a readable printout says of the key type in OpenSSL's own words.
std::string KeyTypeOf(const std::string& printed_algorithm) {
  // Only the three algorithm names the fixtures print are mapped. An unknown name fails and is
  // returned unchanged, so the mismatch shows both spellings.
  static const std::map<std::string, std::string> kNames = {
      {"rsaEncryption", "RSA"},
      {"id-ecPublicKey", "EC"},
      {"dsaEncryption", "DSA"}};
  const auto found = kNames.find(printed_algorithm);
  EXPECT_NE(found, kNames.end()) << printed_algorithm;
  return found == kNames.end() ? printed_algorithm : found->second;
}

// The openssl tool's reading of one container, all four printouts.
struct Printouts {
  std::vector<BagReading> keys;
  std::vector<BagReading> certificate_bags;
  std::vector<X509Reading> certificates;

  // Key bags come from .keys.txt, certificate bags from .info.txt and the parsed certificates from
  // .x509.txt. The test indexes certificate_bags with a position found in certificates, so both
  // printouts must list the certificates in the same order.
  explicit Printouts(const std::string& name)
      : keys(quorvane_testing::ReadBags(FixtureText(name + ".keys.txt"))),
        certificate_bags(
            quorvane_testing::ReadBags(FixtureText(name + ".info.txt"))),
        certificates(
            quorvane_testing::ReadX509(FixtureText(name + ".x509.txt"))) {}

  // The first certificate, in container order, that holds `key`'s public
  // half; none when the container has none.
  std::optional<size_t> CertificateOf(const BagReading& key) const {
    // The scan follows container order, so when two certificates hold the same key the first wins,
    // and the test holds the plugin to that same choice.
    for (size_t i = 0; i < certificates.size(); ++i) {
      if (CertificateHoldsKey(certificates[i].pem, key.pem)) {
        return i;
      }
    }
    return std::nullopt;
  }

  // The certificate whose PEM is `pem`, as openssl printed it.
  const X509Reading* ByPem(const std::string& pem) const {
    // The match is on the exact PEM text, line breaks included, so a PEM wrapped at other line
    // lengths finds nothing.
    for (const X509Reading& certificate : certificates) {
      if (certificate.pem == pem) {
        return &certificate;
      }
    }
    return nullptr;
  }
};

class IdentityFixturesTest : public testing::Test {
 protected:
  // Each test ends by checking that the engine recorded no failures, then clears them so the next
  // test does not report them again.
  void TearDown() override {
    EXPECT_EQ(quorvane_engine::Failures(), std::vector<std::string>{});
    quorvane_engine::ClearFailures();
  }
  PluginHost host_{quorvane_testing::LoadedPlugin()};
};

TEST_F(IdentityFixturesTest, PrintoutsAreReadAsTheToolsWroteThem) {
  // The control for everything below: a reading that went wrong would
  // compare the plugin with nothing.
  const Printouts three("keytool-three");
  ASSERT_EQ(three.keys.size(), 3u);
  ASSERT_EQ(three.certificates.size(), 3u);
  EXPECT_EQ(three.keys[0].friendly_name, "rsa-2048");
  EXPECT_EQ(three.certificates[1].key_bits, 256);
  EXPECT_EQ(three.certificates[1].curve, "prime256v1");
  EXPECT_EQ(three.certificates[0].not_before, 1704067200);  // 2024-01-01
  // The escaped comma shows the subject is kept in RFC 2253 form with its backslash, the same form
  // JavaNameAsRfc2253 must produce from keytool's owner line.
  EXPECT_EQ(three.certificates[0].subject,
            "CN=Quorvane rsa-2048,OU=Keys\\, Inc.,O=Quorvane,C=GB");
  const auto keytool =
      quorvane_testing::ReadKeytool(FixtureText("keytool-three.keytool.txt"));
  ASSERT_EQ(keytool.size(), 3u);
  ASSERT_EQ(keytool[0].chain.size(), 1u);
  EXPECT_EQ(keytool[0].chain[0].valid_from, 1704067200);
  EXPECT_EQ(
      quorvane_testing::JavaNameAsRfc2253(keytool[0].chain[0].owner),
      "CN=Quorvane " + keytool[0].alias + ",OU=Keys\\, Inc.,O=Quorvane,C=GB");
  // This checks the time arithmetic on its own, outside any fixture, including the double space
  // openssl prints before a one-digit day.
  EXPECT_EQ(quorvane_testing::ReadPrintedTime("Dec  9 02:29:03 2046 GMT"),
            2427935343);  // date -u -d "2046-12-09 02:29:03" +%s
  // The orphan-key container's key bag has no localKeyID. With no matching certificate either, its
  // identity must carry no id at all.
  EXPECT_EQ(Printouts("openssl-orphan-key").keys[0].local_key_id, std::nullopt);
}

TEST_F(IdentityFixturesTest, EveryIdentityAsTheOpensslToolReadsIt) {
  for (const Container& container : kContainers) {
    SCOPED_TRACE(container.name);
    const Printouts printed(container.name);
    const auto identities = ListIdentities(&host_, Arguments(container));
    // The plugin must list exactly one identity per key bag, at the same position as the bag.
    ASSERT_EQ(identities.size(), printed.keys.size());
    for (size_t i = 0; i < identities.size(); ++i) {
      SCOPED_TRACE("identity " + std::to_string(i));
      const EncodableValueMap& identity = identities[i];
      const BagReading& key = printed.keys[i];
      EXPECT_EQ(IntOf(identity, "index"), static_cast<int64_t>(i));
      EXPECT_FALSE(key.pem.empty());
      const auto found = printed.CertificateOf(key);
      // The bag of the key's certificate, for the attributes the key's own
      // bag lacks.
      const BagReading* bag =
          found ? &printed.certificate_bags.at(*found) : nullptr;
      // An attribute missing from the key bag is taken from the bag of the key's certificate.
      // Without such a certificate it stays absent and the reply must hold null. For example, a
      // key bag without friendlyName takes the name from its certificate's bag.
      const auto friendly =
          key.friendly_name
              ? key.friendly_name
              : (bag != nullptr ? bag->friendly_name : std::nullopt);
      const auto key_id = key.local_key_id ? key.local_key_id
                                           : (bag != nullptr ? bag->local_key_id
                                                             : std::nullopt);
      if (friendly) {
        EXPECT_EQ(TextOf(identity, "friendlyName"), *friendly);
      } else {
        EXPECT_TRUE(IsNull(identity, "friendlyName"));
      }
      // localKeyId must be a byte list. Comparing optionals lets an absent id on both sides pass,
      // while a present id must equal the printed bytes.
      const auto* id =
          Entry(identity, "localKeyId").TryGet<std::vector<uint8_t>>();
      EXPECT_EQ(id != nullptr ? std::optional<std::vector<uint8_t>>(*id)
                              : std::nullopt,
                key_id);
      // getCertificate is called before the branch, so the key-only case and the full case both
      // check it for the same index.
      const Outcome chosen =
          host_.Call("quorvane", "getCertificate",
                     WithIdentity(Arguments(container),
                                  EncodableValue(static_cast<int32_t>(i))));
      // Without a certificate, getCertificate for that index must refuse with the exact message
      // below, even though the key itself is listed.
      if (!found) {
        // A key alone: listed, with every certificate entry null.
        for (const char* entry :
             {"subject", "subjectName", "issuerName", "serialNumber",
              "notBefore", "notAfter", "sha256Fingerprint", "certificatePem",
              "issuerChainPem"}) {
          EXPECT_TRUE(IsNull(identity, entry)) << entry;
        }
        EXPECT_EQ(chosen.kind, Outcome::Kind::kError);
        EXPECT_EQ(chosen.message,
                  "The container holds no certificate for its private key");
        continue;
      }
      const X509Reading& certificate = printed.certificates[*found];
      EXPECT_EQ(TextOf(identity, "keyType"),
                KeyTypeOf(certificate.key_algorithm));
      EXPECT_EQ(IntOf(identity, "keyBits"), certificate.key_bits);
      if (certificate.curve) {
        EXPECT_EQ(TextOf(identity, "curve"), *certificate.curve);
      } else {
        EXPECT_TRUE(IsNull(identity, "curve"));
      }
      EXPECT_EQ(TextOf(identity, "subjectName"), certificate.subject);
      EXPECT_EQ(TextOf(identity, "issuerName"), certificate.issuer);
      EXPECT_EQ(TextOf(identity, "serialNumber"), certificate.serial);
      EXPECT_EQ(IntOf(identity, "notBefore"), certificate.not_before);
      EXPECT_EQ(IntOf(identity, "notAfter"), certificate.not_after);
      EXPECT_EQ(TextOf(identity, "sha256Fingerprint"),
                certificate.sha256_fingerprint);
      EXPECT_EQ(TextOf(identity, "certificatePem"), certificate.pem);
      // The issuer chain must start with the identity's own certificate. The rest of the chain is
      // checked through ChainFingerprints in the other tests.
      const auto chain =
          quorvane_testing::PemBlocks(TextOf(identity, "issuerChainPem"));
      ASSERT_FALSE(chain.empty());
      EXPECT_EQ(chain[0], certificate.pem);

      // getCertificate for this identity: its key and certificate, the
      // chain being the certificate and every other one in container order.
      ASSERT_EQ(chosen.kind, Outcome::Kind::kSuccess)
          << chosen.code << ": " << chosen.message;
      const auto* reply = chosen.value.TryGet<EncodableValueMap>();
      ASSERT_NE(reply, nullptr);
      // The key field must be the exact PEM text the openssl tool printed for the key bag, not
      // another encoding of the same key.
      EXPECT_EQ(TextOf(*reply, "privateKeyCertBase64"), key.pem);
      EXPECT_EQ(TextOf(*reply, "rootCertBase64"), certificate.pem);
      EXPECT_EQ(TextOf(*reply, "subject"), TextOf(identity, "subject"));
      // This builds the expected chain: the chosen certificate first, then every other certificate
      // in container order. With three certificates and found equal to 1, the order is 1, 0, 2.
      std::string everything = certificate.pem;
      for (size_t c = 0; c < printed.certificates.size(); ++c) {
        everything += c == *found ? "" : printed.certificates[c].pem;
      }
      EXPECT_EQ(TextOf(*reply, "chainCertBase64"), everything);
    }
  }
}

// The SHA-256 fingerprints of an identity's issuer chain, as openssl
// printed them for the container's certificates.
std::vector<std::string> ChainFingerprints(const Printouts& printed,
                                           const EncodableValueMap& identity) {
  // A PEM that matches none of the container's certificates is recorded as a placeholder string,
  // so the list keeps its length and the comparison shows where the chain went astray.
  std::vector<std::string> fingerprints;
  for (const std::string& pem :
       quorvane_testing::PemBlocks(TextOf(identity, "issuerChainPem"))) {
    const X509Reading* certificate = printed.ByPem(pem);
    fingerprints.push_back(certificate != nullptr
                               ? certificate->sha256_fingerprint
                               : "not in the container");
  }
  return fingerprints;
}

TEST_F(IdentityFixturesTest, EveryAliasAsKeytoolListsIt) {
  // Only these two containers have a .keytool.txt printout to compare against.
  for (const Container& container : {kContainers[0], kContainers[1]}) {
    SCOPED_TRACE(container.name);
    const Printouts printed(container.name);
    const auto identities = ListIdentities(&host_, Arguments(container));
    const auto entries = quorvane_testing::ReadKeytool(
        FixtureText(std::string(container.name) + ".keytool.txt"));
    size_t keys = 0;
    for (const auto& entry : entries) {
      SCOPED_TRACE(entry.alias);
      std::vector<const EncodableValueMap*> named;
      // Identities are matched to aliases by friendlyName, so each private-key alias must name
      // exactly one identity.
      for (const auto& identity : identities) {
        const auto* name =
            Entry(identity, "friendlyName").TryGet<std::string>();
        if (name != nullptr && *name == entry.alias) {
          named.push_back(&identity);
        }
      }
      // A certificate-only entry must not appear as an identity under its alias.
      if (entry.entry_type != "PrivateKeyEntry") {
        EXPECT_TRUE(named.empty()) << "a certificate alone listed";
        continue;
      }
      ++keys;
      ASSERT_EQ(named.size(), 1u);
      const EncodableValueMap& identity = *named[0];
      ASSERT_FALSE(entry.chain.empty());
      // leaf is the first certificate of keytool's chain. keyBits and keyType are joined and
      // compared with keytool's algorithm line cut at the first space from index 9: "2048-bit RSA
      // key" gives "2048-bit RSA" and "384-bit EC (secp384r1) key" gives "384-bit EC".
      const auto& leaf = entry.chain[0];
      EXPECT_EQ(TextOf(identity, "sha256Fingerprint"), leaf.sha256_fingerprint);
      EXPECT_EQ(IntOf(identity, "notBefore"), leaf.valid_from);
      EXPECT_EQ(IntOf(identity, "notAfter"), leaf.valid_until);
      EXPECT_EQ(TextOf(identity, "subjectName"),
                quorvane_testing::JavaNameAsRfc2253(leaf.owner));
      EXPECT_EQ(TextOf(identity, "issuerName"),
                quorvane_testing::JavaNameAsRfc2253(leaf.issuer));
      // keytool: lowercase, without leading zeros.
      std::string serial = TextOf(identity, "serialNumber");
      // Each character is lowercased in place. With the leading zeros stripped below, "0A1B"
      // compares as "a1b".
      for (char& c : serial) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      EXPECT_EQ(serial.substr(serial.find_first_not_of('0')), leaf.serial);
      // "2048-bit RSA key", "384-bit EC (secp384r1) key"
      EXPECT_EQ(std::to_string(IntOf(identity, "keyBits")) + "-bit " +
                    TextOf(identity, "keyType"),
                leaf.key_algorithm.substr(0, leaf.key_algorithm.find(' ', 9)));
      // keytool's chain order, leaf first, must equal the order of the identity's issuer chain,
      // which is matched to the openssl printouts by PEM.
      std::vector<std::string> chain;
      for (const auto& certificate : entry.chain) {
        chain.push_back(certificate.sha256_fingerprint);
      }
      EXPECT_EQ(ChainFingerprints(printed, identity), chain);
    }
    // Every identity must belong to some private-key alias, so the count of key entries equals the
    // number of identities.
    EXPECT_EQ(keys, identities.size());
  }
}

TEST_F(IdentityFixturesTest, IssuerChainFollowsKeyIdentifiersNotBagOrder) {
  // The container gives root, decoy, intermediate after the leaf; the decoy
  // bears the intermediate's name under another key.
  const Container& container = kContainers[2];
  const Printouts printed(container.name);
  const auto identities = ListIdentities(&host_, Arguments(container));
  ASSERT_EQ(identities.size(), 1u);
  std::vector<std::string> made;
  // This is the chain as it was made: one fingerprint per "sha256 Fingerprint=" line, in the order
  // written, each running to its line's end.
  const std::string chain_text = FixtureText("openssl-chain.chain.txt");
  const std::string prefix = "sha256 Fingerprint=";
  // Searching again from at + 1 moves past the current match, so each line is read once.
  for (size_t at = chain_text.find(prefix); at != std::string::npos;
       at = chain_text.find(prefix, at + 1)) {
    const size_t start = at + prefix.size();
    made.push_back(
        chain_text.substr(start, chain_text.find('\n', start) - start));
  }
  ASSERT_EQ(made.size(), 3u);
  // The plugin's chain must follow the order it was made in, not the container's bag order, and
  // must leave out the decoy even though it is among the container's four certificates.
  EXPECT_EQ(ChainFingerprints(printed, identities[0]), made);
  EXPECT_EQ(printed.certificates.size(), 4u);  // the decoy is there
}

TEST_F(IdentityFixturesTest, IdentityArgumentPicksOrRefuses) {
  const EncodableValueMap three = Arguments(kContainers[0]);
  // The call without an identity and the call for identity 1 must give different reply bytes, or
  // the same_reply_as checks could not tell which one a reply equals.
  const Outcome without = host_.Call("quorvane", "getCertificate", three);
  ASSERT_EQ(without.kind, Outcome::Kind::kSuccess);
  const Outcome second = host_.Call("quorvane", "getCertificate",
                                    WithIdentity(three, EncodableValue(1)));
  ASSERT_EQ(second.kind, Outcome::Kind::kSuccess);
  EXPECT_NE(second.bytes, without.bytes);
  struct Case {
    const char* name;
    EncodableValue identity;
    Outcome::Kind kind;
    const char* code;
    std::vector<uint8_t> same_reply_as;  // when not empty
  };
  // int32 and int64 are accepted alike, and null equals leaving the argument out. Negatives,
  // strings and doubles are refused as bad arguments. An integer past the three identities is a
  // certificate error, even at 2^40.
  const Case cases[] = {
      {"control: 0 is the call without it", EncodableValue(0),
       Outcome::Kind::kSuccess, "", without.bytes},
      {"0 as int64", EncodableValue(int64_t{0}), Outcome::Kind::kSuccess, "",
       without.bytes},
      {"null is the call without it", EncodableValue(), Outcome::Kind::kSuccess,
       "", without.bytes},
      {"1 as int64", EncodableValue(int64_t{1}), Outcome::Kind::kSuccess, "",
       second.bytes},
      {"negative",
       EncodableValue(-1),
       Outcome::Kind::kError,
       "INVALID_ARGUMENTS",
       {}},
      {"a string",
       EncodableValue(std::string("1")),
       Outcome::Kind::kError,
       "INVALID_ARGUMENTS",
       {}},
      {"a double",
       EncodableValue(1.0),
       Outcome::Kind::kError,
       "INVALID_ARGUMENTS",
       {}},
      {"past the last",
       EncodableValue(3),
       Outcome::Kind::kError,
       "CERTIFICATE_ERROR",
       {}},
      {"far past, as int64",
       EncodableValue(int64_t{1} << 40),
       Outcome::Kind::kError,
       "CERTIFICATE_ERROR",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = host_.Call("quorvane", "getCertificate",
                                       WithIdentity(three, c.identity));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.code, c.code);
    if (!c.same_reply_as.empty()) {
      EXPECT_EQ(outcome.bytes, c.same_reply_as);
    }
    if (outcome.code == "CERTIFICATE_ERROR") {
      // It says how many there are to choose from.
      EXPECT_NE(outcome.message.find("holds 3 identities"), std::string::npos)
          << outcome.message;
    }
  }
}

TEST_F(IdentityFixturesTest, RefusesAsGetCertificateRefuses) {
  const EncodableValueMap good = Arguments(kContainers[0]);
  EncodableValueMap wrong_password = good;
  wrong_password[EncodableValue("password")] = std::string("nope");
  EncodableValueMap no_password = good;
  no_password.erase(EncodableValue("password"));
  // The inputs are: a wrong password, a missing password, bytes that hold no container, empty
  // bytes, no arguments, and arguments that are not a map.
  const EncodableValue cases[] = {
      wrong_password,
      no_password,
      EncodableValueMap{{"certificate", std::vector<uint8_t>{1, 2}},
                        {"password", ""}},
      EncodableValueMap{{"certificate", std::vector<uint8_t>{}},
                        {"password", ""}},
      EncodableValue(),
      EncodableValue(std::string("not a map")),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Outcome certificate =
        host_.Call("quorvane", "getCertificate", cases[i]);
    const Outcome identities =
        host_.Call("quorvane", "getIdentities", cases[i]);
    EXPECT_EQ(certificate.kind, Outcome::Kind::kError);
    EXPECT_EQ(identities.kind, Outcome::Kind::kError);
    // getIdentities must refuse with the same code and message as getCertificate, so a caller sees
    // one refusal from either method.
    EXPECT_EQ(identities.code, certificate.code);
    EXPECT_EQ(identities.message, certificate.message);
  }
}

}  // namespace
