#include "hostile_curves.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <algorithm>
#include <memory>

namespace quorvane_testing {
namespace {

constexpr char kEcPublicKey[] = "1.2.840.10045.2.1";

// A BIT STRING of whole octets.
Bytes BitString(const Bytes& octets) {
  Bytes content(1 + octets.size(), 0);  // no unused bits, then the octets
  std::copy(octets.begin(), octets.end(), content.begin() + 1);
  return Tlv(0x03, content);
}

// `field` the curve's fieldID, `a` and `b` its coefficients, `point` its
// base, `order` the base's order (cofactor 1).
ExplicitCurve MakeCurve(const Bytes& field, const Bytes& a, const Bytes& b,
                        const Bytes& point, const Bytes& order) {
  return {
      Sequence({Integer(1), field, Sequence({OctetString(a), OctetString(b)}),
                OctetString(point), Integer(order), Integer(1)}),
      point};
}

// An encoded point (x, y) = (1, 1) of `size`-byte coordinates, or its
// compressed form x = 1 with y's bit clear.
Bytes PointAtOneOne(size_t size, bool compressed) {
  Bytes point(compressed ? 1 + size : 1 + 2 * size, 0);
  point[0] = compressed ? 0x02 : 0x04;
  point[size] = 1;
  point.back() = 1;
  return point;
}

// A curve over GF(2)[z] / (z^degree + z^middle + 1), irreducible or not
// (OpenSSL's decoder does not check): compressed, y^2 + xy = x^3 + z,
// whose quadratic equation at x = 1 must be solved; whole,
// y^2 + xy = x^3 + 1, on which (1, 1) lies.
ExplicitCurve BinaryCurve(int degree, int middle, bool compressed) {
  const size_t size = (static_cast<size_t>(degree) + 7) / 8;
  Bytes polynomial(static_cast<size_t>(degree) / 8 + 1, 0);
  const auto set_bit = [&](int bit) {
    polynomial[polynomial.size() - 1 - static_cast<size_t>(bit) / 8] |=
        static_cast<uint8_t>(1u << (bit % 8));
  };
  set_bit(degree);
  set_bit(middle);
  set_bit(0);
  const Bytes field =
      Sequence({ObjectId("1.2.840.10045.1.2"),
                Sequence({Integer(static_cast<uint64_t>(degree)),
                          ObjectId("1.2.840.10045.1.2.3.2"),
                          Integer(static_cast<uint64_t>(middle))})});
  Bytes b(size, 0);
  b.back() = compressed ? 2 : 1;
  return MakeCurve(field, Bytes(size, 0), b, PointAtOneOne(size, compressed),
                   polynomial);
}

using BignumPtr = std::unique_ptr<BIGNUM, quorvane::OpensslDeleter<BN_free>>;
using BignumContextPtr =
    std::unique_ptr<BN_CTX, quorvane::OpensslDeleter<BN_CTX_free>>;
using GroupPtr =
    std::unique_ptr<EC_GROUP, quorvane::OpensslDeleter<EC_GROUP_free>>;
using PointPtr =
    std::unique_ptr<EC_POINT, quorvane::OpensslDeleter<EC_POINT_free>>;

BignumPtr Bignum(const Bytes& big_endian) {
  BignumPtr number(BN_bin2bn(big_endian.data(),
                             static_cast<int>(big_endian.size()), nullptr));
  Check(number != nullptr, "BN_bin2bn");
  return number;
}

}  // namespace

// p = 15 * 2^654 + 1, a 658-bit prime: p - 1 holds 2^654, so the square
// root that decompresses a point (Tonelli-Shanks) takes its longest path
// within OpenSSL's 661-bit field limit.
Bytes SlowSquareRootPrime() {
  Bytes p(83, 0);  // 658 bits, big-endian
  // 15 * 2^654 = 0xF << 654: bits 654..657, in the top octet.
  p[0] = 0x03;
  p[1] = 0xC0;
  p.back() = 1;
  return p;
}

ExplicitCurve PrimeCurve(const Bytes& p, bool compressed) {
  Bytes one(p.size(), 0);
  one.back() = 1;
  Bytes b = one;
  if (!compressed) {  // p - 1: p is odd, so only its last octet changes
    b = p;
    --b.back();
  }
  return MakeCurve(Sequence({ObjectId("1.2.840.10045.1.1"), Integer(p)}), one,
                   b, PointAtOneOne(p.size(), compressed), p);
}

Bytes PublicKeyInfo(const ExplicitCurve& curve) {
  return Sequence({Sequence({ObjectId(kEcPublicKey), curve.parameters}),
                   BitString(curve.point)});
}

Bytes SlowCurvePrivateKey(const Bytes& scalar, const Bytes& point) {
  const ExplicitCurve curve = PrimeCurve(SlowSquareRootPrime());
  const Bytes ec_private_key =
      Sequence({Integer(1), OctetString(scalar), Explicit0(curve.parameters),
                Tlv(0xA1, BitString(point))});
  return Sequence({Integer(0),
                   Sequence({ObjectId(kEcPublicKey), curve.parameters}),
                   OctetString(ec_private_key)});
}

// The public point is worked out by OpenSSL's own EC arithmetic, on a
// group built from the same explicit parameters that the container
// carries (base (1, y) with y's bit clear, order p, cofactor 1): whatever
// the curve's true order, it is the point OpenSSL derives from the scalar,
// so the pair is one as OpenSSL sees it.
SlowCurveKeys MakeSlowCurveKeys(size_t others) {
  const Bytes p = SlowSquareRootPrime();
  Bytes one(p.size(), 0);
  one.back() = 1;
  const BignumContextPtr context(BN_CTX_new());
  const BignumPtr prime = Bignum(p);
  const BignumPtr unit = Bignum(one);
  const GroupPtr group(EC_GROUP_new_curve_GFp(prime.get(), unit.get(),
                                              unit.get(), context.get()));
  Check(context != nullptr && group != nullptr, "EC_GROUP_new_curve_GFp");
  const PointPtr base(EC_POINT_new(group.get()));
  Check(base != nullptr &&
            EC_POINT_set_compressed_coordinates(
                group.get(), base.get(), unit.get(), 0, context.get()) == 1 &&
            EC_GROUP_set_generator(group.get(), base.get(), prime.get(),
                                   unit.get()) == 1,
        "the slow curve's base");
  const auto multiple = [&](const BIGNUM* scalar) {
    const PointPtr point(EC_POINT_new(group.get()));
    Bytes encoded(1 + p.size(), 0);
    Check(
        point != nullptr &&
            EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr,
                         context.get()) == 1 &&
            EC_POINT_point2oct(group.get(), point.get(),
                               POINT_CONVERSION_COMPRESSED, encoded.data(),
                               encoded.size(), context.get()) == encoded.size(),
        "a point of the slow curve");
    return encoded;
  };
  SlowCurveKeys keys;
  keys.scalar = Bytes(32, 7);
  keys.point = multiple(Bignum(keys.scalar).get());
  const BignumPtr small(BN_new());
  for (size_t i = 0; i < others; ++i) {
    Check(small != nullptr &&
              BN_set_word(small.get(), static_cast<BN_ULONG>(2 + i)) == 1,
          "BN_set_word");
    keys.others.push_back(multiple(small.get()));
    Check(keys.others.back() != keys.point, "another point of the slow curve");
  }
  return keys;
}

Bytes SlowCurveCertificate(bool compressed) {
  return HandMadeCertificate(
      Name("Quorvane Slow Curve"),
      PublicKeyInfo(PrimeCurve(SlowSquareRootPrime(), compressed)));
}

Bytes BinaryCurveCertificate(int degree, int middle, bool compressed) {
  return HandMadeCertificate(
      Name("Quorvane Binary Curve"),
      PublicKeyInfo(BinaryCurve(degree, middle, compressed)));
}

}  // namespace quorvane_testing
