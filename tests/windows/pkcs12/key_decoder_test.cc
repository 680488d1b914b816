// The reader's private-key decoder against OpenSSL's own: keys of several
// types and under older identifiers, one that fails to decode and an
// identifier that nothing decodes, one after the other, so that each set-up
// is used again after a success and after a failure.

#include "pkcs12/key_decoder.h"

#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "pkcs12/openssl_ptr.h"
#include "pkcs12_builder.h"

namespace quorvane {
namespace {

using quorvane_testing::Pkcs8Of;

// The key's PKCS#8 with its algorithm named `nid`, parameters and key kept:
// a type's older identifiers, which only OpenSSL's legacy decoder reads.
std::vector<unsigned char> UnderIdentifier(EVP_PKEY* key, int nid) {
  const P8Ptr original(EVP_PKEY2PKCS8(key));
  const unsigned char* pk = nullptr;
  int pk_length = 0;
  const X509_ALGOR* algorithm = nullptr;
  if (!original || PKCS8_pkey_get0(nullptr, &pk, &pk_length, &algorithm,
                                   original.get()) != 1) {
    return {};
  }
  int type = V_ASN1_UNDEF;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algorithm);
  void* parameters =
      type == V_ASN1_SEQUENCE
          ? ASN1_STRING_dup(static_cast<const ASN1_STRING*>(value))
          : nullptr;
  auto* copy = static_cast<unsigned char*>(
      OPENSSL_memdup(pk, static_cast<size_t>(pk_length)));
  const P8Ptr renamed(PKCS8_PRIV_KEY_INFO_new());
  if (!renamed || PKCS8_pkey_set0(renamed.get(), OBJ_nid2obj(nid), 0, type,
                                  parameters, copy, pk_length) != 1) {
    return {};
  }
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(renamed.get(), &der);
  std::vector<unsigned char> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

KeyPtr NewDsaKey() {
  DSA* dsa = DSA_new();
  KeyPtr key(EVP_PKEY_new());
  if (dsa == nullptr || !key ||
      DSA_generate_parameters_ex(dsa, 1024, nullptr, 0, nullptr, nullptr,
                                 nullptr) != 1 ||
      DSA_generate_key(dsa) != 1 || EVP_PKEY_assign_DSA(key.get(), dsa) != 1) {
    DSA_free(dsa);
    return nullptr;
  }
  return key;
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
  const KeyPtr dsa = NewDsaKey();
  ASSERT_TRUE(p256 && rsa && ed25519 && dsa);
  // The public point's last byte, the DER's last, changed: off the curve.
  std::vector<unsigned char> off_curve = Pkcs8Of(p256.get());
  off_curve.back() ^= 1;
  // The algorithm's identifier (1.2.840.10045.2.1) made 1.2.840.10045.2.9.
  std::vector<unsigned char> unknown = Pkcs8Of(p256.get());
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
      {"control: P-256", Pkcs8Of(p256.get()), true},
      {"RSA-2048", Pkcs8Of(rsa.get()), true},
      {"P-256, its point off the curve", off_curve, false},
      {"P-256 after the failure", Pkcs8Of(p256.get()), true},
      {"Ed25519", Pkcs8Of(ed25519.get()), true},
      {"an identifier nothing decodes", unknown, false},
      {"RSA-2048 again", Pkcs8Of(rsa.get()), true},
      {"DSA-1024", Pkcs8Of(dsa.get()), true},
      {"RSA-2048 under 2.5.8.1.1", UnderIdentifier(rsa.get(), NID_rsa), true},
      {"DSA-1024 under 1.3.14.3.2.12", UnderIdentifier(dsa.get(), NID_dsa_2),
       true},
      {"DSA-1024 under dsaWithSHA1",
       UnderIdentifier(dsa.get(), NID_dsaWithSHA1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char* at = c.der.data();
    const P8Ptr info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<int>(c.der.size())));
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
