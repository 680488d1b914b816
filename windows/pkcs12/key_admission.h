#ifndef QUORVANE_WINDOWS_PKCS12_KEY_ADMISSION_H_
#define QUORVANE_WINDOWS_PKCS12_KEY_ADMISSION_H_

// Whether a container's private key may be handed to OpenSSL's decoder.
//
// Decoding a key works out its public values, with no size limit of its
// own: g^x mod p for DSA and DH (here a DSA key with a 32,768-bit p and a
// 4,096-bit x took 2.1 s, a DH key with a 100,000-bit x 9.8 s), the running
// product of every prime of a multi-prime RSA key (5,000 primes: 800 MB),
// d*G for EC on a ladder as long as order*cofactor (a megabit cofactor:
// 6.4 s). In a container without a MAC an unencrypted key reaches the
// decoder whatever the password. So the key's algorithm, its
// parameters and its private key structure are read here first, with a
// DER walk that allocates nothing and does no arithmetic beyond counting
// bits, and a key larger than what OpenSSL itself accepts elsewhere is
// refused before any of that work.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkcs12/outcome.h"

namespace quorvane {

// RSA: OpenSSL's OPENSSL_RSA_MAX_MODULUS_BITS, the largest modulus its RSA
// operations accept. Every number of the key is held to it: none of them
// is longer than the modulus in a real key.
constexpr size_t kMaxRsaModulusBits = 16384;
// RSA: OpenSSL's RSA_MAX_PRIME_NUM, the most primes it generates or uses.
// The decoder keeps a running product for every prime: memory grows with
// the square of their number.
constexpr size_t kMaxRsaPrimes = 5;
// DSA: OpenSSL's OPENSSL_DSA_MAX_MODULUS_BITS, the largest p it signs or
// verifies with. The decoder raises g to the private key modulo p.
constexpr size_t kMaxDsaPBits = 10000;
// DSA: the largest q of FIPS 186-4, and the largest that OpenSSL's DSA
// verifies with (160, 224 or 256 bits). The private key is below q, so
// this bounds the exponent: with q as long as a 10,000-bit p, one decode
// took 0.8 s here, against 0.03 s with a 256-bit q.
constexpr size_t kMaxDsaQBits = 256;
// DH: OpenSSL's OPENSSL_DH_MAX_MODULUS_BITS, the largest p it computes
// with. The decoder raises g to the private key modulo p; the private key
// is held to what its group needs (q's length, the privateValueLength
// given, or p's length: OpenSSL makes keys that long for a group without
// q). The dearest key admitted, a 10,000-bit p and x, took 1.0 s here.
constexpr size_t kMaxDhPBits = 10000;
// EC: OpenSSL's OPENSSL_ECC_MAX_FIELD_BITS, the largest field it builds a
// curve over, for named curves and explicit parameters alike.
constexpr size_t kMaxEcFieldBits = 661;
// EC: the private scalar is below the group's order, which Hasse's bound
// keeps within one bit of the field: at most this many octets. (The
// cofactor is held to the same bound, one bit more than its field.)
constexpr size_t kMaxEcPrivateKeyBytes = (kMaxEcFieldBits + 1 + 7) / 8;

// Reads the key's algorithm, parameters and private key structure, and
// returns kOk when decoding it costs no more than a normal key, or than
// `*decode_cost` (thousandths of the work budget's unit, for the caller to
// charge: an EC key's explicit curves and compressed points,
// pkcs12/ec_cost.h); otherwise kTooMuchWork (`problem` names the limit),
// kAlgorithmUnavailable (an algorithm that no decoder here reads; `problem`
// names it), or kMalformed (the structure does not decode). Reads `info`
// only.
OpenStatus AdmitPrivateKey(const PKCS8_PRIV_KEY_INFO* info,
                           uint64_t* decode_cost, std::string* problem);

// The same field and cofactor limits for EC parameters met elsewhere (a
// certificate's public key): `der` holds the ECPKParameters CHOICE. kOk,
// kTooMuchWork or kMalformed, as above.
OpenStatus AdmitEcDomainParameters(const unsigned char* der, size_t size,
                                   std::string* problem);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_KEY_ADMISSION_H_
