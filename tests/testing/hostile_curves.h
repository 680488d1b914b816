#ifndef QUORVANE_TESTS_TESTING_HOSTILE_CURVES_H_
#define QUORVANE_TESTS_TESTING_HOSTILE_CURVES_H_

// Elliptic curves given by explicit parameters, whose points cost the
// decoder far more than any named curve's: the pieces of the hostile set's
// slow keys and certificates (hostile_decoding.h), and of the weights'
// measurement.
//
// A compressed point is only x and a bit of y: to decode it the decoder
// computes y, once for the curve's base each time the group is built and
// once for the point. Over the prime p = 15 * 2^654 + 1 that is a square
// root by Tonelli-Shanks on its longest path within OpenSSL's 661-bit field
// limit; over GF(2)[z] / (z^degree + z^middle + 1) it is a quadratic
// equation, whose solution takes field squarings in step with the degree.
// OpenSSL checks
// neither the field polynomial's irreducibility nor the base's order, so
// the curves below need be no group anyone would use: only decodable.
// Each can be given whole instead, (1, 1) on a curve through it: the same
// parameters without the root, for comparison.

#include <cstddef>
#include <vector>

#include "pkcs12_builder.h"

namespace quorvane_testing {

// Explicit EC parameters, and a point on their curve (the base too).
struct ExplicitCurve {
  Bytes parameters;
  Bytes point;
};

// p = 15 * 2^654 + 1, big-endian: the slow curve's field.
Bytes SlowSquareRootPrime();

// A curve over the prime `p`: compressed, y^2 = x^3 + x + 1, whose square
// root at x = 1 must be computed; whole, y^2 = x^3 + x - 1, on which
// (1, 1) lies.
ExplicitCurve PrimeCurve(const Bytes& p, bool compressed = true);

// The SubjectPublicKeyInfo of `curve`'s point on its curve.
Bytes PublicKeyInfo(const ExplicitCurve& curve);

// A PKCS#8 EC key on the slow curve, of `scalar` and the compressed
// `point`, whose decoder decompresses three points: the algorithm's base,
// the inner parameters' base, the public key.
Bytes SlowCurvePrivateKey(const Bytes& scalar, const Bytes& point);

// A key pair on the slow curve and other points of it, all compressed.
struct SlowCurveKeys {
  Bytes scalar;
  Bytes point;
  std::vector<Bytes> others;
};

// The pair and `others` small multiples of the base, none of them the
// key's point.
SlowCurveKeys MakeSlowCurveKeys(size_t others);

// A certificate whose public key and curve base are compressed points on
// the slow curve (or, not `compressed`, given whole). For the weights'
// measurement.
Bytes SlowCurveCertificate(bool compressed = true);
// The same on an explicit curve over the binary field (or ring, when the
// trinomial is reducible) GF(2)[z] / (z^degree + z^middle + 1).
Bytes BinaryCurveCertificate(int degree, int middle, bool compressed = true);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_HOSTILE_CURVES_H_
