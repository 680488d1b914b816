#include "refusal_seeds.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <optional>

#include "hostile_containers.h"
#include "hostile_keys.h"
#include "openssl_ptr.h"
#include "pkcs12_builder.h"

namespace quorvane_fuzz {
namespace {

using quorvane_testing::AlgorPtr;
using quorvane_testing::Bags;
using quorvane_testing::Bytes;
using quorvane_testing::Check;
using quorvane_testing::Identity;
using quorvane_testing::Integer;
using quorvane_testing::kHostilePassword;
using quorvane_testing::Mac;
using quorvane_testing::ObjectId;
using quorvane_testing::Pkcs7Ptr;
using quorvane_testing::Seal;
using quorvane_testing::Sequence;

// Two iterations: with one, OpenSSL leaves the MAC's count out, and the
// seeds that change the count need it written.
std::optional<Mac> CheapMac() { return Mac{EVP_sha256(), 2, kHostilePassword}; }

// Without a MAC: every byte of the refused algorithm is the fuzzer's to
// change, and the reader refuses it before any decryption.
Bytes UnderAlgorithm(const Identity& leaf, AlgorPtr algorithm) {
  return quorvane_testing::CertificateSealed(
      leaf, quorvane_testing::Unsealable(std::move(algorithm)), std::nullopt);
}

AlgorPtr Pbkdf2Iterations(int64_t count) {
  return quorvane_testing::WithPbkdf2(
      quorvane_testing::Pbes2Algorithm(NID_hmacWithSHA256, 1).get(),
      [count](PBKDF2PARAM* parameters) {
        Check(ASN1_INTEGER_set_int64(parameters->iter, count) == 1,
              "setting a PBKDF2 iteration count");
      });
}

AlgorPtr Pkcs12PbeIterations(int64_t count) {
  AlgorPtr algorithm(
      PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 1, nullptr, 8));
  Check(algorithm != nullptr, "a PKCS#12 PBE");
  const quorvane::Pbe1Ptr parameters(
      static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM),
                                                       algorithm->parameter)));
  Check(parameters != nullptr &&
            ASN1_INTEGER_set_int64(parameters->iter, count) == 1 &&
            ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), parameters.get(),
                                    &algorithm->parameter) != nullptr,
        "setting a PBE iteration count");
  return algorithm;
}

AlgorPtr ScryptKeyLength(int64_t length) {
  const Seal scrypt = quorvane_testing::ScryptSeal(kHostilePassword, 2, 1, 1,
                                                   EVP_aes_256_cbc());
  return quorvane_testing::WithPbes2(
      scrypt.algorithm.get(), [length](PBE2PARAM* pbes2) {
        const quorvane::ScryptPtr parameters(
            static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(
                ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter)));
        Check(parameters != nullptr, "reading scrypt parameters");
        if (parameters->keyLength == nullptr) {
          parameters->keyLength = ASN1_INTEGER_new();
        }
        Check(parameters->keyLength != nullptr &&
                  ASN1_INTEGER_set_int64(parameters->keyLength, length) == 1 &&
                  ASN1_TYPE_pack_sequence(
                      ASN1_ITEM_rptr(SCRYPT_PARAMS), parameters.get(),
                      &pbes2->keyfunc->parameter) != nullptr,
              "setting an scrypt key length");
      });
}

// The certificate and `pkcs8` in a plain section, under a MAC: the key is
// admitted (or refused) before anything decodes it.
quorvane::Pkcs12Ptr KeyContainer(const Identity& leaf, const Bytes& pkcs8) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(quorvane_testing::DataSection(
      Bags().AddCertificate(leaf.certificate.get()).AddKey(pkcs8)));
  return quorvane_testing::NewContainer(std::move(sections), CheapMac());
}

Bytes WithKey(const Identity& leaf, const Bytes& pkcs8) {
  return quorvane_testing::DerOf(KeyContainer(leaf, pkcs8).get());
}

// The MAC's count lies outside what the MAC covers.
Bytes MacIterations(const Identity& leaf, int64_t count) {
  const quorvane::Pkcs12Ptr container =
      KeyContainer(leaf, quorvane_testing::Pkcs8Of(leaf.key.get()));
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, container.get());
  Check(iterations != nullptr &&
            ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iterations),
                                   count) == 1,
        "setting the MAC's iteration count");
  return quorvane_testing::DerOf(container.get());
}

// A key under an algorithm nobody has.
Bytes UnknownKeyAlgorithm() {
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.3.6.1.4.1.55555.2")}),
      quorvane_testing::RandomBytes(32));
}

Bytes Number(size_t bits) {
  return Integer(quorvane_testing::RandomNumber(bits));
}

// DSA parameters of these lengths (bits) and a private key of `x` bits.
Bytes DsaKey(size_t p, size_t q, size_t g, size_t x) {
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.2.840.10040.4.1"),
                Sequence({Number(p), Number(q), Number(g)})}),
      Number(x));
}

// PKCS#3 DH (p, g), or X9.42 DH (p, g, q) when `q` is not 0.
Bytes DhKey(size_t p, size_t g, size_t q) {
  std::vector<Bytes> parameters = {Number(p), Number(g)};
  if (q != 0) {
    parameters.push_back(Number(q));
  }
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId(q != 0 ? "1.2.840.10046.2.1" : "1.2.840.113549.1.3.1"),
                Sequence(parameters)}),
      Number(160));
}

// An EC key on explicit parameters over `field_id`, with `cofactor` bits
// of cofactor; the curve and the points are random, since admission
// refuses before anything checks them.
Bytes ExplicitEcKey(const Bytes& field_id, size_t cofactor) {
  const Bytes parameters = Sequence(
      {Integer(1), field_id,
       Sequence(
           {quorvane_testing::OctetString(quorvane_testing::RandomBytes(32)),
            quorvane_testing::OctetString(quorvane_testing::RandomBytes(32))}),
       quorvane_testing::OctetString(quorvane_testing::RandomBytes(33)),
       Number(256), Number(cofactor)});
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.2.840.10045.2.1"), parameters}),
      Sequence({Integer(1), quorvane_testing::OctetString(
                                quorvane_testing::RandomBytes(32))}));
}

Bytes PrimeField(size_t bits) {
  return Sequence({ObjectId("1.2.840.10045.1.1"), Number(bits)});
}

// A characteristic-two field of degree 2^33, a trinomial basis.
Bytes HugeBinaryField() {
  return Sequence({ObjectId("1.2.840.10045.1.2"),
                   Sequence({Integer(uint64_t{1} << 33),
                             ObjectId("1.2.840.10045.1.2.3.2"), Integer(1)})});
}

// A named-curve EC key whose scalar is 100 octets.
Bytes LongEcScalar() {
  const Bytes curve = ObjectId("1.2.840.10045.3.1.7");
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.2.840.10045.2.1"), curve}),
      Sequence({Integer(1), quorvane_testing::OctetString(
                                quorvane_testing::RandomBytes(100))}));
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> MakeRefusalSeeds() {
  const Identity leaf = quorvane_testing::NewIdentity("Quorvane Refusal");
  constexpr int64_t kPastAnInt = int64_t{1} << 31;
  // The MAC verifies; the section was sealed under another password.
  const Seal foreign =
      quorvane_testing::Pbkdf2Seal("not the password", EVP_sha256(),
                                   NID_hmacWithSHA256, 1, EVP_aes_256_cbc());
  return {
      {"refusal-pbkdf2-no-iterations.p12",
       UnderAlgorithm(leaf, Pbkdf2Iterations(0))},
      {"refusal-pbkdf2-2-31-iterations.p12",
       UnderAlgorithm(leaf, Pbkdf2Iterations(kPastAnInt))},
      {"refusal-pkcs12-pbe-2-31-iterations.p12",
       UnderAlgorithm(leaf, Pkcs12PbeIterations(kPastAnInt))},
      {"refusal-scrypt-key-length-16.p12",
       UnderAlgorithm(leaf, ScryptKeyLength(16))},
      {"refusal-scrypt-n-3.p12",
       UnderAlgorithm(
           leaf, quorvane_testing::WithScrypt(
                     quorvane_testing::ScryptSeal(kHostilePassword, 2, 1, 1,
                                                  EVP_aes_256_cbc())
                         .algorithm.get(),
                     3, 8, 1))},
      {"refusal-mac-negative-iterations.p12", MacIterations(leaf, -5)},
      {"refusal-mac-2-32-iterations.p12",
       MacIterations(leaf, (int64_t{1} << 32) + 1)},
      {"refusal-section-not-decrypting-under-a-verified-mac.p12",
       quorvane_testing::CertificateSealed(leaf, foreign, CheapMac())},
      {"refusal-unknown-key-algorithm.p12",
       WithKey(leaf, UnknownKeyAlgorithm())},
      {"refusal-dsa-q-of-257-bits.p12",
       WithKey(leaf, DsaKey(1024, 257, 1000, 160))},
      {"refusal-dsa-g-longer-than-p.p12",
       WithKey(leaf, DsaKey(1024, 160, 1025, 160))},
      {"refusal-dsa-x-longer-than-q.p12",
       WithKey(leaf, DsaKey(1024, 160, 1000, 161))},
      {"refusal-dh-p-of-10001-bits.p12", WithKey(leaf, DhKey(10001, 2, 0))},
      {"refusal-dh-g-longer-than-p.p12", WithKey(leaf, DhKey(1024, 1025, 0))},
      {"refusal-x942-dh-q-longer-than-p.p12",
       WithKey(leaf, DhKey(1024, 2, 1025))},
      {"refusal-ec-cofactor-of-258-bits.p12",
       WithKey(leaf, ExplicitEcKey(PrimeField(256), 258))},
      {"refusal-ec-field-of-2-33-bits.p12",
       WithKey(leaf, ExplicitEcKey(HugeBinaryField(), 1))},
      {"refusal-ec-scalar-of-100-octets.p12", WithKey(leaf, LongEcScalar())},
  };
}

}  // namespace quorvane_fuzz
