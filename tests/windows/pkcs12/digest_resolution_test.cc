// Hashes named in ways that OpenSSL resolves beyond a plain fetch: a MAC
// whose DigestInfo names a signature (sha256WithRSAEncryption), which
// OpenSSL's digest table reads as its hash, and PBKDF2 PRFs and PBEs that
// OpenSSL's own tables offer or lack. Each container is opened by the
// reader and by PKCS12_parse in a context holding the reader's providers;
// both must open the same ones, with the same key. The tables are printed.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostile_containers.h"
#include "pkcs12/algorithm_check.h"
#include "pkcs12/cost_model.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reader.h"
#include "pkcs12_builder.h"
#include "reader_providers.h"

namespace quorvane {
namespace {

using quorvane_testing::Bags;
using quorvane_testing::Bytes;
using quorvane_testing::DataSection;
using quorvane_testing::Identity;
using quorvane_testing::Pkcs7Ptr;
using quorvane_testing::Pkcs8Of;

constexpr char kPassword[] = "pw";
// Low: nothing here is about cost.
constexpr int kIterations = 16;

std::string PemOf(EVP_PKEY* key) {
  const BioPtr out(BIO_new(BIO_s_mem()));
  if (key == nullptr ||
      PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    return "";
  }
  BUF_MEM* text = nullptr;
  BIO_get_mem_ptr(out.get(), &text);
  return std::string(text->data, text->length);
}

Pkcs12Ptr InProviders(const Bytes& der) {
  PKCS12* made = PKCS12_init_ex(NID_pkcs7_data,
                                quorvane_testing::ReadersProviders(), nullptr);
  const unsigned char* at = der.data();
  if (made == nullptr ||
      d2i_PKCS12(&made, &at, static_cast<int>(der.size())) == nullptr) {
    PKCS12_free(made);
    return nullptr;
  }
  return Pkcs12Ptr(made);
}

Bytes DerOf(PKCS12* container) {
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(container, &der);
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// A key (or "" for none) and what was said: both decoders' answer.
struct Answer {
  std::string key_pem;
  std::string said;
};

Answer Openssl(const Bytes& der) {
  const Pkcs12Ptr container = InProviders(der);
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  const bool parsed =
      container && PKCS12_parse(container.get(), kPassword, &key, &certificate,
                                nullptr) == 1;
  const KeyPtr owned_key(key);
  const X509Ptr owned_certificate(certificate);
  return {PemOf(key), parsed ? "opens" : "refuses"};
}

Answer Reader(const Bytes& der) {
  CertificateTexts texts;
  std::string problem;
  const OpenStatus status =
      OpenPkcs12(der.data(), der.size(), kPassword, &texts, &problem);
  std::string said = quorvane_testing::OpenStatusName(status);
  if (!problem.empty()) {
    said += " (" + problem + ")";
  }
  return {texts.key_pem, said};
}

// Plain sections that hold `leaf`'s certificate and its key, shrouded with
// `seal`; under a SHA-256 MAC when `with_mac`.
Pkcs12Ptr SealedKey(const Identity& leaf, const quorvane_testing::Seal& seal,
                    bool with_mac) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(
      DataSection(Bags().AddCertificate(leaf.certificate.get())));
  sections.push_back(
      DataSection(Bags().AddShroudedKey(seal, Pkcs8Of(leaf.key.get()))));
  std::optional<quorvane_testing::Mac> mac;
  if (with_mac) {
    mac = quorvane_testing::Mac{EVP_sha256(), kIterations, kPassword};
  }
  return quorvane_testing::NewContainer(std::move(sections), mac);
}

// The container of `leaf` with a MAC computed with the hash `computed`
// (fetched in the reader's providers) and then named by `named`: what the
// MAC covers does not include its own algorithm.
Bytes MacNamed(const Identity& leaf, const char* computed, int named) {
  const quorvane_testing::Seal seal =
      quorvane_testing::Pbkdf2Seal(kPassword, EVP_sha256(), NID_hmacWithSHA256,
                                   kIterations, EVP_aes_256_cbc());
  const Pkcs12Ptr container =
      InProviders(DerOf(SealedKey(leaf, seal, false).get()));
  const MdPtr md(
      EVP_MD_fetch(quorvane_testing::ReadersProviders(), computed, nullptr));
  if (!container || !md ||
      PKCS12_set_mac(container.get(), kPassword, -1, nullptr, 0, kIterations,
                     md.get()) != 1) {
    return {};
  }
  const X509_ALGOR* algorithm = nullptr;
  PKCS12_get0_mac(nullptr, &algorithm, nullptr, nullptr, container.get());
  // OpenSSL hands the MAC's algorithm out const only; the container is ours.
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(algorithm), OBJ_nid2obj(named),
                  V_ASN1_NULL, nullptr);
  return DerOf(container.get());
}

// The key shrouded with PBES2 (PBKDF2 whose PRF is named `prf`, derived
// with `md`) under a SHA-256 MAC.
Bytes PrfNamed(const Identity& leaf, const EVP_MD* md, int prf) {
  return DerOf(
      SealedKey(leaf,
                quorvane_testing::Pbkdf2Seal(kPassword, md, prf, kIterations,
                                             EVP_aes_256_cbc()),
                true)
          .get());
}

// PKCS12_create's container with key and certificates under the PBE
// `pbe`; when OpenSSL cannot make one (its hash is missing), the key
// shrouded under `pbe` with bytes that nothing decrypts.
Bytes PbeNamed(const Identity& leaf, int pbe) {
  const Pkcs12Ptr made(PKCS12_create_ex(
      kPassword, nullptr, leaf.key.get(), leaf.certificate.get(), nullptr, pbe,
      pbe, kIterations, kIterations, 0, quorvane_testing::ReadersProviders(),
      nullptr));
  if (made) {
    return DerOf(made.get());
  }
  const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  return DerOf(
      SealedKey(leaf,
                quorvane_testing::Unsealable(quorvane_testing::AlgorPtr(
                    PKCS5_pbe_set(pbe, kIterations, salt, sizeof salt))),
                true)
          .get());
}

struct DigestCase {
  std::string name;
  Bytes der;
  bool must_open;  // a control: both must open it, not merely agree
};

std::vector<DigestCase> MacCases(const Identity& leaf) {
  return {
      {"MAC: control, sha256", MacNamed(leaf, "SHA256", NID_sha256), true},
      {"MAC: sha256WithRSAEncryption",
       MacNamed(leaf, "SHA256", NID_sha256WithRSAEncryption), true},
      {"MAC: sha1WithRSAEncryption",
       MacNamed(leaf, "SHA1", NID_sha1WithRSAEncryption), false},
      {"MAC: sha1WithRSA (1.3.14.3.2.29)",
       MacNamed(leaf, "SHA1", NID_sha1WithRSA), false},
      {"MAC: md5WithRSAEncryption",
       MacNamed(leaf, "MD5", NID_md5WithRSAEncryption), false},
      {"MAC: sha512-256WithRSAEncryption",
       MacNamed(leaf, "SHA512-256", NID_sha512_256WithRSAEncryption), false},
      {"MAC: RSA with SHA3-256", MacNamed(leaf, "SHA3-256", NID_RSA_SHA3_256),
       false},
      {"MAC: sm3WithRSAEncryption",
       MacNamed(leaf, "SM3", NID_sm3WithRSAEncryption), false},
      {"MAC: ripemd160WithRSA",
       MacNamed(leaf, "RIPEMD160", NID_ripemd160WithRSA), false},
      // Read as MD4, which the MAC's HMAC then fetches from the default
      // context: there only where the application loaded the legacy
      // provider.
      {"MAC: md4WithRSAEncryption",
       MacNamed(leaf, "MD4", NID_md4WithRSAEncryption), false},
      {"MAC: ecdsa-with-SHA256 (no hash in the table)",
       MacNamed(leaf, "SHA256", NID_ecdsa_with_SHA256), false},
      {"MAC: hmacWithSHA256", MacNamed(leaf, "SHA256", NID_hmacWithSHA256),
       false},
      {"MAC: shake128", MacNamed(leaf, "SHA256", NID_shake128), false},
  };
}

std::vector<DigestCase> PrfCases(const Identity& leaf) {
  return {
      {"PRF: control, hmacWithSHA256",
       PrfNamed(leaf, EVP_sha256(), NID_hmacWithSHA256), true},
      {"PRF: hmacWithSHA1", PrfNamed(leaf, EVP_sha1(), NID_hmacWithSHA1),
       false},
      {"PRF: hmacWithMD5", PrfNamed(leaf, EVP_md5(), NID_hmacWithMD5), false},
      {"PRF: hmacWithSHA512-224",
       PrfNamed(leaf, EVP_sha512_224(), NID_hmacWithSHA512_224), false},
      {"PRF: hmac-sha3-256 (not in OpenSSL's PRF table)",
       PrfNamed(leaf, EVP_sha3_256(), NID_hmac_sha3_256), false},
      {"PRF: sha256WithRSAEncryption",
       PrfNamed(leaf, EVP_sha256(), NID_sha256WithRSAEncryption), false},
      {"PRF: sha256", PrfNamed(leaf, EVP_sha256(), NID_sha256), false},
      {"PRF: id-HMACGostR3411-94 (no GOST hash)",
       PrfNamed(leaf, EVP_sha256(), NID_id_HMACGostR3411_94), false},
  };
}

std::vector<DigestCase> PbeCases(const Identity& leaf) {
  return {
      {"PBE: control, pbeWithSHA1And3-KeyTripleDES-CBC",
       PbeNamed(leaf, NID_pbe_WithSHA1And3_Key_TripleDES_CBC), true},
      {"PBE: pbeWithSHA1And2-KeyTripleDES-CBC",
       PbeNamed(leaf, NID_pbe_WithSHA1And2_Key_TripleDES_CBC), false},
      {"PBE: pbeWithSHA1And40BitRC2-CBC",
       PbeNamed(leaf, NID_pbe_WithSHA1And40BitRC2_CBC), false},
      {"PBE: pbeWithSHA1And128BitRC4",
       PbeNamed(leaf, NID_pbe_WithSHA1And128BitRC4), false},
      {"PBES1: pbeWithMD5AndDES-CBC", PbeNamed(leaf, NID_pbeWithMD5AndDES_CBC),
       false},
      {"PBES1: pbeWithSHA1AndRC2-CBC",
       PbeNamed(leaf, NID_pbeWithSHA1AndRC2_CBC), false},
      {"PBES1: pbeWithMD5AndRC2-CBC", PbeNamed(leaf, NID_pbeWithMD5AndRC2_CBC),
       false},
      {"PBES1: pbeWithMD2AndDES-CBC (no MD2)",
       PbeNamed(leaf, NID_pbeWithMD2AndDES_CBC), false},
  };
}

// Opens each case with both and prints the table; true when they agree on
// every case (and open every control).
bool BothAnswerAlike(const std::vector<DigestCase>& cases) {
  bool alike = true;
  std::string table;
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer theirs = c.der.empty() ? Answer{} : Openssl(c.der);
    const Answer ours = c.der.empty() ? Answer{} : Reader(c.der);
    const bool agree = !c.der.empty() && ours.key_pem == theirs.key_pem &&
                       (!c.must_open || !theirs.key_pem.empty());
    EXPECT_FALSE(c.der.empty());
    EXPECT_EQ(ours.key_pem, theirs.key_pem);
    if (c.must_open) {
      EXPECT_FALSE(theirs.key_pem.empty());
    }
    alike = alike && agree;
    char row[256];
    std::snprintf(row, sizeof row, "%-50s %-8s %s\n", c.name.c_str(),
                  theirs.said.c_str(), ours.said.c_str());
    table += row;
  }
  std::printf("%-50s %-8s %s\n%s", "case", "OpenSSL", "reader", table.c_str());
  std::fflush(stdout);
  return alike;
}

TEST(DigestResolutionTest, MacAndPrfHashesAsPkcs12ParseResolvesThem) {
  const Identity leaf = quorvane_testing::NewIdentity("digests");
  std::vector<DigestCase> cases = MacCases(leaf);
  const std::vector<DigestCase> prfs = PrfCases(leaf);
  cases.insert(cases.end(), prfs.begin(), prfs.end());
  BothAnswerAlike(cases);
}

// A MAC named by a signature is charged as the hash it runs, no more and
// no less than the same MAC named by that hash.
TEST(DigestResolutionTest, ChargesTheHashAMacResolvesTo) {
  const Identity leaf = quorvane_testing::NewIdentity("digests");
  struct Pair {
    const char* hash;
    int hash_nid;
    int signature_nid;
  };
  const Pair pairs[] = {
      {"SHA256", NID_sha256, NID_sha256WithRSAEncryption},
      {"SHA512", NID_sha512, NID_sha512WithRSAEncryption},
      {"SHA1", NID_sha1, NID_sha1WithRSA},
      {"MD5", NID_md5, NID_md5WithRSAEncryption},
      {"SHA3-256", NID_sha3_256, NID_RSA_SHA3_256},
      {"SM3", NID_sm3, NID_sm3WithRSAEncryption},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.hash);
    Derivation derivations[2];
    int index = 0;
    for (const int named : {pair.hash_nid, pair.signature_nid}) {
      const Pkcs12Ptr container = InProviders(MacNamed(leaf, pair.hash, named));
      std::string problem;
      ASSERT_TRUE(container);
      ASSERT_EQ(ReadMac(quorvane_testing::ReadersProviders(), container.get(),
                        &derivations[index], &problem),
                AlgorithmVerdict::kUsable)
          << problem;
      ++index;
    }
    EXPECT_EQ(derivations[0].digest, FindDigestWeights(pair.hash_nid));
    EXPECT_EQ(derivations[1].digest, derivations[0].digest);
    EXPECT_EQ(CostOf(derivations[1], 8), CostOf(derivations[0], 8));
  }
}

// PKCS12_parse in OpenSSL 3.0 decrypts the key in the default context,
// whatever the container's: there its legacy ciphers and PBKDF1 are
// missing, and it would refuse these for that alone. So they are compared
// in a process of their own whose default context holds the legacy
// provider too (where a MAC named md4WithRSAEncryption opens as well).
TEST(DigestResolutionTest, PbeHashesAsPkcs12ParseResolvesThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        const Identity leaf = quorvane_testing::NewIdentity("digests");
        std::vector<DigestCase> cases = PbeCases(leaf);
        // Here the MAC's HMAC finds MD4 in the default context.
        cases.push_back(
            {"MAC: md4WithRSAEncryption, MD4 in the default context",
             MacNamed(leaf, "MD4", NID_md4WithRSAEncryption), true});
        // Ended at once, as a death test's child should be: the providers
        // loaded above into the default context stay loaded (the reader
        // asks OpenSSL not to clean up at exit), and a leak check at exit
        // would report them as leaks of this comparison.
        std::_Exit(BothAnswerAlike(cases) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane
