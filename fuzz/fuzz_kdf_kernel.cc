// The reader's derivation kernel against OpenSSL's own derivation, on
// parameters taken from the input: each derivation is made three times -
// by the kernel directly, by OpenSSL's default provider, and through the
// reader's provider in a context of its own (which runs the kernel or
// hands the call to OpenSSL) - and any difference in output, or in whether
// it derives at all, is a crash.
//
// Bounded so that an input costs microseconds: 1 to 4 iterations, outputs
// of at most 200 bytes (several blocks of every digest), salts and
// passwords of at most 255 and 300 bytes (beyond a block of every digest,
// where HMAC hashes its key and the PKCS#12 KDF repeats its input).
//
// Input: [digest][kind and flags][output length][salt length] salt password
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pkcs12/kdf_kernel.h"
#include "pkcs12/kdf_provider.h"

namespace {

struct DigestCase {
  quorvane::KernelDigest kernel;
  const char* name;
};

// The kernel's five, and one it does not cover (handed to OpenSSL).
const DigestCase kDigests[] = {
    {quorvane::KernelDigest::kSha1, "SHA1"},
    {quorvane::KernelDigest::kSha224, "SHA2-224"},
    {quorvane::KernelDigest::kSha256, "SHA2-256"},
    {quorvane::KernelDigest::kSha384, "SHA2-384"},
    {quorvane::KernelDigest::kSha512, "SHA2-512"},
    {quorvane::KernelDigest::kSha256, "MD5"},
};
constexpr size_t kDigestCount = sizeof kDigests / sizeof kDigests[0];
constexpr size_t kMaxPassword = 300;

OSSL_LIB_CTX* KernelContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made == nullptr || OSSL_PROVIDER_load(made, "default") == nullptr ||
        !quorvane::InstallKdfProvider(made)) {
      std::abort();
    }
    return made;
  }();
  return context;
}

struct Answer {
  bool derived = false;
  std::vector<uint8_t> out;
};

Answer Derive(OSSL_LIB_CTX* library, bool pkcs12, const char* digest,
              const uint8_t* password, size_t password_length,
              const uint8_t* salt, size_t salt_length, uint64_t iterations,
              int flag, size_t length) {
  Answer answer;
  EVP_KDF* kdf =
      EVP_KDF_fetch(library, pkcs12 ? "PKCS12KDF" : "PBKDF2", nullptr);
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (context == nullptr) {
    std::abort();
  }
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                       const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<uint8_t*>(password),
                                        password_length),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), salt_length),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_int(
          pkcs12 ? OSSL_KDF_PARAM_PKCS12_ID : OSSL_KDF_PARAM_PKCS5, &flag),
      OSSL_PARAM_construct_end()};
  answer.out.assign(length, 0);
  answer.derived =
      EVP_KDF_derive(context, answer.out.data(), length, params) == 1;
  if (!answer.derived) {
    answer.out.clear();
  }
  EVP_KDF_CTX_free(context);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  const DigestCase& digest = kDigests[data[0] % kDigestCount];
  const bool pkcs12 = (data[1] & 1) != 0;
  const uint64_t iterations = 1 + ((data[1] >> 1) & 3);
  // PBKDF2: pkcs5 1 (as PKCS#5 callers pass) or 0 (the SP 800-132 bounds,
  // which these iteration counts never meet: OpenSSL refuses, and so must
  // the provider). The PKCS#12 KDF: the diversifier.
  const int flag = pkcs12 ? 1 + ((data[1] >> 3) & 3) : (data[1] >> 3) & 1;
  const size_t length = 1 + data[2] % 200;
  const uint8_t* rest = data + 4;
  size_t left = size - 4;
  const size_t salt_length = data[3] < left ? data[3] : left;
  const uint8_t* salt = rest;
  rest += salt_length;
  left -= salt_length;
  const size_t password_length = left < kMaxPassword ? left : kMaxPassword;
  const uint8_t* password = rest;

  const Answer openssl =
      Derive(nullptr, pkcs12, digest.name, password, password_length, salt,
             salt_length, iterations, flag, length);
  const Answer provider =
      Derive(KernelContext(), pkcs12, digest.name, password, password_length,
             salt, salt_length, iterations, flag, length);
  if (provider.derived != openssl.derived || provider.out != openssl.out) {
    std::abort();
  }
  if (std::strcmp(digest.name, "MD5") == 0 || !openssl.derived) {
    return 0;
  }
  std::vector<uint8_t> kernel(length);
  const bool derived =
      pkcs12
          ? quorvane::KernelPkcs12Kdf(
                digest.kernel, password, password_length, salt, salt_length,
                static_cast<uint8_t>(flag), iterations, kernel.data(), length)
          : quorvane::KernelPbkdf2(digest.kernel, password, password_length,
                                   salt, salt_length, iterations, kernel.data(),
                                   length);
  if (!derived || kernel != openssl.out) {
    std::abort();
  }
  return 0;
}
