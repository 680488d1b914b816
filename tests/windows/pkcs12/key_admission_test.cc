// Private keys whose decoding would cost more than a normal key's, built
// here as DER with numbers of any length: the point is that they are
// refused before OpenSSL's decoder runs, so nothing checks that a prime is
// prime.

#include "pkcs12/key_admission.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkcs12/decode_weights.h"
#include "pkcs12/der_reader.h"
#include "pkcs12/ec_cost.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reader.h"
#include "pkcs8_der.h"

namespace quorvane {
namespace {

using quorvane_testing::Concat;
using quorvane_testing::Der;
using quorvane_testing::Integer;
using quorvane_testing::Number;
using quorvane_testing::Object;
using quorvane_testing::OctetString;
using quorvane_testing::PrivateKeyInfo;
using quorvane_testing::Sequence;
using quorvane_testing::Tlv;

constexpr char kRsa[] = "1.2.840.113549.1.1.1";
constexpr char kRsaPss[] = "1.2.840.113549.1.1.10";
constexpr char kDsa[] = "1.2.840.10040.4.1";
constexpr char kDh[] = "1.2.840.113549.1.3.1";
constexpr char kDhx[] = "1.2.840.10046.2.1";
constexpr char kEc[] = "1.2.840.10045.2.1";
constexpr char kP256[] = "1.2.840.10045.3.1.7";
constexpr char kX25519[] = "1.3.101.110";

// RSAPrivateKey with a modulus of `modulus_bits`, every other number of
// `other_bits`, and `primes` primes in all.
Der RsaKey(const char* oid, size_t modulus_bits, size_t other_bits = 1024,
           int primes = 2) {
  Der others;
  for (int i = 2; i < primes; ++i) {
    const Der other = Sequence({Integer(512), Integer(512), Integer(512)});
    others.insert(others.end(), other.begin(), other.end());
  }
  const Der numbers = Concat({Integer(modulus_bits), Number(65537),
                              Integer(other_bits), Integer(1024), Integer(1024),
                              Integer(1024), Integer(1024), Integer(1024)});
  const Der key = primes > 2 ? Sequence({Number(1), numbers, Tlv(0x30, others)})
                             : Sequence({Number(0), numbers});
  return PrivateKeyInfo(Sequence({Object(oid)}), key);
}

Der DsaKey(size_t p, size_t q, size_t g, size_t x) {
  return PrivateKeyInfo(
      Sequence({Object(kDsa), Sequence({Integer(p), Integer(q), Integer(g)})}),
      Integer(x));
}

// PKCS#3 DH; `length` 0 leaves privateValueLength out.
Der DhKey(size_t p, size_t g, size_t x, uint64_t length = 0) {
  const Der parameters =
      length == 0 ? Sequence({Integer(p), Integer(g)})
                  : Sequence({Integer(p), Integer(g), Number(length)});
  return PrivateKeyInfo(Sequence({Object(kDh), parameters}), Integer(x));
}

// X9.42 DH: {p, g, q}.
Der DhxKey(size_t p, size_t q, size_t x) {
  return PrivateKeyInfo(
      Sequence({Object(kDhx), Sequence({Integer(p), Integer(2), Integer(q)})}),
      Integer(x));
}

// An encoded point: whole (form 4, 65 octets) or compressed (form 2, 33).
Der Point(bool compressed) { return compressed ? Der(33, 2) : Der(65, 4); }

// Explicit ECParameters over a prime field of `field_bits`.
Der PrimeCurve(size_t field_bits, size_t cofactor_bits = 1,
               bool compressed_base = false) {
  return Sequence({Number(1),
                   Sequence({Object("1.2.840.10045.1.1"), Integer(field_bits)}),
                   Sequence({OctetString(Der(32, 1)), OctetString(Der(32, 2))}),
                   OctetString(Point(compressed_base)), Integer(field_bits),
                   Integer(cofactor_bits)});
}

// Explicit ECParameters over GF(2^m), trinomial basis.
Der CharacteristicTwoCurve(uint64_t m, bool compressed_base = false) {
  return Sequence(
      {Number(1),
       Sequence(
           {Object("1.2.840.10045.1.2"),
            Sequence({Number(m), Object("1.2.840.10045.1.2.3.2"), Number(1)})}),
       Sequence({OctetString(Der(32, 1)), OctetString(Der(32, 2))}),
       OctetString(Point(compressed_base)), Integer(256), Number(2)});
}

// ECPrivateKey {1, scalar, [0] inner OPTIONAL, [1] point OPTIONAL} under
// `parameters`.
Der EcKey(const Der& parameters, size_t scalar_octets, const Der& inner = {},
          const Der& point = {}) {
  Der bits(1 + point.size(), 0);  // no unused bits, then the point
  std::copy(point.begin(), point.end(), bits.begin() + 1);
  const Der fields =
      Concat({Number(1), OctetString(Der(scalar_octets, 7)),
              inner.empty() ? Der() : Tlv(0xA0, inner),
              point.empty() ? Der() : Tlv(0xA1, Tlv(0x03, bits))});
  return PrivateKeyInfo(Sequence({Object(kEc), parameters}), Tlv(0x30, fields));
}

Der X25519Key(size_t octets) {
  return PrivateKeyInfo(Sequence({Object(kX25519)}),
                        OctetString(Der(octets, 9)));
}

// An algorithm identifier of `octets` octets that nobody knows.
Der LongObject(size_t octets) {
  Der content(octets, 0x81);
  content[0] = 0x2A;
  content.back() = 0x01;
  return Tlv(0x06, content);
}

struct Admission {
  OpenStatus status;
  std::string problem;
  uint64_t decode_cost;
};

Admission Admit(const Der& der) {
  Admission admission{OpenStatus::kOk, "", 0};
  const P8Ptr info = quorvane_testing::DecodePrivateKeyInfo(der);
  EXPECT_TRUE(info) << "the test's PrivateKeyInfo does not decode";
  admission.status =
      AdmitPrivateKey(info.get(), &admission.decode_cost, &admission.problem);
  return admission;
}

TEST(Pkcs12KeyAdmissionTest, RefusesKeysThatCostMoreThanANormalKey) {
  struct Case {
    const char* name;
    Der der;
    OpenStatus status;
    const char* problem;
  };
  const KeyPtr p256(EVP_EC_gen("P-256"));
  const Case cases[] = {
      {"control: a P-256 key as OpenSSL writes it",
       quorvane_testing::PrivateKeyInfoOf(p256.get()), OpenStatus::kOk, ""},
      {"control: RSA at the limits, 16384 bits and 5 primes",
       RsaKey(kRsa, 16384, 16384, 5), OpenStatus::kOk, ""},
      {"RSA modulus one bit too long", RsaKey(kRsa, 16385),
       OpenStatus::kTooMuchWork,
       "an RSA modulus of 16385 bits (at most 16384)"},
      {"RSA private exponent longer than any modulus",
       RsaKey(kRsa, 2048, 20000), OpenStatus::kTooMuchWork,
       "an RSA private exponent of 20000 bits (at most 16384)"},
      {"RSA with 6 primes", RsaKey(kRsa, 2048, 1024, 6),
       OpenStatus::kTooMuchWork, "an RSA key of 6 primes (at most 5)"},
      {"RSA with 5,000 primes (hundreds of megabytes to decode)",
       RsaKey(kRsa, 2048, 1024, 5000), OpenStatus::kTooMuchWork,
       "an RSA key of 5000 primes (at most 5)"},
      {"RSA-PSS modulus too long", RsaKey(kRsaPss, 20000),
       OpenStatus::kTooMuchWork,
       "an RSA modulus of 20000 bits (at most 16384)"},
      {"control: DSA at the limits", DsaKey(10000, 256, 10000, 256),
       OpenStatus::kOk, ""},
      {"DSA p of 32768 bits (seconds of g^x mod p)",
       DsaKey(32768, 256, 32768, 256), OpenStatus::kTooMuchWork,
       "a DSA p of 32768 bits (at most 10000)"},
      {"DSA q longer than FIPS 186's", DsaKey(3072, 257, 3072, 200),
       OpenStatus::kTooMuchWork, "a DSA q of 257 bits (at most 256)"},
      {"DSA g longer than p", DsaKey(2048, 224, 2049, 200),
       OpenStatus::kTooMuchWork,
       "a DSA g of 2049 bits (at most 2048: the length of its p)"},
      {"DSA private key longer than q", DsaKey(2048, 224, 2048, 225),
       OpenStatus::kTooMuchWork,
       "a DSA private key of 225 bits (at most 224: the length of its q)"},
      {"control: DH at the limits, a private key as long as p",
       DhKey(10000, 2, 10000), OpenStatus::kOk, ""},
      {"DH p one bit too long", DhKey(10001, 2, 256), OpenStatus::kTooMuchWork,
       "a DH p of 10001 bits (at most 10000)"},
      {"DH g longer than p", DhKey(2048, 2049, 256), OpenStatus::kTooMuchWork,
       "a DH g of 2049 bits (at most 2048: the length of its p)"},
      {"DH private key of a megabit (minutes of g^x mod p)",
       DhKey(2048, 2, 1000000), OpenStatus::kTooMuchWork,
       "a DH private key of 1000000 bits (at most 2048: the length of its p)"},
      {"DH private key longer than its privateValueLength",
       DhKey(2048, 2, 257, 256), OpenStatus::kTooMuchWork,
       "a DH private key of 257 bits (at most 256: its privateValueLength)"},
      {"X9.42 DH private key longer than q", DhxKey(2048, 224, 225),
       OpenStatus::kTooMuchWork,
       "a DH private key of 225 bits (at most 224: the length of its q)"},
      {"X9.42 DH q longer than p", DhxKey(2048, 2049, 200),
       OpenStatus::kTooMuchWork,
       "a DH q of 2049 bits (at most 2048: the length of its p)"},
      {"control: explicit EC parameters at the field limit",
       EcKey(PrimeCurve(661), 83), OpenStatus::kOk, ""},
      {"explicit prime field one bit too long", EcKey(PrimeCurve(662), 32),
       OpenStatus::kTooMuchWork, "an EC field of 662 bits (at most 661)"},
      {"explicit characteristic-two field too long",
       EcKey(CharacteristicTwoCurve(1000), 32), OpenStatus::kTooMuchWork,
       "an EC field of 1000 bits (at most 661)"},
      {"explicit characteristic-two field beyond 2^32 bits",
       EcKey(CharacteristicTwoCurve(uint64_t{1} << 40), 32),
       OpenStatus::kTooMuchWork,
       "an EC field of more than 2^32 bits (at most 661)"},
      {"EC cofactor longer than its field (a ladder step per bit)",
       EcKey(PrimeCurve(256, 300), 32), OpenStatus::kTooMuchWork,
       "an EC cofactor of 300 bits (at most 257: one more than its field)"},
      {"EC scalar longer than any order", EcKey(Object(kP256), 84),
       OpenStatus::kTooMuchWork, "an EC private key of 84 octets (at most 83)"},
      {"EC parameters inside the private key, field too long",
       EcKey(Object(kP256), 32, PrimeCurve(1000)), OpenStatus::kTooMuchWork,
       "an EC field of 1000 bits (at most 661)"},
      {"control: X25519", X25519Key(32), OpenStatus::kOk, ""},
      {"X25519 of the wrong length", X25519Key(33), OpenStatus::kMalformed, ""},
      {"an algorithm nobody knows",
       PrivateKeyInfo(Sequence({Object("1.2.3.4")}), OctetString(Der(8, 1))),
       OpenStatus::kAlgorithmUnavailable, "1.2.3.4"},
      {"an algorithm without a key decoder here",
       PrivateKeyInfo(Sequence({Object("1.2.643.2.2.19")}),
                      OctetString(Der(32, 1))),
       OpenStatus::kAlgorithmUnavailable, "gost2001"},
      {"an algorithm identifier of 200,000 octets",
       PrivateKeyInfo(Sequence({LongObject(200000)}), OctetString(Der(8, 1))),
       OpenStatus::kAlgorithmUnavailable,
       "an algorithm identifier of 200000 octets"},
      {"RSA key cut short",
       PrivateKeyInfo(Sequence({Object(kRsa)}),
                      Sequence({Number(0), Integer(2048)})),
       OpenStatus::kMalformed, ""},
      {"RSA key of indefinite length",
       PrivateKeyInfo(Sequence({Object(kRsa)}),
                      Der{0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00}),
       OpenStatus::kMalformed, ""},
      {"DSA key without parameters",
       PrivateKeyInfo(Sequence({Object(kDsa)}), Integer(200)),
       OpenStatus::kMalformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Admission admission = Admit(c.der);
    EXPECT_EQ(admission.status, c.status);
    EXPECT_EQ(admission.problem, c.problem);
  }
}

// Explicit curves and compressed points are priced for the caller to
// charge; a key on a named curve costs what a normal key costs. Each
// decode builds every explicit curve given and decompresses every
// compressed point, and OpenSSL may decode the key three times: the SM2
// decoder (which drops a key not on SM2's curve), the EC decoder, and the
// legacy fallback when both have failed.
TEST(Pkcs12KeyAdmissionTest, PricesExplicitCurvesAndCompressedPoints) {
  constexpr uint64_t kDecodes = 3;
  constexpr uint64_t kBuild = kExplicitCurveBuildWeight;
  constexpr uint64_t kRoot = kExplicitSquareRootWeight;
  struct Case {
    const char* name;
    Der der;
    uint64_t decode_cost;
  };
  const Case cases[] = {
      {"control: a named curve, the point compressed",
       EcKey(Object(kP256), 32, {}, Point(true)), 0},
      {"an explicit curve, its points whole",
       EcKey(PrimeCurve(256), 32, {}, Point(false)), kDecodes * kBuild},
      {"an explicit curve, its base compressed",
       EcKey(PrimeCurve(256, 1, true), 32), kDecodes * (kBuild + kRoot)},
      {"an explicit curve, its base and the key's point compressed",
       EcKey(PrimeCurve(256, 1, true), 32, {}, Point(true)),
       kDecodes * (kBuild + 2 * kRoot)},
      {"a binary curve, its base and the key's point compressed",
       EcKey(CharacteristicTwoCurve(283, true), 32, {}, Point(true)),
       kDecodes * (kBuild + 2 * kBinaryPointWeight)},
      {"a named curve outside, an explicit one inside, the point on it",
       EcKey(Object(kP256), 32, PrimeCurve(256, 1, true), Point(true)),
       kDecodes * (kBuild + 2 * kRoot)},
      {"explicit curves outside and inside, both built",
       EcKey(PrimeCurve(256, 1, true), 32, CharacteristicTwoCurve(283, true),
             Point(true)),
       kDecodes * (2 * kBuild + kRoot + 2 * kBinaryPointWeight)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Admission admission = Admit(c.der);
    EXPECT_EQ(admission.status, OpenStatus::kOk) << admission.problem;
    EXPECT_EQ(admission.decode_cost, c.decode_cost);
  }
}

// A certificate's public key is decoded once, but under id-ecPublicKey its
// explicit curve is built twice (first to learn whether it is SM2's), base
// and all; under SM2's own identifier once. The weights were measured on a
// certificate of a compressed base and point, whose price stays theirs.
TEST(Pkcs12KeyAdmissionTest, PricesACertificatesKeyAsOftenAsItIsBuilt) {
  constexpr uint64_t kBuild = kExplicitCurveBuildWeight;
  constexpr uint64_t kRoot = kExplicitSquareRootWeight;
  struct Case {
    const char* name;
    Der parameters;
    Der point;
    bool sm2;
    uint64_t cost;
  };
  const Case cases[] = {
      {"control: a named curve", Object(kP256), Point(true), false, 0},
      {"points whole", PrimeCurve(256), Point(false), false, 2 * kBuild},
      {"the base compressed", PrimeCurve(256, 1, true), Point(false), false,
       2 * (kBuild + kRoot)},
      {"the key's point compressed", PrimeCurve(256), Point(true), false,
       2 * kBuild + kRoot},
      {"both compressed", PrimeCurve(256, 1, true), Point(true), false,
       2 * (kBuild + kRoot) + kRoot},
      {"both compressed, SM2's identifier", PrimeCurve(256, 1, true),
       Point(true), true, kBuild + 2 * kRoot},
      {"both compressed on a binary curve", CharacteristicTwoCurve(283, true),
       Point(true), false,
       2 * (kBuild + kBinaryPointWeight) + kBinaryPointWeight},
      {"no point", PrimeCurve(256, 1, true), Der(), false,
       2 * (kBuild + kRoot)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DerReader curve(c.parameters.data(), c.parameters.size());
    EXPECT_EQ(EcPublicKeyCost(curve, c.point.data(), c.point.size(), c.sm2),
              c.cost);
  }
  // What the weights were measured on is charged what was measured, give
  // or take the rounding up.
  const uint64_t measured = kExplicitCurveWeight + 2 * kExplicitPointWeight;
  EXPECT_GE(2 * (kBuild + kRoot) + kRoot, measured);
  EXPECT_LE(2 * (kBuild + kRoot) + kRoot, measured + 3);
}

// In a container without a MAC an unencrypted key reaches the decoder
// whatever the password: the refusal must come first, for every password.
TEST(Pkcs12KeyAdmissionTest, HostileKeyWithoutMacIsRefusedWhateverThePassword) {
  struct Case {
    const char* name;
    Der key;
    OpenStatus status;
    const char* problem;
  };
  const KeyPtr p256(EVP_EC_gen("P-256"));
  const X509Ptr certificate =
      quorvane_testing::SelfSigned(p256.get(), "Admission");
  const Case cases[] = {
      {"control: the certificate's own key",
       quorvane_testing::PrivateKeyInfoOf(p256.get()), OpenStatus::kOk, ""},
      {"DSA key with a 32,768-bit p and a 4,096-bit exponent",
       DsaKey(32768, 4096, 32768, 4096), OpenStatus::kTooMuchWork,
       "a DSA p of 32768 bits (at most 10000)"},
      {"DH key with a megabit exponent", DhKey(10000, 2, 1000000),
       OpenStatus::kTooMuchWork,
       "a DH private key of 1000000 bits (at most 10000: the length of its "
       "p)"},
      {"RSA key with 5,000 primes", RsaKey(kRsa, 2048, 1024, 5000),
       OpenStatus::kTooMuchWork, "an RSA key of 5000 primes (at most 5)"},
      {"EC key on explicit parameters with a megabit cofactor",
       EcKey(PrimeCurve(256, 1000000), 32), OpenStatus::kTooMuchWork,
       "an EC cofactor of 1000000 bits (at most 257: one more than its "
       "field)"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes =
        quorvane_testing::KeyBagContainer(c.key, certificate.get());
    for (const char* password : {"secret", "", "not the password"}) {
      SCOPED_TRACE(std::string(c.name) + ", password \"" + password + "\"");
      CertificateTexts texts;
      std::string problem;
      EXPECT_EQ(
          OpenPkcs12(bytes.data(), bytes.size(), password, &texts, &problem),
          c.status);
      EXPECT_EQ(problem, c.problem);
    }
  }
}

}  // namespace
}  // namespace quorvane
