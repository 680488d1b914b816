// getIdentities under the limits getCertificate keeps: the refusals they
// share, every key charged to the one budget, and the listing's text cap.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "certificate_handler.h"
#include "hostile_containers.h"
#include "identities_testing.h"
#include "openssl_tool.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/work_budget.h"
#include "pkcs12_builder.h"
#include "recording_result.h"

namespace quorvane {
namespace {

using flutter::EncodableValue;
using flutter::EncodableValueList;
using flutter::EncodableValueMap;
using quorvane_testing::Answer;
using quorvane_testing::RecordingResult;
using Bytes = std::vector<uint8_t>;
using identities_testing::Arguments;
using identities_testing::Call;
using identities_testing::ErrorOf;
using identities_testing::Fields;
using identities_testing::MakeCertificate;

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
// derivation: kMaxKeys keys sealed with PBKDF2-HMAC-SHA256 (one block for
// AES-256's key) at a hundredth of the total each, twice the total in all,
// pass the total that one of them is well within.
TEST(IdentitiesTest, AListingChargesEveryKeyToTheSameBudget) {
  constexpr int kIterations = static_cast<int>(quorvane::kMaxWork / 100);
  static_assert(quorvane::kMaxKeys >= 200, "200 keys must be admitted");
  const auto leaf = quorvane_testing::NewIdentity("Many Keys");
  const quorvane_testing::Seal seal =
      quorvane_testing::Pbkdf2Seal("secret", EVP_sha256(), NID_hmacWithSHA256,
                                   kIterations, EVP_aes_256_cbc());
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
        Fields({{NID_commonName, names[static_cast<size_t>(i)].c_str()}},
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
