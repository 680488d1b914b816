#ifndef QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
#define QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_

// What OpenSSL's decoders cost, in thousandths of the work budget's unit
// (one PBKDF2-HMAC-SHA256 iteration, pkcs12_cost_model.h), measured with
// bench/decode_weights.cc on the machine the derivation weights were
// measured on: each figure the median ratio, over 5 repetitions, of the
// decode to PBKDF2-HMAC-SHA256, timed call by call in CPU time. Three whole
// runs were made; each weight is the largest of their medians (in the
// comments, run 1 / run 2 / run 3), rounded up.

#include <cstdint>

namespace quorvane {

// One ASN.1 element: the largest per-element figure of four floods
// (empty attribute values 0.850/0.804/0.869, empty attributes
// 0.323/0.289/0.293, bags of an unknown type 0.739/0.645/0.679, RDNs in
// certificate subjects 0.891/0.826/0.855).
constexpr uint64_t kElementWeight = 900;
// One certificate beyond its elements, charged whole: a P-256 certificate
// 1321.6/1400.9/1785.1 (OpenSSL 3 sets up a decoder for its public key),
// an RSA-2048 one 1275.8/1262.6/1562.6.
constexpr uint64_t kCertificateWeight = 1790000;
// A public key on a named curve, beyond the certificate: a compressed
// P-521 point 263.2/419.5/264.2.
constexpr uint64_t kNamedCurveKeyWeight = 420000;
// One compressed point on an explicit curve, with the curve built for it:
// half of a certificate whose key and curve base are both compressed on
// the field of the dearest square root within the 661-bit field limit,
// 297365/311951/324946. That field is p = 15 * 2^654 + 1: the square root
// (Tonelli-Shanks) costs with the square of the power of two in p - 1, and
// no prime of at most 661 bits has a larger one (none of k * 2^e + 1 with
// e from 655 to 660 is prime, and k = 15 is the only odd k below 128
// making one with e = 654). Building the curve alone, the points given
// whole, measured within the certificate's noise (-257.5 in run 3).
// Binary fields decompress with a half-trace, linear in the field.
constexpr uint64_t kExplicitPointWeight = 325000000;

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
