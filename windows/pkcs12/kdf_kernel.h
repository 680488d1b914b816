#ifndef QUORVANE_WINDOWS_PKCS12_KDF_KERNEL_H_
#define QUORVANE_WINDOWS_PKCS12_KDF_KERNEL_H_

// The reader's own password-based key derivations: PBKDF2 with HMAC, and
// the PKCS#12 KDF (RFC 7292, appendix B), over SHA-1 and SHA-2. Their cost
// is the hash's compression function and little else: HMAC's inner and
// outer states are computed once per derivation, and every iteration
// compresses one fixed, already padded block with OpenSSL's own compression
// function (its assembly, with the CPU's SHA extensions where it has them).
// OpenSSL's own loop redoes HMAC's setup through EVP every iteration and
// costs about twice the compressions.
//
// The output is bit for bit OpenSSL's (tests/windows/pkcs12/
// kdf_kernel_test.cc). Parameter checks are not made here: the provider
// (pkcs12/kdf_provider.h) leaves every call that OpenSSL would refuse, or
// that the kernel does not cover, to OpenSSL.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane {

enum class KernelDigest { kSha1, kSha224, kSha256, kSha384, kSha512 };

// Whether this build has the kernel: a libcrypto built without its
// deprecated interfaces lacks the compression functions, and the build
// then keeps OpenSSL's derivations (every call below returns false).
bool KdfKernelAvailable();

// The kernel's digest for `md`, or none for a hash it does not cover.
std::optional<KernelDigest> KernelDigestOf(const EVP_MD* md);

// PBKDF2 (RFC 8018) with HMAC over `digest`: `out_length` bytes into
// `out`. `iterations` 0 runs as 1, as OpenSSL's loop does. False, with
// nothing promised in `out`, when the kernel is not built, an allocation
// fails, or the output needs more than 2^32 - 1 blocks.
bool KernelPbkdf2(KernelDigest digest, const uint8_t* password,
                  size_t password_length, const uint8_t* salt,
                  size_t salt_length, uint64_t iterations, uint8_t* out,
                  size_t out_length);

// The PKCS#12 KDF over `digest` with diversifier `id` (1 key, 2 IV, 3 MAC
// key). `password` is already in the KDF's form (the BMPString with its
// two-byte terminator, as PKCS12_key_gen_utf8 hands it on), empty for "no
// password". `iterations` 0 runs as 1, as OpenSSL's loop does.
bool KernelPkcs12Kdf(KernelDigest digest, const uint8_t* password,
                     size_t password_length, const uint8_t* salt,
                     size_t salt_length, uint8_t id, uint64_t iterations,
                     uint8_t* out, size_t out_length);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_KDF_KERNEL_H_
