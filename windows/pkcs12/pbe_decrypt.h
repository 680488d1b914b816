#ifndef QUORVANE_WINDOWS_PKCS12_PBE_DECRYPT_H_
#define QUORVANE_WINDOWS_PKCS12_PBE_DECRYPT_H_

#include <openssl/types.h>
#include <openssl/x509.h>

namespace quorvane {

// Decrypts what a password-based algorithm sealed (an encrypted section, a
// shrouded key), answering as PKCS12_pbe_crypt_ex does, with one password
// for a whole walk of a container.
//
// The trap it closes: OpenSSL's PKCS#12 PBEs (pbeWithSHAAnd3-KeyTripleDES-
// CBC and the other five) make the password's BMPString again for every
// derivation, twice a section (key and IV), and the KDF's provider copies
// it twice more; a 60,000-byte password over 221 sections made the reader
// work 1.3 times the whole budget's CPU while charged 0.94 of it, two
// thirds of that in the system's page faults. Here the BMPString is made
// once, on the first such derivation, with OpenSSL's own conversion, and
// handed to the reader's kernel (pkcs12/kdf_kernel.h) directly, which
// derives bit for bit what OpenSSL's KDF does. Every other algorithm
// (PBES1, PBES2), and every PKCS#12 PBE that the kernel does not cover
// (a digest it lacks, parameters OpenSSL refuses), goes to OpenSSL as
// before, so every refusal and error stays OpenSSL's.
//
// The password (not owned) must outlive the decrypter; the BMPString is
// wiped when it ends. Not thread-safe: one per walk.
class PbeDecrypter {
 public:
  // `password` a C string when `length` is -1, else `length` bytes; null
  // with 0 for "no password", as PKCS12_pbe_crypt_ex takes them.
  PbeDecrypter(const char* password, int length, OSSL_LIB_CTX* context);
  ~PbeDecrypter();
  PbeDecrypter(const PbeDecrypter&) = delete;
  PbeDecrypter& operator=(const PbeDecrypter&) = delete;

  // `in_length` bytes at `in` decrypted with `algorithm` into `*out` (for
  // OPENSSL_free; the caller wipes it) and `*out_length`. False, with
  // nothing in `*out`, where PKCS12_pbe_crypt_ex would return null.
  bool Decrypt(const X509_ALGOR* algorithm, const unsigned char* in,
               int in_length, unsigned char** out, int* out_length);

 private:
  bool Pkcs12Pbe(int cipher_nid, int digest_nid, const X509_ALGOR* algorithm,
                 const unsigned char* in, int in_length, unsigned char** out,
                 int* out_length);
  bool Derive(const EVP_MD* digest, const unsigned char* salt, int salt_length,
              int id, int iterations, int length, unsigned char* key);
  bool MakeBmp();

  const char* password_;
  int length_;
  OSSL_LIB_CTX* context_;
  // The password's BMPString with its terminator, as
  // PKCS12_key_gen_utf8_ex makes it; null for "no password".
  unsigned char* bmp_ = nullptr;
  int bmp_length_ = 0;
  bool bmp_made_ = false;
};

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_PBE_DECRYPT_H_
