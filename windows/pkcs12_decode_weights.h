#ifndef QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
#define QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_

// What OpenSSL's decoders cost, in thousandths of the work budget's unit
// (one PBKDF2-HMAC-SHA256 iteration, pkcs12_cost_model.h), measured with
// bench/decode_weights.cc as the derivation weights were: each the median
// ratio, over 5 repetitions, of the decode to PBKDF2-HMAC-SHA256 timed
// call by call in CPU time; the larger of two runs, rounded up (figures in
// the comments: run 1 / run 2).

#include <cstdint>

namespace quorvane {

// One ASN.1 element, as a flood of empty attribute values makes OpenSSL
// allocate and fill one object for each.
constexpr uint64_t kElementWeight = 1000;
// One certificate beyond its elements: the X509 object, its cached
// extensions and hash, and an RSA-2048 public key decoded with it.
constexpr uint64_t kCertificateWeight = 20000;
// A public key on a named curve, its point decompressed.
constexpr uint64_t kNamedCurveKeyWeight = 20000;
// A curve built from explicit parameters (checked against the named ones).
constexpr uint64_t kExplicitCurveWeight = 20000;
// One point decompressed on an explicit curve: the square root on the
// dearest field within the field limit (p - 1 = 15 * 2^654, 661 bits, the
// longest path of Tonelli-Shanks), covering every field that limit admits.
constexpr uint64_t kExplicitPointWeight = 600000000;

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DECODE_WEIGHTS_H_
