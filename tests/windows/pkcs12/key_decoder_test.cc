// The reader's private-key decoder against OpenSSL's own: keys of several
// types and under older identifiers, one that fails to decode and an
// identifier that nothing decodes, one after the other, so that each set-up
// is used again after a success and after a failure; and every identifier
// the decoder keeps a set-up for, with keys that OpenSSL's provider
// decoders refuse, where its legacy decoder may still read them - and the
// reader opening such a key.

#include "pkcs12/key_decoder.h"

#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reader.h"
#include "pkcs12_builder.h"
#include "reader_providers.h"

namespace quorvane {
namespace {

using quorvane_testing::Bytes;
using quorvane_testing::Pkcs8Of;
using quorvane_testing::PrivateKeyInfo;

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

using PkeyCtxPtr =
    std::unique_ptr<EVP_PKEY_CTX, OpensslDeleter<EVP_PKEY_CTX_free>>;

// A key of the named type, made with `set_up` between the key generation's
// initialisation and the generation.
template <typename SetUp>
KeyPtr Generated(const char* type, SetUp set_up) {
  const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      !set_up(context.get()) || EVP_PKEY_keygen(context.get(), &key) != 1) {
    return nullptr;
  }
  return KeyPtr(key);
}

// A PKCS#8 key in its two parts: the AlgorithmIdentifier (DER) and the
// privateKey's octets.
struct KeyParts {
  Bytes algorithm;
  Bytes private_key;
};

KeyParts PartsOf(EVP_PKEY* key) {
  const P8Ptr info(EVP_PKEY2PKCS8(key));
  const unsigned char* octets = nullptr;
  int length = 0;
  const X509_ALGOR* algorithm = nullptr;
  if (!info ||
      PKCS8_pkey_get0(nullptr, &octets, &length, &algorithm, info.get()) != 1) {
    return {};
  }
  unsigned char* der = nullptr;
  const int der_length = i2d_X509_ALGOR(algorithm, &der);
  KeyParts parts{Bytes(der, der + (der_length > 0 ? der_length : 0)),
                 Bytes(octets, octets + length)};
  OPENSSL_free(der);
  return parts;
}

// The AlgorithmIdentifier `algorithm` (DER) with its identifier made `nid`,
// its parameters kept.
Bytes Renamed(const Bytes& algorithm, int nid) {
  const unsigned char* at = algorithm.data();
  const std::unique_ptr<X509_ALGOR, OpensslDeleter<X509_ALGOR_free>> decoded(
      d2i_X509_ALGOR(nullptr, &at, static_cast<int>(algorithm.size())));
  if (!decoded) {
    return {};
  }
  ASN1_OBJECT_free(decoded->algorithm);
  decoded->algorithm = OBJ_nid2obj(nid);
  unsigned char* der = nullptr;
  const int length = i2d_X509_ALGOR(decoded.get(), &der);
  Bytes renamed(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return renamed;
}

// An identifier the decoder keeps set-ups for: a key of its type, and one
// whose curve (or domain parameters, or key length) belongs to another
// type. `point`: whether its keys end with a public point, which can be
// moved off the curve.
struct KeptIdentifier {
  const char* name;
  int nid;
  EVP_PKEY* key;
  EVP_PKEY* other;
  const char* other_name;
  bool point;
};

struct DecodeCase {
  std::string name;
  Bytes der;
};

// A valid key, its point off its curve (where it has one), a curve not its
// own and its private key cut to half its length.
std::vector<DecodeCase> CasesOf(const KeptIdentifier& kept) {
  const KeyParts own = PartsOf(kept.key);
  const KeyParts other = PartsOf(kept.other);
  const Bytes algorithm = Renamed(own.algorithm, kept.nid);
  std::vector<DecodeCase> cases = {
      {"control: a valid key", PrivateKeyInfo(algorithm, own.private_key)}};
  if (kept.point) {
    Bytes off_curve = own.private_key;
    off_curve.back() ^= 1;
    cases.push_back(
        {"its point off its curve", PrivateKeyInfo(algorithm, off_curve)});
  }
  cases.push_back(
      {std::string("not its own: ") + kept.other_name,
       PrivateKeyInfo(Renamed(other.algorithm, kept.nid), other.private_key)});
  const Bytes half(own.private_key.begin(),
                   own.private_key.begin() +
                       static_cast<std::ptrdiff_t>(own.private_key.size() / 2));
  cases.push_back({"truncated", PrivateKeyInfo(algorithm, half)});
  return cases;
}

// One key of every type the kept identifiers name, each made once.
struct KeysOfEveryType {
  KeysOfEveryType() {
    const auto pss = [](EVP_PKEY_CTX* context) {
      return EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_keygen_md(context, EVP_sha256()) == 1;
    };
    const auto group = [](const char* name) {
      return [name](EVP_PKEY_CTX* context) {
        return EVP_PKEY_CTX_set_group_name(context, name) == 1;
      };
    };
    rsa = KeyPtr(EVP_RSA_gen(2048));
    rsa_pss = Generated("RSA-PSS", pss);
    dsa = NewDsaKey();
    dh = Generated("DH", group("ffdhe2048"));
    dhx = Generated("DHX", group("dh_2048_224"));
    p256 = KeyPtr(EVP_EC_gen("P-256"));
    sm2 = KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    x25519 = KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    x448 = KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "X448"));
    ed25519 = KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ed448 = KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"));
  }
  bool made() const {
    return rsa && rsa_pss && dsa && dh && dhx && p256 && sm2 && x25519 &&
           x448 && ed25519 && ed448;
  }
  // Every identifier DecodePrivateKey kept set-ups for: SM2's now goes to
  // EVP_PKCS82PKEY_ex, the others still decode on a kept set-up.
  std::vector<KeptIdentifier> Identifiers() const {
    return {
        {"rsaEncryption", NID_rsaEncryption, rsa.get(), rsa_pss.get(),
         "RSA-PSS parameters", false},
        {"rsassaPss", NID_rsassaPss, rsa_pss.get(), rsa.get(),
         "rsaEncryption's NULL", false},
        {"dsa", NID_dsa, dsa.get(), dh.get(), "DH parameters", false},
        {"dhKeyAgreement", NID_dhKeyAgreement, dh.get(), dhx.get(),
         "X9.42 DH parameters", false},
        {"dhpublicnumber", NID_dhpublicnumber, dhx.get(), dh.get(),
         "PKCS#3 DH parameters", false},
        {"id-ecPublicKey", NID_X9_62_id_ecPublicKey, p256.get(), sm2.get(),
         "SM2's curve", true},
        {"id-SM2", NID_sm2, sm2.get(), p256.get(), "P-256", true},
        {"X25519", NID_X25519, x25519.get(), x448.get(), "an X448 key", false},
        {"X448", NID_X448, x448.get(), x25519.get(), "an X25519 key", false},
        {"ED25519", NID_ED25519, ed25519.get(), ed448.get(), "an Ed448 key",
         false},
        {"ED448", NID_ED448, ed448.get(), ed25519.get(), "an Ed25519 key",
         false},
    };
  }

  KeyPtr rsa, rsa_pss, dsa, dh, dhx, p256, sm2, x25519, x448, ed25519, ed448;
};

// Whatever OpenSSL's provider decoders refuse, EVP_PKCS82PKEY_ex hands to
// its legacy decoder: the reader must answer as it does for every
// identifier with a provider decoder - SM2's above all, which the legacy
// decoder reads as an EC key on any curve. Each key is decoded twice, so
// that a set-up is used again after a success and after a failure. The
// table is printed.
TEST(KeyDecoderTest, AnswersAsEvpPkcs82PkeyForEveryKeptIdentifier) {
  const KeysOfEveryType keys;
  ASSERT_TRUE(keys.made());
  OSSL_LIB_CTX* const context = quorvane_testing::ReadersProviders();
  std::string table =
      "identifier      case                                "
      "OpenSSL   reader\n";
  for (const KeptIdentifier& kept : keys.Identifiers()) {
    for (const DecodeCase& c : CasesOf(kept)) {
      SCOPED_TRACE(std::string(kept.name) + ", " + c.name);
      const unsigned char* at = c.der.data();
      const P8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at,
                                               static_cast<int>(c.der.size())));
      ASSERT_TRUE(info);
      for (int round = 0; round < 2; ++round) {
        const KeyPtr ours = DecodePrivateKey(info.get(), context);
        const KeyPtr theirs(EVP_PKCS82PKEY_ex(info.get(), context, nullptr));
        EXPECT_EQ(ours != nullptr, theirs != nullptr);
        EXPECT_EQ(Pem(ours.get()), Pem(theirs.get()));
        if (c.name.rfind("control", 0) == 0) {
          EXPECT_TRUE(theirs);
        }
        if (round == 0) {
          char row[160];
          std::snprintf(row, sizeof row, "%-15s %-35s %-9s %s\n", kept.name,
                        c.name.c_str(), theirs ? "decodes" : "refuses",
                        ours ? "decodes" : "refuses");
          table += row;
        }
      }
    }
  }
  std::printf("%s", table.c_str());
}

// The whole reader on the key above: a container whose key is under SM2's
// identifier on P-256, beside its certificate, opens as PKCS12_parse opens
// it (it answered "Couldn't embed the certificate" while the kept set-up
// decided alone).
TEST(KeyDecoderTest, ReaderOpensAnSm2IdentifiedKeyAsPkcs12ParseDoes) {
  const quorvane_testing::Identity leaf =
      quorvane_testing::NewIdentity("sm2-named");
  const KeyParts parts = PartsOf(leaf.key.get());
  struct Case {
    const char* name;
    int nid;
  };
  const Case cases[] = {{"control: id-ecPublicKey", NID_X9_62_id_ecPublicKey},
                        {"id-SM2", NID_sm2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<quorvane_testing::Pkcs7Ptr> sections;
    sections.push_back(quorvane_testing::DataSection(
        quorvane_testing::Bags()
            .AddKey(PrivateKeyInfo(Renamed(parts.algorithm, c.nid),
                                   parts.private_key))
            .AddCertificate(leaf.certificate.get())));
    const Pkcs12Ptr container = quorvane_testing::NewContainer(
        std::move(sections), quorvane_testing::Mac{EVP_sha256(), 1, "pw"});
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ASSERT_EQ(PKCS12_parse(container.get(), "pw", &key, &certificate, nullptr),
              1);
    const KeyPtr owned_key(key);
    const X509Ptr owned_certificate(certificate);
    const Bytes der = quorvane_testing::DerOf(container.get());
    CertificateTexts texts;
    std::string problem;
    EXPECT_EQ(OpenPkcs12(der.data(), der.size(), "pw", &texts, &problem),
              OpenStatus::kOk)
        << problem;
    EXPECT_EQ(texts.key_pem, Pem(key));
  }
}

}  // namespace
}  // namespace quorvane
