#include "pkcs12/key_admission.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pkcs12/der_reader.h"
#include "pkcs12/ec_cost.h"

namespace quorvane {
namespace {

// An algorithm identifier is spelled out only up to this length: turning
// one into dotted text costs in proportion to its length (arcs beyond 64
// bits go through big numbers), and the longest that OpenSSL knows has 13
// octets.
constexpr size_t kMaxSpelledOidBytes = 64;

// The problem of a number longer than allowed: "a DSA p of 20000 bits (at
// most 10000)", with the limit's origin when it is the key's own group.
OpenStatus TooLong(const std::string& what, size_t bits, size_t limit,
                   const char* origin, std::string* problem) {
  *problem = what + " of " + std::to_string(bits) + " bits (at most " +
             std::to_string(limit) + (origin != nullptr ? ": " : "") +
             (origin != nullptr ? origin : "") + ")";
  return OpenStatus::kTooMuchWork;
}

std::string AlgorithmName(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_undef) {
    return OBJ_nid2sn(nid);
  }
  const size_t length = OBJ_length(object);
  if (length > kMaxSpelledOidBytes) {
    return "an algorithm identifier of " + std::to_string(length) + " octets";
  }
  char text[kMaxSpelledOidBytes * 4] = "";
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

// The content of the algorithm's parameters when they are a SEQUENCE.
bool SequenceParameters(const X509_ALGOR* algorithm, DerReader* content) {
  const ASN1_TYPE* parameter = algorithm->parameter;
  if (parameter == nullptr || parameter->type != V_ASN1_SEQUENCE ||
      parameter->value.sequence == nullptr) {
    return false;
  }
  DerReader whole(parameter->value.sequence->data,
                  static_cast<size_t>(parameter->value.sequence->length));
  return whole.Read(kDerSequence, content);
}

// RSAPrivateKey: version, eight numbers, then the other primes' triples.
OpenStatus AdmitRsa(DerReader key, std::string* problem) {
  static const char* const kNumbers[] = {
      "modulus", "public exponent", "private exponent", "prime",
      "prime",   "CRT exponent",    "CRT exponent",     "CRT coefficient"};
  static const char* const kOtherNumbers[] = {"prime", "CRT exponent",
                                              "CRT coefficient"};
  const auto check = [&](DerReader* fields, const char* name) {
    size_t bits = 0;
    if (!ReadBits(fields, &bits)) {
      return OpenStatus::kMalformed;
    }
    return bits > kMaxRsaModulusBits
               ? TooLong(std::string("an RSA ") + name, bits,
                         kMaxRsaModulusBits, nullptr, problem)
               : OpenStatus::kOk;
  };
  DerReader fields;
  if (!key.Read(kDerSequence, &fields) || !fields.Read(kDerInteger)) {
    return OpenStatus::kMalformed;
  }
  for (const char* name : kNumbers) {
    const OpenStatus status = check(&fields, name);
    if (status != OpenStatus::kOk) {
      return status;
    }
  }
  size_t primes = 2;
  DerReader others;
  if (fields.Read(kDerSequence, &others)) {
    for (DerReader other; !others.empty(); ++primes) {
      if (!others.Read(kDerSequence, &other)) {
        return OpenStatus::kMalformed;
      }
      for (const char* name : kOtherNumbers) {
        const OpenStatus status = check(&other, name);
        if (status != OpenStatus::kOk) {
          return status;
        }
      }
    }
  }
  if (primes > kMaxRsaPrimes) {
    *problem = "an RSA key of " + std::to_string(primes) + " primes (at most " +
               std::to_string(kMaxRsaPrimes) + ")";
    return OpenStatus::kTooMuchWork;
  }
  return OpenStatus::kOk;
}

// Dss-Parms {p, q, g}; the private key is the INTEGER x, below q.
OpenStatus AdmitDsa(const X509_ALGOR* algorithm, DerReader key,
                    std::string* problem) {
  DerReader parameters;
  size_t p = 0;
  size_t q = 0;
  size_t g = 0;
  size_t x = 0;
  if (!SequenceParameters(algorithm, &parameters) ||
      !ReadBits(&parameters, &p) || !ReadBits(&parameters, &q) ||
      !ReadBits(&parameters, &g) || !ReadBits(&key, &x)) {
    return OpenStatus::kMalformed;
  }
  if (p > kMaxDsaPBits) {
    return TooLong("a DSA p", p, kMaxDsaPBits, nullptr, problem);
  }
  if (q > kMaxDsaQBits) {
    return TooLong("a DSA q", q, kMaxDsaQBits, nullptr, problem);
  }
  if (g > p) {
    return TooLong("a DSA g", g, p, "the length of its p", problem);
  }
  if (x > q) {
    return TooLong("a DSA private key", x, q, "the length of its q", problem);
  }
  return OpenStatus::kOk;
}

// PKCS#3 DHParameter {p, g, privateValueLength OPTIONAL}, or X9.42
// DomainParameters {p, g, q, ...}; the private key is the INTEGER x, no
// longer than the group needs: q's length, else the privateValueLength
// given, else p's length.
OpenStatus AdmitDh(const X509_ALGOR* algorithm, bool x942, DerReader key,
                   std::string* problem) {
  DerReader parameters;
  size_t p = 0;
  size_t g = 0;
  size_t x = 0;
  if (!SequenceParameters(algorithm, &parameters) ||
      !ReadBits(&parameters, &p) || !ReadBits(&parameters, &g)) {
    return OpenStatus::kMalformed;
  }
  size_t needed = p;
  const char* origin = "the length of its p";
  if (x942) {
    size_t q = 0;
    if (!ReadBits(&parameters, &q)) {
      return OpenStatus::kMalformed;
    }
    if (q > p) {
      return TooLong("a DH q", q, p, "the length of its p", problem);
    }
    needed = q;
    origin = "the length of its q";
  } else {
    DerReader length;
    size_t value = 0;
    if (parameters.Read(kDerInteger, &length) && SmallValue(length, &value) &&
        value != 0 && value < needed) {
      needed = value;
      origin = "its privateValueLength";
    }
  }
  if (!ReadBits(&key, &x)) {
    return OpenStatus::kMalformed;
  }
  if (p > kMaxDhPBits) {
    return TooLong("a DH p", p, kMaxDhPBits, nullptr, problem);
  }
  if (g > p) {
    return TooLong("a DH g", g, p, "the length of its p", problem);
  }
  if (x > needed) {
    return TooLong("a DH private key", x, needed, origin, problem);
  }
  return OpenStatus::kOk;
}

// ECPKParameters: a named curve (every one OpenSSL knows is within the
// field limit), implicitlyCA (which OpenSSL refuses), or ECParameters
// {version, fieldID {fieldType, parameters}, curve, base, order, cofactor
// OPTIONAL}, whose field and cofactor are counted. Only explicit
// parameters are read; `parameters` starts at the CHOICE.
OpenStatus AdmitEcParameters(DerReader parameters, std::string* problem) {
  DerReader explicit_parameters;
  if (!parameters.Read(kDerSequence, &explicit_parameters)) {
    return OpenStatus::kOk;
  }
  DerReader field;
  DerReader field_type;
  size_t field_bits = 0;
  if (!explicit_parameters.Read(kDerInteger) ||
      !explicit_parameters.Read(kDerSequence, &field) ||
      !field.Read(kDerObject, &field_type)) {
    return OpenStatus::kMalformed;
  }
  if (SameObject(field_type, NID_X9_62_prime_field)) {
    if (!ReadBits(&field, &field_bits)) {
      return OpenStatus::kMalformed;
    }
  } else if (SameObject(field_type, NID_X9_62_characteristic_two_field)) {
    DerReader characteristic_two;
    DerReader m;
    if (!field.Read(kDerSequence, &characteristic_two) ||
        !characteristic_two.Read(kDerInteger, &m)) {
      return OpenStatus::kMalformed;
    }
    if (m.empty() || (m.data()[0] & 0x80) != 0) {
      return OpenStatus::kMalformed;
    }
    if (!SmallValue(m, &field_bits)) {
      *problem = "an EC field of more than 2^32 bits (at most " +
                 std::to_string(kMaxEcFieldBits) + ")";
      return OpenStatus::kTooMuchWork;
    }
  } else {
    return OpenStatus::kMalformed;  // a field type OpenSSL does not know
  }
  if (field_bits > kMaxEcFieldBits) {
    return TooLong("an EC field", field_bits, kMaxEcFieldBits, nullptr,
                   problem);
  }
  // The cofactor sizes the ladder that works out d*G, one step per bit of
  // order*cofactor: a megabit cofactor took 6.4 s here. By Hasse's bound
  // neither is longer than the field by more than a bit.
  size_t cofactor = 0;
  if (!explicit_parameters.Read(kDerSequence) ||
      !explicit_parameters.Read(kDerOctetString) ||
      !explicit_parameters.Read(kDerInteger)) {
    return OpenStatus::kMalformed;
  }
  if (explicit_parameters.Next(kDerInteger) &&
      ReadBits(&explicit_parameters, &cofactor) && cofactor > field_bits + 1) {
    return TooLong("an EC cofactor", cofactor, field_bits + 1,
                   "one more than its field", problem);
  }
  return OpenStatus::kOk;
}

// ECPrivateKey {version, privateKey OCTET STRING, [0] parameters OPTIONAL,
// [1] publicKey OPTIONAL}: the decoder builds the algorithm's curve, then
// the inner one over it, and decodes the public key on the curve it ends
// with, so both are counted and priced - for every decode that
// EVP_PKCS82PKEY_ex may run (pkcs12/ec_cost.h).
OpenStatus AdmitEc(const X509_ALGOR* algorithm, DerReader key,
                   uint64_t* decode_cost, std::string* problem) {
  uint64_t once = 0;
  DerReader curve;
  const ASN1_TYPE* parameter = algorithm->parameter;
  if (parameter != nullptr && parameter->type == V_ASN1_SEQUENCE &&
      parameter->value.sequence != nullptr) {
    curve = DerReader(parameter->value.sequence->data,
                      static_cast<size_t>(parameter->value.sequence->length));
    const OpenStatus status = AdmitEcParameters(curve, problem);
    if (status != OpenStatus::kOk) {
      return status;
    }
    once += EcParametersCost(curve);
  }
  DerReader fields;
  DerReader scalar;
  if (!key.Read(kDerSequence, &fields) || !fields.Read(kDerInteger) ||
      !fields.Read(kDerOctetString, &scalar)) {
    return OpenStatus::kMalformed;
  }
  if (scalar.size() > kMaxEcPrivateKeyBytes) {
    *problem = "an EC private key of " + std::to_string(scalar.size()) +
               " octets (at most " + std::to_string(kMaxEcPrivateKeyBytes) +
               ")";
    return OpenStatus::kTooMuchWork;
  }
  DerReader inner;
  if (fields.Read(kDerContext0, &inner)) {
    const OpenStatus status = AdmitEcParameters(inner, problem);
    if (status != OpenStatus::kOk) {
      return status;
    }
    once += EcParametersCost(inner);
    curve = inner;
  }
  // [1] EXPLICIT BIT STRING: the count of unused bits, then the point.
  DerReader wrapped;
  DerReader bits;
  if (fields.Read(kDerContext1, &wrapped) &&
      wrapped.Read(kDerBitString, &bits) && bits.size() > 1) {
    once += EcPointCost(curve, bits.data() + 1, bits.size() - 1);
  }
  *decode_cost += kEcPrivateKeyDecodes * once;
  return OpenStatus::kOk;
}

// X25519, X448, Ed25519 and Ed448 keys are an OCTET STRING of one fixed
// length, which the decoder checks before any arithmetic.
OpenStatus AdmitFixedLength(DerReader key, size_t length) {
  DerReader octets;
  return key.Read(kDerOctetString, &octets) && octets.size() == length
             ? OpenStatus::kOk
             : OpenStatus::kMalformed;
}

}  // namespace

OpenStatus AdmitEcDomainParameters(const unsigned char* der, size_t size,
                                   std::string* problem) {
  return AdmitEcParameters(DerReader(der, size), problem);
}

OpenStatus AdmitPrivateKey(const PKCS8_PRIV_KEY_INFO* info,
                           uint64_t* decode_cost, std::string* problem) {
  *decode_cost = 0;
  const ASN1_OBJECT* object = nullptr;
  const unsigned char* private_key = nullptr;
  int length = 0;
  const X509_ALGOR* algorithm = nullptr;
  if (info == nullptr ||
      PKCS8_pkey_get0(&object, &private_key, &length, &algorithm, info) != 1 ||
      object == nullptr || algorithm == nullptr || private_key == nullptr ||
      length <= 0) {
    return OpenStatus::kMalformed;
  }
  const DerReader key(private_key, static_cast<size_t>(length));
  switch (OBJ_obj2nid(object)) {
    case NID_rsaEncryption:
    case NID_rsa:
    case NID_rsassaPss:
      return AdmitRsa(key, problem);
    case NID_dsa:
    case NID_dsa_2:
    case NID_dsaWithSHA:
    case NID_dsaWithSHA1:
    case NID_dsaWithSHA1_2:
      return AdmitDsa(algorithm, key, problem);
    case NID_dhKeyAgreement:
      return AdmitDh(algorithm, false, key, problem);
    case NID_dhpublicnumber:
      return AdmitDh(algorithm, true, key, problem);
    case NID_X9_62_id_ecPublicKey:
    case NID_sm2:
      return AdmitEc(algorithm, key, decode_cost, problem);
    case NID_X25519:
    case NID_ED25519:
      return AdmitFixedLength(key, 32);
    case NID_X448:
      return AdmitFixedLength(key, 56);
    case NID_ED448:
      return AdmitFixedLength(key, 57);
    default:
      // No decoder here reads it: refused before the decoders look it up,
      // which spells the identifier out whatever its length.
      *problem = AlgorithmName(object);
      return OpenStatus::kAlgorithmUnavailable;
  }
}

}  // namespace quorvane
