// getIdentities and getCertificate's "identity", through the handler: what
// a listing says of each key and certificate, the key and chain each index
// answers, the arguments refused, and that nothing changes for a call that
// does not use them.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "certificate_handler.h"
#include "codec/standard_method_codec.h"
#include "corpus_passwords.h"
#include "identities_reply.h"
#include "identities_testing.h"
#include "openssl_tool.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12_builder.h"
#include "recording_result.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using flutter::EncodableValue;
using flutter::EncodableValueList;
using flutter::EncodableValueMap;
using quorvane_testing::Answer;
using Bytes = std::vector<uint8_t>;
using identities_testing::Arguments;
using identities_testing::Call;
using identities_testing::CertificateFields;
using identities_testing::EnvelopeOf;
using identities_testing::ErrorOf;
using identities_testing::Fields;
using identities_testing::KeyPemOf;
using identities_testing::MakeCertificate;
using identities_testing::PemOf;
using identities_testing::Sha256Colons;
using identities_testing::TimeOf;
using identities_testing::WithIdentity;

// Three keys and five certificates, as a keystore of several aliases
// holds them, in an order that no chain follows:
//   sections: certificates (PBES2), keys 0 and 1 (plain, shrouded),
//             key 2 (PBES2);
//   certificates: root, Bob, a decoy named as the intermediate but of
//                 another key, the intermediate, Alice.
// Key 0 (RSA) is Alice's, issued by the intermediate under the root; its
// bag has a friendlyName and localKeyID of its own. Key 1 (P-384) is Bob's,
// self-signed, a notAfter of 30 February; only its certificate's bag has
// names. Key 2 (Ed25519) has no certificate.
struct Keystore {
  // Keys are generated fresh in each process, so the tests compare against PEM written from these
  // same objects rather than fixed text. The order of `keys` is the order of the key bags, and so
  // the identity index.
  Keystore() {
    keys.emplace_back(EVP_RSA_gen(1024));
    keys.emplace_back(EVP_EC_gen("P-384"));
    // Ed25519 takes no size parameter; the listing reports it as 256 bits.
    keys.emplace_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const KeyPtr root_key(EVP_EC_gen("P-256"));
    const KeyPtr decoy_key(EVP_EC_gen("P-256"));
    const KeyPtr intermediate_key(EVP_EC_gen("P-256"));
    // Self-signed: no issuer certificate, signed by its own key.
    root = MakeCertificate(Fields({{NID_commonName, "Quorvane Root"}}, 1),
                           root_key.get(), nullptr, root_key.get());
    // Same subject name as the intermediate but a different key, and it comes before the
    // intermediate in the container, so a chain built by matching names alone would reach it
    // first; the expected issuer chain for Alice holds the intermediate instead.
    decoy = MakeCertificate(
        Fields({{NID_countryName, "DE"}, {NID_commonName, "Quorvane CA"}}, 2),
        decoy_key.get(), root.get(), root_key.get());
    intermediate = MakeCertificate(
        Fields({{NID_countryName, "DE"}, {NID_commonName, "Quorvane CA"}}, 3),
        intermediate_key.get(), root.get(), root_key.get());
    // The listing shows this serial as uppercase hex without separators; Bob's serial 0 below
    // shows as "00".
    alice = MakeCertificate(Fields({{NID_countryName, "DE"},
                                    {NID_organizationName, "Tests, Inc."},
                                    {NID_commonName, "Alice"}},
                                   0x0123456789ABCDEF),
                            keys[0].get(), intermediate.get(),
                            intermediate_key.get());
    CertificateFields bob_fields = Fields({{NID_commonName, "Bob"}}, 0);
    // A two-digit UTCTime year of 50 is read as 1950, so the listing gives -631152000, which is
    // 7305 days before 1970 at 86400 s each.
    bob_fields.not_before = TimeOf(V_ASN1_UTCTIME, "500101000000Z");
    // A date that does not exist: the listing gives a null notAfter, and getCertificate gives an
    // expirationTime of "-1".
    bob_fields.not_after = TimeOf(V_ASN1_GENERALIZEDTIME, "20250230000000Z");
    bob = MakeCertificate(bob_fields, keys[1].get(), nullptr, keys[1].get());
    bytes = Write();
  }

  // Bag order inside each section and section order decide the identity indexes: keys 0 and 1 are
  // shrouded bags in an unencrypted section, and key 2 sits in an encrypted one.
  Bytes Write() {
    STACK_OF(PKCS12_SAFEBAG)* certificates = nullptr;
    for (X509* certificate : {root.get(), bob.get(), decoy.get(),
                              intermediate.get(), alice.get()}) {
      PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certificates, certificate);
      if (certificate == alice.get()) {
        // Alice's certificate bag has a name of its own; the listing expects the key bag's name,
        // so the key bag's attributes take precedence.
        PKCS12_add_friendlyname_utf8(bag, "alice-certificate", -1);
        PKCS12_add_localkeyid(bag, alice_id, sizeof(alice_id));
      } else if (certificate == bob.get()) {
        // Bob's key bag gets no attributes; the listing still shows "bob" and B0, which come from
        // the certificate bag.
        PKCS12_add_friendlyname_utf8(bag, "bob", -1);
        PKCS12_add_localkeyid(bag, bob_id, sizeof(bob_id));
      }
    }
    STACK_OF(PKCS12_SAFEBAG)* plain_keys = nullptr;
    // One iteration keeps key derivation quick; the real corpus covers high iteration counts.
    PKCS12_SAFEBAG* alice_bag = PKCS12_add_key(&plain_keys, keys[0].get(), 0, 1,
                                               NID_aes_256_cbc, "secret");
    PKCS12_add_friendlyname_utf8(alice_bag, "alice \xE2\x9C\x93", -1);
    PKCS12_add_localkeyid(alice_bag, alice_id, sizeof(alice_id));
    PKCS12_add_key(&plain_keys, keys[1].get(), 0, 1, NID_aes_256_cbc, "secret");
    STACK_OF(PKCS12_SAFEBAG)* sealed_keys = nullptr;
    PKCS12_add_key(&sealed_keys, keys[2].get(), 0, 1, NID_aes_256_cbc,
                   "secret");
    STACK_OF(PKCS7)* sections = nullptr;
    PKCS12_add_safe(&sections, certificates, NID_aes_256_cbc, 1, "secret");
    // A safe NID of -1 packs these bags unencrypted, with no password.
    PKCS12_add_safe(&sections, plain_keys, -1, 0, nullptr);
    PKCS12_add_safe(&sections, sealed_keys, NID_aes_256_cbc, 1, "secret");
    // Once packed into sections, the bag stacks are no longer used and are freed here.
    for (auto* bags : {certificates, plain_keys, sealed_keys}) {
      sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    const Pkcs12Ptr container(PKCS12_add_safes(sections, 0));
    sk_PKCS7_pop_free(sections, PKCS7_free);
    PKCS12_set_mac(container.get(), "secret", -1, nullptr, 0, 1, nullptr);
    return quorvane_testing::DerOf(container.get());
  }

  // The same local key ID on Alice's key bag and certificate bag links the two.
  unsigned char alice_id[2] = {0x01, 0x02};
  unsigned char bob_id[1] = {0xB0};
  std::vector<KeyPtr> keys;
  X509Ptr root, decoy, intermediate, alice, bob;
  Bytes bytes;
};

// Built once and never destroyed, so the RSA key is generated only once per process and every test
// sees the same keystore.
const Keystore& TheKeystore() {
  static const Keystore* const keystore = new Keystore();
  return *keystore;
}

// A value as a test failure shows it: its type and content.
std::string Show(const EncodableValue& value) {
  if (value.IsNull()) {
    return "null";
  }
  if (const auto* number = value.TryGet<int32_t>()) {
    return "int32 " + std::to_string(*number);
  }
  if (const auto* number = value.TryGet<int64_t>()) {
    return "int64 " + std::to_string(*number);
  }
  if (const auto* text = value.TryGet<std::string>()) {
    return "string " + *text;
  }
  // Bytes are written as " 01 02" after the word "bytes".
  if (const auto* bytes = value.TryGet<Bytes>()) {
    std::string hex = "bytes";
    // Four characters: a space, two hex digits and the terminator.
    char pair[4];
    for (const uint8_t byte : *bytes) {
      snprintf(pair, sizeof(pair), " %02x", byte);
      hex += pair;
    }
    return hex;
  }
  return "another type";
}

// "missing" keeps an absent key apart from a key that holds null.
std::string At(const EncodableValueMap& map, const char* key) {
  const auto entry = map.find(EncodableValue(key));
  return entry == map.end() ? "missing" : Show(entry->second);
}

TEST(IdentitiesTest, ListsEveryKeyInContainerOrderWithWhatAPickerShows) {
  const Keystore& k = TheKeystore();
  const Answer answer = Call("getIdentities", Arguments(k.bytes, "secret"));
  ASSERT_EQ(answer.kind, Answer::Kind::kSuccess) << ErrorOf(answer);
  const auto& list = answer.value->Get<EncodableValueList>();
  ASSERT_EQ(list.size(), 3u);
  // A default EncodableValue is null.
  const EncodableValue null;
  // Each identity's entries, in the order of `names`.
  const std::vector<EncodableValue> expected[] = {
      {std::string("alice \xE2\x9C\x93"), Bytes{0x01, 0x02}, std::string("RSA"),
       int32_t{1024}, null, std::string("Alice"),
       std::string("CN=Alice,O=Tests\\, Inc.,C=DE"),
       std::string("CN=Quorvane CA,C=DE"), std::string("0123456789ABCDEF"),
       int64_t{1735689600}, int64_t{2051265600}, Sha256Colons(k.alice.get()),
       PemOf(k.alice.get()),
       PemOf(k.alice.get()) + PemOf(k.intermediate.get()) +
           PemOf(k.root.get())},
      {std::string("bob"), Bytes{0xB0}, std::string("EC"), int32_t{384},
       std::string("secp384r1"), std::string("Bob"), std::string("CN=Bob"),
       std::string("CN=Bob"), std::string("00"), int64_t{-631152000}, null,
       Sha256Colons(k.bob.get()), PemOf(k.bob.get()), PemOf(k.bob.get())},
      {null, null, std::string("ED25519"), int32_t{256}, null, null, null, null,
       null, null, null, null, null, null},
  };
  // 14 field names; together with "index", each identity map has the 15 entries checked below.
  const char* const names[] = {
      "friendlyName",   "localKeyId",    "keyType",     "keyBits",
      "curve",          "subject",       "subjectName", "issuerName",
      "serialNumber",   "notBefore",     "notAfter",    "sha256Fingerprint",
      "certificatePem", "issuerChainPem"};
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE("identity " + std::to_string(i));
    const auto& map = list[i].Get<EncodableValueMap>();
    EXPECT_EQ(map.size(), 15u);
    // The index is an int32 that counts from 0 in container order.
    EXPECT_EQ(At(map, "index"), "int32 " + std::to_string(i));
    for (size_t n = 0; n < expected[i].size(); ++n) {
      SCOPED_TRACE(names[n]);
      EXPECT_EQ(At(map, names[n]), Show(expected[i][n]));
    }
  }
}

TEST(IdentitiesTest, GetCertificateAnswersForTheIdentityChosen) {
  const Keystore& k = TheKeystore();
  // Every certificate but the key's own, in container order.
  const std::string others_of_alice = PemOf(k.root.get()) + PemOf(k.bob.get()) +
                                      PemOf(k.decoy.get()) +
                                      PemOf(k.intermediate.get());
  const std::string others_of_bob = PemOf(k.root.get()) + PemOf(k.decoy.get()) +
                                    PemOf(k.intermediate.get()) +
                                    PemOf(k.alice.get());
  struct Case {
    const char* name;
    EncodableValue identity;
    // An empty error marks a success case; `key` then selects the expected key and certificate (0
    // Alice, 1 Bob).
    std::string error;  // or the key's
    int key;
  };
  const Case cases[] = {
      {"0", int32_t{0}, "", 0},  // control
      {"1", int32_t{1}, "", 1},
      {"1 as int64", int64_t{1}, "", 1},
      {"2, a key without a certificate", int32_t{2},
       "CERTIFICATE_ERROR/The container holds no certificate for its private "
       "key",
       0},
      {"3", int32_t{3},
       "CERTIFICATE_ERROR/The container holds 3 identities; there is no "
       "identity 3",
       0},
      {"2^40", int64_t{1} << 40,
       "CERTIFICATE_ERROR/The container holds 3 identities; there is no "
       "identity 1099511627776",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer =
        Call("getCertificate", WithIdentity(k.bytes, "secret", c.identity));
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(answer), c.error);
      continue;
    }
    ASSERT_EQ(answer.kind, Answer::Kind::kSuccess) << ErrorOf(answer);
    X509* certificate = c.key == 0 ? k.alice.get() : k.bob.get();
    EXPECT_EQ(answer.Text("privateKeyCertBase64"),
              KeyPemOf(k.keys[static_cast<size_t>(c.key)].get()));
    EXPECT_EQ(answer.Text("rootCertBase64"), PemOf(certificate));
    EXPECT_EQ(
        answer.Text("chainCertBase64"),
        PemOf(certificate) + (c.key == 0 ? others_of_alice : others_of_bob));
    EXPECT_EQ(answer.Text("subject"), c.key == 0 ? "Alice" : "Bob");
    if (c.key == 1) {
      // Bob's notAfter does not exist as a date, so the expiration time is "-1".
      EXPECT_EQ(answer.Text("expirationTime"), "-1");  // 30 February
    }
  }
}

TEST(IdentitiesTest, AnIdentityThatIsNoIndexIsInvalidArguments) {
  const Keystore& k = TheKeystore();
  const std::string refused =
      std::string("INVALID_ARGUMENTS/") + kIdentityArgumentMessage;
  struct Case {
    const char* name;
    EncodableValue identity;
    std::string error;
  };
  const Case cases[] = {
      {"0", int32_t{0}, "no error"},  // control
      {"null, as absent", EncodableValue(), "no error"},
      {"-1", int32_t{-1}, refused},
      {"-1 as int64", int64_t{-1}, refused},
      {"int64 minimum", INT64_MIN, refused},
      {"a string", std::string("1"), refused},
      {"a double", 1.0, refused},
      {"a bool", true, refused},
      {"a list", EncodableValueList{int32_t{1}}, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(Call("getCertificate",
                           WithIdentity(k.bytes, "secret", c.identity))),
              c.error);
  }
  // getIdentities takes getCertificate's two arguments and reads no other.
  EXPECT_EQ(ErrorOf(Call("getIdentities",
                         WithIdentity(k.bytes, "secret", int32_t{-1}))),
            "no error");
}

// A call without "identity" is the call it has always been: the same
// envelope, byte for byte, as with 0 or null, for every fixture (successes
// and refusals alike) and a share of the real corpus.
TEST(IdentitiesTest, WithoutIdentityOrWithZeroTheReplyIsTheSameBytes) {
  std::vector<std::pair<std::string, std::string>> containers;
  for (const auto& entry : fs::directory_iterator(QUORVANE_FIXTURE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".p12") {
      // Passwords are chosen by fixture file name; every other fixture uses "secret".
      containers.emplace_back(entry.path().string(),
                              name == "empty-password.p12" ? ""
                              : name == "non-ascii-password.p12"
                                  ? "pässwörd-Łódź"
                                  : "secret");
    }
  }
  ASSERT_GE(containers.size(), 10u);
  const fs::path corpus(QUORVANE_CORPUS_DIR);
  if (fs::is_directory(corpus)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
      const std::string name = entry.path().filename().string();
      // Cheap ones: the corpus's 1,000,000-iteration containers would
      // take seconds each, three times over.
      if (entry.path().extension() == ".p12" &&
          name.find("iter(2048)") != std::string::npos) {
        files.push_back(entry.path());
      }
    }
    // Sorting makes the sample repeatable, since directory order is unspecified; taking every
    // eighth file from 40 picks indexes 0, 8, 16, 24 and 32.
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); i += 8) {
      const std::string name = files[i].filename().string();
      containers.emplace_back(files[i].string(),
                              quorvane_testing::CorpusPassword(corpus, name));
    }
  }
  int successes = 0;
  for (const auto& [path, password] : containers) {
    SCOPED_TRACE(path);
    const Bytes bytes = quorvane_testing::ReadFileBytes(path);
    const Answer without = Call("getCertificate", Arguments(bytes, password));
    successes += without.kind == Answer::Kind::kSuccess ? 1 : 0;
    // The encoded reply envelope, so refusals are compared byte for byte as well as successes.
    const Bytes envelope = EnvelopeOf(without);
    // An int32 0, an int64 0 and null must each give the envelope of the call made without
    // "identity".
    for (const EncodableValue& identity :
         {EncodableValue(int32_t{0}), EncodableValue(int64_t{0}),
          EncodableValue()}) {
      EXPECT_EQ(EnvelopeOf(Call("getCertificate",
                                WithIdentity(bytes, password, identity))),
                envelope);
    }
  }
  // The comparison is of real replies, not of refusals alone.
  EXPECT_GE(successes, 10);
}

}  // namespace
}  // namespace quorvane
