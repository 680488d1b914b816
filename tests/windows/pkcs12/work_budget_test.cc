// The work budget's figures for the dearest real containers, worked out
// from their parameters alone: nothing here derives anything, so the
// figures can be real-size.

#include "pkcs12/work_budget.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pkcs12/algorithm_check.h"
#include "pkcs12/cost_model.h"
#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

using AlgorithmPtr =
    std::unique_ptr<X509_ALGOR, OpensslDeleter<X509_ALGOR_free>>;

OSSL_LIB_CTX* Context() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(made, "default");
    OSSL_PROVIDER_load(made, "legacy");
    return made;
  }();
  return context;
}

// A container with only a MAC's parameters, never computed.
Pkcs12Ptr MacOnly(const EVP_MD* md, int iterations) {
  Pkcs12Ptr container(PKCS12_init(NID_pkcs7_data));
  PKCS12_setup_mac(container.get(), iterations, nullptr, 20, md);
  return container;
}

AlgorithmPtr Pbkdf2(const EVP_CIPHER* cipher, int iterations, int prf) {
  return AlgorithmPtr(
      PKCS5_pbe2_set_iv(cipher, iterations, nullptr, 16, nullptr, prf));
}

struct RealContainer {
  const char* name;
  Pkcs12Ptr mac;
  std::vector<AlgorithmPtr> encryptions;  // sections and the key
  // Whether a second try of the MAC fits too (an empty password whose MAC
  // takes "" rather than no password, or a non-ASCII one that OpenSSL 1.0
  // encoded).
  bool second_try_fits = true;
};

// Everything the reader charges for each container with a 64-byte
// password fits the total with a twentieth of it to spare. SHA-512 is the
// dearest: the reader's kernel runs SHA-256 on the CPU's SHA extensions,
// and a SHA-512 iteration costs 3.7 of it; the three derivations of
// 1,000,000 (a real container: OpenSSL's -iter 1000000 -macalg sha512
// with PBKDF2-HMAC-SHA512) cost about 0.9 of the total, and a second try of
// their MAC passes it.
TEST(WorkBudgetTest, TheDearestRealContainersOpenWithRoom) {
  std::vector<RealContainer> containers;
  {
    // GnuTLS certtool --to-p12, a chain of 10: a section per certificate.
    RealContainer certtool{
        "certtool, a chain of 10", MacOnly(EVP_sha256(), 600000), {}};
    for (int i = 0; i < 11; ++i) {
      certtool.encryptions.push_back(
          Pbkdf2(EVP_aes_256_cbc(), 600000, NID_hmacWithSHA256));
    }
    containers.push_back(std::move(certtool));
  }
  {
    RealContainer sha512{"three SHA-512 derivations of 1000000",
                         MacOnly(EVP_sha512(), 1000000),
                         {},
                         false};
    for (int i = 0; i < 2; ++i) {
      sha512.encryptions.push_back(
          Pbkdf2(EVP_aes_256_cbc(), 1000000, NID_hmacWithSHA512));
    }
    containers.push_back(std::move(sha512));
  }
  {
    RealContainer scrypt{"scrypt N=16384, r=8, p=1, a SHA-512 MAC of 1000000",
                         MacOnly(EVP_sha512(), 1000000),
                         {}};
    for (int i = 0; i < 2; ++i) {
      scrypt.encryptions.emplace_back(PKCS5_pbe2_set_scrypt(
          EVP_aes_256_cbc(), nullptr, 64, nullptr, 16384, 8, 1));
    }
    containers.push_back(std::move(scrypt));
  }
  {
    RealContainer triple_des{
        "3DES, PKCS#12 KDF of 1000000", MacOnly(EVP_sha1(), 2048), {}};
    for (int i = 0; i < 2; ++i) {
      triple_des.encryptions.emplace_back(PKCS5_pbe_set(
          NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 1000000, nullptr, 8));
    }
    containers.push_back(std::move(triple_des));
  }
  constexpr uint64_t kPasswordLength = 64;
  for (const RealContainer& container : containers) {
    SCOPED_TRACE(container.name);
    WorkBudget budget;
    std::string problem;
    Derivation mac;
    ASSERT_EQ(ReadMac(Context(), container.mac.get(), &mac, &problem),
              AlgorithmVerdict::kUsable)
        << problem;
    EXPECT_TRUE(budget.Charge(mac, kPasswordLength, "the MAC", &problem))
        << problem;
    for (const AlgorithmPtr& encryption : container.encryptions) {
      Derivation derivation;
      ASSERT_EQ(
          ReadEncryption(Context(), encryption.get(), &derivation, &problem),
          AlgorithmVerdict::kUsable)
          << problem;
      EXPECT_TRUE(
          budget.Charge(derivation, kPasswordLength, "a section", &problem))
          << problem;
    }
    EXPECT_LE(budget.spent(), kMaxWork * kCostScale / 20 * 19);
    std::cout << container.name << ": " << budget.spent() / kCostScale << " of "
              << kMaxWork << " " << kCostUnit << "\n";
    EXPECT_EQ(
        budget.Charge(mac, kPasswordLength, "the MAC tried again", &problem),
        container.second_try_fits)
        << problem;
  }
}

// The build made for fuzzing keeps a small share of the total; every
// other build (this one) keeps it whole: a derivation just under it is
// charged, one just over it is refused by the total's own figure.
TEST(WorkBudgetTest, TheRealBuildKeepsTheWholeTotal) {
  EXPECT_EQ(kWorkTotal, uint64_t{10000000});
  struct Case {
    int iterations;
    bool charged;
  };
  for (const Case& c : {Case{9900000, true}, Case{10000000, false}}) {
    SCOPED_TRACE(c.iterations);
    const AlgorithmPtr encryption =
        Pbkdf2(EVP_aes_256_cbc(), c.iterations, NID_hmacWithSHA256);
    Derivation derivation;
    std::string problem;
    ASSERT_EQ(
        ReadEncryption(Context(), encryption.get(), &derivation, &problem),
        AlgorithmVerdict::kUsable)
        << problem;
    WorkBudget budget;
    EXPECT_EQ(budget.Charge(derivation, 6, "a section", &problem), c.charged);
    if (!c.charged) {
      EXPECT_NE(problem.find("more than the 10000000 allowed in all"),
                std::string::npos)
          << problem;
    }
  }
}

}  // namespace
}  // namespace quorvane
