// The work budget's figures for the dearest real containers: the makers'
// dearest parameters, charged from the parameters alone, and every real
// container we hold, charged as the reader charges it.

#include "pkcs12/work_budget.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corpus_passwords.h"
#include "openssl_tool.h"
#include "pkcs12/algorithm_check.h"
#include "pkcs12/cost_model.h"
#include "pkcs12/latin1.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reader.h"
#include "reader_providers.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using AlgorithmPtr =
    std::unique_ptr<X509_ALGOR, OpensslDeleter<X509_ALGOR_free>>;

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
};

// What the reader may charge a call at most while a real container still
// opens: the total less a fifth, kept for what no one has measured yet (a
// maker's defaults that grow, a slower machine's weights).
constexpr uint64_t kRoomyCharge = kWorkTotal * kCostScale / 5 * 4;

// A container's charge in one password form, for the printout.
struct FormCharge {
  std::string container;
  const char* form;
  uint64_t charged;
};

void Print(const FormCharge& c) {
  std::cout << c.container << ", " << c.form << ": " << c.charged / kCostScale
            << " of " << kWorkTotal << " " << kCostUnit << "\n";
}

// The parameters that the dearest real makers write, charged as the reader
// charges them with a 64-byte password in its dearest form: the MAC tried
// twice (an empty password that the MAC takes as "", or a non-ASCII one
// that OpenSSL 1.0 encoded). Nothing is derived, so the figures can be
// real-size. SHA-512 is the dearest: the reader's kernel runs SHA-256 on
// the CPU's SHA extensions, and a SHA-512 iteration costs 3.7 of it.
std::vector<FormCharge> DearestMakers() {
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
    // The openssl tool's -iter 1000000 -macalg sha512 with
    // PBKDF2-HMAC-SHA512: the MAC, the certificates, the key.
    RealContainer sha512{"three SHA-512 derivations of 1000000",
                         MacOnly(EVP_sha512(), 1000000),
                         {}};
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
  std::vector<FormCharge> charges;
  for (const RealContainer& container : containers) {
    SCOPED_TRACE(container.name);
    WorkBudget budget;
    std::string problem;
    Derivation mac;
    EXPECT_EQ(ReadMac(quorvane_testing::ReadersProviders(), container.mac.get(),
                      &mac, &problem),
              AlgorithmVerdict::kUsable)
        << problem;
    for (const char* where : {"the MAC", "the MAC tried again"}) {
      EXPECT_TRUE(budget.Charge(mac, kPasswordLength, where, &problem))
          << problem;
    }
    for (const AlgorithmPtr& encryption : container.encryptions) {
      Derivation derivation;
      EXPECT_EQ(ReadEncryption(quorvane_testing::ReadersProviders(),
                               encryption.get(), &derivation, &problem),
                AlgorithmVerdict::kUsable)
          << problem;
      EXPECT_TRUE(
          budget.Charge(derivation, kPasswordLength, "a section", &problem))
          << problem;
    }
    charges.push_back(
        {container.name, "a 64-byte password, the MAC twice", budget.spent()});
  }
  return charges;
}

// Every real container of the shared corpus (OpenSSL, GnuTLS, NSS) and the
// fixtures, with the password it was written with.
struct RealFile {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string password;
};

std::string FixturePassword(const std::string& name) {
  if (name == "empty-password.p12") {
    return std::string();
  }
  if (name == "non-ascii-password.p12") {
    return "p\xC3\xA4ssw\xC3\xB6rd-\xC5\x81\xC3\xB3"
           "d\xC5\xBA";  // pässwörd-Łódź
  }
  return "secret";
}

std::string CorpusPassword(const std::string& name) {
  return quorvane_testing::CorpusPassword(QUORVANE_CORPUS_DIR, name);
}

std::vector<RealFile> RealFiles() {
  std::vector<RealFile> files;
  const std::pair<const char*, std::string (*)(const std::string&)> places[] = {
      {QUORVANE_CORPUS_DIR, &CorpusPassword},
      {QUORVANE_FIXTURE_DIR, &FixturePassword}};
  for (const auto& [place, password] : places) {
    if (!fs::is_directory(place)) {
      continue;
    }
    for (const auto& entry : fs::directory_iterator(place)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".p12") {
        files.push_back({name,
                         quorvane_testing::ReadFileBytes(entry.path().string()),
                         password(name)});
      }
    }
  }
  std::sort(
      files.begin(), files.end(),
      [](const RealFile& a, const RealFile& b) { return a.name < b.name; });
  return files;
}

// What the reader charges `file` in each password form it could have been
// written with: no password, "", the password as given, and (when it is
// not ASCII) its OpenSSL 1.0 form. The reader opens the file once, with
// the password it was written with, which gives the walk's charge (its
// sections charged for the longest form); the forms differ by the MAC's
// tries, each charged at the longest length: the empty password is tried
// as none and then as "", another as given and then in its second form.
// Without a MAC the empty password is two walks. A file whose MAC the
// reader cannot read is charged as it answered.
std::vector<FormCharge> FileForms(const RealFile& file) {
  uint64_t charged = 0;
  CertificateTexts texts;
  std::string problem;
  const OpenStatus status =
      OpenPkcs12(file.bytes.data(), file.bytes.size(), file.password.c_str(),
                 &texts, &problem, nullptr, &charged);
  EXPECT_NE(status, OpenStatus::kTooMuchWork) << problem;
  const unsigned char* at = file.bytes.data();
  const Pkcs12Ptr container(
      d2i_PKCS12(nullptr, &at, static_cast<int>(file.bytes.size())));
  Derivation mac;
  if (!container || PKCS12_mac_present(container.get()) != 1) {
    return {{file.name, "as written", charged},
            {file.name, "no MAC, \"\": two walks", 2 * charged}};
  }
  if (ReadMac(quorvane_testing::ReadersProviders(), container.get(), &mac,
              &problem) != AlgorithmVerdict::kUsable) {
    return {{file.name, "as written", charged}};
  }
  const std::string second = Latin1AsUtf8(file.password);
  const uint64_t try_cost = CostOf(mac, second.size());
  // The MAC's tries in the reader's run: two where the password's first
  // form failed (the empty one written as "", a non-ASCII one OpenSSL 1.0
  // encoded), which only those passwords can make.
  uint64_t tries = 1;
  if ((file.password.empty() &&
       PKCS12_verify_mac(container.get(), nullptr, 0) != 1) ||
      (second != file.password &&
       PKCS12_verify_mac(container.get(), file.password.c_str(), -1) != 1)) {
    tries = 2;
  }
  const uint64_t walk = charged - std::min(charged, tries * try_cost);
  return {{file.name, "no password", walk + try_cost},
          {file.name, "\"\"", walk + 2 * try_cost},
          {file.name, "as given", walk + try_cost},
          {file.name, "the MAC's second form", walk + 2 * try_cost}};
}

// Every real container opens in every password form with a fifth of the
// total to spare: the makers' dearest parameters and every real file. The
// corpus's dearest (the openssl tool's -iter 1000000 -macalg sha512) is
// opened once here for real, about a second of CPU.
TEST(WorkBudgetTest, TheDearestRealContainersOpenWithRoom) {
  std::vector<FormCharge> charges = DearestMakers();
  for (const RealFile& file : RealFiles()) {
    SCOPED_TRACE(file.name);
    for (FormCharge& form : FileForms(file)) {
      charges.push_back(std::move(form));
    }
  }
  ASSERT_FALSE(charges.empty());
  std::cout << "the dearest real containers, in their dearest forms (at most "
            << kRoomyCharge / kCostScale << " of " << kWorkTotal << "):\n";
  for (const FormCharge& c : charges) {
    SCOPED_TRACE(c.container + ", " + c.form);
    EXPECT_LE(c.charged, kRoomyCharge);
    if (c.charged > kRoomyCharge / 8) {
      Print(c);
    }
  }
}

// The build made for fuzzing keeps a small share of the total; every
// other build (this one) keeps it whole: a derivation just under it is
// charged, one just over it is refused by the total's own figure.
TEST(WorkBudgetTest, TheRealBuildKeepsTheWholeTotal) {
  EXPECT_EQ(kWorkTotal, uint64_t{16000000});
  struct Case {
    int iterations;
    bool charged;
  };
  for (const Case& c : {Case{15900000, true}, Case{16000000, false}}) {
    SCOPED_TRACE(c.iterations);
    const AlgorithmPtr encryption =
        Pbkdf2(EVP_aes_256_cbc(), c.iterations, NID_hmacWithSHA256);
    Derivation derivation;
    std::string problem;
    ASSERT_EQ(ReadEncryption(quorvane_testing::ReadersProviders(),
                             encryption.get(), &derivation, &problem),
              AlgorithmVerdict::kUsable)
        << problem;
    WorkBudget budget;
    EXPECT_EQ(budget.Charge(derivation, 6, "a section", &problem), c.charged);
    if (!c.charged) {
      EXPECT_NE(problem.find("more than the 16000000 allowed in all"),
                std::string::npos)
          << problem;
    }
  }
}

}  // namespace
}  // namespace quorvane
