#ifndef QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
#define QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_

// What OpenSSL's decoders cost, in thousandths of the work budget's unit
// (one PBKDF2-HMAC-SHA256 iteration, pkcs12/cost_model.h), measured with
// bench/measure_decode_weights.cc on the machine the derivation weights were
// measured on: each figure the median ratio, over 5 repetitions, of the
// decode to PBKDF2-HMAC-SHA256 on the reader's kernel, timed call by call
// in CPU time. Three whole runs were made; each weight is the largest of
// their medians (in the comments, run 1 / run 2 / run 3), rounded up. The
// kernel made the unit about 2.5 times faster, so every decode weighs more
// of it than when OpenSSL derived.

#include <cstdint>

namespace quorvane {

// One ASN.1 element: the largest per-element figure of four floods
// (RDNs in certificate subjects 3.150/1.987/1.923; empty attribute values,
// empty attributes and bags of an unknown type below it in every run).
constexpr uint64_t kElementWeight = 3150;
// One certificate beyond its elements, charged whole: a P-256 certificate
// 2579.9/1772.5/1200.9 (OpenSSL 3 sets up a decoder for its public key),
// an RSA-2048 one 2719.7/1864.5/1203.4.
constexpr uint64_t kCertificateWeight = 2720000;
// A public key on a named curve, beyond the certificate: a compressed
// P-521 point -489.3/599.8/606.2 (the first run's certificate was the
// dearer of the two).
constexpr uint64_t kNamedCurveKeyWeight = 610000;
// One compressed point on an explicit prime curve: half of a certificate
// whose key and curve base are both compressed on the field of the
// dearest square root within the 661-bit field limit,
// 721391/707210/707850.
// That field is p = 15 * 2^654 + 1: the square root
// (Tonelli-Shanks) costs with the square of the power of two in p - 1, and
// no prime of at most 661 bits has a larger one (none of k * 2^e + 1 with
// e from 655 to 660 is prime, and k = 15 is the only odd k below 128
// making one with e = 654).
constexpr uint64_t kExplicitPointWeight = 721400000;
// One compressed point on an explicit binary curve. Solving z^2 + z = c
// takes a half-trace on an odd degree, and on an even one up to 50 random
// tries, each degree - 1 squarings and products, ending at the first try
// whose trace is not zero; a reducible polynomial (the decoder does not
// check) may keep every trace zero. So the weight is the bound: 50 whole
// tries at degree 660, modulo the pentanomial of the dearest reduction,
// z^660 + z^659 + z^658 + z^657 + 1: 2468918/2193130/2266384 (the
// trinomial z^660 + z^659 + 1: 1135111/1144384/1136005; z^660 + z + 1:
// 232979/163155/162683). The dearest decode of a certificate among a dozen
// trinomials of degree 660 and 661 took 23,587 a point.
constexpr uint64_t kBinaryPointWeight = 2469000000;
// A curve built from explicit parameters, its points given whole, beyond
// the certificate: prime field (the slow field above) -1223.5/-369.4/183.9,
// binary (degree 660) 1353.8/-510.5/230.1 (a certificate's own figure moves
// by more than these from run to run).
constexpr uint64_t kExplicitCurveWeight = 1360000;
// The same, per step of OpenSSL's decoding. The certificate measured above
// builds its curve twice and decompresses its curve's base twice and its
// key once (pkcs12/ec_cost.h says where), so one square root on the slow
// field is a third of its two points and one build of a curve half of
// kExplicitCurveWeight, both rounded up. kBinaryPointWeight is one solve
// already: the bound of one quadratic.
constexpr uint64_t kExplicitSquareRootWeight =
    (2 * kExplicitPointWeight + 2) / 3;
constexpr uint64_t kExplicitCurveBuildWeight = (kExplicitCurveWeight + 1) / 2;

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
