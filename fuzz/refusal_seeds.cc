#include "refusal_seeds.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <optional>
#include <string>

#include "hostile_containers.h"
#include "hostile_keys.h"
#include "pkcs12/openssl_ptr.h"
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
using quorvane_testing::Tlv;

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

// One PBKDF2 iteration, so that the sections these seeds seal cost next to
// nothing to open.
Seal CheapSeal(int iterations = 1) {
  return quorvane_testing::Pbkdf2Seal(kHostilePassword, EVP_sha256(),
                                      NID_hmacWithSHA256, iterations,
                                      EVP_aes_256_cbc());
}

// `sections` in a container without a MAC.
Bytes WithoutMac(std::vector<Pkcs7Ptr> sections) {
  return quorvane_testing::DerOf(
      quorvane_testing::NewContainer(std::move(sections), std::nullopt).get());
}

// `bags` in one plain section of a container without a MAC.
Bytes PlainWithoutMac(const Bags& bags) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(quorvane_testing::DataSection(bags));
  return WithoutMac(std::move(sections));
}

// The certificate and a shrouded key that decrypts (under the password,
// one PBKDF2 iteration) to bytes that are no PKCS#8.
Bytes ShroudedNonKey(const Identity& leaf) {
  return PlainWithoutMac(
      Bags()
          .AddCertificate(leaf.certificate.get())
          .AddShroudedKey(CheapSeal(), quorvane_testing::OctetString(
                                           quorvane_testing::RandomBytes(40))));
}

// An encrypted section whose encrypted content (optional in its syntax)
// is left out.
Bytes EncryptedSectionWithoutContent(const Identity& leaf) {
  Pkcs7Ptr section = quorvane_testing::EncryptedSection(
      CheapSeal(), Bags().AddCertificate(leaf.certificate.get()));
  ASN1_OCTET_STRING_free(section->d.encrypted->enc_data->enc_data);
  section->d.encrypted->enc_data->enc_data = nullptr;
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(std::move(section));
  return WithoutMac(std::move(sections));
}

// An encrypted section of `certificates` copies of the certificate, then
// a plain section of `bags`, without a MAC.
Bytes AfterAnEncryptedSection(const Identity& leaf, int certificates,
                              const Bags& bags) {
  Bags sealed;
  for (int i = 0; i < certificates; ++i) {
    sealed.AddCertificate(leaf.certificate.get());
  }
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(quorvane_testing::EncryptedSection(CheapSeal(), sealed));
  sections.push_back(quorvane_testing::DataSection(bags));
  return WithoutMac(std::move(sections));
}

Bytes DerOfBag(const Bags& bags, int index) {
  unsigned char* der = nullptr;
  const int length =
      i2d_PKCS12_SAFEBAG(sk_PKCS12_SAFEBAG_value(bags.get(), index), &der);
  const quorvane::OpensslBuffer owner(der);
  Check(length > 0, "a safe bag's DER");
  return Bytes(der, der + length);
}

// A plain section, written by hand: the certificate, and a SafeContentsBag
// holding a key shrouded under an algorithm that cannot work.
Bytes NestedUnusableKey(const Identity& leaf) {
  Bags bags;
  bags.AddCertificate(leaf.certificate.get())
      .AddShroudedKey(quorvane_testing::Unsealable(Pbkdf2Iterations(0)),
                      quorvane_testing::Pkcs8Of(leaf.key.get()));
  const Bytes nested = Sequence({ObjectId("1.2.840.113549.1.12.10.1.6"),
                                 Tlv(0xA0, Sequence({DerOfBag(bags, 1)}))});
  const Bytes section =
      Sequence({ObjectId("1.2.840.113549.1.7.1"),
                Tlv(0xA0, quorvane_testing::OctetString(
                              Sequence({DerOfBag(bags, 0), nested})))});
  return Sequence(
      {Integer(3), Sequence({ObjectId("1.2.840.113549.1.7.1"),
                             Tlv(0xA0, quorvane_testing::OctetString(
                                           Sequence({section})))})});
}

// A key under an algorithm nobody has.
Bytes UnknownKeyAlgorithm() {
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.3.6.1.4.1.55555.2")}),
      quorvane_testing::RandomBytes(32));
}

// The certificate and 201 plain keys of an algorithm nobody has (a key
// the decoder is never asked to decode costs nothing to carry).
Bytes TooManyKeys(const Identity& leaf) {
  Bags bags;
  bags.AddCertificate(leaf.certificate.get());
  for (int i = 0; i < 201; ++i) {
    bags.AddKey(UnknownKeyAlgorithm());
  }
  return PlainWithoutMac(bags);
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

constexpr char kDh[] = "1.2.840.113549.1.3.1";
constexpr char kX942Dh[] = "1.2.840.10046.2.1";

Bytes DhKeyOf(const char* algorithm, const std::vector<Bytes>& parameters,
              const Bytes& x) {
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId(algorithm), Sequence(parameters)}), x);
}

// PKCS#3 DH (p, g), or X9.42 DH (p, g, q) when `q` is not 0.
Bytes DhKey(size_t p, size_t g, size_t q) {
  std::vector<Bytes> parameters = {Number(p), Number(g)};
  if (q != 0) {
    parameters.push_back(Number(q));
  }
  return DhKeyOf(q != 0 ? kX942Dh : kDh, parameters, Number(160));
}

Bytes RsaKey(const Bytes& rsa_private_key) {
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.2.840.113549.1.1.1"), Tlv(V_ASN1_NULL, {})}),
      rsa_private_key);
}

// RSAPrivateKey: a modulus of `modulus_bits`, seven small numbers, and
// `others` (the other primes' SEQUENCE) unless it is empty.
Bytes RsaNumbers(size_t modulus_bits, const Bytes& others = {}) {
  std::vector<Bytes> fields = {Integer(others.empty() ? 0 : 1),
                               Number(modulus_bits)};
  for (int i = 0; i < 7; ++i) {
    fields.push_back(Number(64));
  }
  if (!others.empty()) {
    fields.push_back(others);
  }
  return Sequence(fields);
}

// INTEGERs as no DER writer makes them: negative, zero in two octets,
// empty.
Bytes OddIntegers() {
  return Sequence({Integer(0), Tlv(V_ASN1_INTEGER, {0x80}),
                   Tlv(V_ASN1_INTEGER, {0x00, 0x00}), Tlv(V_ASN1_INTEGER, {})});
}

// A SEQUENCE whose length takes nine octets: more than any size_t holds.
Bytes NineOctetLength() {
  Bytes der = {0x30, 0x89, 0x01};
  der.resize(der.size() + 8, 0x00);
  return der;
}

// An algorithm identifier whose name runs past what a reply spells out.
Bytes LongUnknownObjectId() {
  std::string dotted = "1.3.6.1.4.1.55555";
  for (int i = 0; i < 30; ++i) {
    dotted += ".55555";
  }
  return ObjectId(dotted.c_str());
}

// An algorithm whose identifier is one arc of 41 octets: no whole arc
// within the octets a reply names.
AlgorPtr OneLongArcAlgorithm() {
  Bytes content(40, 0x81);
  content.push_back(0x01);
  return quorvane_testing::AlgorithmOfObjectId(content);
}

// Explicit EC parameters over `field_id`, with `cofactor` bits of
// cofactor; the curve is random and the base point compressed (so that it
// is priced), since admission refuses or prices them before anything
// checks them.
Bytes ExplicitEcParameters(const Bytes& field_id, size_t cofactor) {
  Bytes base = quorvane_testing::RandomBytes(33);
  base.front() = 0x02;
  return Sequence(
      {Integer(1), field_id,
       Sequence(
           {quorvane_testing::OctetString(quorvane_testing::RandomBytes(32)),
            quorvane_testing::OctetString(quorvane_testing::RandomBytes(32))}),
       quorvane_testing::OctetString(base), Number(256), Number(cofactor)});
}

// ECPrivateKey {1, `scalar_octets` random octets, [0] `inner` and [1]
// `point` (a BIT STRING's content) where not empty}.
Bytes EcPrivateKey(size_t scalar_octets, const Bytes& inner = {},
                   const Bytes& point = {}) {
  std::vector<Bytes> fields = {
      Integer(1), quorvane_testing::OctetString(
                      quorvane_testing::RandomBytes(scalar_octets))};
  if (!inner.empty()) {
    fields.push_back(Tlv(0xA0, inner));
  }
  if (!point.empty()) {
    fields.push_back(Tlv(0xA1, Tlv(V_ASN1_BIT_STRING, point)));
  }
  return Sequence(fields);
}

// A public key in compressed form: no unused bits, form 2, x.
Bytes CompressedPoint() {
  Bytes point = {0x00, 0x02};
  const Bytes x = quorvane_testing::RandomBytes(32);
  point.insert(point.end(), x.begin(), x.end());
  return point;
}

Bytes EcKey(const Bytes& parameters, const Bytes& private_key) {
  return quorvane_testing::PrivateKeyInfo(
      Sequence({ObjectId("1.2.840.10045.2.1"), parameters}), private_key);
}

Bytes ExplicitEcKey(const Bytes& field_id, size_t cofactor) {
  return EcKey(ExplicitEcParameters(field_id, cofactor), EcPrivateKey(32));
}

Bytes PrimeField(size_t bits) {
  return Sequence({ObjectId("1.2.840.10045.1.1"), Number(bits)});
}

// A characteristic-two field whose degree is the INTEGER `m`, a trinomial
// basis.
Bytes BinaryField(const Bytes& m) {
  return Sequence(
      {ObjectId("1.2.840.10045.1.2"),
       Sequence({m, ObjectId("1.2.840.10045.1.2.3.2"), Integer(1)})});
}

Bytes NamedCurve() { return ObjectId("1.2.840.10045.3.1.7"); }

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
      {"refusal-pkcs12-pbe-negative-iterations.p12",
       UnderAlgorithm(leaf, Pkcs12PbeIterations(-5))},
      {"refusal-shrouded-key-decrypting-to-no-pkcs8.p12", ShroudedNonKey(leaf)},
      {"refusal-encrypted-section-without-content.p12",
       EncryptedSectionWithoutContent(leaf)},
      {"refusal-nested-key-under-pbkdf2-of-no-iterations.p12",
       NestedUnusableKey(leaf)},
      {"refusal-key-of-20000-iterations-after-an-encrypted-section.p12",
       AfterAnEncryptedSection(
           leaf, 1,
           Bags().AddShroudedKey(CheapSeal(20000),
                                 quorvane_testing::Pkcs8Of(leaf.key.get())))},
      {"refusal-key-under-pbkdf2-of-no-iterations-after-an-encrypted-"
       "section.p12",
       AfterAnEncryptedSection(
           leaf, 1,
           Bags().AddShroudedKey(
               quorvane_testing::Unsealable(Pbkdf2Iterations(0)),
               quorvane_testing::Pkcs8Of(leaf.key.get())))},
      {"refusal-encrypted-section-of-6-certificates.p12",
       AfterAnEncryptedSection(leaf, 6, Bags())},
      {"refusal-201-keys.p12", TooManyKeys(leaf)},
      {"refusal-ec-key-with-a-compressed-public-key.p12",
       WithKey(leaf,
               EcKey(NamedCurve(), EcPrivateKey(32, {}, CompressedPoint())))},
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
       WithKey(leaf,
               ExplicitEcKey(BinaryField(Integer(uint64_t{1} << 33)), 1))},
      {"refusal-ec-scalar-of-100-octets.p12",
       WithKey(leaf, EcKey(NamedCurve(), EcPrivateKey(100)))},
      // Keys whose every field admission reads is malformed or refused
      // there, each a branch of its own.
      {"refusal-rsa-modulus-of-16385-bits.p12",
       WithKey(leaf, RsaKey(RsaNumbers(16385)))},
      {"refusal-rsa-other-prime-of-16385-bits.p12",
       WithKey(leaf, RsaKey(RsaNumbers(
                         512, Sequence({Sequence({Number(16385), Number(64),
                                                  Number(64)})}))))},
      {"refusal-rsa-other-prime-not-a-sequence.p12",
       WithKey(leaf, RsaKey(RsaNumbers(512, Sequence({Integer(1)}))))},
      {"refusal-rsa-negative-zero-and-empty-numbers.p12",
       WithKey(leaf, RsaKey(OddIntegers()))},
      {"refusal-rsa-length-of-nine-octets.p12",
       WithKey(leaf, RsaKey(NineOctetLength()))},
      {"refusal-key-of-no-octets.p12", WithKey(leaf, RsaKey({}))},
      {"refusal-unknown-key-algorithm-of-98-octets.p12",
       WithKey(leaf, quorvane_testing::PrivateKeyInfo(
                         Sequence({LongUnknownObjectId()}),
                         quorvane_testing::RandomBytes(32)))},
      {"refusal-x942-dh-without-q.p12",
       WithKey(leaf, DhKeyOf(kX942Dh, {Number(1024), Number(2)}, Number(160)))},
      {"refusal-dh-x-longer-than-its-private-value-length.p12",
       WithKey(leaf, DhKeyOf(kDh, {Number(1024), Number(2), Integer(160)},
                             Number(161)))},
      {"refusal-dh-x-not-an-integer.p12",
       WithKey(leaf, DhKeyOf(kDh, {Number(1024), Number(2)},
                             quorvane_testing::OctetString(Number(160))))},
      {"refusal-ec-prime-field-without-a-prime.p12",
       WithKey(leaf, ExplicitEcKey(
                         Sequence({ObjectId("1.2.840.10045.1.1"),
                                   quorvane_testing::OctetString(Number(256))}),
                         1))},
      {"refusal-ec-binary-field-without-a-basis.p12",
       WithKey(leaf, ExplicitEcKey(Sequence({ObjectId("1.2.840.10045.1.2"),
                                             Integer(163)}),
                                   1))},
      {"refusal-ec-binary-field-of-negative-degree.p12",
       WithKey(leaf,
               ExplicitEcKey(BinaryField(Tlv(V_ASN1_INTEGER, {0x80})), 1))},
      {"refusal-ec-parameters-without-a-curve.p12",
       WithKey(leaf, EcKey(Sequence({Integer(1), PrimeField(256)}),
                           EcPrivateKey(32)))},
      {"refusal-ec-key-inner-cofactor-of-258-bits.p12",
       WithKey(leaf, EcKey(NamedCurve(),
                           EcPrivateKey(32, ExplicitEcParameters(
                                                PrimeField(256), 258))))},
      {"refusal-ec-binary-curve-compressed-base.p12",
       WithKey(leaf, ExplicitEcKey(BinaryField(Integer(163)), 1))},
      {"refusal-section-under-an-oid-of-one-long-arc.p12",
       UnderAlgorithm(leaf, OneLongArcAlgorithm())},
  };
}

}  // namespace quorvane_fuzz
