#ifndef QUORVANE_WINDOWS_PKCS12_EC_COST_H_
#define QUORVANE_WINDOWS_PKCS12_EC_COST_H_

// What OpenSSL's EC decoder does beyond reading elements, priced before it
// runs. A named curve is OpenSSL's own: nothing to price. Explicit
// parameters make it build a curve and set its base, and every point given
// compressed (the base, the key's point) is decompressed: a square root in
// a prime field (Tonelli-Shanks, whose length grows with the square of the
// power of two in p - 1: 0.05 to 0.08 s a point on the dearest field
// within the field limit), or a quadratic solved in a binary field (up to
// 50 random tries on an even degree, each a pass over the whole field).
//
// OpenSSL 3.0 does that more than once per key, and each time is priced:
//  - a certificate's key under id-ecPublicKey has its explicit curve built
//    twice: the SubjectPublicKeyInfo decoder first builds it only to learn
//    whether it is SM2's (which picks the key decoder), and then the EC
//    decoder builds it again; the point is decoded once. Under SM2's own
//    identifier the first build is skipped.
//  - a private key (PKCS#8) is decoded whole, curves and point, by every
//    decoder that takes its identifier until one keeps it: the SM2 decoder
//    and the EC decoder both take id-ecPublicKey and SM2's, and the SM2 one
//    decodes a key before it drops one whose curve is not SM2's. When both
//    fail (a point that is not on its curve fails last), EVP_PKCS82PKEY_ex
//    falls back to the legacy decoder, which decodes it a third time. The
//    reader's own decoder (pkcs12/key_decoder.h) skips that fallback
//    under id-ecPublicKey, and leaves a key under SM2's identifier to
//    EVP_PKCS82PKEY_ex; the price keeps the fallback, as a bound.
// Counted with a debugger on OpenSSL 3.0.19 (BN_mod_sqrt, the binary solve,
// EC_GROUP_new_from_ecparameters): a certificate whose base and key are
// compressed on the slow field, 3 square roots and 2 builds; a key of three
// compressed points, 6 and 4, and 9 and 6 when its point is off the curve.
//
// Weights are in pkcs12/decode_weights.h; what is returned is in
// thousandths of the work budget's unit. Callers have held the parameters
// to key admission's field and cofactor limits first. Reads only the bytes
// given; malformed parameters cost nothing here (the decoder refuses them
// at once).

#include <cstddef>
#include <cstdint>

#include "pkcs12/der_reader.h"

namespace quorvane {

// How often a certificate's explicit curve is built under id-ecPublicKey.
constexpr uint64_t kEcPublicKeyCurveBuilds = 2;
// How often an EC private key may be decoded whole: twice by the reader's
// decoder, three times where it leaves the key to EVP_PKCS82PKEY_ex.
constexpr uint64_t kEcPrivateKeyDecodes = 3;

// Building the curve of an ECPKParameters CHOICE once, and decompressing
// its base when that is compressed.
uint64_t EcParametersCost(DerReader parameters);

// Decoding `point` (an encoded EC point) once on the curve of `parameters`.
uint64_t EcPointCost(DerReader parameters, const unsigned char* point,
                     size_t size);

// Decoding a certificate's public key: `point` on the curve of
// `parameters`, under SM2's identifier when `sm2`, else id-ecPublicKey.
uint64_t EcPublicKeyCost(DerReader parameters, const unsigned char* point,
                         size_t size, bool sm2);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_EC_COST_H_
