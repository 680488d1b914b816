// The reader's decryptions against OpenSSL's own, PKCS12_pbe_crypt_ex,
// byte for byte and failure for failure: every PKCS#12 PBE (which the
// decrypter derives on the kernel from one BMPString) and a PBES2 control
// (which it leaves to OpenSSL), each sealed with every kind of password and
// opened with every kind, the right one and the wrong ones.

#include "pkcs12/pbe_decrypt.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkcs12/openssl_ptr.h"
#include "reader_providers.h"

namespace quorvane {
namespace {

using Bytes = std::vector<uint8_t>;
using AlgorithmPtr =
    std::unique_ptr<X509_ALGOR, OpensslDeleter<X509_ALGOR_free>>;

struct Password {
  const char* name;
  const char* bytes;  // null: no password
  int length;         // -1: a C string
};

const Password kPasswords[] = {
    {"control: ASCII", "secret", -1},
    {"no password", nullptr, 0},
    {"\"\"", "", -1},
    {"non-ASCII UTF-8", "p\xC3\xA4sswort", -1},
    {"not UTF-8 (taken byte by byte)", "\xFF\xFE\x80", -1},
    {"a length shorter than the string", "secretive", 6},
};

// Sealed or opened with OpenSSL's own PKCS12_pbe_crypt_ex; empty with
// `*failed` set when it returns null.
Bytes OpensslCrypt(const X509_ALGOR* algorithm, const Password& password,
                   const Bytes& in, int encrypt, bool* failed) {
  unsigned char* out = nullptr;
  int length = 0;
  *failed = PKCS12_pbe_crypt_ex(
                algorithm, password.bytes, password.length, in.data(),
                static_cast<int>(in.size()), &out, &length, encrypt,
                quorvane_testing::ReadersProviders(), nullptr) == nullptr;
  Bytes result(out, out + (*failed ? 0 : length));
  OPENSSL_clear_free(out, static_cast<size_t>(length));
  return result;
}

struct Sealed {
  std::string name;
  const X509_ALGOR* algorithm;
  Bytes ciphertext;
};

TEST(PbeDecrypterTest, OpensWhatOpensslOpensAsOpensslDoes) {
  struct Algorithm {
    const char* name;
    AlgorithmPtr algorithm;
  };
  std::vector<Algorithm> algorithms;
  algorithms.push_back(
      {"control: PBES2, PBKDF2-HMAC-SHA256, AES-256",
       AlgorithmPtr(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, nullptr, 8,
                                      nullptr, NID_hmacWithSHA256))});
  const int pkcs12_pbes[] = {NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                             NID_pbe_WithSHA1And2_Key_TripleDES_CBC,
                             NID_pbe_WithSHA1And128BitRC2_CBC,
                             NID_pbe_WithSHA1And40BitRC2_CBC,
                             NID_pbe_WithSHA1And128BitRC4,
                             NID_pbe_WithSHA1And40BitRC4};
  for (const int nid : pkcs12_pbes) {
    // Several iterations and one: the kernel's loop and its first block.
    for (const int iterations : {3, 1}) {
      algorithms.push_back(
          {OBJ_nid2sn(nid),
           AlgorithmPtr(PKCS5_pbe_set(nid, iterations, nullptr, 8))});
    }
  }
  Bytes plain(100);
  ASSERT_EQ(RAND_bytes(plain.data(), static_cast<int>(plain.size())), 1);
  std::vector<Sealed> sealed;
  for (const Algorithm& a : algorithms) {
    ASSERT_TRUE(a.algorithm) << a.name;
    for (const Password& password : kPasswords) {
      bool failed = false;
      Bytes ciphertext =
          OpensslCrypt(a.algorithm.get(), password, plain, 1, &failed);
      if (failed) {  // a cipher this OpenSSL lacks (RC2, RC4)
        std::cout << "not sealed: " << a.name << "\n";
        break;
      }
      sealed.push_back({std::string(a.name) + " sealed with " + password.name,
                        a.algorithm.get(), std::move(ciphertext)});
    }
  }
  ASSERT_FALSE(sealed.empty());
  int opened = 0;
  // One decrypter per password for every container: its BMPString is
  // made once and must serve every derivation after.
  for (const Password& password : kPasswords) {
    PbeDecrypter decrypter(password.bytes, password.length,
                           quorvane_testing::ReadersProviders());
    for (const Sealed& s : sealed) {
      SCOPED_TRACE(s.name + ", opened with " + password.name);
      bool failed = false;
      const Bytes owed =
          OpensslCrypt(s.algorithm, password, s.ciphertext, 0, &failed);
      unsigned char* out = nullptr;
      int length = 0;
      const bool decrypted = decrypter.Decrypt(
          s.algorithm, s.ciphertext.data(),
          static_cast<int>(s.ciphertext.size()), &out, &length);
      EXPECT_EQ(decrypted, !failed);
      EXPECT_EQ(Bytes(out, out + (decrypted ? length : 0)), owed);
      OPENSSL_clear_free(out, static_cast<size_t>(length));
      opened += decrypted ? 1 : 0;
    }
  }
  // Every container opens with its own password at least.
  EXPECT_GE(opened, static_cast<int>(sealed.size()));
}

}  // namespace
}  // namespace quorvane
