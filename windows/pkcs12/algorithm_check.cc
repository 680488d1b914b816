#include "pkcs12/algorithm_check.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>

#include <climits>
#include <cstdint>
#include <string>

#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

// The OID's encoding read for its name: beyond this, the text would pass
// kMaxOidText anyway, and OpenSSL's rendering of one huge arc (a bignum in
// decimal) costs time that grows with its square.
constexpr size_t kMaxOidBytesNamed = 32;

// The parameters of an AlgorithmIdentifier decoded as `T`; none when
// absent or malformed.
template <typename T>
T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
  return parameter == nullptr
             ? nullptr
             : static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter));
}

std::string ShortName(int nid) {
  const char* name = OBJ_nid2sn(nid);
  return name == nullptr ? "an algorithm without a name" : name;
}

// An INTEGER as text for messages, or "a number beyond 64 bits".
std::string Text(const ASN1_INTEGER* value) {
  int64_t number = 0;
  return ASN1_INTEGER_get_int64(&number, value) == 1
             ? std::to_string(number)
             : "a number beyond 64 bits";
}

// An iteration count, 1 when absent; one beyond 64 bits is INT64_MAX.
int64_t Iterations(const ASN1_INTEGER* value) {
  int64_t number = 0;
  if (value == nullptr) {
    return 1;
  }
  return ASN1_INTEGER_get_int64(&number, value) == 1 ? number : INT64_MAX;
}

// OpenSSL's KDFs take the count as an int (read from a long, which is 32
// bits on Windows): a larger one never runs as given, whatever it costs.
constexpr int64_t kMaxRunnableIterations = INT_MAX;

// Why a count past kMaxRunnableIterations cannot work; `what` names it
// ("a MAC iteration count").
std::string BeyondAnInt(const std::string& what, const ASN1_INTEGER* count) {
  return what + " of " + Text(count) + ", more than OpenSSL can run (" +
         std::to_string(kMaxRunnableIterations) + " at most)";
}

std::string IterationsText(int64_t count) {
  return std::to_string(count) + (count == 1 ? " iteration" : " iterations");
}

uint64_t BlocksOf(uint64_t length, uint64_t block) {
  return length / block + (length % block != 0 ? 1 : 0);
}

// The hash `nid` names, resolved as OpenSSL resolves every hash it derives
// or MACs with (the MAC's, PBKDF2's PRF's, a PBE's): fetched in the context
// by its short name, and where that fails, the process-wide table of
// EVP_get_digestbynid, which reads a signature's identifier as its hash
// (sha256WithRSAEncryption as SHA-256). `fetched` owns what was fetched;
// `legacy` says the table answered. Null md when neither knows it.
struct ResolvedDigest {
  MdPtr fetched;
  const EVP_MD* md = nullptr;
  bool legacy = false;
};

ResolvedDigest ResolveDigest(OSSL_LIB_CTX* context, int nid) {
  ResolvedDigest resolved;
  const char* name = OBJ_nid2sn(nid);
  if (name != nullptr) {
    resolved.fetched.reset(EVP_MD_fetch(context, name, nullptr));
  }
  resolved.md = resolved.fetched.get();
  if (resolved.md == nullptr) {
    resolved.md = EVP_get_digestbynid(nid);
    resolved.legacy = resolved.md != nullptr;
  }
  return resolved;
}

// The hash as the reader would run it: resolved, with a size, and weighed
// as the hash it resolves to (the derivation runs that one, whatever
// identifier named it). Fills the derivation's digest fields.
bool ReadDigest(const EVP_MD* md, Derivation* derivation) {
  if (md == nullptr || EVP_MD_get_size(md) <= 0 ||
      EVP_MD_get_block_size(md) <= 0 ||
      (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
    return false;
  }
  derivation->digest = FindDigestWeights(EVP_MD_get_type(md));
  derivation->digest_size = static_cast<uint64_t>(EVP_MD_get_size(md));
  derivation->digest_block = static_cast<uint64_t>(EVP_MD_get_block_size(md));
  return derivation->digest != nullptr;
}

bool ReadDigest(OSSL_LIB_CTX* context, int nid, Derivation* derivation) {
  return ReadDigest(ResolveDigest(context, nid).md, derivation);
}

// Whether the MAC's HMAC can run `legacy`, a hash from OpenSSL's table:
// the key is derived in the reader's context, but the HMAC, handed that
// table's hash, fetches its implementation from the application's default
// context (OpenSSL 3.0's digest initialisation does), where MD4, say, is
// missing unless the application loaded the legacy provider. OpenSSL's own
// MAC check fetches it there a moment later, the same way.
bool HmacRuns(const EVP_MD* legacy) {
  const char* name = OBJ_nid2sn(EVP_MD_get_type(legacy));
  return name != nullptr && MdPtr(EVP_MD_fetch(nullptr, name, "")) != nullptr;
}

bool KdfAvailable(OSSL_LIB_CTX* context, const char* name) {
  return KdfPtr(EVP_KDF_fetch(context, name, nullptr)) != nullptr;
}

AlgorithmVerdict Unavailable(const std::string& name, std::string* problem) {
  *problem = name;
  return AlgorithmVerdict::kUnavailable;
}
AlgorithmVerdict Unusable(const std::string& what, std::string* problem) {
  *problem = what;
  return AlgorithmVerdict::kUnusable;
}

// PKCS#12's PBEs (the PKCS#12 KDF, key and IV derived apart) and PKCS#5
// v1.5's (PBKDF1, one run for both): PBEParameter, salt and iterations.
AlgorithmVerdict ReadPbe(OSSL_LIB_CTX* context, const X509_ALGOR* algorithm,
                         Derivation* derivation, std::string* problem) {
  const std::string name = AlgorithmName(algorithm->algorithm);
  int cipher_nid = NID_undef;
  int md_nid = NID_undef;
  EVP_PBE_KEYGEN* keygen = nullptr;
  EVP_PBE_KEYGEN_EX* keygen_ex = nullptr;
  if (EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(algorithm->algorithm),
                      &cipher_nid, &md_nid, &keygen, &keygen_ex) != 1) {
    return Unavailable(name, problem);
  }
  const bool pkcs12 = keygen_ex == &PKCS12_PBE_keyivgen_ex;
  if (!pkcs12 && keygen_ex != &PKCS5_PBE_keyivgen_ex) {
    return Unavailable(name, problem);
  }
  const char* cipher_name = OBJ_nid2sn(cipher_nid);
  const CipherPtr cipher(cipher_name == nullptr
                             ? nullptr
                             : EVP_CIPHER_fetch(context, cipher_name, nullptr));
  if (!cipher) {
    return Unavailable(ShortName(cipher_nid) + ", the cipher of " + name,
                       problem);
  }
  if (!ReadDigest(context, md_nid, derivation)) {
    return Unavailable(ShortName(md_nid) + ", the hash of " + name, problem);
  }
  const char* kdf = pkcs12 ? "PKCS12KDF" : OSSL_KDF_NAME_PBKDF1;
  if (!KdfAvailable(context, kdf)) {
    return Unavailable(pkcs12 ? "the PKCS#12 KDF" : "PBKDF1", problem);
  }
  // Both take a PBEParameter: the salt and the iteration count.
  const Pbe1Ptr pbe(
      Unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
  if (!pbe || pbe->salt == nullptr) {
    return AlgorithmVerdict::kMalformed;
  }
  // Counts below zero fail in both KDFs; zero runs as one.
  const int64_t iterations = Iterations(pbe->iter);
  if (iterations < 0) {
    return Unusable(
        name + " with an iteration count of " + std::to_string(iterations),
        problem);
  }
  if (iterations > kMaxRunnableIterations) {
    return Unusable(BeyondAnInt(name + " with an iteration count", pbe->iter),
                    problem);
  }
  derivation->kind =
      pkcs12 ? Derivation::Kind::kPkcs12Kdf : Derivation::Kind::kPbkdf1;
  derivation->iterations = static_cast<uint64_t>(iterations);
  derivation->salt_length = static_cast<uint64_t>(pbe->salt->length);
  const auto key =
      static_cast<uint64_t>(EVP_CIPHER_get_key_length(cipher.get()));
  const auto iv = static_cast<uint64_t>(EVP_CIPHER_get_iv_length(cipher.get()));
  derivation->runs = pkcs12 && iv > 0 ? 2 : 1;
  derivation->blocks = pkcs12 ? BlocksOf(key, derivation->digest_size) +
                                    BlocksOf(iv, derivation->digest_size)
                              : 1;
  derivation->name = name + " of " + IterationsText(iterations);
  return AlgorithmVerdict::kUsable;
}

// What a PBES2 content can be encrypted with: OpenSSL decrypts it with one
// update and a final, and reads the IV (or RC2's parameters) from the
// AlgorithmIdentifier. Modes with a tag, a tweak or an integrity value of
// their own (GCM, CCM, OCB, SIV, XTS, key wrap) are for other jobs.
bool ModeFitsPbes2(const EVP_CIPHER* cipher) {
  if ((EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0) {
    return false;
  }
  switch (EVP_CIPHER_get_mode(cipher)) {
    case EVP_CIPH_STREAM_CIPHER:
    case EVP_CIPH_ECB_MODE:
    case EVP_CIPH_CBC_MODE:
    case EVP_CIPH_CFB_MODE:
    case EVP_CIPH_OFB_MODE:
    case EVP_CIPH_CTR_MODE:
      return true;
    default:
      return false;
  }
}

// The cipher's own parameters (IV; RC2's effective key size), read as
// OpenSSL reads them before deriving: into `context`.
AlgorithmVerdict ReadCipher(const EVP_CIPHER* cipher, const std::string& name,
                            ASN1_TYPE* parameter, EVP_CIPHER_CTX* cipher_ctx,
                            std::string* problem) {
  if (!ModeFitsPbes2(cipher)) {
    return Unusable(name + ", a cipher mode that PBES2 content cannot use",
                    problem);
  }
  if (EVP_CipherInit_ex(cipher_ctx, cipher, nullptr, nullptr, nullptr, 0) ==
          1 &&
      EVP_CIPHER_asn1_to_param(cipher_ctx, parameter) > 0) {
    return AlgorithmVerdict::kUsable;
  }
  const int iv = EVP_CIPHER_CTX_get_iv_length(cipher_ctx);
  if (parameter != nullptr && parameter->type == V_ASN1_OCTET_STRING &&
      ASN1_STRING_length(parameter->value.octet_string) != iv) {
    return Unusable(
        name + " with an IV of " +
            std::to_string(ASN1_STRING_length(parameter->value.octet_string)) +
            " bytes (it takes " + std::to_string(iv) + ")",
        problem);
  }
  return Unusable(name + " with parameters it does not take", problem);
}

AlgorithmVerdict ReadPbkdf2(OSSL_LIB_CTX* context, const X509_ALGOR* keyfunc,
                            const std::string& cipher, uint64_t key_length,
                            Derivation* derivation, std::string* problem) {
  const Pbkdf2Ptr kdf(
      Unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), keyfunc->parameter));
  if (!kdf || kdf->salt == nullptr) {
    return AlgorithmVerdict::kMalformed;
  }
  if (kdf->keylength != nullptr &&
      static_cast<int64_t>(ASN1_INTEGER_get(kdf->keylength)) !=
          static_cast<int64_t>(key_length)) {
    return Unusable("a PBKDF2 key length of " + Text(kdf->keylength) +
                        " bytes for " + cipher + " (it takes " +
                        std::to_string(key_length) + ")",
                    problem);
  }
  const int prf =
      kdf->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(kdf->prf->algorithm);
  const std::string prf_name =
      kdf->prf == nullptr ? ShortName(prf) : AlgorithmName(kdf->prf->algorithm);
  // OpenSSL 3.0's PBKDF2 takes its PRFs from this table alone: it has no
  // entry for the SHA-3 HMACs, and refuses them ("unsupported prf").
  int md_nid = NID_undef;
  if (EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &md_nid, nullptr) != 1 ||
      !ReadDigest(context, md_nid, derivation) ||
      !KdfAvailable(context, OSSL_KDF_NAME_PBKDF2)) {
    return Unavailable(prf_name, problem);
  }
  if (kdf->salt->type != V_ASN1_OCTET_STRING) {
    return Unusable("a PBKDF2 salt given as otherSource", problem);
  }
  const int64_t iterations = Iterations(kdf->iter);
  if (iterations < 1) {
    return Unusable(
        "PBKDF2 with an iteration count of " + std::to_string(iterations),
        problem);
  }
  if (iterations > kMaxRunnableIterations) {
    return Unusable(BeyondAnInt("PBKDF2 with an iteration count", kdf->iter),
                    problem);
  }
  derivation->kind = Derivation::Kind::kPbkdf2;
  derivation->iterations = static_cast<uint64_t>(iterations);
  derivation->blocks = BlocksOf(key_length, derivation->digest_size);
  derivation->salt_length =
      static_cast<uint64_t>(ASN1_STRING_length(kdf->salt->value.octet_string));
  derivation->name =
      "PBKDF2 with " + prf_name + " of " + IterationsText(iterations);
  if (derivation->blocks > 1) {
    derivation->name +=
        " for " + std::to_string(derivation->blocks) + " blocks";
  }
  return AlgorithmVerdict::kUsable;
}

AlgorithmVerdict ReadScrypt(OSSL_LIB_CTX* context, const X509_ALGOR* keyfunc,
                            const std::string& cipher, uint64_t key_length,
                            Derivation* derivation, std::string* problem) {
  const ScryptPtr scrypt(
      Unpack<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), keyfunc->parameter));
  if (!scrypt) {
    return AlgorithmVerdict::kMalformed;
  }
  uint64_t length = 0;
  if (scrypt->keyLength != nullptr &&
      (ASN1_INTEGER_get_uint64(&length, scrypt->keyLength) != 1 ||
       length != key_length)) {
    return Unusable("an scrypt key length of " + Text(scrypt->keyLength) +
                        " bytes for " + cipher + " (it takes " +
                        std::to_string(key_length) + ")",
                    problem);
  }
  uint64_t n = 0;
  uint64_t r = 0;
  uint64_t p = 0;
  const std::string name = "scrypt with N=" + Text(scrypt->costParameter) +
                           ", r=" + Text(scrypt->blockSize) +
                           ", p=" + Text(scrypt->parallelizationParameter);
  if (!KdfAvailable(context, OSSL_KDF_NAME_SCRYPT) ||
      !ReadDigest(context, NID_sha256, derivation)) {
    return Unavailable("scrypt", problem);
  }
  // OpenSSL's own check, as it makes it before deriving, but with no
  // memory limit: the budget refuses beyond the limit and names it.
  if (ASN1_INTEGER_get_uint64(&n, scrypt->costParameter) != 1 ||
      ASN1_INTEGER_get_uint64(&r, scrypt->blockSize) != 1 ||
      ASN1_INTEGER_get_uint64(&p, scrypt->parallelizationParameter) != 1 ||
      EVP_PBE_scrypt_ex(nullptr, 0, nullptr, 0, n, r, p, UINT64_MAX, nullptr, 0,
                        context, nullptr) != 1) {
    return Unusable(name + ", parameters that scrypt refuses", problem);
  }
  derivation->kind = Derivation::Kind::kScrypt;
  derivation->iterations = n;
  derivation->scrypt_r = r;
  derivation->scrypt_p = p;
  derivation->key_length = key_length;
  derivation->salt_length =
      scrypt->salt == nullptr
          ? 0
          : static_cast<uint64_t>(ASN1_STRING_length(scrypt->salt));
  derivation->name = name;
  return AlgorithmVerdict::kUsable;
}

// PBES2 as OpenSSL runs it: the key derivation function known, the cipher
// fetched and given its parameters, then the KDF's parameters checked
// against the cipher's key length.
AlgorithmVerdict ReadPbes2(OSSL_LIB_CTX* context, const X509_ALGOR* algorithm,
                           Derivation* derivation, std::string* problem) {
  const Pbe2Ptr pbes2(
      Unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
  if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->encryption == nullptr) {
    return AlgorithmVerdict::kMalformed;
  }
  const int kdf = OBJ_obj2nid(pbes2->keyfunc->algorithm);
  if (kdf != NID_id_pbkdf2 && kdf != NID_id_scrypt) {
    return Unavailable(AlgorithmName(pbes2->keyfunc->algorithm), problem);
  }
  const int cipher_nid = OBJ_obj2nid(pbes2->encryption->algorithm);
  const std::string cipher_name = AlgorithmName(pbes2->encryption->algorithm);
  const CipherPtr cipher(
      cipher_nid == NID_undef
          ? nullptr
          : EVP_CIPHER_fetch(context, OBJ_nid2sn(cipher_nid), nullptr));
  if (!cipher) {
    return Unavailable(cipher_name, problem);
  }
  const CipherCtxPtr cipher_ctx(EVP_CIPHER_CTX_new());
  if (!cipher_ctx) {
    return Unavailable(cipher_name, problem);
  }
  const AlgorithmVerdict read =
      ReadCipher(cipher.get(), cipher_name, pbes2->encryption->parameter,
                 cipher_ctx.get(), problem);
  if (read != AlgorithmVerdict::kUsable) {
    return read;
  }
  const int key_length = EVP_CIPHER_CTX_get_key_length(cipher_ctx.get());
  if (key_length <= 0) {
    return Unusable(cipher_name + " with parameters it does not take", problem);
  }
  return kdf == NID_id_pbkdf2 ? ReadPbkdf2(context, pbes2->keyfunc, cipher_name,
                                           static_cast<uint64_t>(key_length),
                                           derivation, problem)
                              : ReadScrypt(context, pbes2->keyfunc, cipher_name,
                                           static_cast<uint64_t>(key_length),
                                           derivation, problem);
}

}  // namespace

std::string AlgorithmName(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_undef && OBJ_nid2sn(nid) != nullptr) {
    return OBJ_nid2sn(nid);
  }
  const size_t length = object == nullptr ? 0 : OBJ_length(object);
  const unsigned char* data =
      object == nullptr ? nullptr : OBJ_get0_data(object);
  if (length == 0 || data == nullptr) {
    return "an algorithm without an identifier";
  }
  // Whole arcs only, as far as kMaxOidBytesNamed: an arc ends at a byte
  // without its top bit.
  size_t named = 0;
  for (size_t i = 0; i < length && i < kMaxOidBytesNamed; ++i) {
    if ((data[i] & 0x80) == 0) {
      named = i + 1;
    }
  }
  if (named == 0) {
    return "an OID of " + std::to_string(length) + " bytes";
  }
  const ObjectPtr prefix(
      ASN1_OBJECT_create(NID_undef, const_cast<unsigned char*>(data),
                         static_cast<int>(named), nullptr, nullptr));
  char text[kMaxOidText + 1] = "";
  const int full =
      prefix ? OBJ_obj2txt(text, sizeof text, prefix.get(), 1) : -1;
  if (full <= 0) {
    return "an OID of " + std::to_string(length) + " bytes";
  }
  std::string name = text;
  const bool cut = static_cast<size_t>(full) > kMaxOidText;
  const size_t last_dot = name.rfind('.');
  if (cut && last_dot != std::string::npos && last_dot > 0) {
    name.erase(last_dot);  // the last arc may be cut short: drop it
  }
  return name + (cut || named < length ? "..." : "");
}

AlgorithmVerdict ReadEncryption(OSSL_LIB_CTX* context,
                                const X509_ALGOR* algorithm,
                                Derivation* derivation, std::string* problem) {
  if (algorithm == nullptr || algorithm->algorithm == nullptr) {
    return AlgorithmVerdict::kMalformed;
  }
  return OBJ_obj2nid(algorithm->algorithm) == NID_pbes2
             ? ReadPbes2(context, algorithm, derivation, problem)
             : ReadPbe(context, algorithm, derivation, problem);
}

AlgorithmVerdict ReadMac(OSSL_LIB_CTX* context, const PKCS12* container,
                         Derivation* derivation, std::string* problem) {
  const X509_ALGOR* digest = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, &digest, &salt, &iterations, container);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, digest);
  if (object == nullptr || salt == nullptr) {
    return AlgorithmVerdict::kMalformed;
  }
  const ResolvedDigest md = ResolveDigest(context, OBJ_obj2nid(object));
  if (!ReadDigest(md.md, derivation) || !KdfAvailable(context, "PKCS12KDF") ||
      (md.legacy && !HmacRuns(md.md))) {
    return Unavailable(AlgorithmName(object), problem);
  }
  // Below zero fails in the KDF; zero runs as one.
  const int64_t count = Iterations(iterations);
  if (count < 0) {
    return Unusable("a MAC iteration count of " + std::to_string(count),
                    problem);
  }
  if (count > kMaxRunnableIterations) {
    return Unusable(BeyondAnInt("a MAC iteration count", iterations), problem);
  }
  derivation->kind = Derivation::Kind::kPkcs12Kdf;
  derivation->iterations = static_cast<uint64_t>(count);
  derivation->runs = 1;
  derivation->blocks = 1;  // the MAC key is one digest long
  derivation->salt_length = static_cast<uint64_t>(ASN1_STRING_length(salt));
  derivation->name = "the PKCS#12 KDF with " + AlgorithmName(object) + " of " +
                     IterationsText(count);
  return AlgorithmVerdict::kUsable;
}

}  // namespace quorvane
