// The reader's private-key decoder against OpenSSL's own: keys of several
// types, one that fails to decode and an identifier that nothing decodes,
// one after the other on one thread, so that each set-up is used again
// after a success and after a failure.

#include "pkcs12/key_decoder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

std::vector<unsigned char> Pkcs8Der(EVP_PKEY* key) {
  const P8Ptr info(EVP_PKEY2PKCS8(key));
  unsigned char* der = nullptr;
  const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : 0;
  std::vector<unsigned char> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// The key as PEM (PKCS#8), or "" for none.
std::string Pem(EVP_PKEY* key) {
  if (key == nullptr) {
    return "";
  }
  const BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr,
                           nullptr);
  BUF_MEM* text = nullptr;
  BIO_get_mem_ptr(out.get(), &text);
  return std::string(text->data, text->length);
}

TEST(KeyDecoderTest, DecodesAsOpensslDoesWhenUsedAgain) {
  const KeyPtr p256(EVP_EC_gen("P-256"));
  const KeyPtr rsa(EVP_RSA_gen(2048));
  const KeyPtr ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(p256 && rsa && ed25519);
  // The public point's last byte, the DER's last, changed: off the curve.
  std::vector<unsigned char> off_curve = Pkcs8Der(p256.get());
  off_curve.back() ^= 1;
  // The algorithm's identifier (1.2.840.10045.2.1) made 1.2.840.10045.2.9.
  std::vector<unsigned char> unknown = Pkcs8Der(p256.get());
  const unsigned char kEcPublicKey[] = {0x06, 0x07, 0x2A, 0x86, 0x48,
                                        0xCE, 0x3D, 0x02, 0x01};
  const auto oid =
      std::search(unknown.begin(), unknown.end(), std::begin(kEcPublicKey),
                  std::end(kEcPublicKey));
  ASSERT_NE(oid, unknown.end());
  oid[sizeof kEcPublicKey - 1] = 0x09;
  struct Case {
    const char* name;
    std::vector<unsigned char> der;
    bool decodes;
  };
  const Case cases[] = {
      {"control: P-256", Pkcs8Der(p256.get()), true},
      {"RSA-2048", Pkcs8Der(rsa.get()), true},
      {"P-256, its point off the curve", off_curve, false},
      {"P-256 after the failure", Pkcs8Der(p256.get()), true},
      {"Ed25519", Pkcs8Der(ed25519.get()), true},
      {"an identifier nothing decodes", unknown, false},
      {"RSA-2048 again", Pkcs8Der(rsa.get()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char* at = c.der.data();
    const P8Ptr info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(c.der.size())));
    ASSERT_TRUE(info);
    const KeyPtr ours = DecodePrivateKey(info.get(), nullptr);
    const KeyPtr theirs(EVP_PKCS82PKEY_ex(info.get(), nullptr, nullptr));
    EXPECT_EQ(ours != nullptr, c.decodes);
    EXPECT_EQ(theirs != nullptr, c.decodes);
    EXPECT_EQ(Pem(ours.get()), Pem(theirs.get()));
  }
}

}  // namespace
}  // namespace quorvane
