/*
 * Prices an EC curve and point from their bytes before OpenSSL decodes them. ReadField sorts
 * parameters into named, prime, binary or unknown and finds the base. DecompressionCost prices one
 * point by its form and field, and the public functions add curve builds and decompressions for
 * one key.
 */
#include "pkcs12/ec_cost.h"

#include <openssl/objects.h>

#include "pkcs12/decode_weights.h"

namespace quorvane {
namespace {

enum class Field { kNamed, kPrime, kBinary, kUnknown };

// ECParameters {version, fieldID {fieldType, ...}, curve, base, order,
// cofactor OPTIONAL}: the field's kind, and the base when asked for.
Field ReadField(DerReader parameters, DerReader* base) {
  DerReader explicit_parameters;
  // Anything but a SEQUENCE, such as a named curve's OBJECT IDENTIFIER, is priced as named.
  if (!parameters.Read(kDerSequence, &explicit_parameters)) {
    return Field::kNamed;
  }
  DerReader field;
  DerReader field_type;
  // Reads follow ECParameters in order: version, fieldID, curve, then the base; the order and
  // cofactor are never read.
  if (!explicit_parameters.Read(kDerInteger) ||
      !explicit_parameters.Read(kDerSequence, &field) ||
      !field.Read(kDerObject, &field_type) ||
      !explicit_parameters.Read(kDerSequence) ||
      !explicit_parameters.Read(kDerOctetString, base)) {
    return Field::kUnknown;
  }
  if (SameObject(field_type, NID_X9_62_prime_field)) {
    return Field::kPrime;
  }
  if (SameObject(field_type, NID_X9_62_characteristic_two_field)) {
    return Field::kBinary;
  }
  return Field::kUnknown;
}

uint64_t DecompressionCost(Field field, const unsigned char* point,
                           size_t size) {
  // The first octet is the form: 2 and 3 compressed, 4 whole, 6 and 7
  // whole with y's parity repeated.
  if (size == 0 || (point[0] != 2 && point[0] != 3)) {
    return 0;
  }
  switch (field) {
    case Field::kPrime:
      return kExplicitSquareRootWeight;
    case Field::kBinary:
      return kBinaryPointWeight;
    case Field::kNamed:
    case Field::kUnknown:
      break;
  }
  return 0;
}

}  // namespace

uint64_t EcParametersCost(DerReader parameters) {
  DerReader base;
  const Field field = ReadField(parameters, &base);
  // Named or unreadable parameters charge no build.
  if (field != Field::kPrime && field != Field::kBinary) {
    return 0;
  }
  return kExplicitCurveBuildWeight +
         DecompressionCost(field, base.data(), base.size());
}

uint64_t EcPointCost(DerReader parameters, const unsigned char* point,
                     size_t size) {
  DerReader base;
  return DecompressionCost(ReadField(parameters, &base), point, size);
}

uint64_t EcPublicKeyCost(DerReader parameters, const unsigned char* point,
                         size_t size, bool sm2) {
  // Under id-ecPublicKey on a prime field with a compressed base and key: 2 × (build + square
  // root) + square root, so 2 builds and 3 square roots.
  return (sm2 ? 1 : kEcPublicKeyCurveBuilds) * EcParametersCost(parameters) +
         EcPointCost(parameters, point, size);
}

}  // namespace quorvane
