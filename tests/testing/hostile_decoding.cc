/*
 * Builds the decoding part of the hostile set: containers flooded with elements, nested too deep,
 * carrying many or slow certificates, or using odd BER structures, each paired with the status the
 * reader owes it. AddHostileDecoding encodes the leaf's key as PKCS#8 and its certificate as DER
 * once, then passes both to AddFloods, AddCertificates and AddStructures, which append to the
 * shared set in that order, and finally appends a MAC-less container sealed with the empty
 * password. Most containers are assembled by hand from the DER helpers through Pfx and
 * PlainSection, so they can hold shapes that OpenSSL would not write.
 */
#include "hostile_decoding.h"

#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "hostile_curves.h"
#include "hostile_keys.h"

namespace quorvane_testing {
namespace {

using quorvane::OpenStatus;

// 0x31 is the tag of a constructed SET and 0xA0 of the context-specific constructed [0]; the OIDs
// are PKCS#7 data and signedData and the commonName attribute type.
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kContext0 = 0xA0;
constexpr char kData[] = "1.2.840.113549.1.7.1";
constexpr char kSignedData[] = "1.2.840.113549.1.7.2";
constexpr char kCommonName[] = "2.5.4.3";

// Joins encodings side by side with no wrapper, for a TLV whose content is several elements.
Bytes Concatenated(const std::vector<Bytes>& items) {
  Bytes out;
  for (const Bytes& item : items) {
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

// The reserve avoids repeated regrowth when the count runs to hundreds of thousands; a zero count
// or an empty item gives an empty result.
Bytes Repeated(const Bytes& item, size_t count) {
  Bytes out;
  out.reserve(item.size() * count);
  for (size_t i = 0; i < count; ++i) {
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

// A PKCS#7 ContentInfo: the type OID, then the content under an explicit [0].
Bytes ContentInfo(const char* type, const Bytes& content) {
  return Sequence({ObjectId(type), Explicit0(content)});
}

// An unencrypted section: the bags as one SafeContents SEQUENCE inside an OCTET STRING of data
// type.
Bytes PlainSection(const std::vector<Bytes>& bags) {
  return ContentInfo(kData, OctetString(Sequence(bags)));
}

// SignedData with `certificates` and no signer.
Bytes SignedData(const Bytes& inner, const std::vector<Bytes>& certificates) {
  // Version 1, an empty digest-algorithm SET, the inner content, the certificates joined under an
  // implicit [0] in place of their SET, and an empty signer SET.
  return Sequence({Integer(1), Tlv(kSet, {}), inner,
                   Tlv(kContext0, Concatenated(certificates)), Tlv(kSet, {})});
}

// A MAC that does not verify: the password given is always wrong for it.
Bytes ForgedMac() {
  // MacData with SHA-256 and NULL parameters, a 32-byte digest, an 8-byte salt and 2048
  // iterations.
  return Sequence(
      {Sequence({Sequence({ObjectId("2.16.840.1.101.3.4.2.1"), Tlv(5, {})}),
                 OctetString(Bytes(32, 0))}),
       OctetString(Bytes(8, 1)), Integer(2048)});
}

// Version 3 and a data ContentInfo whose OCTET STRING holds the sections as one SEQUENCE; only the
// entries that give a wrong password pass `mac` true.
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
  // The safeContentsBag type, holding a whole SafeContents SEQUENCE under explicit [0].
  return Sequence(
      {ObjectId("1.2.840.113549.1.12.10.1.6"), Explicit0(Sequence(bags))});
}

// A keyBag: the PKCS#8 key in the clear, with no shrouding to decrypt.
Bytes KeyBag(const Bytes& pkcs8) {
  return Sequence({ObjectId("1.2.840.113549.1.12.10.1.1"), Explicit0(pkcs8)});
}

// The body is built unwrapped so that the optional attribute SET can follow the bag value inside
// the same SEQUENCE; with no attributes, no SET is written at all.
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

// i2d_X509 allocates the buffer when handed a null pointer; it is copied out and freed with
// OPENSSL_free.
Bytes DerOfCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  Check(length > 0, "i2d_X509");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// Only the SubjectPublicKeyInfo, so the crowded certificates below carry the leaf's real public
// key.
Bytes DerOfPublicKey(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  Check(length > 0, "i2d_X509_PUBKEY");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// The key of `keys`, then certificates of the first `others` of its other
// points, then the key's own certificate: the certificates before it are
// decoded, and matched against the key, in vain.
Bytes KeyBeforeItsCertificate(const SlowCurveKeys& keys, size_t others) {
  // The curve parameters are built once; each certificate pairs them with a different point.
  const Bytes parameters = PrimeCurve(SlowSquareRootPrime()).parameters;
  const auto certificate = [&](const Bytes& point) {
    return CertificateBag(HandMadeCertificate(
        Name("Quorvane Slow Curve"), PublicKeyInfo({parameters, point})));
  };
  std::vector<Bytes> bags = {
      KeyBag(SlowCurvePrivateKey(keys.scalar, keys.point))};
  // Clipped to the points MakeSlowCurveKeys actually made, so a larger `others` cannot read past
  // them.
  for (size_t i = 0; i < others && i < keys.others.size(); ++i) {
    bags.push_back(certificate(keys.others[i]));
  }
  bags.push_back(certificate(keys.point));
  return Pfx({PlainSection(bags)}, false);
}

// Every entry expected to fail is handed to NewEntry as one whose refusal must name its problem.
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
  // A localKeyId attribute whose SET holds `count` empty OCTET STRINGs, two bytes each: 1,000 is a
  // control the bound must pass, 500,000 is about a million bytes of elements.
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
  // Each empty attribute is fifteen bytes, so 200,000 of them is about three million bytes of
  // attributes.
  set->push_back(Entry(
      "element flood: 200,000 empty attributes",
      Pfx({PlainSection({KeyBag(key),
                         CertificateBag(certificate,
                                        Repeated(empty_attribute, 200000))})},
          false),
      OpenStatus::kTooMuchWork));
  // Bags of the type 1.2.3 with a NULL value; the key and certificate come after all 300,000 of
  // them, so the flood is met first.
  const Bytes unknown_bag =
      Sequence({ObjectId("1.2.3"), Explicit0(Tlv(5, {}))});
  std::vector<Bytes> bags(300000, unknown_bag);
  bags.push_back(KeyBag(key));
  bags.push_back(CertificateBag(certificate));
  set->push_back(Entry("element flood: 300,000 bags of an unknown type",
                       Pfx({PlainSection(bags)}, false),
                       OpenStatus::kTooMuchWork));
  // One RDN: a SET holding a commonName with an empty UTF8String.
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
    // A friendlyName attribute with one OCTET STRING of `kib` KiB; `kib << 10` turns KiB into
    // bytes, so 6500 gives 6,656,000 bytes of 'p'.
    const auto padding = [](size_t kib) {
      return Sequence({ObjectId("1.2.840.113549.1.9.20"),
                       Tlv(kSet, OctetString(Bytes(kib << 10, 'p')))});
    };
    const Bytes values = Sequence({ObjectId("1.2.840.113549.1.9.21"),
                                   Tlv(kSet, Repeated(Tlv(0x04, {}), 760000))});
    // Expected to open, yet marked costly so that only the benchmark builds it.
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
  // A NULL wrapped in 70 SEQUENCEs, placed as an attribute value inside the cert bag.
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
  // The leaf's key and certificate in a plain section; the signedData sections below follow it.
  const Bytes plain_section =
      PlainSection({KeyBag(key), CertificateBag(certificate)});
  // 201 copies of the leaf certificate with the forged MAC and a wrong password: the entry expects
  // too much work, not a password failure.
  const Bytes signed_201 = ContentInfo(
      kSignedData, SignedData(ContentInfo(kData, OctetString({})),
                              std::vector<Bytes>(201, certificate)));
  set->push_back(
      Entry("a signedData section of 201 certificates, wrong password",
            Pfx({plain_section, signed_201}, true), OpenStatus::kTooMuchWork,
            "wrong"));
  // Compressed points on the slow curve, each costing a Tonelli-Shanks square root to decode.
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
  // The slow key comes first, then ten certificates on other points of its curve, then its own
  // certificate.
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
  // The key's three compressed points plus fourteen slow certificates pass the total.
  for (int i = 0; i < 14; ++i) {
    slow_bags.push_back(CertificateBag(slow));
  }
  set->push_back(Entry(
      "an EC key of three compressed points on a slow explicit curve, beside "
      "14 certificates on it",
      Pfx({PlainSection(slow_bags)}, false), OpenStatus::kTooMuchWork));
  // 83 octets of 0xFF are 664 bits; 0x3F in the top octet clears the two highest, leaving 662, one
  // above the 661-bit field limit.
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
    // Three slow certificates, expected to open: the costly counterpart of the twenty above.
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
    // Only two decoy certificates before the key's own, against ten in the refused entry built
    // from the same keys.
    fits.costly = true;
    set->push_back(std::move(fits));
  }
  // The authSafe is signedData with no certificates and no signer, so the reader is expected to
  // report the algorithm unavailable rather than read the sections.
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
  // Wraps the key and certificate in `depth` SafeContentsBags; eight deep must open and nine must
  // be refused, so the bound lies between them.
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
  // The section's data split in half into two primitive OCTET STRINGs under the constructed tag
  // 0x24; 1001 bytes, for example, become pieces of 500 and 501.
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

void AddHostileDecoding(const Identity& leaf, Costly costly,
                        std::vector<HostileContainer>* set) {
  // Encoded once and shared by all three adders.
  const Bytes key = Pkcs8Of(leaf.key.get());
  const Bytes certificate = DerOfCertificate(leaf.certificate.get());
  AddFloods(leaf, key, certificate, costly, set);
  AddCertificates(key, certificate, costly, set);
  AddStructures(key, certificate, set);
  // Sealed with "" where the reader's other form of the empty password is
  // none: the openssl tool makes these with -nomac -passout pass:.
  std::vector<Pkcs7Ptr> sections;
  // The key is shrouded and the certificate section encrypted, both with the empty password at
  // 2048 iterations; NewContainer gets no MAC, and the entry's password is "".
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
