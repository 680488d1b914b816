#ifndef QUORVANE_WINDOWS_PKCS12_KEY_DECODER_H_
#define QUORVANE_WINDOWS_PKCS12_KEY_DECODER_H_

// A private key from its PKCS#8 form, as EVP_PKCS82PKEY_ex decodes it, for
// less. OpenSSL 3.0 sets up a decoder context for every key it decodes: it
// asks each provider of the library context for each of its decoders and
// keeps those that take the key's type. With the reader's three providers
// that set-up costs more than decoding the key, and was about 40 % of
// reading a modern container (perf, a container of PKCS12_create's
// defaults). Here a set-up is made once for each key type and used again.
//
// The result is EVP_PKCS82PKEY_ex's: the same decoders, in the same order,
// on the same DER, for the identifiers the decoders take (rsaEncryption,
// id-ecPublicKey, ...). When they all fail the key is not decoded:
// EVP_PKCS82PKEY_ex would then try OpenSSL's legacy decoder, which for
// those identifiers runs the very function the provider's decoder ran
// (ossl_rsa_key_from_pkcs8, ossl_ec_key_from_pkcs8, ...), and cannot
// succeed where it failed - checked for each of them, with valid keys,
// points off their curves, curves or parameters of another type and
// truncated keys (tests/windows/pkcs12/key_decoder_test.cc). Not so for
// SM2's identifier: the legacy decoder reads it as an EC key on any
// curve, where SM2's provider decoder drops a curve not SM2's. SM2's
// identifier and every other (a type's older ones, which only the legacy
// decoder reads) go to EVP_PKCS82PKEY_ex itself, legacy fallback and all.
//
// Threads: any. A set-up serves one thread at a time; the set-ups are
// shared through a pool, at most kMaxKeyDecoders of them in all, and kept
// for the life of the process.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>

#include "pkcs12/openssl_ptr.h"

namespace quorvane {

// Set-ups the process keeps, whatever their key types and threads: one
// per type and worker at a time, for ten identifiers (RSA, RSA-PSS, DSA,
// DH, X9.42 DH, EC, X25519, X448, Ed25519, Ed448). Past the bound, a key
// is decoded by EVP_PKCS82PKEY_ex, as before.
constexpr size_t kMaxKeyDecoders = 32;

// The key `info` holds, decoded in `context`; null when it does not decode.
// Set-ups made for `context` are kept for the life of the process:
// `context` must live as long (the reader's own is never freed).
KeyPtr DecodePrivateKey(const PKCS8_PRIV_KEY_INFO* info, OSSL_LIB_CTX* context);

// Makes one set-up for each key type the decoders take, in `context`, and
// pools it, for a context being set up before any thread uses it (see
// pkcs12/library_context.h): a set-up made while the context was still
// setting itself up could have been kept without its decoders.
void PrepareKeyDecoders(OSSL_LIB_CTX* context);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_KEY_DECODER_H_
