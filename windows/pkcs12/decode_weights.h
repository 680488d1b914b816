#ifndef QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
#define QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_

// What OpenSSL's decoders cost, in thousandths of the work budget's unit
// (one PBKDF2-HMAC-SHA256 iteration, pkcs12/cost_model.h), measured with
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
// One compressed point on an explicit prime curve: half of a certificate
// whose key and curve base are both compressed on the field of the
// dearest square root within the 661-bit field limit,
// 297365/311951/324946, and in three later runs 310936/311282/330657.
// That field is p = 15 * 2^654 + 1: the square root
// (Tonelli-Shanks) costs with the square of the power of two in p - 1, and
// no prime of at most 661 bits has a larger one (none of k * 2^e + 1 with
// e from 655 to 660 is prime, and k = 15 is the only odd k below 128
// making one with e = 654).
constexpr uint64_t kExplicitPointWeight = 331000000;
// One compressed point on an explicit binary curve. Solving z^2 + z = c
// takes a half-trace on an odd degree, and on an even one up to 50 random
// tries, each degree - 1 squarings and products, ending at the first try
// whose trace is not zero; a reducible polynomial (the decoder does not
// check) may keep every trace zero. So the weight is the bound: 50 whole
// tries at degree 660, modulo the pentanomial of the dearest reduction,
// z^660 + z^659 + z^658 + z^657 + 1: 891977/972054/1052267 (the trinomial
// z^660 + z^659 + 1: 431869/505188/507882; z^660 + z + 1: 59775/72138/
// 75194). The dearest decode of a certificate among a dozen trinomials of
// degree 660 and 661 took 11,214 a point.
constexpr uint64_t kBinaryPointWeight = 1060000000;
// A curve built from explicit parameters, its points given whole, beyond
// the certificate: prime field (the slow field above) 155.7/301.8/9.6
// (496.3 in an earlier run), binary (degree 660) 368.3/334.3/43.5.
constexpr uint64_t kExplicitCurveWeight = 500000;

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
