#ifndef QUORVANE_WINDOWS_PKCS12_EC_COST_H_
#define QUORVANE_WINDOWS_PKCS12_EC_COST_H_

// What OpenSSL's EC decoder does beyond reading elements, priced before it
// runs. A named curve is OpenSSL's own: nothing to price. Explicit
// parameters make it build a curve and set its base, and every point given
// compressed (the base, the key's point) is decompressed: a square root in
// a prime field (Tonelli-Shanks, whose length grows with the square of the
// power of two in p - 1: 0.15 s a point on the dearest field within the
// field limit), or a quadratic solved in a binary field (up to 50 random
// tries on an even degree, each a pass over the whole field). Weights are
// in pkcs12/decode_weights.h; what is returned is in thousandths of the
// work budget's unit. Callers have held the parameters to key admission's
// field and cofactor limits first. Reads only the bytes given; malformed
// parameters cost nothing here (the decoder refuses them at once).

#include <cstddef>
#include <cstdint>

#include "pkcs12/der_reader.h"

namespace quorvane {

// Building the curve of an ECPKParameters CHOICE, and decompressing its
// base when that is compressed.
uint64_t EcParametersCost(DerReader parameters);

// Decoding `point` (an encoded EC point) on the curve of `parameters`.
uint64_t EcPointCost(DerReader parameters, const unsigned char* point,
                     size_t size);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_EC_COST_H_
