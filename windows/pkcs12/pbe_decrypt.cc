#include "pkcs12/pbe_decrypt.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pkcs12/kdf_kernel.h"
#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

// The PBEs that OpenSSL derives with PKCS12_PBE_keyivgen (RFC 7292,
// appendix C): the only ones whose password is a BMPString.
bool IsPkcs12Pbe(int nid) {
  switch (nid) {
    case NID_pbe_WithSHA1And128BitRC4:
    case NID_pbe_WithSHA1And40BitRC4:
    case NID_pbe_WithSHA1And3_Key_TripleDES_CBC:
    case NID_pbe_WithSHA1And2_Key_TripleDES_CBC:
    case NID_pbe_WithSHA1And128BitRC2_CBC:
    case NID_pbe_WithSHA1And40BitRC2_CBC:
      return true;
    default:
      return false;
  }
}

// The cipher and digest that EVP_PBE_CipherInit_ex takes for a PBE:
// fetched by name in the reader's context, or else by number.
struct PbeParts {
  CipherPtr fetched_cipher;
  MdPtr fetched_digest;
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* digest = nullptr;
};

bool FindParts(OSSL_LIB_CTX* context, int cipher_nid, int digest_nid,
               PbeParts* parts) {
  ERR_set_mark();
  parts->fetched_cipher.reset(
      EVP_CIPHER_fetch(context, OBJ_nid2sn(cipher_nid), nullptr));
  parts->cipher = parts->fetched_cipher ? parts->fetched_cipher.get()
                                        : EVP_get_cipherbynid(cipher_nid);
  parts->fetched_digest.reset(
      EVP_MD_fetch(context, OBJ_nid2sn(digest_nid), nullptr));
  parts->digest = parts->fetched_digest ? parts->fetched_digest.get()
                                        : EVP_get_digestbynid(digest_nid);
  ERR_pop_to_mark();
  return parts->cipher != nullptr && parts->digest != nullptr;
}

// Wipes the key and IV however the decryption ends.
struct KeyMaterial {
  KeyMaterial() = default;
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;
  ~KeyMaterial() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
  unsigned char key[EVP_MAX_KEY_LENGTH] = {};
  unsigned char iv[EVP_MAX_IV_LENGTH] = {};
};

}  // namespace

PbeDecrypter::PbeDecrypter(const char* password, int length,
                           OSSL_LIB_CTX* context)
    : password_(password), length_(length), context_(context) {}

PbeDecrypter::~PbeDecrypter() {
  OPENSSL_clear_free(bmp_, static_cast<size_t>(bmp_length_));
}

bool PbeDecrypter::Decrypt(const X509_ALGOR* algorithm, const unsigned char* in,
                           int in_length, unsigned char** out,
                           int* out_length) {
  *out = nullptr;
  *out_length = 0;
  const int nid = OBJ_obj2nid(algorithm->algorithm);
  int cipher_nid = -1;
  int digest_nid = -1;
  if (IsPkcs12Pbe(nid) &&
      EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, nid, &cipher_nid, &digest_nid,
                      nullptr, nullptr) == 1 &&
      cipher_nid != -1 && digest_nid != -1) {
    return Pkcs12Pbe(cipher_nid, digest_nid, algorithm, in, in_length, out,
                     out_length);
  }
  return PKCS12_pbe_crypt_ex(algorithm, password_, length_, in, in_length, out,
                             out_length, 0, context_, nullptr) != nullptr;
}

// PKCS12_PBE_keyivgen_ex and PKCS12_pbe_crypt_ex, decrypting, with the
// password's BMPString made once. Whatever OpenSSL would refuse before it
// derives (parameters that do not decode, a cipher or digest not found)
// is left to OpenSSL, for its own error.
bool PbeDecrypter::Pkcs12Pbe(int cipher_nid, int digest_nid,
                             const X509_ALGOR* algorithm,
                             const unsigned char* in, int in_length,
                             unsigned char** out, int* out_length) {
  PbeParts parts;
  const Pbe1Ptr pbe(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(
      ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
  if (!pbe || !FindParts(context_, cipher_nid, digest_nid, &parts) ||
      !MakeBmp()) {
    return PKCS12_pbe_crypt_ex(algorithm, password_, length_, in, in_length,
                               out, out_length, 0, context_,
                               nullptr) != nullptr;
  }
  // OpenSSL reads the count into an int, as here.
  const int iterations =
      pbe->iter == nullptr ? 1 : static_cast<int>(ASN1_INTEGER_get(pbe->iter));
  const unsigned char* salt = pbe->salt->data;
  const int salt_length = pbe->salt->length;
  KeyMaterial material;
  const int iv_length = EVP_CIPHER_get_iv_length(parts.cipher);
  if (!Derive(parts.digest, salt, salt_length, PKCS12_KEY_ID, iterations,
              EVP_CIPHER_get_key_length(parts.cipher), material.key) ||
      (iv_length > 0 && !Derive(parts.digest, salt, salt_length, PKCS12_IV_ID,
                                iterations, iv_length, material.iv))) {
    return false;
  }
  const CipherCtxPtr cipher(EVP_CIPHER_CTX_new());
  if (!cipher ||
      EVP_CipherInit_ex(cipher.get(), parts.cipher, nullptr, material.key,
                        iv_length > 0 ? material.iv : nullptr, 0) != 1) {
    return false;
  }
  const int block = EVP_CIPHER_CTX_get_block_size(cipher.get());
  if (in_length < 0 || block < 0 || in_length > INT_MAX - block) {
    return false;
  }
  auto* plain = static_cast<unsigned char*>(
      OPENSSL_malloc(static_cast<size_t>(in_length + block)));
  int written = 0;
  int last = 0;
  if (plain == nullptr ||
      EVP_CipherUpdate(cipher.get(), plain, &written, in, in_length) != 1 ||
      EVP_CipherFinal_ex(cipher.get(), plain + written, &last) != 1) {
    OPENSSL_clear_free(plain, static_cast<size_t>(in_length + block));
    return false;
  }
  *out = plain;
  *out_length = written + last;
  return true;
}

// One PKCS#12 KDF derivation from the BMPString: on the kernel where it
// covers the digest and OpenSSL would run the derivation (a count of at
// least one, salt and password not both empty), else OpenSSL's own.
bool PbeDecrypter::Derive(const EVP_MD* digest, const unsigned char* salt,
                          int salt_length, int id, int iterations, int length,
                          unsigned char* key) {
  const std::optional<KernelDigest> kernel = KernelDigestOf(digest);
  if (kernel && iterations >= 1 && length > 0 && salt_length >= 0 &&
      salt_length + bmp_length_ > 0 &&
      KernelPkcs12Kdf(*kernel, bmp_, static_cast<size_t>(bmp_length_), salt,
                      static_cast<size_t>(salt_length),
                      static_cast<uint8_t>(id),
                      static_cast<uint64_t>(iterations), key,
                      static_cast<size_t>(length))) {
    return true;
  }
  // OpenSSL 3.0 declares the salt writable and only reads it.
  return PKCS12_key_gen_uni_ex(
             bmp_, bmp_length_, const_cast<unsigned char*>(salt), salt_length,
             id, iterations, length, key, digest, context_, nullptr) == 1;
}

// The BMPString, as PKCS12_key_gen_utf8_ex makes it for every derivation.
bool PbeDecrypter::MakeBmp() {
  if (bmp_made_) {
    return true;
  }
  if (password_ != nullptr) {
    const int length =
        length_ == -1 ? static_cast<int>(std::strlen(password_)) : length_;
    if (OPENSSL_utf82uni(password_, length, &bmp_, &bmp_length_) == nullptr) {
      bmp_ = nullptr;
      bmp_length_ = 0;
      return false;
    }
  }
  bmp_made_ = true;
  return true;
}

}  // namespace quorvane
