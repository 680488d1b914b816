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
#include <set>
#include <string>
#include <vector>

#include "certificate_handler.h"
#include "codec/standard_method_codec.h"
#include "hostile_containers.h"
#include "identities_reply.h"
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
using quorvane_testing::RecordingResult;
using Bytes = std::vector<uint8_t>;

Answer Call(const char* method, const EncodableValueMap& arguments) {
  Answer answer;
  DispatchMethodCall(flutter::MethodCall<EncodableValue>(
                         method, std::make_unique<EncodableValue>(arguments)),
                     RecordingResult::Make(&answer));
  EXPECT_EQ(answer.answers, 1);
  return answer;
}

EncodableValueMap Arguments(const Bytes& bytes, const std::string& password) {
  return EncodableValueMap{{"certificate", bytes}, {"password", password}};
}

EncodableValueMap WithIdentity(const Bytes& bytes, const std::string& password,
                               EncodableValue identity) {
  EncodableValueMap arguments = Arguments(bytes, password);
  arguments[EncodableValue("identity")] = std::move(identity);
  return arguments;
}

// The answer as it leaves for the engine: the codec's envelope.
Bytes EnvelopeOf(const Answer& answer) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  if (answer.kind == Answer::Kind::kSuccess) {
    return *codec.EncodeSuccessEnvelope(answer.value ? &*answer.value
                                                     : nullptr);
  }
  return *codec.EncodeErrorEnvelope(answer.code, answer.message, nullptr);
}

std::string ErrorOf(const Answer& answer) {
  return answer.kind == Answer::Kind::kError
             ? answer.code + "/" + answer.message
             : std::string("no error");
}

std::string PemOf(X509* certificate) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(sink.get(), certificate);
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink.get(), &buffer);
  return std::string(buffer->data, buffer->length);
}

std::string KeyPemOf(EVP_PKEY* key) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(sink.get(), key, nullptr, nullptr, 0, nullptr,
                           nullptr);
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink.get(), &buffer);
  return std::string(buffer->data, buffer->length);
}

std::string Sha256Colons(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(),
             nullptr);
  OPENSSL_free(der);
  std::string text;
  char pair[4];
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(pair, sizeof(pair), i == 0 ? "%02X" : ":%02X", digest[i]);
    text += i == 0 ? std::string(pair, 2) : std::string(pair, 3);
  }
  return text;
}

using TimePtr = std::unique_ptr<ASN1_TIME, OpensslDeleter<ASN1_TIME_free>>;

// A time of ASN.1 type `type` holding `text` as it is, a time or not.
TimePtr TimeOf(int type, const char* text) {
  TimePtr time(ASN1_STRING_type_new(type));
  ASN1_STRING_set(time.get(), text, -1);
  return time;
}

struct CertificateSpec {
  std::vector<std::pair<int, const char*>> subject;  // NID, value; in order
  uint64_t serial;
  TimePtr not_before;
  TimePtr not_after;
};

// A certificate for `key`, issued by `issuer` (itself when null) and
// signed with `signer`, with subject and authority key identifiers.
X509Ptr MakeCertificate(const CertificateSpec& spec, EVP_PKEY* key,
                        X509* issuer, EVP_PKEY* signer) {
  X509Ptr certificate(X509_new());
  X509* c = certificate.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), spec.serial);
  X509_set1_notBefore(c, spec.not_before.get());
  X509_set1_notAfter(c, spec.not_after.get());
  X509_NAME* name = X509_get_subject_name(c);
  for (const auto& [nid, value] : spec.subject) {
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value),
                               -1, -1, 0);
  }
  X509_set_issuer_name(c,
                       X509_get_subject_name(issuer != nullptr ? issuer : c));
  X509_set_pubkey(c, key);
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : c, c, nullptr, nullptr,
                 0);
  for (const auto& [nid, value] :
       {std::pair<int, const char*>{NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"}}) {
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(c, extension, -1);
    X509_EXTENSION_free(extension);
  }
  const bool signs_with_digest = EVP_PKEY_get_id(signer) != EVP_PKEY_ED25519;
  X509_sign(c, signer, signs_with_digest ? EVP_sha256() : nullptr);
  return certificate;
}

CertificateSpec Spec(std::vector<std::pair<int, const char*>> subject,
                     uint64_t serial) {
  return CertificateSpec{std::move(subject), serial,
                         TimeOf(V_ASN1_GENERALIZEDTIME, "20250101000000Z"),
                         TimeOf(V_ASN1_GENERALIZEDTIME, "20350101120000Z")};
}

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
  Keystore() {
    keys.emplace_back(EVP_RSA_gen(1024));
    keys.emplace_back(EVP_EC_gen("P-384"));
    keys.emplace_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const KeyPtr root_key(EVP_EC_gen("P-256"));
    const KeyPtr decoy_key(EVP_EC_gen("P-256"));
    const KeyPtr intermediate_key(EVP_EC_gen("P-256"));
    root = MakeCertificate(Spec({{NID_commonName, "Quorvane Root"}}, 1),
                           root_key.get(), nullptr, root_key.get());
    decoy = MakeCertificate(
        Spec({{NID_countryName, "DE"}, {NID_commonName, "Quorvane CA"}}, 2),
        decoy_key.get(), root.get(), root_key.get());
    intermediate = MakeCertificate(
        Spec({{NID_countryName, "DE"}, {NID_commonName, "Quorvane CA"}}, 3),
        intermediate_key.get(), root.get(), root_key.get());
    alice = MakeCertificate(Spec({{NID_countryName, "DE"},
                                  {NID_organizationName, "Tests, Inc."},
                                  {NID_commonName, "Alice"}},
                                 0x0123456789ABCDEF),
                            keys[0].get(), intermediate.get(),
                            intermediate_key.get());
    CertificateSpec bob_spec = Spec({{NID_commonName, "Bob"}}, 0);
    bob_spec.not_before = TimeOf(V_ASN1_UTCTIME, "500101000000Z");
    bob_spec.not_after = TimeOf(V_ASN1_GENERALIZEDTIME, "20250230000000Z");
    bob = MakeCertificate(bob_spec, keys[1].get(), nullptr, keys[1].get());
    bytes = Write();
  }

  Bytes Write() {
    STACK_OF(PKCS12_SAFEBAG)* certificates = nullptr;
    for (X509* certificate : {root.get(), bob.get(), decoy.get(),
                              intermediate.get(), alice.get()}) {
      PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certificates, certificate);
      if (certificate == alice.get()) {
        PKCS12_add_friendlyname_utf8(bag, "alice-certificate", -1);
        PKCS12_add_localkeyid(bag, alice_id, sizeof(alice_id));
      } else if (certificate == bob.get()) {
        PKCS12_add_friendlyname_utf8(bag, "bob", -1);
        PKCS12_add_localkeyid(bag, bob_id, sizeof(bob_id));
      }
    }
    STACK_OF(PKCS12_SAFEBAG)* plain_keys = nullptr;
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
    PKCS12_add_safe(&sections, plain_keys, -1, 0, nullptr);
    PKCS12_add_safe(&sections, sealed_keys, NID_aes_256_cbc, 1, "secret");
    for (auto* bags : {certificates, plain_keys, sealed_keys}) {
      sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    const Pkcs12Ptr container(PKCS12_add_safes(sections, 0));
    sk_PKCS7_pop_free(sections, PKCS7_free);
    PKCS12_set_mac(container.get(), "secret", -1, nullptr, 0, 1, nullptr);
    return quorvane_testing::DerOf(container.get());
  }

  unsigned char alice_id[2] = {0x01, 0x02};
  unsigned char bob_id[1] = {0xB0};
  std::vector<KeyPtr> keys;
  X509Ptr root, decoy, intermediate, alice, bob;
  Bytes bytes;
};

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
  if (const auto* bytes = value.TryGet<Bytes>()) {
    std::string hex = "bytes";
    char pair[4];
    for (const uint8_t byte : *bytes) {
      snprintf(pair, sizeof(pair), " %02x", byte);
      hex += pair;
    }
    return hex;
  }
  return "another type";
}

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
  const char* const names[] = {
      "friendlyName",   "localKeyId",    "keyType",     "keyBits",
      "curve",          "subject",       "subjectName", "issuerName",
      "serialNumber",   "notBefore",     "notAfter",    "sha256Fingerprint",
      "certificatePem", "issuerChainPem"};
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE("identity " + std::to_string(i));
    const auto& map = list[i].Get<EncodableValueMap>();
    EXPECT_EQ(map.size(), 15u);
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
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); i += 8) {
      const std::string name = files[i].filename().string();
      const auto bytes = quorvane_testing::ReadFileBytes(
          (corpus / (name.find("pass(unicode") != std::string::npos
                         ? "password-unicode.txt"
                         : "password-ascii.txt"))
              .string());
      containers.emplace_back(files[i].string(),
                              std::string(bytes.begin(), bytes.end()));
    }
  }
  int successes = 0;
  for (const auto& [path, password] : containers) {
    SCOPED_TRACE(path);
    const Bytes bytes = quorvane_testing::ReadFileBytes(path);
    const Answer without = Call("getCertificate", Arguments(bytes, password));
    successes += without.kind == Answer::Kind::kSuccess ? 1 : 0;
    const Bytes envelope = EnvelopeOf(without);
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

// A listing is opened as getCertificate opens: bad input, a wrong password,
// a container too large or not one get the answer getCertificate gives.
TEST(IdentitiesTest, AListingRefusesWhatGetCertificateRefusesAlike) {
  const Bytes two_cas = quorvane_testing::ReadFileBytes(
      std::string(QUORVANE_FIXTURE_DIR) + "/two-cas.p12");
  const Bytes legacy = quorvane_testing::ReadFileBytes(
      std::string(QUORVANE_FIXTURE_DIR) + "/legacy-rc2-40.p12");
  const Bytes too_large(size_t{9} << 20, 0x30);
  struct Case {
    const char* name;
    EncodableValueMap arguments;
  };
  const Case cases[] = {
      {"a container that opens", Arguments(two_cas, "secret")},  // control
      {"a wrong password", Arguments(two_cas, "wrong")},
      {"a wrong password, RC2-40", Arguments(legacy, "wrong")},
      {"not a container", Arguments(Bytes{'n', 'o', 'p', 'e'}, "secret")},
      {"no bytes", Arguments(Bytes(), "secret")},
      {"truncated",
       Arguments(Bytes(two_cas.begin(), two_cas.begin() + 100), "secret")},
      {"over the size limit", Arguments(too_large, "secret")},
      {"no password", EncodableValueMap{{"certificate", two_cas}}},
      {"bytes as a string",
       EncodableValueMap{{"certificate", std::string("x")},
                         {"password", std::string("secret")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer certificate = Call("getCertificate", c.arguments);
    const Answer identities = Call("getIdentities", c.arguments);
    EXPECT_EQ(ErrorOf(identities), ErrorOf(certificate));
  }
  // No arguments at all, through the channel's own path.
  Answer answer;
  DispatchMethodCall(
      flutter::MethodCall<EncodableValue>("getIdentities", nullptr),
      RecordingResult::Make(&answer));
  EXPECT_EQ(answer.code, "INVALID_ARGUMENTS");
}

// Every hostile container (the reader's refusals, each reached on its own)
// is refused by the listing as by getCertificate: the listing reads more
// keys than the first, never fewer, so what stops the one stops the other.
// What getCertificate says of its one key ("no private key", "no
// certificate for its private key") is a listing's success, and so is a
// key that OpenSSL cannot write back as PEM: getCertificate refuses to
// answer with it, and a listing writes no key.
TEST(IdentitiesTest, HostileContainersAreRefusedByTheListingAlike) {
  const std::set<std::string> listed = {
      "CERTIFICATE_ERROR/The container holds no private key",
      "CERTIFICATE_ERROR/The container holds no certificate for its private "
      "key"};
  const std::set<std::string> key_not_written = {"EC key, scalar d + n"};
  int refused = 0;
  for (const auto& entry : quorvane_testing::MakeHostileContainers(
           quorvane_testing::Costly::kSkip)) {
    SCOPED_TRACE(entry.name);
    const EncodableValueMap arguments = Arguments(entry.bytes, entry.password);
    const std::string certificate = ErrorOf(Call("getCertificate", arguments));
    const std::string identities = ErrorOf(Call("getIdentities", arguments));
    if (listed.count(certificate) == 1 ||
        key_not_written.count(entry.name) == 1) {
      EXPECT_EQ(identities, "no error");
    } else {
      EXPECT_EQ(identities, certificate);
      refused += identities == "no error" ? 0 : 1;
    }
  }
  // Refusals compared, not successes alone (35 when this was written).
  EXPECT_GE(refused, 30);
}

// Listing decrypts every key, and so charges every one before the first
// derivation: 200 keys sealed with 60,000 iterations each, 12,000,000 in
// all, pass the total that one of them is well within.
TEST(IdentitiesTest, AListingChargesEveryKeyToTheSameBudget) {
  const auto leaf = quorvane_testing::NewIdentity("Many Keys");
  const quorvane_testing::Seal seal = quorvane_testing::Pbkdf2Seal(
      "secret", EVP_sha256(), NID_hmacWithSHA256, 60000, EVP_aes_256_cbc());
  const Bytes pkcs8 = quorvane_testing::Pkcs8Of(leaf.key.get());
  quorvane_testing::Bags bags;
  for (int i = 0; i < 200; ++i) {
    bags.AddShroudedKey(seal, pkcs8);
  }
  bags.AddCertificate(leaf.certificate.get());
  std::vector<quorvane_testing::Pkcs7Ptr> sections;
  sections.push_back(quorvane_testing::DataSection(bags));
  const Bytes bytes = quorvane_testing::DerOf(
      quorvane_testing::NewContainer(
          std::move(sections), quorvane_testing::Mac{EVP_sha256(), 1, "secret"})
          .get());

  const Answer first = Call("getCertificate", Arguments(bytes, "secret"));
  EXPECT_EQ(ErrorOf(first), "no error");
  const Answer all = Call("getIdentities", Arguments(bytes, "secret"));
  EXPECT_EQ(all.code, "CERTIFICATE_ERROR");
  EXPECT_EQ(
      all.message.rfind("The container asks for more work than allowed: ", 0),
      0u)
      << all.message;
}

// 200 keys of one certificate at the end of a chain of 200: each
// identity's chain is the whole chain, 20 MB of text in all from a
// container of 100 KB. The listing stops at its cap, by name;
// getCertificate writes the chain once.
TEST(IdentitiesTest, AListingPastItsTextCapIsRefusedByName) {
  constexpr int kChain = 200;
  std::vector<KeyPtr> keys;
  std::vector<X509Ptr> chain;  // the root first
  std::vector<std::string> names;
  names.reserve(kChain);
  for (int i = 0; i < kChain; ++i) {
    names.push_back("Link " + std::to_string(i));
  }
  for (int i = 0; i < kChain; ++i) {
    keys.emplace_back(EVP_EC_gen("P-256"));
    X509* issuer = i == 0 ? nullptr : chain.back().get();
    EVP_PKEY* signer = i == 0 ? keys.back().get() : keys[keys.size() - 2].get();
    chain.push_back(MakeCertificate(
        Spec({{NID_commonName, names[static_cast<size_t>(i)].c_str()}},
             static_cast<uint64_t>(i) + 1),
        keys.back().get(), issuer, signer));
  }
  quorvane_testing::Bags bags;
  const Bytes pkcs8 = quorvane_testing::Pkcs8Of(keys.back().get());
  for (int i = 0; i < kChain; ++i) {
    bags.AddKey(pkcs8);
  }
  for (const X509Ptr& certificate : chain) {
    bags.AddCertificate(certificate.get());
  }
  std::vector<quorvane_testing::Pkcs7Ptr> sections;
  sections.push_back(quorvane_testing::DataSection(bags));
  const Bytes bytes = quorvane_testing::DerOf(
      quorvane_testing::NewContainer(
          std::move(sections), quorvane_testing::Mac{EVP_sha256(), 1, "secret"})
          .get());

  EXPECT_EQ(ErrorOf(Call("getCertificate", Arguments(bytes, "secret"))),
            "no error");
  EXPECT_EQ(ErrorOf(Call("getIdentities", Arguments(bytes, "secret"))),
            "CERTIFICATE_ERROR/The container asks for more work than "
            "allowed: a listing of more than 16777216 bytes of text");
}

}  // namespace
}  // namespace quorvane
