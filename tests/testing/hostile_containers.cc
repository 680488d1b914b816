#include "hostile_containers.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostile_decoding.h"
#include "hostile_keys.h"
#include "pkcs12_builder.h"

namespace quorvane_testing {
namespace {

using quorvane::OpenStatus;

// The key, its certificate, and the certificates of a chain above it.
struct Material {
  Identity leaf = NewIdentity("Quorvane Hostile");
  Identity authority = NewIdentity("Quorvane Hostile CA");
  Bytes leaf_pkcs8 = Pkcs8Of(leaf.key.get());

  // The leaf's certificate and `count` - 1 authorities.
  std::vector<quorvane::X509Ptr> Chain(int count) const {
    std::vector<quorvane::X509Ptr> chain;
    chain.emplace_back(X509_dup(leaf.certificate.get()));
    for (int i = 1; i < count; ++i) {
      chain.push_back(NewIdentity("Quorvane Hostile CA " + std::to_string(i),
                                  authority.key.get())
                          .certificate);
    }
    return chain;
  }
};

// The first section holds `certificate`, the other `count` - 1 nothing;
// then a data section with the plain key.
std::vector<Pkcs7Ptr> SealedSections(const Seal& seal, int count,
                                     X509* certificate, const Bytes& pkcs8) {
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(
      EncryptedSection(seal, Bags().AddCertificate(certificate)));
  for (int i = 1; i < count; ++i) {
    sections.push_back(EncryptedSection(seal, Bags()));
  }
  sections.push_back(DataSection(Bags().AddKey(pkcs8)));
  return sections;
}

Bytes Sealed(const Material& m, const Seal& seal, int count,
             const std::optional<Mac>& mac) {
  return DerOf(
      NewContainer(
          SealedSections(seal, count, m.leaf.certificate.get(), m.leaf_pkcs8),
          mac)
          .get());
}

// GnuTLS certtool's layout: every certificate in a PBES2 section of its
// own, the key shrouded, all derivations PBKDF2-HMAC-SHA256 at
// `iterations`, MAC SHA-256 at the same count.
Bytes CerttoolStyle(const Material& m, int certificates, int iterations) {
  const Seal seal =
      Pbkdf2Seal(kHostilePassword, EVP_sha256(), NID_hmacWithSHA256, iterations,
                 EVP_aes_256_cbc());
  std::vector<Pkcs7Ptr> sections;
  for (const auto& certificate : m.Chain(certificates)) {
    sections.push_back(
        EncryptedSection(seal, Bags().AddCertificate(certificate.get())));
  }
  sections.push_back(DataSection(Bags().AddShroudedKey(seal, m.leaf_pkcs8)));
  return DerOf(NewContainer(std::move(sections),
                            Mac{EVP_sha256(), iterations, kHostilePassword})
                   .get());
}

bool LegacyProviderHas(const char* digest) {
  const std::unique_ptr<OSSL_LIB_CTX,
                        quorvane::OpensslDeleter<OSSL_LIB_CTX_free>>
      context(OSSL_LIB_CTX_new());
  OSSL_PROVIDER* legacy =
      context ? OSSL_PROVIDER_load(context.get(), "legacy") : nullptr;
  if (legacy == nullptr) {
    return false;
  }
  const bool found =
      quorvane::MdPtr(EVP_MD_fetch(context.get(), digest, nullptr)) != nullptr;
  OSSL_PROVIDER_unload(legacy);  // or the context keeps it after its end
  return found;
}

// The MAC rewritten after the fact: `digest` at `iterations`, over a
// value of `size` random bytes that no password verifies. The reader pays
// for the derivation before it compares.
Bytes WithForgedMac(PKCS12* container, const char* digest, int iterations,
                    size_t size) {
  const ASN1_OCTET_STRING* value = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_INTEGER* count = nullptr;
  PKCS12_get0_mac(&value, &algorithm, nullptr, &count, container);
  const Bytes forged = RandomBytes(size);
  Check(
      value != nullptr && count != nullptr &&
          X509_ALGOR_set0(const_cast<X509_ALGOR*>(algorithm),
                          OBJ_txt2obj(digest, 0), V_ASN1_NULL, nullptr) == 1 &&
          ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(count), iterations) == 1 &&
          ASN1_OCTET_STRING_set(const_cast<ASN1_OCTET_STRING*>(value),
                                forged.data(),
                                static_cast<int>(forged.size())) == 1,
      "forging a MAC");
  return DerOf(container);
}

HostileContainer Refused(std::string name, Bytes bytes) {
  return NewEntry(std::move(name), std::move(bytes), OpenStatus::kTooMuchWork,
                  true);
}

void AddControls(const Material& m, int iterations,
                 std::vector<HostileContainer>* set) {
  const quorvane::Pkcs12Ptr defaults(PKCS12_create(
      kHostilePassword, nullptr, m.leaf.key.get(), m.leaf.certificate.get(),
      nullptr, 0, 0, iterations, iterations, 0));
  Check(defaults != nullptr, "PKCS12_create");
  set->push_back(NewEntry("control: PKCS12_create defaults",
                          DerOf(defaults.get()), OpenStatus::kOk));
  set->push_back(NewEntry("control: certtool layout",
                          CerttoolStyle(m, 4, iterations), OpenStatus::kOk));
  set->push_back(NewEntry(
      "control: no MAC, a plain key",
      Sealed(m,
             Pbkdf2Seal(kHostilePassword, EVP_sha256(), NID_hmacWithSHA256,
                        iterations, EVP_aes_256_cbc()),
             1, std::nullopt),
      OpenStatus::kOk));
}

void AddRealContainers(const Material& m, Costly costly,
                       std::vector<HostileContainer>* set) {
  set->push_back(NewEntry("certtool: 4 certificates, 6 x 600,000 SHA-256",
                          CerttoolStyle(m, 4, 600000), OpenStatus::kOk));
  set->back().dear = true;
  if (costly == Costly::kSkip) {
    return;
  }
  set->push_back(NewEntry("certtool: 10 certificates, 12 x 600,000 SHA-256",
                          CerttoolStyle(m, 10, 600000), OpenStatus::kOk));
  set->back().dear = true;
  set->back().costly = true;
  // MAC, certificate section and key, each 1,000,000 of SHA-512.
  const Seal seal = Pbkdf2Seal(kHostilePassword, EVP_sha512(),
                               NID_hmacWithSHA512, 1000000, EVP_aes_256_cbc());
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(
      EncryptedSection(seal, Bags().AddCertificate(m.leaf.certificate.get())));
  sections.push_back(DataSection(Bags().AddShroudedKey(seal, m.leaf_pkcs8)));
  set->push_back(
      NewEntry("3 x 1,000,000 SHA-512",
               DerOf(NewContainer(std::move(sections),
                                  Mac{EVP_sha512(), 1000000, kHostilePassword})
                         .get()),
               OpenStatus::kOk));
  set->back().dear = true;
  set->back().costly = true;
}

// SHA-512/224 gives 28 bytes a block: an AES-256 key takes two runs of
// every iteration. No MAC, so that the three sections are all the count.
// The sections do not decrypt: a reader that ran one would answer a wrong
// password, and a fuzzer that cut one out would not find an accepted
// container at the top of the budget.
HostileContainer TwoBlockSections(const Material& m) {
  return Refused(
      "SHA-512/224 for AES-256, 3 x 1,000,000 (two blocks each)",
      Sealed(m, Unsealable(Pbes2Algorithm(NID_hmacWithSHA512_224, 1000000)), 3,
             std::nullopt));
}

// Only the MAC takes the PKCS#12 KDF with a digest of the container's
// choosing; the empty password makes the reader try it twice ("no
// password", then ""). The forged value fails both, after both ran.
HostileContainer WhirlpoolMac(const Material& m) {
  const Seal section =
      Unsealable(Pbes2Algorithm(NID_hmacWithSHA512_224, 1000000));
  const quorvane::Pkcs12Ptr container = NewContainer(
      SealedSections(section, 1, m.leaf.certificate.get(), m.leaf_pkcs8),
      Mac{EVP_sha256(), 2, ""});  // 1 would write no count to rewrite
  HostileContainer entry = Refused(
      "Whirlpool MAC 2 x 1,000,000 (empty password), a SHA-512/224 section",
      WithForgedMac(container.get(), "whirlpool", 1000000, 64));
  entry.password = "";
  return entry;
}

// scrypt with N=2: ROMix is nothing, the PBKDF2-SHA256 expansion of
// 128*r*p bytes (32 MB here) is all of it, and it runs HMAC over the salt
// for every 32 bytes of it. N*r*p counts half a million a section, or
// 32,768 for seconds of work with a 64 KiB salt. The sections do not
// decrypt, as above.
HostileContainer ScryptExpansion(const Material& m, uint64_t p,
                                 size_t salt_size, int sections,
                                 std::string name) {
  const Seal cheap =
      ScryptSeal(kHostilePassword, 2, 1, 1, EVP_aes_256_cbc(), salt_size);
  return Refused(std::move(name),
                 Sealed(m,
                        Unsealable(WithScrypt(cheap.algorithm.get(), 2, 1,
                                              static_cast<int64_t>(p))),
                        sections, std::nullopt));
}

// The PKCS#12 KDF hashes the whole password (2 MiB as UTF-16) for every
// output block: 3DES takes three blocks a section, at one iteration.
HostileContainer LongPassword(const Material& m) {
  const std::string password(size_t{1} << 20, 'x');
  const quorvane::Pkcs12Ptr container =
      NewContainer(SealedSections(Pkcs12PbeSeal(password, 1), 100,
                                  m.leaf.certificate.get(), m.leaf_pkcs8),
                   Mac{EVP_sha256(), 1, password.c_str()});
  HostileContainer entry =
      Refused("1 MiB password, 100 sections of 1 PKCS#12 KDF iteration",
              DerOf(container.get()));
  entry.password = password;
  return entry;
}

// A long password over many legacy sections: each PKCS#12 PBE derives key
// and IV apart, and each derivation takes the password as a 120 KB
// BMPString, hashed once and handled once more per run. Charged a little
// over half the budget; it opens. Costly: for the benchmark, which sets its
// CPU time against its charge.
HostileContainer LongPasswordManySections(const Material& m) {
  const std::string password(60000, 'x');
  const quorvane::Pkcs12Ptr container =
      NewContainer(SealedSections(Pkcs12PbeSeal(password, 1), 221,
                                  m.leaf.certificate.get(), m.leaf_pkcs8),
                   Mac{EVP_sha256(), 1, password.c_str()});
  HostileContainer entry =
      NewEntry("60,000-byte password, 221 sections of 1 PKCS#12 KDF iteration",
               DerOf(container.get()), OpenStatus::kOk);
  entry.password = password;
  entry.dear = true;
  entry.costly = true;
  return entry;
}

// The same password over PBES2 sections, which OpenSSL hands to PBKDF2 as
// given (the HMAC key, hashed once a derivation): what a derivation costs
// beside the hash, many times over. Opens, at about two thirds of the
// budget.
HostileContainer LongPasswordManyPbes2Sections(const Material& m) {
  const std::string password(60000, 'x');
  const quorvane::Pkcs12Ptr container = NewContainer(
      SealedSections(Pbkdf2Seal(password, EVP_sha256(), NID_hmacWithSHA256, 1,
                                EVP_aes_256_cbc()),
                     12000, m.leaf.certificate.get(), m.leaf_pkcs8),
      Mac{EVP_sha256(), 1, password.c_str()});
  HostileContainer entry =
      NewEntry("60,000-byte password, 12,000 PBES2 sections of 1 iteration",
               DerOf(container.get()), OpenStatus::kOk);
  entry.password = password;
  entry.dear = true;
  entry.costly = true;
  return entry;
}

// The key bag sits in a plain section behind two sections that cost a
// second, and asks for more than any limit. It can be read before any
// derivation runs; the sections do not decrypt, so a reader that ran one
// first answers something else than the refusal.
HostileContainer KeyBehindDearSections(const Material& m) {
  const Seal dear = Unsealable(Pbes2Algorithm(NID_hmacWithSHA512, 1000000));
  std::vector<Pkcs7Ptr> sections;
  for (const auto& certificate : m.Chain(2)) {
    sections.push_back(
        EncryptedSection(dear, Bags().AddCertificate(certificate.get())));
  }
  sections.push_back(DataSection(Bags().AddShroudedKey(
      Unsealable(Pbes2Algorithm(NID_hmacWithSHA256, 100000000)),
      m.leaf_pkcs8)));
  return Refused(
      "key of 100,000,000 iterations behind 2 x 1,000,000 SHA-512 sections",
      DerOf(NewContainer(std::move(sections),
                         Mac{EVP_sha256(), 2048, kHostilePassword})
                .get()));
}

// Work that an iteration count does not show.
void AddUndercharged(const Material& m, Costly costly,
                     std::vector<HostileContainer>* set) {
  set->push_back(TwoBlockSections(m));
  if (LegacyProviderHas("WHIRLPOOL")) {
    set->push_back(WhirlpoolMac(m));
  }
  set->push_back(ScryptExpansion(m, 249999, 16, 6,
                                 "scrypt N=2 r=1 p=249,999 in 6 sections"));
  set->push_back(ScryptExpansion(m, 16384, size_t{64} * 1024, 1,
                                 "scrypt N=2 r=1 p=16,384, a 64 KiB salt"));
  set->push_back(LongPassword(m));
  set->push_back(KeyBehindDearSections(m));
  if (costly == Costly::kInclude) {
    set->push_back(LongPasswordManySections(m));
    set->push_back(LongPasswordManyPbes2Sections(m));
  }
}

}  // namespace

std::vector<uint8_t> ThreeDerivationContainer(int iterations) {
  return CerttoolStyle(Material(), 1, iterations);
}

const char* OpenStatusName(OpenStatus status) {
  switch (status) {
    case OpenStatus::kOk:
      return "ok";
    case OpenStatus::kUnreadable:
      return "unreadable";
    case OpenStatus::kNotAContainer:
      return "not a container";
    case OpenStatus::kBadPassword:
      return "bad password";
    case OpenStatus::kNoPrivateKey:
      return "no private key";
    case OpenStatus::kNoCertificateForKey:
      return "no certificate for the key";
    case OpenStatus::kTooMuchWork:
      return "too much work";
    case OpenStatus::kTooLarge:
      return "too large";
    case OpenStatus::kAlgorithmUnavailable:
      return "algorithm unavailable";
    case OpenStatus::kMalformed:
      return "malformed";
    case OpenStatus::kUnusableParameters:
      return "unusable parameters";
    case OpenStatus::kCancelled:
      return "cancelled";
    case OpenStatus::kNoSuchIdentity:
      return "no such identity";
  }
  return "?";
}

std::vector<HostileContainer> MakeHostileContainers(Costly costly,
                                                    int honest_iterations) {
  const Material m;
  std::vector<HostileContainer> set;
  AddControls(m, honest_iterations, &set);
  AddRealContainers(m, costly, &set);
  AddUndercharged(m, costly, &set);
  AddHostileKeys(m.leaf, honest_iterations, &set);
  AddUnusableParameters(m.leaf, honest_iterations, &set);
  AddHostileDecoding(m.leaf, costly, &set);
  return set;
}

}  // namespace quorvane_testing
