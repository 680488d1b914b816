// The container reader against containers built to attack it, and the
// errors that a right password must not be reported as a wrong one. The
// containers are made here with OpenSSL at low cost, then altered: the
// maker of a hostile container pays once, the reader would pay every time.

#include "pkcs12/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostile_containers.h"
#include "openssl_tool.h"
#include "pkcs12/cost_model.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/work_budget.h"

namespace quorvane {
namespace {

constexpr char kPassword[] = "secret";
constexpr char kWrongPassword[] = "Secret";

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// A self-signed certificate for `key` whose CN is `cn` stored as `type`.
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& cn,
                       int type = MBSTRING_UTF8) {
  X509Ptr certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_NID(name, NID_commonName, type,
                             reinterpret_cast<const unsigned char*>(cn.data()),
                             static_cast<int>(cn.size()), -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key);
  X509_sign(certificate.get(), key, EVP_sha256());
  return certificate;
}

// PKCS12_create with modern defaults (PBES2, AES-256, PBKDF2-HMAC-SHA256)
// at `iterations`, or with the PBE `nid`; `mac_iterations` -1 makes a
// container without a MAC. The key sits in a plain section, the
// certificates in an encrypted one.
Pkcs12Ptr Create(EVP_PKEY* key, X509* certificate, STACK_OF(X509) * cas,
                 int iterations = 2048, int mac_iterations = 2048,
                 int nid = 0) {
  return Pkcs12Ptr(PKCS12_create(kPassword, nullptr, key, certificate, cas, nid,
                                 nid, iterations, mac_iterations, 0));
}

// A container without a MAC whose key and sections were encrypted with the
// PKCS#12 KDF (3DES) under `password`: null and "" are different keys.
Pkcs12Ptr CreateWithoutMac(const char* password, EVP_PKEY* key,
                           X509* certificate) {
  const int nid = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
  return Pkcs12Ptr(PKCS12_create(password, nullptr, key, certificate, nullptr,
                                 nid, nid, 2048, -1, 0));
}

std::vector<uint8_t> Der(PKCS12* container) {
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(container, &der);
  std::vector<uint8_t> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// The helpers below change a container in place and return it. None
// derives anything with the parameters it writes.

// The MAC's iteration count changed after the MAC was computed: the reader
// must refuse on the count alone.
PKCS12* MacIterations(PKCS12* container, int64_t iterations) {
  const ASN1_INTEGER* count = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, container);
  ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(count), iterations);
  return container;
}

PKCS12* MacDigest(PKCS12* container, const char* oid) {
  const X509_ALGOR* digest = nullptr;
  PKCS12_get0_mac(nullptr, &digest, nullptr, nullptr, container);
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(digest), OBJ_txt2obj(oid, 1),
                  V_ASN1_NULL, nullptr);
  return container;
}

// A fresh MAC of one iteration, when the container had a MAC: its contents
// were changed after the maker computed it.
void Remac(PKCS12* container, bool had_mac) {
  if (had_mac) {
    PKCS12_set_mac(container, kPassword, -1, nullptr, 0, 1, nullptr);
  }
}

// Every encrypted section repeated `times` times.
PKCS12* Repeated(PKCS12* container, int times) {
  const bool had_mac = PKCS12_mac_present(container) == 1;
  const Pkcs7StackPtr sections(PKCS12_unpack_authsafes(container));
  const Pkcs7StackPtr repeated(sk_PKCS7_new_null());
  for (int i = 0; i < sk_PKCS7_num(sections.get()); ++i) {
    PKCS7* section = sk_PKCS7_value(sections.get(), i);
    const bool encrypted = OBJ_obj2nid(section->type) == NID_pkcs7_encrypted;
    for (int n = 0; n < (encrypted ? times : 1); ++n) {
      sk_PKCS7_push(repeated.get(), PKCS7_dup(section));
    }
  }
  PKCS12_pack_authsafes(container, repeated.get());
  Remac(container, had_mac);
  return container;
}

// Changes an algorithm in place: its parameters only, nothing is derived.
using AlgorithmEdit = std::function<void(X509_ALGOR*)>;

// `edit` applied to every encrypted section's algorithm (when `sections`)
// and every shrouded key's (when `keys`).
PKCS12* Edited(PKCS12* container, const AlgorithmEdit& edit,
               bool sections = true, bool keys = true) {
  const bool had_mac = PKCS12_mac_present(container) == 1;
  const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(container));
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* section = sk_PKCS7_value(safes.get(), i);
    if (OBJ_obj2nid(section->type) == NID_pkcs7_encrypted) {
      if (sections) {
        edit(section->d.encrypted->enc_data->algorithm);
      }
      continue;
    }
    const SafeBagStackPtr bags(PKCS12_unpack_p7data(section));
    for (int j = 0; keys && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
        X509_ALGOR* algorithm = nullptr;
        X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)),
                      &algorithm, nullptr);
        edit(algorithm);
      }
    }
    PKCS7_free(section);
    sk_PKCS7_set(safes.get(), i, PKCS12_pack_p7data(bags.get()));
  }
  PKCS12_pack_authsafes(container, safes.get());
  Remac(container, had_mac);
  return container;
}

// Replaces the algorithm with `replacement`, which it takes.
AlgorithmEdit Replace(X509_ALGOR* replacement) {
  std::shared_ptr<X509_ALGOR> owned(replacement, X509_ALGOR_free);
  return [owned](X509_ALGOR* algorithm) {
    X509_ALGOR_copy(algorithm, owned.get());
  };
}

// PBES2 with PBKDF2 at `iterations` with `prf` and `cipher`.
X509_ALGOR* Pbes2(const EVP_CIPHER* cipher, int iterations, int prf) {
  return PKCS5_pbe2_set_iv(cipher, iterations, nullptr, 0, nullptr, prf);
}

// Edits the PBES2 parameters, and the PBKDF2 ones (null for scrypt).
AlgorithmEdit EditPbes2(
    const std::function<void(PBE2PARAM*, PBKDF2PARAM*)>& edit) {
  return [edit](X509_ALGOR* algorithm) {
    auto* pbes2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(
        ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    auto* pbkdf2 = static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(
        ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter));
    edit(pbes2, pbkdf2);
    if (pbkdf2 != nullptr) {
      ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2,
                              &pbes2->keyfunc->parameter);
    }
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2,
                            &algorithm->parameter);
    PBKDF2PARAM_free(pbkdf2);
    PBE2PARAM_free(pbes2);
  };
}

void SetObject(ASN1_OBJECT** slot, ASN1_OBJECT* object) {
  ASN1_OBJECT_free(*slot);
  *slot = object;
}

ASN1_INTEGER* Integer(int64_t value) {
  ASN1_INTEGER* integer = ASN1_INTEGER_new();
  ASN1_INTEGER_set_int64(integer, value);
  return integer;
}

// PBES2 with scrypt at the given parameters. OpenSSL refuses to describe
// costly parameters, so cheap ones are made and then rewritten.
X509_ALGOR* ScryptAlgorithm(int64_t n, int64_t r, int64_t p) {
  X509_ALGOR* algorithm =
      PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 16, 1, 1);
  EditPbes2([n, r, p](PBE2PARAM* pbes2, PBKDF2PARAM*) {
    auto* scrypt = static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(
        ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter));
    ASN1_INTEGER_set_int64(scrypt->costParameter, n);
    ASN1_INTEGER_set_int64(scrypt->blockSize, r);
    ASN1_INTEGER_set_int64(scrypt->parallelizationParameter, p);
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), scrypt,
                            &pbes2->keyfunc->parameter);
    SCRYPT_PARAMS_free(scrypt);
  })(algorithm);
  return algorithm;
}

// An object identifier of `arcs` arcs after 1.2: `first` and then 5s, or
// one huge arc when `first` is 0.
ASN1_OBJECT* LongOid(size_t arcs, unsigned char first) {
  std::vector<unsigned char> content(arcs + 1, first == 0 ? 0x81 : 0x05);
  content[0] = 0x2A;  // 1.2
  if (first == 0) {
    content.back() = 0x01;
  } else {
    content[1] = first;
  }
  return ASN1_OBJECT_create(NID_undef, content.data(),
                            static_cast<int>(content.size()), nullptr, nullptr);
}

// DER: a tag and a definite length, then the content.
std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out = {tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    std::vector<uint8_t> length;
    for (size_t n = content.size(); n > 0; n >>= 8) {
      length.insert(length.begin(), static_cast<uint8_t>(n & 0xFF));
    }
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The container's plain section with its bags wrapped in `depth` levels
// of SafeContents bags (OpenSSL has no call to make one).
PKCS12* Nested(PKCS12* container, int depth) {
  const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(container));
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* section = sk_PKCS7_value(safes.get(), i);
    if (OBJ_obj2nid(section->type) != NID_pkcs7_data) {
      continue;
    }
    const SafeBagStackPtr bags(PKCS12_unpack_p7data(section));
    std::vector<uint8_t> contents;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      unsigned char* der = nullptr;
      const int length =
          i2d_PKCS12_SAFEBAG(sk_PKCS12_SAFEBAG_value(bags.get(), j), &der);
      contents.insert(contents.end(), der, der + length);
      OPENSSL_free(der);
    }
    // safeContentsBag: 1.2.840.113549.1.12.10.1.6
    const std::vector<uint8_t> oid = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                      0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x06};
    std::vector<uint8_t> bag;
    for (int level = 0; level < depth; ++level) {
      std::vector<uint8_t> body = oid;
      const auto wrapped = Tlv(0xA0, Tlv(0x30, contents));
      body.insert(body.end(), wrapped.begin(), wrapped.end());
      bag = Tlv(0x30, body);
      contents = bag;
    }
    const unsigned char* cursor = bag.data();
    const SafeBagStackPtr nested(sk_PKCS12_SAFEBAG_new_null());
    sk_PKCS12_SAFEBAG_push(
        nested.get(),
        d2i_PKCS12_SAFEBAG(nullptr, &cursor, static_cast<long>(bag.size())));
    PKCS7_free(section);
    sk_PKCS7_set(safes.get(), i, PKCS12_pack_p7data(nested.get()));
  }
  PKCS12_pack_authsafes(container, safes.get());
  Remac(container, true);
  return container;
}

// The bags (taken) in one unencrypted section, under a cheap MAC.
std::vector<uint8_t> UnderCheapMac(STACK_OF(PKCS12_SAFEBAG) * bags) {
  STACK_OF(PKCS7)* safes = nullptr;
  PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  const Pkcs12Ptr container(PKCS12_add_safes(safes, 0));
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_set_mac(container.get(), kPassword, -1, nullptr, 0, 1, nullptr);
  return Der(container.get());
}

// `keys` unencrypted key bags and the certificate, under a cheap MAC.
std::vector<uint8_t> WithKeys(EVP_PKEY* key, X509* certificate, int keys) {
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  for (int i = 0; i < keys; ++i) {
    PKCS12_add_key(&bags, key, 0, 0, -1, nullptr);
  }
  PKCS12_add_cert(&bags, certificate);
  return UnderCheapMac(bags);
}

// The key, and a certificate bag whose contents are no certificate.
std::vector<uint8_t> WithUndecodableCertificate(EVP_PKEY* key) {
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  PKCS12_add_key(&bags, key, 0, 0, -1, nullptr);
  const std::unique_ptr<ASN1_OCTET_STRING,
                        OpensslDeleter<ASN1_OCTET_STRING_free>>
      junk(ASN1_OCTET_STRING_new());
  ASN1_OCTET_STRING_set(junk.get(),
                        reinterpret_cast<const unsigned char*>("junk"), 4);
  sk_PKCS12_SAFEBAG_push(
      bags,
      PKCS12_item_pack_safebag(junk.get(), ASN1_ITEM_rptr(ASN1_OCTET_STRING),
                               NID_x509Certificate, NID_certBag));
  return UnderCheapMac(bags);
}

struct Outcome {
  OpenStatus status;
  std::string problem;
  CertificateTexts texts;
};

Outcome Open(const std::vector<uint8_t>& bytes,
             const char* password = kPassword) {
  Outcome outcome;
  outcome.status = OpenPkcs12(bytes.data(), bytes.size(), password,
                              &outcome.texts, &outcome.problem);
  return outcome;
}

class Pkcs12ReaderTest : public testing::Test {
 protected:
  KeyPtr key_ = NewKey();
  X509Ptr certificate_ = NewCertificate(key_.get(), "Reader Test");
};

// Every limit, each with its message. Most rows open with a wrong password:
// a refusal then proves that the work was charged before the MAC ran, and
// an answer of BAD_PASSWORD that it fitted (only the cheap MAC ran).
TEST_F(Pkcs12ReaderTest, RefusesWorkBeyondTheBudgetBeforeDoingIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string password;
    OpenStatus status;
    const char* problem;
  };
  X509StackPtr many(sk_X509_new_null());
  for (int i = 0; i < 200; ++i) {
    sk_X509_push(many.get(), X509_dup(certificate_.get()));
  }
  const auto modern = [this] {
    return Create(key_.get(), certificate_.get(), nullptr);
  };
  const auto iterations = [](int64_t count) {
    return EditPbes2([count](PBE2PARAM*, PBKDF2PARAM* pbkdf2) {
      ASN1_INTEGER_set_int64(pbkdf2->iter, count);
    });
  };
  const auto sha512_224 = [](const EVP_CIPHER* cipher) {
    return Replace(Pbes2(cipher, 1200000, NID_hmacWithSHA512_224));
  };
  const auto triple_des = [this] {
    return Create(key_.get(), certificate_.get(), nullptr, 1, 1,
                  NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
  };
  const std::string huge_password(size_t{1} << 20, 'p');
  const Case cases[] = {
      {"control: a modern container", Der(modern().get()), kPassword,
       OpenStatus::kOk, ""},
      // About 90 s of CPU, with no password needed.
      {"MAC of 2^31-1 iterations",
       Der(MacIterations(modern().get(), 2147483647)), kWrongPassword,
       OpenStatus::kTooMuchWork,
       "the MAC (the PKCS#12 KDF with SHA256 of 2147483647 iterations) costs "
       "1052267020 SHA-256 iterations, more than the 15999792 left of the "
       "16000000 "
       "allowed in all"},
      // The maker paid once; the reader would pay 160 times.
      {"one encrypted section repeated 160 times",
       Der(Repeated(Edited(modern().get(), iterations(100000), true, false),
                    160)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "an encrypted section (PBKDF2 with hmacWithSHA256 of 100000 iterations) "
       "costs 100002 SHA-256 iterations, more than the 88438 left of the "
       "16000000 allowed in all"},
      {"the key in a plain section, 2^31-1 iterations",
       Der(Edited(modern().get(), iterations(2147483647), false, true)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "the key (PBKDF2 with hmacWithSHA256 of 2147483647 iterations) costs "
       "2147483649 SHA-256 iterations, more than the 15997712 left of the "
       "16000000 allowed in all"},
      // PBKDF2 runs once per output block of the cipher's key.
      {"control: PBKDF2-HMAC-SHA512/224, AES-128's key in one block",
       Der(Edited(modern().get(), sha512_224(EVP_aes_128_cbc()), true, false)),
       kWrongPassword, OpenStatus::kBadPassword, ""},
      {"PBKDF2-HMAC-SHA512/224, AES-256's key in two blocks",
       Der(Edited(modern().get(), sha512_224(EVP_aes_256_cbc()), true, false)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "an encrypted section (PBKDF2 with hmacWithSHA512-224 of 1200000 "
       "iterations for 2 blocks) costs 16464009 SHA-256 iterations, more than "
       "the 15999762 left of the 16000000 allowed in all"},
      // A Whirlpool iteration costs eighteen of the SHA-256 MAC's.
      {"MAC with Whirlpool of 4000000 iterations",
       Der(MacIterations(MacDigest(modern().get(), "1.0.10118.3.0.55"),
                         4000000)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "the MAC (the PKCS#12 KDF with whirlpool of 4000000 iterations) costs "
       "34480024 SHA-256 iterations, more than the 15999792 left of the "
       "16000000 "
       "allowed in all"},
      // The PKCS#12 KDF handles the whole password for every run and block.
      {"control: 100 one-iteration 3DES sections, a short password",
       Der(Repeated(triple_des().get(), 100)), kPassword, OpenStatus::kOk, ""},
      {"100 one-iteration 3DES sections, a 1 MiB password",
       Der(Repeated(triple_des().get(), 100)), huge_password,
       OpenStatus::kTooMuchWork,
       "an encrypted section (PBE-SHA1-3DES of 1 iteration) costs 732106 "
       "SHA-256 iterations, more than the 270277 left of the 16000000 allowed "
       "in all"},
      // 25 minutes of CPU at p=2^17; the parameters alone are refused.
      {"scrypt with N=2^15, r=1, p=1024",
       Der(Edited(modern().get(), Replace(ScryptAlgorithm(32768, 1, 1024)),
                  true, false)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "an encrypted section (scrypt with N=32768, r=1, p=1024) costs "
       "105370915 SHA-256 iterations, more than the 15999765 left of the "
       "16000000 "
       "allowed in all"},
      // Its PBKDF2-HMAC-SHA256 expansion makes 128*r*p bytes.
      {"scrypt with N=2, r=1, p=200000 in 8 sections",
       Der(Repeated(Edited(modern().get(),
                           Replace(ScryptAlgorithm(2, 1, 200000)), true, false),
                    8)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "an encrypted section (scrypt with N=2, r=1, p=200000) costs 3208004 "
       "SHA-256 iterations, more than the 3167287 left of the 16000000 allowed "
       "in all"},
      {"scrypt asking for 1 GiB",
       Der(Edited(modern().get(), Replace(ScryptAlgorithm(1 << 20, 8, 1)), true,
                  false)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "an encrypted section (scrypt with N=1048576, r=8, p=1) needs "
       "1073744896 bytes of memory, more than the 33554432 allowed"},
      // Just beyond OpenSSL's own limit: 128*r*(N+2) + 128*r*p bytes.
      {"scrypt with N=2^15, r=8, p=1",
       Der(Edited(modern().get(), Replace(ScryptAlgorithm(32768, 8, 1)), true,
                  false)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "an encrypted section (scrypt with N=32768, r=8, p=1) needs 33557504 "
       "bytes of memory, more than the 33554432 allowed"},
      {"control: 200 keys", WithKeys(key_.get(), certificate_.get(), 200),
       kPassword, OpenStatus::kOk, ""},
      {"201 keys", WithKeys(key_.get(), certificate_.get(), 201),
       kWrongPassword, OpenStatus::kTooMuchWork, "more than 200 keys"},
      {"201 certificates",
       Der(Create(key_.get(), certificate_.get(), many.get()).get()), kPassword,
       OpenStatus::kTooMuchWork, "more than 200 certificates"},
      // The plugin's own largest container, whatever the host reads.
      {"control: zeros, as many as the largest container",
       std::vector<uint8_t>(kMaxContainerBytes), kWrongPassword,
       OpenStatus::kNotAContainer, ""},
      {"a container one byte larger than the largest",
       std::vector<uint8_t>(kMaxContainerBytes + 1), kWrongPassword,
       OpenStatus::kTooLarge,
       "The container is too large: 8388609 bytes, at most 8388608 (8 MiB)"},
      {"control: safe contents nested 8 deep", Der(Nested(modern().get(), 8)),
       kPassword, OpenStatus::kOk, ""},
      {"safe contents nested 9 deep", Der(Nested(modern().get(), 9)),
       kWrongPassword, OpenStatus::kTooMuchWork,
       "safe contents nested more than 8 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Open(c.bytes, c.password.c_str());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.problem, c.problem);
  }
}

// Parameters that no password can make work are named, with a MAC and
// without one, and never answered as a wrong password: each row opens with
// the right password, a container with a MAC and one without.
TEST_F(Pkcs12ReaderTest, NamesParametersThatCannotWork) {
  struct Case {
    const char* name;
    AlgorithmEdit edit;
    bool sections;  // edit the encrypted section, and/or
    bool key;       // the shrouded key
    OpenStatus status;
    std::string problem;
  };
  const auto pbkdf2 = [](const std::function<void(PBKDF2PARAM*)>& edit) {
    return EditPbes2(
        [edit](PBE2PARAM*, PBKDF2PARAM* parameters) { edit(parameters); });
  };
  const auto key_length = [pbkdf2](int64_t length) {
    return pbkdf2([length](PBKDF2PARAM* parameters) {
      ASN1_INTEGER_free(parameters->keylength);
      parameters->keylength = Integer(length);
    });
  };
  const auto prf = [pbkdf2](const char* oid) {
    return pbkdf2([oid](PBKDF2PARAM* parameters) {
      X509_ALGOR_free(parameters->prf);
      parameters->prf = X509_ALGOR_new();
      X509_ALGOR_set0(parameters->prf, OBJ_txt2obj(oid, 1), V_ASN1_NULL,
                      nullptr);
    });
  };
  // By name or dotted OID; each edit makes its own object, so none outlives
  // the table.
  const auto cipher = [](const char* name) {
    return EditPbes2([name](PBE2PARAM* pbes2, PBKDF2PARAM*) {
      SetObject(&pbes2->encryption->algorithm, OBJ_txt2obj(name, 0));
    });
  };
  const auto named = [](ASN1_OBJECT* object) {
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, object, V_ASN1_NULL, nullptr);
    return Replace(algorithm);
  };
  const std::string long_name = "1.2" + [] {
    std::string arcs;
    for (int i = 0; i < 30; ++i) {
      arcs += ".5";
    }
    return arcs;
  }() + "...";
  const Case cases[] = {
      {"control: usable parameters", [](X509_ALGOR*) {}, true, true,
       OpenStatus::kOk, ""},
      {"PBKDF2 key length 2^31-1", key_length(2147483647), true, true,
       OpenStatus::kUnusableParameters,
       "a PBKDF2 key length of 2147483647 bytes for AES-256-CBC (it takes "
       "32)"},
      {"PBKDF2 key length 16 for AES-256", key_length(16), true, true,
       OpenStatus::kUnusableParameters,
       "a PBKDF2 key length of 16 bytes for AES-256-CBC (it takes 32)"},
      {"the key alone: PBKDF2 key length 2^31-1", key_length(2147483647), false,
       true, OpenStatus::kUnusableParameters,
       "a PBKDF2 key length of 2147483647 bytes for AES-256-CBC (it takes "
       "32)"},
      {"a PRF nobody has", prf("1.2.3.4"), true, true,
       OpenStatus::kAlgorithmUnavailable, "1.2.3.4"},
      // OpenSSL 3.0's PBKDF2 refuses it: "unsupported prf".
      {"hmacWithSHA3-512", prf("2.16.840.1.101.3.4.2.16"), true, true,
       OpenStatus::kAlgorithmUnavailable, "id-hmacWithSHA3-512"},
      {"salt given as otherSource", pbkdf2([](PBKDF2PARAM* parameters) {
         X509_ALGOR* source = X509_ALGOR_new();
         X509_ALGOR_set0(source, OBJ_txt2obj("1.2.3.8", 1), V_ASN1_NULL,
                         nullptr);
         ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(X509_ALGOR), source,
                                 &parameters->salt);
         X509_ALGOR_free(source);
       }),
       true, true, OpenStatus::kUnusableParameters,
       "a PBKDF2 salt given as otherSource"},
      {"PBKDF2 of no iterations", pbkdf2([](PBKDF2PARAM* parameters) {
         ASN1_INTEGER_set_int64(parameters->iter, 0);
       }),
       true, true, OpenStatus::kUnusableParameters,
       "PBKDF2 with an iteration count of 0"},
      // OpenSSL takes the count as an int: it never runs such a one as given.
      {"PBKDF2 of 2^31 iterations", pbkdf2([](PBKDF2PARAM* parameters) {
         ASN1_INTEGER_set_int64(parameters->iter, int64_t{1} << 31);
       }),
       true, true, OpenStatus::kUnusableParameters,
       "PBKDF2 with an iteration count of 2147483648, more than OpenSSL can "
       "run (2147483647 at most)"},
      {"the key alone: PBKDF2 of 2^64 iterations",
       pbkdf2([](PBKDF2PARAM* parameters) {
         BIGNUM* count = nullptr;
         BN_dec2bn(&count, "18446744073709551616");
         BN_to_ASN1_INTEGER(count, parameters->iter);
         BN_free(count);
       }),
       false, true, OpenStatus::kUnusableParameters,
       "PBKDF2 with an iteration count of a number beyond 64 bits, more than "
       "OpenSSL can run (2147483647 at most)"},
      {"an IV of 8 bytes for AES",
       EditPbes2([](PBE2PARAM* pbes2, PBKDF2PARAM*) {
         static unsigned char iv[8] = {};
         ASN1_TYPE_set_octetstring(pbes2->encryption->parameter, iv, 8);
       }),
       true, true, OpenStatus::kUnusableParameters,
       "AES-256-CBC with an IV of 8 bytes (it takes 16)"},
      {"AES-XTS", cipher(SN_aes_256_xts), true, true,
       OpenStatus::kUnusableParameters,
       "AES-256-XTS, a cipher mode that PBES2 content cannot use"},
      {"AES key wrap", cipher(SN_id_aes256_wrap), true, true,
       OpenStatus::kUnusableParameters,
       "id-aes256-wrap, a cipher mode that PBES2 content cannot use"},
      {"AES-GCM", cipher(SN_aes_256_gcm), true, true,
       OpenStatus::kUnusableParameters,
       "id-aes256-GCM, a cipher mode that PBES2 content cannot use"},
      {"a cipher nobody has", cipher("1.2.3.7"), true, true,
       OpenStatus::kAlgorithmUnavailable, "1.2.3.7"},
      {"a KDF nobody has", EditPbes2([](PBE2PARAM* pbes2, PBKDF2PARAM*) {
         SetObject(&pbes2->keyfunc->algorithm, OBJ_txt2obj("1.2.3.6", 1));
       }),
       true, true, OpenStatus::kAlgorithmUnavailable, "1.2.3.6"},
      {"scrypt with N=3", Replace(ScryptAlgorithm(3, 8, 1)), true, true,
       OpenStatus::kUnusableParameters,
       "scrypt with N=3, r=8, p=1, parameters that scrypt refuses"},
      {"a PKCS#12 PBE with a negative iteration count",
       [](X509_ALGOR* algorithm) {
         X509_ALGOR* pbe = PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                         2048, nullptr, 8);
         auto* parameters = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(
             ASN1_ITEM_rptr(PBEPARAM), pbe->parameter));
         ASN1_INTEGER_set_int64(parameters->iter, -1);
         ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), parameters,
                                 &pbe->parameter);
         PBEPARAM_free(parameters);
         X509_ALGOR_copy(algorithm, pbe);
         X509_ALGOR_free(pbe);
       },
       true, true, OpenStatus::kUnusableParameters,
       "PBE-SHA1-3DES with an iteration count of -1"},
      // The name is cut, never empty and never the whole 200 KB.
      {"an algorithm named by a 200 KB OID", named(LongOid(200000, 5)), true,
       true, OpenStatus::kAlgorithmUnavailable, long_name},
      {"an algorithm whose OID is one 200 KB arc", named(LongOid(200000, 0)),
       true, true, OpenStatus::kAlgorithmUnavailable, "1.2..."},
  };
  for (const Case& c : cases) {
    for (const bool mac : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mac ? ", with a MAC" : ", no MAC"));
      const Pkcs12Ptr container = Create(key_.get(), certificate_.get(),
                                         nullptr, 2048, mac ? 2048 : -1);
      const Outcome outcome =
          Open(Der(Edited(container.get(), c.edit, c.sections, c.key)));
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.problem, c.problem);
    }
  }
}

// The MAC's own parameters, checked before it runs.
TEST_F(Pkcs12ReaderTest, NamesMacParametersThatCannotWork) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    OpenStatus status;
    const char* problem;
  };
  const auto modern = [this] {
    return Create(key_.get(), certificate_.get(), nullptr);
  };
  const Case cases[] = {
      {"control: a modern container", Der(modern().get()), OpenStatus::kOk, ""},
      {"a negative MAC iteration count", Der(MacIterations(modern().get(), -5)),
       OpenStatus::kUnusableParameters, "a MAC iteration count of -5"},
      {"a MAC iteration count of 2^32+1",
       Der(MacIterations(modern().get(), (int64_t{1} << 32) + 1)),
       OpenStatus::kUnusableParameters,
       "a MAC iteration count of 4294967297, more than OpenSSL can run "
       "(2147483647 at most)"},
      {"a MAC digest nobody has", Der(MacDigest(modern().get(), "1.2.3.4.5")),
       OpenStatus::kAlgorithmUnavailable, "1.2.3.4.5"},
      // An extendable-output hash: OpenSSL cannot make the MAC with it.
      {"a MAC with SHAKE128",
       Der(MacDigest(modern().get(), "2.16.840.1.101.3.4.2.11")),
       OpenStatus::kAlgorithmUnavailable, "SHAKE128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Open(c.bytes);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.problem, c.problem);
  }
}

// A right password is never reported as a wrong one; a wrong one always is.
TEST_F(Pkcs12ReaderTest, ErrorsSayWhatIsWrong) {
  const KeyPtr other_key = NewKey();
  X509StackPtr cas(sk_X509_new_null());
  sk_X509_push(cas.get(), X509_dup(certificate_.get()));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* password;
    OpenStatus status;
  };
  const Case cases[] = {
      {"control: key and its certificate",
       Der(Create(key_.get(), certificate_.get(), nullptr).get()), kPassword,
       OpenStatus::kOk},
      {"wrong password",
       Der(Create(key_.get(), certificate_.get(), nullptr).get()), "Secret",
       OpenStatus::kBadPassword},
      {"a key without any certificate",
       Der(Create(key_.get(), nullptr, nullptr).get()), kPassword,
       OpenStatus::kNoCertificateForKey},
      {"a key with only another key's certificate",
       Der(Create(other_key.get(), nullptr, cas.get()).get()), kPassword,
       OpenStatus::kNoCertificateForKey},
      {"no MAC, right password",
       Der(Create(key_.get(), certificate_.get(), nullptr, 2048, -1).get()),
       kPassword, OpenStatus::kOk},
      {"no MAC, wrong password",
       Der(Create(key_.get(), certificate_.get(), nullptr, 2048, -1).get()),
       "Secret", OpenStatus::kBadPassword},
      // The openssl tool encrypts with "" where PKCS12_parse takes none.
      {"no MAC, encrypted with the empty password",
       Der(CreateWithoutMac("", key_.get(), certificate_.get()).get()), "",
       OpenStatus::kOk},
      {"no MAC, encrypted with no password",
       Der(CreateWithoutMac(nullptr, key_.get(), certificate_.get()).get()), "",
       OpenStatus::kOk},
      {"no MAC, encrypted with the empty password, a password given",
       Der(CreateWithoutMac("", key_.get(), certificate_.get()).get()),
       kPassword, OpenStatus::kBadPassword},
      {"no MAC, encrypted with a password, the empty one given",
       Der(CreateWithoutMac(kPassword, key_.get(), certificate_.get()).get()),
       "", OpenStatus::kBadPassword},
      {"a certificate bag that holds no certificate",
       WithUndecodableCertificate(key_.get()), kPassword,
       OpenStatus::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(c.bytes, c.password).status, c.status);
  }
}

// An application decodes the reply as UTF-8: a CN whose UTF8String is not
// UTF-8 must not reach it raw. (OpenSSL 3 already refuses to decode such a
// certificate, so the container does not open at all.)
TEST_F(Pkcs12ReaderTest, SubjectIsAlwaysValidUtf8) {
  const X509Ptr broken =
      NewCertificate(key_.get(), "Bad \xff\xfe name", V_ASN1_UTF8STRING);
  const Outcome outcome =
      Open(Der(Create(key_.get(), broken.get(), nullptr).get()));
  EXPECT_EQ(outcome.status, OpenStatus::kMalformed);
  EXPECT_EQ(outcome.texts.subject, "");

  const X509Ptr fine = NewCertificate(key_.get(), "Zoë", V_ASN1_UTF8STRING);
  EXPECT_EQ(
      Open(Der(Create(key_.get(), fine.get(), nullptr).get())).texts.subject,
      "Zoë");
}

// The application's default OpenSSL context is its own: opening a legacy
// container (RC2-40) must not make legacy algorithms appear there. A fresh
// process, so that nothing earlier has touched the default context.
TEST(Pkcs12ReaderIsolationTest, LeavesTheDefaultContextAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto md4 = [] {
          EVP_MD* md = EVP_MD_fetch(nullptr, "MD4", nullptr);
          EVP_MD_free(md);
          return md != nullptr;
        };
        const bool before = md4();
        const bool opened =
            Open(quorvane_testing::ReadFileBytes(
                     std::string(QUORVANE_FIXTURE_DIR) + "/legacy-rc2-40.p12"))
                .status == OpenStatus::kOk;
        std::exit(opened && !before && !md4() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A plugin that goes away sets the flag; the call it runs stops before its
// next derivation and reports kCancelled, not a wrong answer.
TEST(Pkcs12ReaderCancellationTest, StopsBeforeTheNextDerivation) {
  const std::vector<uint8_t> container =
      quorvane_testing::ThreeDerivationContainer(2048);
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "control: not cancelled");
    const std::atomic<bool> flag{cancelled};
    CertificateTexts texts;
    std::string problem;
    EXPECT_EQ(
        OpenPkcs12(container.data(), container.size(),
                   quorvane_testing::kHostilePassword, &texts, &problem, &flag),
        cancelled ? OpenStatus::kCancelled : OpenStatus::kOk);
    EXPECT_EQ(texts.key_pem.empty(), cancelled);
  }
}

// The MAC's second password form is charged when the first has failed,
// not before it: a non-ASCII password that the MAC takes as given costs one
// try, even where two would pass the total, and a wrong one is refused
// when its second try would pass it. One try here is 0.6 of the total (about
// half a second), in SHA-512/256, which OpenSSL derives as fast for the maker
// as for the reader.
TEST_F(Pkcs12ReaderTest, ChargesTheMacsSecondTryOnlyWhenItRuns) {
  constexpr char kNonAscii[] =
      "s\xC3\xA9"
      "cret";
  const DigestWeights* weights = FindDigestWeights(NID_sha512_256);
  ASSERT_NE(weights, nullptr);
  const auto iterations =
      static_cast<int>(kMaxWork * kCostScale / 5 * 3 / weights->hash_iteration);
  const Pkcs12Ptr container(PKCS12_create(kNonAscii, nullptr, key_.get(),
                                          certificate_.get(), nullptr, -1, -1,
                                          1, 1, 0));
  ASSERT_TRUE(container);
  ASSERT_EQ(PKCS12_set_mac(container.get(), kNonAscii, -1, nullptr, 0,
                           iterations, EVP_sha512_256()),
            1);
  const std::vector<uint8_t> bytes = Der(container.get());
  struct Case {
    const char* name;
    const char* password;
    OpenStatus status;
    const char* problem;
  };
  const Case cases[] = {
      {"control: the password as the MAC takes it", kNonAscii, OpenStatus::kOk,
       ""},
      {"a wrong password with a second form",
       "s\xC3\xA9"
       "crets",
       OpenStatus::kTooMuchWork, "the MAC tried again ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Open(bytes, c.password);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_THAT(outcome.problem, testing::StartsWith(c.problem));
  }
}

// The hostile set (tests/testing/hostile_containers.h), controls first:
// real containers that the bound must let through, work that an iteration
// count does not show, keys that cost more to decode than any real key,
// parameters that no derivation or cipher can use. Each gets the answer it
// is owed, a refusal says why, and a success carries its texts. The
// costliest real containers are left to bench/reader_benchmark.cc.
TEST(Pkcs12ReaderAttackTest, HostileContainersGetTheAnswerTheyAreOwed) {
  for (const auto& entry : quorvane_testing::MakeHostileContainers(
           quorvane_testing::Costly::kSkip)) {
    SCOPED_TRACE(entry.name);
    const Outcome outcome = Open(entry.bytes, entry.password.c_str());
    EXPECT_STREQ(quorvane_testing::OpenStatusName(outcome.status),
                 quorvane_testing::OpenStatusName(entry.expected));
    if (entry.names_problem) {
      EXPECT_NE(outcome.problem, "");
    }
    if (outcome.status == OpenStatus::kOk) {
      EXPECT_NE(outcome.texts.cert_pem, "");
      EXPECT_NE(outcome.texts.key_pem, "");
    }
  }
}

}  // namespace
}  // namespace quorvane
