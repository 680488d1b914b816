#include "pkcs12/identity_fields.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkcs12/bag_attributes.h"
#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

using TimePtr = std::unique_ptr<ASN1_TIME, OpensslDeleter<ASN1_TIME_free>>;

TEST(IdentityFieldsTest, TimesAreTheUtcInstantOpensslReads) {
  struct Case {
    int type;
    const char* text;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {V_ASN1_GENERALIZEDTIME, "20250101000000Z", 1735689600},  // control
      {V_ASN1_UTCTIME, "700101000000Z", 0},
      {V_ASN1_UTCTIME, "491231235959Z", 2524607999},  // 2049
      {V_ASN1_UTCTIME, "500101000000Z", -631152000},  // 1950
      {V_ASN1_GENERALIZEDTIME, "99991231235959Z", 253402300799},
      {V_ASN1_GENERALIZEDTIME, "00000101000000Z", -62167219200},
      {V_ASN1_GENERALIZEDTIME, "20240229120000Z", 1709208000},  // leap day
      // The offset applied: 01:00 at +0100 is midnight UTC.
      {V_ASN1_GENERALIZEDTIME, "20250101010000+0100", 1735689600},
      {V_ASN1_GENERALIZEDTIME, "20250230000000Z", std::nullopt},
      {V_ASN1_UTCTIME, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TimePtr time(ASN1_STRING_type_new(c.type));
    ASSERT_EQ(ASN1_STRING_set(time.get(), c.text, -1), 1);
    EXPECT_EQ(EpochSeconds(time.get()), c.seconds);
  }
  EXPECT_EQ(EpochSeconds(nullptr), std::nullopt);
}

// An RSA-PSS key of 1024 bits, or a DH key of the named group.
KeyPtr KeyOf(const char* type, const char* group) {
  const std::unique_ptr<EVP_PKEY_CTX, OpensslDeleter<EVP_PKEY_CTX_free>>
      context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      (group != nullptr
           ? EVP_PKEY_CTX_set_group_name(context.get(), group)
           : EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024)) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    return nullptr;
  }
  return KeyPtr(key);
}

TEST(IdentityFieldsTest, KeysNameTheirTypeSizeAndOnlyACurve) {
  struct Case {
    const char* type;
    const char* parameter;  // a curve, group or size, or none
    const char* key_type;
    int bits;
    std::optional<std::string> curve;
  };
  const Case cases[] = {
      {"EC", "P-256", "EC", 256, "prime256v1"},  // control
      {"EC", "secp521r1", "EC", 521, "secp521r1"},
      {"RSA-PSS", nullptr, "RSA-PSS", 1024, std::nullopt},
      {"X25519", nullptr, "X25519", 253, std::nullopt},
      {"ED448", nullptr, "ED448", 456, std::nullopt},
      // A DH key has a named group too; it is no curve.
      {"DH", "ffdhe2048", "DH", 2048, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    KeyPtr key;
    const std::string type = c.type;
    if (type == "EC") {
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, c.type, c.parameter));
    } else if (type == "RSA-PSS" || type == "DH") {
      key = KeyOf(c.type, c.parameter);
    } else {
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, c.type));
    }
    ASSERT_TRUE(key);
    Identity described;
    DescribeKey(key.get(), &described);
    EXPECT_EQ(described.key_type, c.key_type);
    EXPECT_EQ(described.key_bits, c.bits);
    EXPECT_EQ(described.curve, c.curve);
  }
}

TEST(IdentityFieldsTest, FriendlyNamesAreTheirUtf16AsUtf8) {
  struct Case {
    const char* name;
    std::vector<uint8_t> utf16;  // big-endian
    std::optional<std::string> utf8;
  };
  const Case cases[] = {
      {"ASCII", {0, 'k', 0, 'e', 0, 'y'}, "key"},  // control
      // Ending in a character that takes three bytes in UTF-8: OpenSSL's
      // own converter breaks here.
      {"ending in U+2713", {0, 'a', 0x27, 0x13}, "a\xE2\x9C\x93"},
      {"U+00E9", {0x00, 0xE9}, "\xC3\xA9"},
      {"a surrogate pair", {0xD8, 0x3D, 0xDD, 0x11}, "\xF0\x9F\x94\x91"},
      {"cut at U+0000", {0, 'a', 0, 0, 0, 'b'}, "a"},
      {"empty", {}, ""},
      {"an unpaired high surrogate", {0xD8, 0x3D, 0, 'a'}, std::nullopt},
      {"a high surrogate last", {0, 'a', 0xD8, 0x3D}, std::nullopt},
      {"a low surrogate first", {0xDD, 0x11, 0, 'a'}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<PKCS12_SAFEBAG, OpensslDeleter<PKCS12_SAFEBAG_free>>
        bag(PKCS12_SAFEBAG_create0_p8inf(PKCS8_PRIV_KEY_INFO_new()));
    ASSERT_TRUE(bag);
    ASSERT_EQ(PKCS12_add1_attr_by_NID(bag.get(), NID_friendlyName,
                                      V_ASN1_BMPSTRING, c.utf16.data(),
                                      static_cast<int>(c.utf16.size())),
              1);
    EXPECT_EQ(ReadBagAttributes(bag.get()).friendly_name, c.utf8);
  }
}

TEST(IdentityFieldsTest, OnlyValidUtf8IsText) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"alice \xE2\x9C\x93", true},  // control
      {"", true},
      {"\xF0\x9F\x94\x91 key", true},
      {std::string("a\0b", 3), true},
      {"\xC3", false},              // cut short
      {"\x80", false},              // a continuation first
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate, as CESU-8 writes one
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x9C", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace quorvane
