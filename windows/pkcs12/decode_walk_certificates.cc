// The decode walk's certificates: where they stand, what they are charged,
// and their public keys (pkcs12/decode_walk.h).
#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkcs12/ber_element.h"
#include "pkcs12/decode_walk.h"
#include "pkcs12/decode_weights.h"
#include "pkcs12/der_reader.h"
#include "pkcs12/ec_cost.h"
#include "pkcs12/key_admission.h"

namespace quorvane {

// CertBag {certId, [0] EXPLICIT certValue}: an X.509 certificate's DER in
// an OCTET STRING, decoded when the bag is read.
bool DecodeWalk::CertificateBag(const Element& value, int depth) {
  Children children(this, value, depth + 1);
  Element id;
  Element wrapper;
  Element octets;
  if (value.tag != kDerSequence || !children.Next(&id) ||
      id.tag != kDerObject) {
    return Malformed();
  }
  if (!IsObject(id.content, id.length, NID_x509Certificate)) {
    return true;  // never decoded as a certificate
  }
  if (!children.Next(&wrapper) || wrapper.tag != kDerContext0) {
    return Malformed();
  }
  Children inside(this, wrapper, depth + 2);
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!inside.Next(&octets) || !Octets(octets, depth + 2, &bytes, &size)) {
    return status_ == OpenStatus::kOk && Malformed();
  }
  return Certificate(bytes, size);
}

// A certificate's DER, a layer of its own.
bool DecodeWalk::Certificate(const uint8_t* bytes, size_t size) {
  Element certificate;
  if (!Header(bytes, size, 0, &certificate) || !Count(certificate, 0)) {
    return status_ == OpenStatus::kOk && Malformed();
  }
  return CertificateAt(certificate, 0);
}

// Certificate {tbsCertificate {[0] version OPTIONAL, serialNumber,
// signature, issuer, validity, subject, subjectPublicKeyInfo, ...}, ...}:
// counted, charged, and its public key charged by kind.
bool DecodeWalk::CertificateAt(const Element& certificate, int depth) {
  if (++certificates_ > kMaxCertificates) {
    return Refuse(
        OpenStatus::kTooMuchWork,
        "more than " + std::to_string(kMaxCertificates) + " certificates");
  }
  if (!Charge(kCertificateWeight, "a certificate")) {
    return false;
  }
  Children outer(this, certificate, depth + 1);
  Element tbs;
  if (certificate.tag != kDerSequence || !outer.Next(&tbs) ||
      tbs.tag != kDerSequence) {
    return true;  // it does not decode: nothing more is worked out
  }
  Children fields(this, tbs, depth + 2);
  Element field;
  int index = 0;
  while (fields.Next(&field)) {
    if (index == 0 && field.tag == kDerContext0) {
      continue;  // the version
    }
    if (index++ == 5) {
      return field.tag != kDerSequence || PublicKey(field, depth + 2);
    }
  }
  return true;
}

// SubjectPublicKeyInfo {algorithm {id, parameters}, subjectPublicKey}.
// Only EC keys cost more than their elements (pkcs12/ec_cost.h).
bool DecodeWalk::PublicKey(const Element& info, int depth) {
  Children children(this, info, depth + 1);
  Element algorithm;
  Element key;
  if (!children.Next(&algorithm) || algorithm.tag != kDerSequence ||
      !children.Next(&key)) {
    return true;
  }
  Children identifier(this, algorithm, depth + 2);
  Element id;
  Element parameters;
  if (!identifier.Next(&id) || id.tag != kDerObject) {
    return true;
  }
  const bool sm2 = IsObject(id.content, id.length, NID_sm2);
  if (!(sm2 || IsObject(id.content, id.length, NID_X9_62_id_ecPublicKey)) ||
      !identifier.Next(&parameters)) {
    return true;
  }
  if (parameters.tag != kDerSequence) {
    return Charge(kNamedCurveKeyWeight, "a public key on a named curve");
  }
  std::string problem;
  const OpenStatus admitted =
      AdmitEcDomainParameters(parameters.start, parameters.total, &problem);
  if (admitted == OpenStatus::kTooMuchWork) {
    return Refuse(admitted, "a certificate's public key on " + problem);
  }
  // A BIT STRING: the count of unused bits, then the point.
  const DerReader curve(parameters.start, parameters.total);
  return Charge(key.length > 1 ? EcPublicKeyCost(curve, key.content + 1,
                                                 key.length - 1, sm2)
                               : EcPublicKeyCost(curve, nullptr, 0, sm2),
                "a public key on an explicit curve");
}

}  // namespace quorvane
