#include "hostile_keys.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>
#include <string>
#include <utility>

namespace quorvane_testing {
namespace {

using quorvane::OpenStatus;

// Decoding a DSA or DH key works out g^x mod p, which costs the bits of x
// times the square of those of p, and nothing bounds x. DSA does not bound
// p either: a 32,768-bit p with an x twice as long costs eight times the
// dearest real container, in a 16 KB file.
constexpr size_t kDsaPrimeBits = 32768;
constexpr size_t kDsaExponentBits = 65536;
// DH refuses a p over 10,000 bits; with this one, an x of 96 KB costs what
// the DSA key does.
constexpr size_t kDhPrimeBits = 9984;
constexpr size_t kDhExponentBits = 786432;
// Decoding a multi-prime RSA key keeps the running product of the primes
// for every prime: memory grows with the square of their number, times
// their size. 5,000 primes of 512 bits hold 800 MB, 20,000 of 64 bits
// 1.6 GB, each from a file under 400 KB.
constexpr size_t kRsaPrimeBits = 512;
constexpr size_t kRsaSmallPrimeBits = 64;

Bytes PlainKeyContainer(const Identity& leaf, const Bytes& pkcs8) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(
      DataSection(Bags().AddCertificate(leaf.certificate.get()).AddKey(pkcs8)));
  return DerOf(NewContainer(std::move(sections), std::nullopt).get());
}

Bytes DsaKey() {
  const Bytes algorithm =
      Sequence({ObjectId("1.2.840.10040.4.1"),
                Sequence({Integer(RandomNumber(kDsaPrimeBits)),
                          Integer(RandomNumber(256)),
                          Integer(RandomNumber(kDsaPrimeBits - 1))})});
  return PrivateKeyInfo(algorithm, Integer(RandomNumber(kDsaExponentBits)));
}

Bytes DhKey() {
  const Bytes algorithm =
      Sequence({ObjectId("1.2.840.113549.1.3.1"),
                Sequence({Integer(RandomNumber(kDhPrimeBits)), Integer(2)})});
  return PrivateKeyInfo(algorithm, Integer(RandomNumber(kDhExponentBits)));
}

// RSAPrivateKey version 1 (multi-prime) with `extra` other primes of
// `bits` each; nothing in it is a prime, and the exponents and
// coefficients, which cost nothing to decode, are one byte.
Bytes RsaKey(size_t extra, size_t bits) {
  std::vector<Bytes> others;
  others.reserve(extra);
  for (size_t i = 0; i < extra; ++i) {
    others.push_back(
        Sequence({Integer(RandomNumber(bits)), Integer(3), Integer(1)}));
  }
  const Bytes key =
      Sequence({Integer(1), Integer(RandomNumber(2048)), Integer(65537),
                Integer(RandomNumber(2048)), Integer(RandomNumber(1024)),
                Integer(RandomNumber(1024)), Integer(RandomNumber(1024)),
                Integer(RandomNumber(1024)), Integer(RandomNumber(1024)),
                Sequence(others)});
  return PrivateKeyInfo(
      Sequence({ObjectId("1.2.840.113549.1.1.1"), Tlv(V_ASN1_NULL, {})}), key);
}

Bytes BytesOf(const BIGNUM* number) {
  Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  return bytes;
}

// The leaf's P-256 key with its scalar written as d + n: the same public
// key, a scalar one byte longer than the curve's.
Bytes EcKeyPlusOrder(const Identity& leaf) {
  using BnPtr = std::unique_ptr<BIGNUM, quorvane::OpensslDeleter<BN_free>>;
  using GroupPtr =
      std::unique_ptr<EC_GROUP, quorvane::OpensslDeleter<EC_GROUP_free>>;
  BIGNUM* scalar = nullptr;
  Check(EVP_PKEY_get_bn_param(leaf.key.get(), OSSL_PKEY_PARAM_PRIV_KEY,
                              &scalar) == 1,
        "reading a P-256 scalar");
  const BnPtr sum(scalar);
  const GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Check(group &&
            BN_add(sum.get(), sum.get(), EC_GROUP_get0_order(group.get())) == 1,
        "adding the order");
  Bytes point(65);
  size_t length = 0;
  Check(
      EVP_PKEY_get_octet_string_param(leaf.key.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                      point.data(), point.size(), &length) == 1,
      "reading a P-256 point");
  point.resize(length);
  point.insert(point.begin(), 0);  // BIT STRING: no unused bits
  const Bytes curve = ObjectId("1.2.840.10045.3.1.7");
  const Bytes key =
      Sequence({Integer(1), OctetString(BytesOf(sum.get())), Tlv(0xA0, curve),
                Tlv(0xA1, Tlv(V_ASN1_BIT_STRING, point))});
  return PrivateKeyInfo(Sequence({ObjectId("1.2.840.10045.2.1"), curve}), key);
}

// The certificate's section sealed under `algorithm` (random content),
// the key plain beside it; a MAC of `mac_iterations`, none when 0.
Bytes UnusableSection(const Identity& leaf, AlgorPtr algorithm,
                      int mac_iterations) {
  return CertificateSealed(
      leaf, Unsealable(std::move(algorithm)),
      mac_iterations > 0 ? std::optional<Mac>(Mac{EVP_sha256(), mac_iterations,
                                                  kHostilePassword})
                         : std::nullopt);
}

AlgorPtr WithPrf(const char* oid) {
  return WithPbkdf2(Pbes2Algorithm(NID_hmacWithSHA256, 2048).get(),
                    [oid](PBKDF2PARAM* pbkdf2) {
                      X509_ALGOR_free(pbkdf2->prf);
                      pbkdf2->prf = X509_ALGOR_new();
                      Check(
                          pbkdf2->prf != nullptr &&
                              X509_ALGOR_set0(pbkdf2->prf, OBJ_txt2obj(oid, 1),
                                              V_ASN1_NULL, nullptr) == 1,
                          "setting a PRF");
                    });
}

AlgorPtr WithKeyLength(int64_t length) {
  return WithPbkdf2(
      Pbes2Algorithm(NID_hmacWithSHA256, 2048).get(),
      [length](PBKDF2PARAM* pbkdf2) {
        pbkdf2->keylength = ASN1_INTEGER_new();
        Check(pbkdf2->keylength != nullptr &&
                  ASN1_INTEGER_set_int64(pbkdf2->keylength, length) == 1,
              "setting a key length");
      });
}

// The cipher replaced by `nid`, with an IV of `iv_length` bytes (none
// when 0).
AlgorPtr WithCipher(int nid, size_t iv_length) {
  return WithPbes2(
      Pbes2Algorithm(NID_hmacWithSHA256, 2048).get(),
      [nid, iv_length](PBE2PARAM* pbes2) {
        if (iv_length == 0) {
          Check(X509_ALGOR_set0(pbes2->encryption, OBJ_nid2obj(nid),
                                V_ASN1_UNDEF, nullptr) == 1,
                "setting a cipher");
          return;
        }
        ASN1_OCTET_STRING* iv = ASN1_OCTET_STRING_new();
        const Bytes bytes = RandomBytes(iv_length);
        Check(iv != nullptr &&
                  ASN1_OCTET_STRING_set(iv, bytes.data(),
                                        static_cast<int>(bytes.size())) == 1 &&
                  X509_ALGOR_set0(pbes2->encryption, OBJ_nid2obj(nid),
                                  V_ASN1_OCTET_STRING, iv) == 1,
              "setting a cipher");
      });
}

AlgorPtr WithSaltFromOtherSource() {
  return WithPbkdf2(
      Pbes2Algorithm(NID_hmacWithSHA256, 2048).get(), [](PBKDF2PARAM* pbkdf2) {
        const Bytes source =
            Sequence({ObjectId("1.2.840.113549.1.5.12"), Tlv(V_ASN1_NULL, {})});
        ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
        Check(value != nullptr &&
                  ASN1_STRING_set(value, source.data(),
                                  static_cast<int>(source.size())) == 1,
              "an otherSource");
        ASN1_TYPE_set(pbkdf2->salt, V_ASN1_SEQUENCE, value);
      });
}

// One OBJECT IDENTIFIER of 200 KB: 1.2 and then arcs of 1.
AlgorPtr HugeObjectId() {
  Bytes content(size_t{200} * 1024, 0x01);
  content.front() = 0x2A;
  return AlgorithmOfObjectId(content);
}

Bytes ShroudedKeyUnderUnknownPrf(const Identity& leaf) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(DataSection(
      Bags()
          .AddCertificate(leaf.certificate.get())
          .AddShroudedKey(Unsealable(WithPrf("1.3.6.1.4.1.55555.1")),
                          Pkcs8Of(leaf.key.get()))));
  return DerOf(NewContainer(std::move(sections), std::nullopt).get());
}

}  // namespace

AlgorPtr AlgorithmOfObjectId(const Bytes& content) {
  const Bytes der = Tlv(V_ASN1_OBJECT, content);
  const unsigned char* cursor = der.data();
  ASN1_OBJECT* object =
      d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<int>(der.size()));
  AlgorPtr algorithm(X509_ALGOR_new());
  if (object == nullptr || algorithm == nullptr ||
      X509_ALGOR_set0(algorithm.get(), object, V_ASN1_NULL, nullptr) != 1) {
    ASN1_OBJECT_free(object);
    Check(false, "an algorithm of a hand-made OID");
  }
  return algorithm;
}

Bytes CertificateSealed(const Identity& leaf, const Seal& seal,
                        const std::optional<Mac>& mac) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(
      EncryptedSection(seal, Bags().AddCertificate(leaf.certificate.get())));
  sections.push_back(DataSection(Bags().AddKey(Pkcs8Of(leaf.key.get()))));
  return DerOf(NewContainer(std::move(sections), mac).get());
}

HostileContainer NewEntry(std::string name, Bytes bytes,
                          quorvane::OpenStatus expected, bool names_problem) {
  HostileContainer entry;
  entry.name = std::move(name);
  entry.bytes = std::move(bytes);
  entry.password = kHostilePassword;
  entry.expected = expected;
  entry.names_problem = names_problem;
  return entry;
}

void AddHostileKeys(const Identity& leaf, int mac_iterations,
                    std::vector<HostileContainer>* set) {
  const auto refused = [&](std::string name, const Bytes& pkcs8) {
    set->push_back(NewEntry(std::move(name), PlainKeyContainer(leaf, pkcs8),
                            OpenStatus::kTooMuchWork, true));
  };
  refused("DSA key, p of 32,768 bits, x of 65,536", DsaKey());
  refused("DH key, p of 9,984 bits, x of 786,432", DhKey());
  refused("RSA key, 5,000 extra primes of 512 bits",
          RsaKey(5000, kRsaPrimeBits));
  refused("RSA key, 20,000 extra primes of 64 bits",
          RsaKey(20000, kRsaSmallPrimeBits));
  // Decodes, matches its certificate, and cannot be written: an error,
  // never a success without a key.
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(DataSection(Bags()
                                     .AddCertificate(leaf.certificate.get())
                                     .AddKey(EcKeyPlusOrder(leaf))));
  set->push_back(NewEntry(
      "EC key, scalar d + n",
      DerOf(NewContainer(std::move(sections),
                         Mac{EVP_sha256(), mac_iterations, kHostilePassword})
                .get()),
      OpenStatus::kMalformed, false));
}

void AddUnusableParameters(const Identity& leaf, int mac_iterations,
                           std::vector<HostileContainer>* set) {
  // A parameter that cannot work, named as such; an algorithm that is not
  // there, named as missing.
  const auto entry = [&](std::string name, AlgorPtr algorithm, bool mac,
                         OpenStatus owed) {
    set->push_back(NewEntry(
        std::move(name),
        UnusableSection(leaf, std::move(algorithm), mac ? mac_iterations : 0),
        owed, true));
  };
  const auto unusable = [&](std::string name, AlgorPtr algorithm,
                            bool mac = false) {
    entry(std::move(name), std::move(algorithm), mac,
          OpenStatus::kUnusableParameters);
  };
  const auto unavailable = [&](std::string name, AlgorPtr algorithm,
                               bool mac = false) {
    entry(std::move(name), std::move(algorithm), mac,
          OpenStatus::kAlgorithmUnavailable);
  };
  unusable("no MAC: PBKDF2 keyLength 16 for AES-256", WithKeyLength(16));
  unusable("no MAC: PBKDF2 keyLength 2^31-1", WithKeyLength(2147483647));
  unavailable("no MAC: unknown PRF", WithPrf("1.3.6.1.4.1.55555.1"));
  unavailable("no MAC: hmacWithSHA3-512", WithPrf("2.16.840.1.101.3.4.2.16"));
  unusable("no MAC: IV of 8 bytes for AES-256-CBC",
           WithCipher(NID_aes_256_cbc, 8));
  unusable("no MAC: AES-256-XTS", WithCipher(NID_aes_256_xts, 16));
  unusable("no MAC: AES-256 key wrap", WithCipher(NID_id_aes256_wrap, 0));
  unusable("no MAC: salt as otherSource", WithSaltFromOtherSource());
  unusable("MAC: IV of 8 bytes for AES-256-CBC", WithCipher(NID_aes_256_cbc, 8),
           true);
  unavailable("OID of 200 KB as the section's algorithm", HugeObjectId(), true);
  set->push_back(NewEntry("no MAC: shrouded key under an unknown PRF",
                          ShroudedKeyUnderUnknownPrf(leaf),
                          OpenStatus::kAlgorithmUnavailable, true));
  // OpenSSL's own scrypt limit: 128*r*(N+2) + 128*r*p bytes, 32 MiB.
  set->push_back(NewEntry(
      "no MAC: scrypt N=32768 r=8 (over OpenSSL's 32 MiB)",
      UnusableSection(
          leaf,
          WithScrypt(ScryptSeal(kHostilePassword, 2, 1, 1, EVP_aes_256_cbc())
                         .algorithm.get(),
                     32768, 8, 1),
          0),
      OpenStatus::kTooMuchWork, true));
}

}  // namespace quorvane_testing
