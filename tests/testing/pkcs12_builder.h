#ifndef QUORVANE_TESTS_TESTING_PKCS12_BUILDER_H_
#define QUORVANE_TESTS_TESTING_PKCS12_BUILDER_H_

// Building blocks for PKCS#12 containers that no ordinary maker writes.
//
// A hostile container is cheap to make and dear to read: the maker derives
// each key once and seals every section with it (the reader derives again
// for each section, as it would for distinct salts), writes key material
// as DER by hand (a key need not be valid to be costly to decode), and
// rewrites algorithm parameters after the fact, since OpenSSL refuses to
// describe what it would not run. Every failure throws std::runtime_error:
// a maker that silently wrote a different container would prove nothing.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkcs12/openssl_ptr.h"

namespace quorvane_testing {

using Bytes = std::vector<uint8_t>;
using AlgorPtr =
    std::unique_ptr<X509_ALGOR, quorvane::OpensslDeleter<X509_ALGOR_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, quorvane::OpensslDeleter<PKCS7_free>>;

// Throws std::runtime_error naming `what` (and OpenSSL's last error) unless
// `ok`.
void Check(bool ok, const char* what);

Bytes RandomBytes(size_t count);
// A positive number of exactly `bits` bits (top bit set), odd, so that it
// can serve as a Montgomery modulus.
Bytes RandomNumber(size_t bits);

// DER, written by hand: tag, definite length, content.
Bytes Tlv(uint8_t tag, const Bytes& content);
Bytes Sequence(const std::vector<Bytes>& items);
Bytes Integer(const Bytes& magnitude);  // unsigned, big-endian
Bytes Integer(uint64_t value);
Bytes OctetString(const Bytes& content);
Bytes ObjectId(const char* dotted);
// PrivateKeyInfo (PKCS#8, version 0) around `private_key`.
Bytes PrivateKeyInfo(const Bytes& algorithm, const Bytes& private_key);
// [0] EXPLICIT around `content`.
Bytes Explicit0(const Bytes& content);
// A Name of one RDN: the common name `common_name`.
Bytes Name(const std::string& common_name);
// A certificate written by hand (its signature is not one: no decoder
// checks it) with `subject` and `public_key`, a SubjectPublicKeyInfo.
Bytes HandMadeCertificate(const Bytes& subject, const Bytes& public_key);

// A P-256 key and a certificate for it, signed by `signer` (the key
// itself when null).
struct Identity {
  quorvane::KeyPtr key;
  quorvane::X509Ptr certificate;
};
Identity NewIdentity(const std::string& common_name,
                     EVP_PKEY* signer = nullptr);
Bytes Pkcs8Of(EVP_PKEY* key);

// How a section or a shrouded key is sealed: the algorithm written into
// the container and the key and IV the maker encrypts with. Without a
// cipher the content is random bytes that nothing decrypts: for
// containers whose parameters must be refused before any decryption.
struct Seal {
  AlgorPtr algorithm;
  const EVP_CIPHER* cipher = nullptr;
  Bytes key;
  Bytes iv;
};
// PBES2 with PBKDF2 under the PRF `prf_nid` (digest `prf`).
Seal Pbkdf2Seal(const std::string& password, const EVP_MD* prf, int prf_nid,
                int iterations, const EVP_CIPHER* cipher);
Seal ScryptSeal(const std::string& password, uint64_t n, uint64_t r, uint64_t p,
                const EVP_CIPHER* cipher, size_t salt_size = 16);
// PKCS#12's own PBE: 3DES, keys from the SHA-1 PKCS#12 KDF.
Seal Pkcs12PbeSeal(const std::string& password, int iterations);
Seal Unsealable(AlgorPtr algorithm);
// PBES2 with PBKDF2 and AES-256-CBC, as written: nothing is derived.
AlgorPtr Pbes2Algorithm(int prf_nid, int iterations);

// The algorithm with its PBES2 (or the PBES2's PBKDF2, or scrypt)
// parameters changed by `change`.
AlgorPtr WithPbes2(const X509_ALGOR* algorithm,
                   const std::function<void(PBE2PARAM*)>& change);
AlgorPtr WithPbkdf2(const X509_ALGOR* algorithm,
                    const std::function<void(PBKDF2PARAM*)>& change);
AlgorPtr WithScrypt(const X509_ALGOR* algorithm, int64_t n, int64_t r,
                    int64_t p);

// Bags, each a SafeContents; Add* take ownership of nothing.
class Bags {
 public:
  Bags();
  Bags& AddCertificate(X509* certificate);
  Bags& AddKey(const Bytes& pkcs8);  // a plain key bag
  Bags& AddShroudedKey(const Seal& seal, const Bytes& pkcs8);
  const STACK_OF(PKCS12_SAFEBAG) * get() const { return bags_.get(); }

 private:
  quorvane::SafeBagStackPtr bags_;
};

Pkcs7Ptr DataSection(const Bags& bags);
Pkcs7Ptr EncryptedSection(const Seal& seal, const Bags& bags);

// The MAC over the sections: PKCS#12 KDF with `digest`. A null password
// is the empty password's "no password" form, "" its other form.
struct Mac {
  const EVP_MD* digest;
  int iterations;
  const char* password;
};
quorvane::Pkcs12Ptr NewContainer(std::vector<Pkcs7Ptr> sections,
                                 const std::optional<Mac>& mac);
Bytes DerOf(PKCS12* container);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_PKCS12_BUILDER_H_
