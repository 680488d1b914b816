/*
 * Builds PKCS#12 containers for tests, partly through OpenSSL and partly from DER written byte by
 * byte, so that fields OpenSSL would refuse to emit can still be set. The DER helpers (Tlv,
 * Sequence, Integer and the rest) build raw structures. A Seal pairs an AlgorithmIdentifier with
 * the key and IV that encrypt under it, and the With* functions rewrite a copy of such an
 * algorithm through a callback. Bags collects safe bags, DataSection or EncryptedSection wraps
 * them, NewContainer joins the sections and adds an optional MAC, and DerOf encodes the result.
 * Every failure goes through Check, which throws.
 */
#include "pkcs12_builder.h"

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

namespace quorvane_testing {
namespace {

using quorvane::OpensslBuffer;

// The DER of any object with an i2d function.
template <typename T, typename Encode>
Bytes Encoded(const T* object, Encode encode, const char* what) {
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  // Ownership is taken before Check so that the buffer from encode is freed even when Check
  // throws.
  const OpensslBuffer owner(der);
  Check(length > 0, what);
  return Bytes(der, der + length);
}

// With a cipher, this encrypts under the seal's own key and IV with no derivation, so the seal's
// algorithm must already describe them.
Bytes Encrypt(const Seal& seal, const Bytes& plain) {
  if (seal.cipher == nullptr) {
    // A seal without a cipher (Unsealable) gets random bytes as long as 16-byte-block padding
    // would make them: 40 plain bytes give (2 + 1) * 16 = 48, and 32 also give 48 because padding
    // adds a full block.
    return RandomBytes((plain.size() / 16 + 1) * 16);
  }
  const std::unique_ptr<EVP_CIPHER_CTX,
                        quorvane::OpensslDeleter<EVP_CIPHER_CTX_free>>
      context(EVP_CIPHER_CTX_new());
  // Headroom for the padding that EncryptFinal appends; the resize below trims to what was
  // actually written.
  Bytes sealed(plain.size() + 32);
  int written = 0;
  int last = 0;
  Check(context &&
            EVP_EncryptInit_ex(context.get(), seal.cipher, nullptr,
                               seal.key.data(), seal.iv.data()) == 1 &&
            EVP_EncryptUpdate(context.get(), sealed.data(), &written,
                              plain.data(),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), sealed.data() + written,
                                &last) == 1,
        "encrypting");
  sealed.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
  return sealed;
}

Bytes AlgorithmDer(const X509_ALGOR* algorithm) {
  return Encoded(algorithm, i2d_X509_ALGOR, "encoding an algorithm");
}

}  // namespace

// Reports the earliest queued OpenSSL error and then clears the queue, so a later Check does not
// report a stale reason.
void Check(bool ok, const char* what) {
  if (ok) {
    return;
  }
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string("making a container: ") + what + ": " +
                           reason);
}

Bytes RandomBytes(size_t count) {
  Bytes bytes(count);
  // A zero count returns an empty vector without calling RAND_bytes.
  Check(count == 0 || RAND_bytes(bytes.data(), static_cast<int>(count)) == 1,
        "random bytes");
  return bytes;
}

// Returns a big-endian number of exactly `bits` bits, with its top bit and its low bit set, so it
// is odd. `bits` must be at least 1, since front() is read.
Bytes RandomNumber(size_t bits) {
  Bytes number = RandomBytes((bits + 7) / 8);
  const size_t top_bit = (bits - 1) % 8;
  // Clears the bits above the top one and then sets the top one: for 12 bits, two bytes are drawn,
  // top_bit is 3, the mask is 0x0F and 0x08 is set, so the first byte lies in 0x08..0x0F.
  number.front() &= static_cast<uint8_t>((2u << top_bit) - 1);
  number.front() |= static_cast<uint8_t>(1u << top_bit);
  number.back() |= 1;
  return number;
}

// Single-byte tag with a definite length: the short form below 128 bytes, otherwise 0x80 | count
// followed by the big-endian length, so 300 bytes give 82 01 2C.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    Bytes length;
    for (size_t n = content.size(); n != 0; n >>= 8) {
      length.insert(length.begin(), static_cast<uint8_t>(n & 0xFF));
    }
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Concatenates the items in order under tag 0x30; it does not sort them.
Bytes Sequence(const std::vector<Bytes>& items) {
  Bytes content;
  for (const Bytes& item : items) {
    content.insert(content.end(), item.begin(), item.end());
  }
  return Tlv(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, content);
}

// Reads `magnitude` as unsigned big-endian and writes the minimal DER INTEGER of that value.
Bytes Integer(const Bytes& magnitude) {
  size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) {
    ++first;
  }
  Bytes content(magnitude.begin() + static_cast<std::ptrdiff_t>(first),
                magnitude.end());
  // Zero becomes 02 01 00, and a leading byte of 0x80 or above gets a zero byte in front so it
  // stays positive: 0x80 becomes 02 02 00 80.
  if (content.empty() || (content.front() & 0x80) != 0) {
    content.insert(content.begin(), 0);
  }
  return Tlv(V_ASN1_INTEGER, content);
}

// Minimal big-endian bytes of `value`: 65537 gives 01 00 01, and 0 gives no bytes, which the
// overload above turns into 02 01 00.
Bytes Integer(uint64_t value) {
  Bytes magnitude;
  for (; value != 0; value >>= 8) {
    magnitude.insert(magnitude.begin(), static_cast<uint8_t>(value & 0xFF));
  }
  return Integer(magnitude);
}

Bytes OctetString(const Bytes& content) {
  return Tlv(V_ASN1_OCTET_STRING, content);
}

// With no_name set to 1, OBJ_txt2obj accepts only dotted numeric text; a failure throws with that
// text as the reason.
Bytes ObjectId(const char* dotted) {
  const std::unique_ptr<ASN1_OBJECT, quorvane::OpensslDeleter<ASN1_OBJECT_free>>
      object(OBJ_txt2obj(dotted, 1));
  Check(object != nullptr, dotted);
  return Encoded(object.get(), i2d_ASN1_OBJECT, dotted);
}

// PKCS#8 version 0 with no attributes; `algorithm` and `private_key` are taken as already-encoded
// DER.
Bytes PrivateKeyInfo(const Bytes& algorithm, const Bytes& private_key) {
  return Sequence({Integer(0), algorithm, OctetString(private_key)});
}

// Context-specific constructed tag 0, as used for a certificate's version.
Bytes Explicit0(const Bytes& content) { return Tlv(0xA0, content); }

Bytes Name(const std::string& common_name) {
  // A SET of one commonName (2.5.4.3) as a UTF8String.
  return Sequence({Tlv(0x31, Sequence({ObjectId("2.5.4.3"),
                                       Tlv(0x0C, Bytes(common_name.begin(),
                                                       common_name.end()))}))});
}

// `subject` must be an encoded Name and `public_key` an encoded SubjectPublicKeyInfo; both are
// placed as given.
Bytes HandMadeCertificate(const Bytes& subject, const Bytes& public_key) {
  const Bytes algorithm =
      Sequence({ObjectId("1.2.840.10045.4.3.2")});  // ecdsa-with-SHA256
  const auto time = [](const char* text) {
    // Exactly 13 characters are taken, the YYMMDDHHMMSSZ form of a UTCTime (tag 0x17).
    return Tlv(0x17, Bytes(text, text + 13));
  };
  const Bytes tbs = Sequence(
      {Explicit0(Integer(2)), Integer(7), algorithm, Name("Quorvane Issuer"),
       Sequence({time("250101000000Z"), time("350101000000Z")}), subject,
       public_key});
  // The signature BIT STRING has zero unused bits and holds only an empty SEQUENCE (30 00).
  return Sequence({tbs, algorithm, Tlv(0x03, {0, 0x30, 0})});
}

// Makes a fresh P-256 key and a v3 certificate for it, with subject and issuer both set to
// `common_name`. It is signed by `signer` when one is given and by its own key otherwise.
Identity NewIdentity(const std::string& common_name, EVP_PKEY* signer) {
  Identity made{quorvane::KeyPtr(EVP_EC_gen("P-256")),
                quorvane::X509Ptr(X509_new())};
  Check(made.key && made.certificate, "a P-256 key");
  X509* certificate = made.certificate.get();
  const Bytes serial = RandomBytes(8);
  uint64_t number = 0;
  for (const uint8_t byte : serial) {
    // The eight random bytes are folded big-endian into one 64-bit number.
    number = number << 8 | byte;
  }
  // This is the certificate's own subject name, so the entry added below changes the certificate
  // directly.
  X509_NAME* name = X509_get_subject_name(certificate);
  Check(X509_set_version(certificate, 2) == 1 &&
            ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate),
                                    number >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate),
                            10L * 365 * 24 * 3600) != nullptr &&
            X509_NAME_add_entry_by_NID(
                name, NID_commonName, MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(common_name.data()),
                static_cast<int>(common_name.size()), -1, 0) == 1 &&
            X509_set_issuer_name(certificate, name) == 1 &&
            X509_set_pubkey(certificate, made.key.get()) == 1 &&
            X509_sign(certificate, signer != nullptr ? signer : made.key.get(),
                      EVP_sha256()) > 0,
        "a certificate");
  return made;
}

Bytes Pkcs8Of(EVP_PKEY* key) {
  const quorvane::P8Ptr info(EVP_PKEY2PKCS8(key));
  Check(info != nullptr, "a PKCS#8 key");
  return Encoded(info.get(), i2d_PKCS8_PRIV_KEY_INFO, "encoding a key");
}

// The salt, iteration count, IV and prf_nid are recorded in the algorithm, while the key is
// derived separately from the same salt and iterations. `prf` and `prf_nid` must name the same
// hash, or the key will not match what the algorithm describes.
Seal Pbkdf2Seal(const std::string& password, const EVP_MD* prf, int prf_nid,
                int iterations, const EVP_CIPHER* cipher) {
  Bytes salt = RandomBytes(16);
  Seal seal;
  seal.cipher = cipher;
  seal.iv = RandomBytes(static_cast<size_t>(EVP_CIPHER_iv_length(cipher)));
  // The derived key length follows the cipher, for example 32 bytes for AES-256.
  seal.key.resize(static_cast<size_t>(EVP_CIPHER_key_length(cipher)));
  seal.algorithm.reset(PKCS5_pbe2_set_iv(cipher, iterations, salt.data(),
                                         static_cast<int>(salt.size()),
                                         seal.iv.data(), prf_nid));
  Check(seal.algorithm &&
            PKCS5_PBKDF2_HMAC(
                password.data(), static_cast<int>(password.size()), salt.data(),
                static_cast<int>(salt.size()), iterations, prf,
                static_cast<int>(seal.key.size()), seal.key.data()) == 1,
        "a PBKDF2 seal");
  return seal;
}

Seal ScryptSeal(const std::string& password, uint64_t n, uint64_t r, uint64_t p,
                const EVP_CIPHER* cipher, size_t salt_size) {
  const Bytes salt = RandomBytes(salt_size);
  Seal seal;
  seal.cipher = cipher;
  seal.iv = RandomBytes(static_cast<size_t>(EVP_CIPHER_iv_length(cipher)));
  seal.key.resize(static_cast<size_t>(EVP_CIPHER_key_length(cipher)));
  seal.algorithm.reset(PKCS5_pbe2_set_scrypt(cipher, salt.data(),
                                             static_cast<int>(salt.size()),
                                             seal.iv.data(), n, r, p));
  // A maxmem of 0 leaves OpenSSL's default scrypt memory limit in force when the key is derived
  // here.
  Check(seal.algorithm && EVP_PBE_scrypt(password.data(), password.size(),
                                         salt.data(), salt.size(), n, r, p, 0,
                                         seal.key.data(), seal.key.size()) == 1,
        "a scrypt seal");
  return seal;
}

// Legacy PKCS#12 PBE with triple DES: a 24-byte key and an 8-byte IV, both derived from the same
// 8-byte salt with the PKCS#12 KDF over SHA-1, told apart only by the key and IV IDs.
Seal Pkcs12PbeSeal(const std::string& password, int iterations) {
  Bytes salt = RandomBytes(8);
  Seal seal;
  seal.cipher = EVP_des_ede3_cbc();
  seal.key.resize(24);
  seal.iv.resize(8);
  seal.algorithm.reset(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                     iterations, salt.data(),
                                     static_cast<int>(salt.size())));
  const int length = static_cast<int>(password.size());
  Check(seal.algorithm &&
            PKCS12_key_gen_utf8(password.c_str(), length, salt.data(),
                                static_cast<int>(salt.size()), PKCS12_KEY_ID,
                                iterations, 24, seal.key.data(),
                                EVP_sha1()) == 1 &&
            PKCS12_key_gen_utf8(password.c_str(), length, salt.data(),
                                static_cast<int>(salt.size()), PKCS12_IV_ID,
                                iterations, 8, seal.iv.data(), EVP_sha1()) == 1,
        "a PKCS#12 PBE seal");
  return seal;
}

// Keeps no cipher, key or IV, so Encrypt fills the content with random bytes; the algorithm may
// describe anything, even something no decoder accepts.
Seal Unsealable(AlgorPtr algorithm) {
  Seal seal;
  seal.algorithm = std::move(algorithm);
  return seal;
}

// Yields only an algorithm to edit, with AES-256-CBC and a random salt; no key is kept, and the
// null IV leaves the choice of IV to OpenSSL.
AlgorPtr Pbes2Algorithm(int prf_nid, int iterations) {
  Bytes salt = RandomBytes(16);
  AlgorPtr algorithm(
      PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iterations, salt.data(),
                        static_cast<int>(salt.size()), nullptr, prf_nid));
  Check(algorithm != nullptr, "a PBES2 algorithm");
  return algorithm;
}

// Works on a duplicate, so `algorithm` itself is unchanged. The parameters are unpacked into a
// PBE2PARAM, edited by `change`, and packed back over the copy's parameter.
AlgorPtr WithPbes2(const X509_ALGOR* algorithm,
                   const std::function<void(PBE2PARAM*)>& change) {
  AlgorPtr copy(X509_ALGOR_dup(algorithm));
  Check(copy && copy->parameter != nullptr, "copying an algorithm");
  const quorvane::Pbe2Ptr params(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), copy->parameter)));
  Check(params != nullptr, "reading PBES2 parameters");
  change(params.get());
  Check(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), params.get(),
                                &copy->parameter) != nullptr,
        "writing PBES2 parameters");
  return copy;
}

// The key derivation must be PBKDF2, or the unpack fails and Check throws. Its parameters are
// rewritten inside the PBES2 rewrite, so both layers are re-encoded.
AlgorPtr WithPbkdf2(const X509_ALGOR* algorithm,
                    const std::function<void(PBKDF2PARAM*)>& change) {
  return WithPbes2(algorithm, [&](PBE2PARAM* pbes2) {
    const quorvane::Pbkdf2Ptr params(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(
            ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
    Check(params != nullptr, "reading PBKDF2 parameters");
    change(params.get());
    Check(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), params.get(),
                                  &pbes2->keyfunc->parameter) != nullptr,
          "writing PBKDF2 parameters");
  });
}

// Replaces only N, r and p in existing scrypt parameters; the salt and any key length stay as they
// were. The key derivation must already be scrypt.
AlgorPtr WithScrypt(const X509_ALGOR* algorithm, int64_t n, int64_t r,
                    int64_t p) {
  return WithPbes2(algorithm, [&](PBE2PARAM* pbes2) {
    const quorvane::ScryptPtr params(
        static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(
            ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter)));
    Check(
        params && ASN1_INTEGER_set_int64(params->costParameter, n) == 1 &&
            ASN1_INTEGER_set_int64(params->blockSize, r) == 1 &&
            ASN1_INTEGER_set_int64(params->parallelizationParameter, p) == 1 &&
            ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), params.get(),
                                    &pbes2->keyfunc->parameter) != nullptr,
        "rewriting scrypt parameters");
  });
}

Bags::Bags() : bags_(sk_PKCS12_SAFEBAG_new_null()) {
  Check(bags_ != nullptr, "a bag list");
}

// Returns *this so that adds can be chained, and bags keep the order they were added in.
Bags& Bags::AddCertificate(X509* certificate) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(certificate);
  Check(bag != nullptr && sk_PKCS12_SAFEBAG_push(bags_.get(), bag) > 0,
        "a certificate bag");
  return *this;
}

Bags& Bags::AddKey(const Bytes& pkcs8) {
  // Only PrivateKeyInfo's outer structure is parsed here; the key inside stays as octets, so keys
  // too costly to decode can still be placed in a bag.
  const unsigned char* cursor = pkcs8.data();
  PKCS8_PRIV_KEY_INFO* info =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<int>(pkcs8.size()));
  PKCS12_SAFEBAG* bag =
      info == nullptr ? nullptr : PKCS12_SAFEBAG_create0_p8inf(info);
  // create0 takes ownership of `info` only on success; otherwise it is freed here.
  if (bag == nullptr) {
    PKCS8_PRIV_KEY_INFO_free(info);
  }
  Check(bag != nullptr && sk_PKCS12_SAFEBAG_push(bags_.get(), bag) > 0,
        "a key bag");
  return *this;
}

Bags& Bags::AddShroudedKey(const Seal& seal, const Bytes& pkcs8) {
  // Builds EncryptedPrivateKeyInfo by hand and parses it back, so a bag can carry any algorithm at
  // all; with an Unsealable seal its content is random.
  const Bytes der = Sequence(
      {AlgorithmDer(seal.algorithm.get()), OctetString(Encrypt(seal, pkcs8))});
  const unsigned char* cursor = der.data();
  X509_SIG* shrouded =
      d2i_X509_SIG(nullptr, &cursor, static_cast<int>(der.size()));
  PKCS12_SAFEBAG* bag =
      shrouded == nullptr ? nullptr : PKCS12_SAFEBAG_create0_pkcs8(shrouded);
  if (bag == nullptr) {
    X509_SIG_free(shrouded);
  }
  Check(bag != nullptr && sk_PKCS12_SAFEBAG_push(bags_.get(), bag) > 0,
        "a shrouded key bag");
  return *this;
}

Pkcs7Ptr DataSection(const Bags& bags) {
  // PKCS12_pack_p7data takes a non-const stack, hence the const_cast.
  Pkcs7Ptr section(
      PKCS12_pack_p7data(const_cast<STACK_OF(PKCS12_SAFEBAG)*>(bags.get())));
  Check(section != nullptr, "a data section");
  return section;
}

// As PKCS12_pack_p7encdata lays it out, with the seal's key instead of a
// derivation.
Pkcs7Ptr EncryptedSection(const Seal& seal, const Bags& bags) {
  // The bags are encoded as SafeContents and then encrypted directly under the seal's key.
  const Bytes plain = Encoded(
      bags.get(),
      [](const STACK_OF(PKCS12_SAFEBAG) * list, unsigned char** out) {
        return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(list), out,
                             ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
      },
      "encoding bags");
  const Bytes sealed = Encrypt(seal, plain);
  Pkcs7Ptr section(PKCS7_new());
  Check(section && PKCS7_set_type(section.get(), NID_pkcs7_encrypted) == 1,
        "an encrypted section");
  PKCS7_ENC_CONTENT* content = section->d.encrypted->enc_data;
  X509_ALGOR_free(content->algorithm);
  // The algorithm that PKCS7_set_type put in place is replaced by a copy of the seal's, so the
  // section names exactly the seal's parameters.
  content->algorithm = X509_ALGOR_dup(seal.algorithm.get());
  if (content->enc_data == nullptr) {
    content->enc_data = ASN1_OCTET_STRING_new();
  }
  Check(content->algorithm != nullptr && content->enc_data != nullptr &&
            ASN1_OCTET_STRING_set(content->enc_data, sealed.data(),
                                  static_cast<int>(sealed.size())) == 1,
        "filling an encrypted section");
  return section;
}

// `sections` is taken by value and emptied: each pointer is released into the OpenSSL stack, and
// it is freed here if the push fails.
quorvane::Pkcs12Ptr NewContainer(std::vector<Pkcs7Ptr> sections,
                                 const std::optional<Mac>& mac) {
  const quorvane::Pkcs7StackPtr safes(sk_PKCS7_new_null());
  Check(safes != nullptr, "a section list");
  for (Pkcs7Ptr& section : sections) {
    PKCS7* raw = section.release();
    if (sk_PKCS7_push(safes.get(), raw) <= 0) {
      PKCS7_free(raw);
      Check(false, "adding a section");
    }
  }
  // A nid of 0 wraps the list of sections as plain data.
  quorvane::Pkcs12Ptr container(PKCS12_add_safes(safes.get(), 0));
  Check(container != nullptr, "a container");
  if (mac) {
    // A null password is passed with length 0, and any other password with -1, meaning
    // NUL-terminated. The null salt lets OpenSSL pick one.
    Check(PKCS12_set_mac(container.get(), mac->password,
                         mac->password == nullptr ? 0 : -1, nullptr, 0,
                         mac->iterations, mac->digest) == 1,
          "a MAC");
  }
  return container;
}

Bytes DerOf(PKCS12* container) {
  return Encoded(container, i2d_PKCS12, "encoding a container");
}

}  // namespace quorvane_testing
