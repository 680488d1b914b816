// The reply texts through the reader: a success always carries every text
// (the subject may be legitimately empty); a key or certificate that cannot
// be written is an error, never a success with an empty text.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reader.h"
#include "pkcs8_der.h"

namespace quorvane {
namespace {

using quorvane_testing::Der;
using quorvane_testing::Number;
using quorvane_testing::Object;
using quorvane_testing::OctetString;
using quorvane_testing::PrivateKeyInfo;
using quorvane_testing::Sequence;

constexpr char kPassword[] = "secret";

// The P-256 key `key` with its scalar d written as d + n: the same public
// key, so it matches its certificate, but a scalar that OpenSSL's writer
// cannot put back into the order's 32 octets.
Der ScalarPlusOrder(EVP_PKEY* key) {
  BIGNUM* scalar = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar);
  const std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>> owner(scalar);
  const std::unique_ptr<EC_GROUP, OpensslDeleter<EC_GROUP_free>> group(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  BN_add(scalar, scalar, EC_GROUP_get0_order(group.get()));
  Der octets(static_cast<size_t>(BN_num_bytes(scalar)));
  BN_bn2bin(scalar, octets.data());
  return PrivateKeyInfo(
      Sequence({Object("1.2.840.10045.2.1"), Object("1.2.840.10045.3.1.7")}),
      Sequence({Number(1), OctetString(octets)}));
}

TEST(Pkcs12ReplyTextsTest, EverySuccessCarriesEveryText) {
  const KeyPtr key(EVP_EC_gen("P-256"));
  const Der key_info = quorvane_testing::PrivateKeyInfoOf(key.get());
  struct Case {
    const char* name;
    X509Ptr certificate;
    Der key;
    OpenStatus status;
    const char* subject;
  };
  Case cases[] = {
      {"control: a key and its certificate",
       quorvane_testing::SelfSigned(key.get(), "Texts"), key_info,
       OpenStatus::kOk, "Texts"},
      {"a subject without a CN is an empty subject",
       quorvane_testing::SelfSigned(key.get(), nullptr), key_info,
       OpenStatus::kOk, ""},
      {"a CN held as a BIT STRING does not convert to UTF-8",
       quorvane_testing::SelfSigned(key.get(), "Texts", V_ASN1_BIT_STRING),
       key_info, OpenStatus::kMalformed, ""},
      {"an EC scalar d + n, which the PEM writer refuses",
       quorvane_testing::SelfSigned(key.get(), "Texts"),
       ScalarPlusOrder(key.get()), OpenStatus::kMalformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = quorvane_testing::KeyBagContainer(
        c.key, c.certificate.get(), kPassword);
    CertificateTexts texts;
    std::string problem;
    EXPECT_EQ(
        OpenPkcs12(bytes.data(), bytes.size(), kPassword, &texts, &problem),
        c.status);
    EXPECT_EQ(texts.subject, c.subject);
    const bool complete = !texts.cert_pem.empty() && !texts.chain_pem.empty() &&
                          !texts.key_pem.empty() && !texts.expiration.empty();
    EXPECT_EQ(complete, c.status == OpenStatus::kOk);
  }
}

}  // namespace
}  // namespace quorvane
