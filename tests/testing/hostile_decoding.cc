#include "hostile_decoding.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostile_keys.h"

namespace quorvane_testing {
namespace {

using quorvane::OpenStatus;

constexpr uint8_t kSet = 0x31;
constexpr uint8_t kContext0 = 0xA0;
constexpr char kData[] = "1.2.840.113549.1.7.1";
constexpr char kSignedData[] = "1.2.840.113549.1.7.2";
constexpr char kCommonName[] = "2.5.4.3";
constexpr char kEcdsaWithSha256[] = "1.2.840.10045.4.3.2";
constexpr char kEcPublicKey[] = "1.2.840.10045.2.1";

Bytes Concatenated(const std::vector<Bytes>& items) {
  Bytes out;
  for (const Bytes& item : items) {
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

Bytes Repeated(const Bytes& item, size_t count) {
  Bytes out;
  out.reserve(item.size() * count);
  for (size_t i = 0; i < count; ++i) {
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

Bytes Explicit0(const Bytes& content) { return Tlv(kContext0, content); }

// A BIT STRING of whole octets.
Bytes BitString(const Bytes& octets) {
  Bytes content(1 + octets.size(), 0);  // no unused bits, then the octets
  std::copy(octets.begin(), octets.end(), content.begin() + 1);
  return Tlv(0x03, content);
}

Bytes ContentInfo(const char* type, const Bytes& content) {
  return Sequence({ObjectId(type), Explicit0(content)});
}

Bytes PlainSection(const std::vector<Bytes>& bags) {
  return ContentInfo(kData, OctetString(Sequence(bags)));
}

// SignedData with `certificates` and no signer.
Bytes SignedData(const Bytes& inner, const std::vector<Bytes>& certificates) {
  return Sequence({Integer(1), Tlv(kSet, {}), inner,
                   Tlv(kContext0, Concatenated(certificates)), Tlv(kSet, {})});
}

// A MAC that does not verify: the password given is always wrong for it.
Bytes ForgedMac() {
  return Sequence(
      {Sequence({Sequence({ObjectId("2.16.840.1.101.3.4.2.1"), Tlv(5, {})}),
                 OctetString(Bytes(32, 0))}),
       OctetString(Bytes(8, 1)), Integer(2048)});
}

Bytes Pfx(const std::vector<Bytes>& sections, bool mac) {
  std::vector<Bytes> fields = {
      Integer(3), ContentInfo(kData, OctetString(Sequence(sections)))};
  if (mac) {
    fields.push_back(ForgedMac());
  }
  return Sequence(fields);
}

// A SafeContentsBag: bags inside a bag.
Bytes SafeContentsBag(const std::vector<Bytes>& bags) {
  return Sequence(
      {ObjectId("1.2.840.113549.1.12.10.1.6"), Explicit0(Sequence(bags))});
}

Bytes KeyBag(const Bytes& pkcs8) {
  return Sequence({ObjectId("1.2.840.113549.1.12.10.1.1"), Explicit0(pkcs8)});
}

Bytes CertificateBag(const Bytes& certificate, const Bytes& attributes = {}) {
  Bytes bag = Concatenated(
      {ObjectId("1.2.840.113549.1.12.10.1.3"),
       Explicit0(Sequence({ObjectId("1.2.840.113549.1.9.22.1"),
                           Explicit0(OctetString(certificate))}))});
  if (!attributes.empty()) {
    bag = Concatenated({bag, Tlv(kSet, attributes)});
  }
  return Tlv(0x30, bag);
}

Bytes DerOfCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  Check(length > 0, "i2d_X509");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

Bytes DerOfPublicKey(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  Check(length > 0, "i2d_X509_PUBKEY");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

Bytes Name(const std::string& common_name) {
  return Sequence({Tlv(kSet, Sequence({ObjectId(kCommonName),
                                       Tlv(0x0C, Bytes(common_name.begin(),
                                                       common_name.end()))}))});
}

// A certificate written by hand (its signature is not one: no decoder
// checks it) with `subject` and `public_key`, a SubjectPublicKeyInfo.
Bytes HandMadeCertificate(const Bytes& subject, const Bytes& public_key) {
  const Bytes algorithm = Sequence({ObjectId(kEcdsaWithSha256)});
  const auto time = [](const char* text) {
    return Tlv(0x17, Bytes(text, text + 13));
  };
  const Bytes tbs = Sequence(
      {Explicit0(Integer(2)), Integer(7), algorithm, Name("Quorvane Issuer"),
       Sequence({time("250101000000Z"), time("350101000000Z")}), subject,
       public_key});
  return Sequence({tbs, algorithm, Tlv(0x03, {0, 0x30, 0})});
}

// p = 15 * 2^654 + 1, a 658-bit prime: p - 1 holds 2^654, so the square
// root that decompresses a point (Tonelli-Shanks) takes its longest path
// within OpenSSL's 661-bit field limit.
Bytes SlowSquareRootPrime() {
  Bytes p(83, 0);  // 658 bits, big-endian
  // 15 * 2^654 = 0xF << 654: bits 654..657, in the top octet.
  p[0] = 0x03;
  p[1] = 0xC0;
  p.back() = 1;
  return p;
}

// Explicit EC parameters, and a point on their curve (the base too).
struct ExplicitCurve {
  Bytes parameters;
  Bytes point;
};

// `field` the curve's fieldID, `a` and `b` its coefficients, `point` its
// base, `order` the base's order (cofactor 1).
ExplicitCurve MakeCurve(const Bytes& field, const Bytes& a, const Bytes& b,
                        const Bytes& point, const Bytes& order) {
  return {
      Sequence({Integer(1), field, Sequence({OctetString(a), OctetString(b)}),
                OctetString(point), Integer(order), Integer(1)}),
      point};
}

Bytes PublicKeyInfo(const ExplicitCurve& curve) {
  return Sequence({Sequence({ObjectId(kEcPublicKey), curve.parameters}),
                   BitString(curve.point)});
}

// An encoded point (x, y) = (1, 1) of `size`-byte coordinates, or its
// compressed form x = 1 with y's bit clear.
Bytes PointAtOneOne(size_t size, bool compressed) {
  Bytes point(compressed ? 1 + size : 1 + 2 * size, 0);
  point[0] = compressed ? 0x02 : 0x04;
  point[size] = 1;
  point.back() = 1;
  return point;
}

// A curve over the prime `p`: compressed, y^2 = x^3 + x + 1, whose square
// root at x = 1 must be computed; whole, y^2 = x^3 + x - 1, on which
// (1, 1) lies.
ExplicitCurve PrimeCurve(const Bytes& p, bool compressed = true) {
  Bytes one(p.size(), 0);
  one.back() = 1;
  Bytes b = one;
  if (!compressed) {  // p - 1: p is odd, so only its last octet changes
    b = p;
    --b.back();
  }
  return MakeCurve(Sequence({ObjectId("1.2.840.10045.1.1"), Integer(p)}), one,
                   b, PointAtOneOne(p.size(), compressed), p);
}

// A curve over GF(2)[z] / (z^degree + z^middle + 1), irreducible or not
// (OpenSSL's decoder does not check): compressed, y^2 + xy = x^3 + z,
// whose quadratic equation at x = 1 must be solved; whole,
// y^2 + xy = x^3 + 1, on which (1, 1) lies.
ExplicitCurve BinaryCurve(int degree, int middle, bool compressed) {
  const size_t size = (static_cast<size_t>(degree) + 7) / 8;
  Bytes polynomial(static_cast<size_t>(degree) / 8 + 1, 0);
  const auto set_bit = [&](int bit) {
    polynomial[polynomial.size() - 1 - static_cast<size_t>(bit) / 8] |=
        static_cast<uint8_t>(1u << (bit % 8));
  };
  set_bit(degree);
  set_bit(middle);
  set_bit(0);
  const Bytes field =
      Sequence({ObjectId("1.2.840.10045.1.2"),
                Sequence({Integer(static_cast<uint64_t>(degree)),
                          ObjectId("1.2.840.10045.1.2.3.2"),
                          Integer(static_cast<uint64_t>(middle))})});
  Bytes b(size, 0);
  b.back() = compressed ? 2 : 1;
  return MakeCurve(field, Bytes(size, 0), b, PointAtOneOne(size, compressed),
                   polynomial);
}

// A PKCS#8 EC key on the slow curve, of `scalar` and the compressed
// `point`, whose decoder decompresses three points: the algorithm's base,
// the inner parameters' base, the public key.
Bytes SlowCurvePrivateKey(const Bytes& scalar, const Bytes& point) {
  const ExplicitCurve curve = PrimeCurve(SlowSquareRootPrime());
  const Bytes ec_private_key =
      Sequence({Integer(1), OctetString(scalar), Explicit0(curve.parameters),
                Tlv(0xA1, BitString(point))});
  return Sequence({Integer(0),
                   Sequence({ObjectId(kEcPublicKey), curve.parameters}),
                   OctetString(ec_private_key)});
}

using BignumPtr = std::unique_ptr<BIGNUM, quorvane::OpensslDeleter<BN_free>>;
using BignumContextPtr =
    std::unique_ptr<BN_CTX, quorvane::OpensslDeleter<BN_CTX_free>>;
using GroupPtr =
    std::unique_ptr<EC_GROUP, quorvane::OpensslDeleter<EC_GROUP_free>>;
using PointPtr =
    std::unique_ptr<EC_POINT, quorvane::OpensslDeleter<EC_POINT_free>>;

BignumPtr Bignum(const Bytes& big_endian) {
  BignumPtr number(BN_bin2bn(big_endian.data(),
                             static_cast<int>(big_endian.size()), nullptr));
  Check(number != nullptr, "BN_bin2bn");
  return number;
}

// A key pair on the slow curve and other points of it, all compressed.
struct SlowCurveKeys {
  Bytes scalar;
  Bytes point;
  std::vector<Bytes> others;
};

// The public point is worked out by OpenSSL's own EC arithmetic, on a
// group built from the same explicit parameters that the container
// carries (base (1, y) with y's bit clear, order p, cofactor 1): whatever
// the curve's true order, it is the point OpenSSL derives from the scalar,
// so the pair is one as OpenSSL sees it. The others are small multiples
// of the base, none of them the key's point.
SlowCurveKeys MakeSlowCurveKeys(size_t others) {
  const Bytes p = SlowSquareRootPrime();
  Bytes one(p.size(), 0);
  one.back() = 1;
  const BignumContextPtr context(BN_CTX_new());
  const BignumPtr prime = Bignum(p);
  const BignumPtr unit = Bignum(one);
  const GroupPtr group(EC_GROUP_new_curve_GFp(prime.get(), unit.get(),
                                              unit.get(), context.get()));
  Check(context != nullptr && group != nullptr, "EC_GROUP_new_curve_GFp");
  const PointPtr base(EC_POINT_new(group.get()));
  Check(base != nullptr &&
            EC_POINT_set_compressed_coordinates(
                group.get(), base.get(), unit.get(), 0, context.get()) == 1 &&
            EC_GROUP_set_generator(group.get(), base.get(), prime.get(),
                                   unit.get()) == 1,
        "the slow curve's base");
  const auto multiple = [&](const BIGNUM* scalar) {
    const PointPtr point(EC_POINT_new(group.get()));
    Bytes encoded(1 + p.size(), 0);
    Check(
        point != nullptr &&
            EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr,
                         context.get()) == 1 &&
            EC_POINT_point2oct(group.get(), point.get(),
                               POINT_CONVERSION_COMPRESSED, encoded.data(),
                               encoded.size(), context.get()) == encoded.size(),
        "a point of the slow curve");
    return encoded;
  };
  SlowCurveKeys keys;
  keys.scalar = Bytes(32, 7);
  keys.point = multiple(Bignum(keys.scalar).get());
  const BignumPtr small(BN_new());
  for (size_t i = 0; i < others; ++i) {
    Check(small != nullptr &&
              BN_set_word(small.get(), static_cast<BN_ULONG>(2 + i)) == 1,
          "BN_set_word");
    keys.others.push_back(multiple(small.get()));
    Check(keys.others.back() != keys.point, "another point of the slow curve");
  }
  return keys;
}

// The key of `keys`, then certificates of the first `others` of its other
// points, then the key's own certificate: the certificates before it are
// decoded, and matched against the key, in vain.
Bytes KeyBeforeItsCertificate(const SlowCurveKeys& keys, size_t others) {
  const Bytes parameters = PrimeCurve(SlowSquareRootPrime()).parameters;
  const auto certificate = [&](const Bytes& point) {
    return CertificateBag(HandMadeCertificate(
        Name("Quorvane Slow Curve"), PublicKeyInfo({parameters, point})));
  };
  std::vector<Bytes> bags = {
      KeyBag(SlowCurvePrivateKey(keys.scalar, keys.point))};
  for (size_t i = 0; i < others && i < keys.others.size(); ++i) {
    bags.push_back(certificate(keys.others[i]));
  }
  bags.push_back(certificate(keys.point));
  return Pfx({PlainSection(bags)}, false);
}

HostileContainer Entry(std::string name, Bytes bytes, OpenStatus expected,
                       const char* password = kHostilePassword) {
  HostileContainer entry = NewEntry(std::move(name), std::move(bytes), expected,
                                    expected != OpenStatus::kOk);
  entry.password = password;
  return entry;
}

// Floods of elements that decode to nothing anybody reads, beside the
// leaf's key and certificate.
void AddFloods(const Identity& leaf, const Bytes& key, const Bytes& certificate,
               Costly costly, std::vector<HostileContainer>* set) {
  const auto with_attribute_values = [&](size_t count) {
    const Bytes attribute =
        Sequence({ObjectId("1.2.840.113549.1.9.21"),
                  Tlv(kSet, Repeated(Tlv(0x04, {}), count))});
    return Pfx(
        {PlainSection({KeyBag(key), CertificateBag(certificate, attribute)})},
        false);
  };
  set->push_back(Entry("control: an attribute of 1,000 empty values",
                       with_attribute_values(1000), OpenStatus::kOk));
  set->push_back(Entry("element flood: an attribute of 500,000 empty values",
                       with_attribute_values(500000),
                       OpenStatus::kTooMuchWork));
  const Bytes empty_attribute =
      Sequence({ObjectId("1.2.840.113549.1.9.21"), Tlv(kSet, {})});
  set->push_back(Entry(
      "element flood: 200,000 empty attributes",
      Pfx({PlainSection({KeyBag(key),
                         CertificateBag(certificate,
                                        Repeated(empty_attribute, 200000))})},
          false),
      OpenStatus::kTooMuchWork));
  const Bytes unknown_bag =
      Sequence({ObjectId("1.2.3"), Explicit0(Tlv(5, {}))});
  std::vector<Bytes> bags(300000, unknown_bag);
  bags.push_back(KeyBag(key));
  bags.push_back(CertificateBag(certificate));
  set->push_back(Entry("element flood: 300,000 bags of an unknown type",
                       Pfx({PlainSection(bags)}, false),
                       OpenStatus::kTooMuchWork));
  const Bytes rdn = Tlv(kSet, Sequence({ObjectId(kCommonName), Tlv(0x0C, {})}));
  const Bytes crowded = HandMadeCertificate(
      Tlv(0x30, Repeated(rdn, 50000)), DerOfPublicKey(leaf.certificate.get()));
  set->push_back(
      Entry("element flood: 3 certificates of 50,000 RDNs",
            Pfx({PlainSection({KeyBag(key), CertificateBag(certificate),
                               CertificateBag(crowded), CertificateBag(crowded),
                               CertificateBag(crowded)})},
                false),
            OpenStatus::kTooMuchWork));
  // Near the largest container the reader takes, nearly as many elements
  // as it allows there (775,000 at 8.2 MB), and the rest of the bytes in
  // one value: the memory allowance's worst case. For the benchmark.
  if (costly == Costly::kInclude) {
    const auto padding = [](size_t kib) {
      return Sequence({ObjectId("1.2.840.113549.1.9.20"),
                       Tlv(kSet, OctetString(Bytes(kib << 10, 'p')))});
    };
    const Bytes values = Sequence({ObjectId("1.2.840.113549.1.9.21"),
                                   Tlv(kSet, Repeated(Tlv(0x04, {}), 760000))});
    HostileContainer largest =
        Entry("control: 760,000 empty values and 6.5 MiB, near the largest",
              Pfx({PlainSection(
                      {KeyBag(key),
                       CertificateBag(certificate,
                                      Concatenated({padding(6500), values}))})},
                  false),
              OpenStatus::kOk);
    largest.costly = true;
    set->push_back(std::move(largest));
    const Bytes crowded_4 =
        HandMadeCertificate(Tlv(0x30, Repeated(rdn, 43000)),
                            DerOfPublicKey(leaf.certificate.get()));
    HostileContainer subjects = Entry(
        "control: 4 certificates of 43,000 RDNs and 6 MiB, near the largest",
        Pfx({PlainSection(
                {KeyBag(key), CertificateBag(certificate, padding(6144)),
                 CertificateBag(crowded_4), CertificateBag(crowded_4),
                 CertificateBag(crowded_4), CertificateBag(crowded_4)})},
            false),
        OpenStatus::kOk);
    subjects.costly = true;
    set->push_back(std::move(subjects));
  }
  Bytes deep = Tlv(5, {});
  for (int i = 0; i < 70; ++i) {
    deep = Sequence({deep});
  }
  set->push_back(
      Entry("an attribute value nested 70 deep",
            Pfx({PlainSection(
                    {KeyBag(key),
                     CertificateBag(certificate,
                                    Sequence({ObjectId("1.2.840.113549.1.9.21"),
                                              Tlv(kSet, deep)}))})},
                false),
            OpenStatus::kTooMuchWork));
}

// Certificates where the cert-bag count never looked, and public keys on
// explicit curves.
void AddCertificates(const Bytes& key, const Bytes& certificate, Costly costly,
                     std::vector<HostileContainer>* set) {
  const Bytes plain_section =
      PlainSection({KeyBag(key), CertificateBag(certificate)});
  const Bytes signed_201 = ContentInfo(
      kSignedData, SignedData(ContentInfo(kData, OctetString({})),
                              std::vector<Bytes>(201, certificate)));
  set->push_back(
      Entry("a signedData section of 201 certificates, wrong password",
            Pfx({plain_section, signed_201}, true), OpenStatus::kTooMuchWork,
            "wrong"));
  const Bytes slow = SlowCurveCertificate();
  const Bytes signed_slow =
      ContentInfo(kSignedData, SignedData(ContentInfo(kData, OctetString({})),
                                          std::vector<Bytes>(20, slow)));
  set->push_back(Entry(
      "20 certificates on a slow explicit curve in signedData, wrong password",
      Pfx({plain_section, signed_slow}, true), OpenStatus::kTooMuchWork,
      "wrong"));
  std::vector<Bytes> bags = {KeyBag(key), CertificateBag(certificate)};
  for (int i = 0; i < 20; ++i) {
    bags.push_back(CertificateBag(slow));
  }
  set->push_back(Entry("20 certificates on a slow explicit curve in cert bags",
                       Pfx({PlainSection(bags)}, false),
                       OpenStatus::kTooMuchWork));
  // A key pair that opens, were it not for the work: no certificate is
  // decoded before the total is passed.
  const SlowCurveKeys keys = MakeSlowCurveKeys(10);
  set->push_back(
      Entry("an EC key on a slow explicit curve, its certificate "
            "after 10 of other points of it",
            KeyBeforeItsCertificate(keys, 10), OpenStatus::kTooMuchWork));
  // The key comes first: its curve is charged before any certificate is
  // decoded, and it is what passes the total.
  std::vector<Bytes> slow_bags = {
      KeyBag(SlowCurvePrivateKey(Bytes(32, 7),
                                 PrimeCurve(SlowSquareRootPrime()).point)),
      CertificateBag(certificate)};
  for (int i = 0; i < 14; ++i) {
    slow_bags.push_back(CertificateBag(slow));
  }
  set->push_back(Entry(
      "an EC key of three compressed points on a slow explicit curve, beside "
      "14 certificates on it",
      Pfx({PlainSection(slow_bags)}, false), OpenStatus::kTooMuchWork));
  Bytes wide(83, 0xFF);  // 664 bits
  wide[0] = 0x3F;        // 662
  set->push_back(Entry(
      "a certificate on an explicit curve over a 662-bit field",
      Pfx({PlainSection(
              {KeyBag(key), CertificateBag(certificate),
               CertificateBag(HandMadeCertificate(
                   Name("Quorvane Wide"), PublicKeyInfo(PrimeCurve(wide))))})},
          false),
      OpenStatus::kTooMuchWork));
  if (costly == Costly::kInclude) {
    HostileContainer dearest =
        Entry("control: 3 certificates on a slow explicit curve",
              Pfx({PlainSection({KeyBag(key), CertificateBag(certificate),
                                 CertificateBag(slow), CertificateBag(slow),
                                 CertificateBag(slow)})},
                  false),
              OpenStatus::kOk);
    dearest.costly = true;
    set->push_back(std::move(dearest));
    // The dearest of these that fits the budget, with the key charged for
    // each decoder that decodes it and each certificate's curve for each
    // time it is built (pkcs12/ec_cost.h).
    HostileContainer fits = Entry(
        "control: an EC key on a slow explicit curve, its certificate "
        "after 2 of other points of it",
        KeyBeforeItsCertificate(keys, 2), OpenStatus::kOk);
    fits.costly = true;
    set->push_back(std::move(fits));
  }
  set->push_back(Entry(
      "public-key integrity mode",
      Sequence(
          {Integer(3),
           ContentInfo(kSignedData,
                       SignedData(ContentInfo(kData, OctetString(Sequence(
                                                         {plain_section}))),
                                  {}))}),
      OpenStatus::kAlgorithmUnavailable));
}

// Structures that real makers do not write but decoders take: safe
// contents inside safe contents, and a section's data cut into the pieces
// of a constructed OCTET STRING (BER).
void AddStructures(const Bytes& key, const Bytes& certificate,
                   std::vector<HostileContainer>* set) {
  const auto nested = [&](int depth) {
    std::vector<Bytes> bags = {KeyBag(key), CertificateBag(certificate)};
    for (int i = 0; i < depth; ++i) {
      bags = {SafeContentsBag(bags)};
    }
    return Pfx({PlainSection(bags)}, false);
  };
  set->push_back(
      Entry("control: key and certificate in safe contents "
            "nested 8 deep",
            nested(8), OpenStatus::kOk));
  set->push_back(Entry("safe contents nested 9 deep", nested(9),
                       OpenStatus::kTooMuchWork));
  const Bytes data = Sequence({KeyBag(key), CertificateBag(certificate)});
  const auto half = static_cast<Bytes::difference_type>(data.size() / 2);
  const Bytes pieces =
      Tlv(0x24,
          Concatenated({OctetString(Bytes(data.begin(), data.begin() + half)),
                        OctetString(Bytes(data.begin() + half, data.end()))}));
  set->push_back(Entry("control: a section's data in two BER pieces",
                       Pfx({ContentInfo(kData, pieces)}, false),
                       OpenStatus::kOk));
}

}  // namespace

Bytes SlowCurveCertificate(bool compressed) {
  return HandMadeCertificate(
      Name("Quorvane Slow Curve"),
      PublicKeyInfo(PrimeCurve(SlowSquareRootPrime(), compressed)));
}

Bytes BinaryCurveCertificate(int degree, int middle, bool compressed) {
  return HandMadeCertificate(
      Name("Quorvane Binary Curve"),
      PublicKeyInfo(BinaryCurve(degree, middle, compressed)));
}

void AddHostileDecoding(const Identity& leaf, Costly costly,
                        std::vector<HostileContainer>* set) {
  const Bytes key = Pkcs8Of(leaf.key.get());
  const Bytes certificate = DerOfCertificate(leaf.certificate.get());
  AddFloods(leaf, key, certificate, costly, set);
  AddCertificates(key, certificate, costly, set);
  AddStructures(key, certificate, set);
  // Sealed with "" where the reader's other form of the empty password is
  // none: the openssl tool makes these with -nomac -passout pass:.
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(
      DataSection(Bags().AddShroudedKey(Pkcs12PbeSeal("", 2048), key)));
  sections.push_back(EncryptedSection(
      Pkcs12PbeSeal("", 2048), Bags().AddCertificate(leaf.certificate.get())));
  set->push_back(
      Entry("control: no MAC, sealed with the empty password",
            DerOf(NewContainer(std::move(sections), std::nullopt).get()),
            OpenStatus::kOk, ""));
}

}  // namespace quorvane_testing
