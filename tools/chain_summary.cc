#include "chain_summary.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane_host {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";
constexpr uint8_t kBoolean = 0x01;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kExtensions = 0xA3;  // TBSCertificate's [3] EXPLICIT
// 2.5.29.19, basicConstraints, as its DER contents.
constexpr uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};

// One DER element inside [begin, end): its tag and contents.
struct Element {
  uint8_t tag = 0;
  size_t contents = 0;
  size_t end = 0;  // one past the contents: the next element
};

// Short and long definite lengths of up to four bytes; anything else (an
// indefinite length, a length past `end`) is no element.
bool ReadElement(const Bytes& der, size_t at, size_t end, Element* element) {
  if (at >= end || end - at < 2) {
    return false;
  }
  element->tag = der[at];
  size_t next = at + 2;
  size_t length = der[at + 1];
  if (length >= 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || end - next < count) {
      return false;
    }
    length = 0;
    for (size_t k = 0; k < count; ++k) {
      length = (length << 8) | der[next + k];
    }
    next += count;
  }
  if (end - next < length) {
    return false;
  }
  element->contents = next;
  element->end = next + length;
  return true;
}

int Base64Value(char c) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t value = kAlphabet.find(c);
  return value == std::string_view::npos ? -1 : static_cast<int>(value);
}

// The PEM body's bytes; padding, line ends and anything else not base64
// are passed over (OpenSSL wrote it).
Bytes FromBase64(const std::string& text, size_t begin, size_t end) {
  Bytes bytes;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = begin; i < end; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return bytes;
}

// Whether basicConstraints' value, a SEQUENCE, begins with cA TRUE (cA is
// DEFAULT FALSE: absent is false).
bool CaIsTrue(const Bytes& der, const Element& value) {
  Element constraints;
  Element ca;
  return value.tag == kOctetString &&
         ReadElement(der, value.contents, value.end, &constraints) &&
         constraints.tag == kSequence &&
         ReadElement(der, constraints.contents, constraints.end, &ca) &&
         ca.tag == kBoolean && ca.end - ca.contents == 1 &&
         der[ca.contents] != 0;
}

// One Extension: whether it is basicConstraints with cA TRUE.
bool IsCaExtension(const Bytes& der, const Element& extension) {
  Element id;
  if (extension.tag != kSequence ||
      !ReadElement(der, extension.contents, extension.end, &id) ||
      id.tag != kObjectIdentifier ||
      id.end - id.contents != sizeof kBasicConstraints) {
    return false;
  }
  for (size_t k = 0; k < sizeof kBasicConstraints; ++k) {
    if (der[id.contents + k] != kBasicConstraints[k]) {
      return false;
    }
  }
  Element value;
  if (!ReadElement(der, id.end, extension.end, &value)) {
    return false;
  }
  if (value.tag == kBoolean &&  // critical, before the value
      !ReadElement(der, value.end, extension.end, &value)) {
    return false;
  }
  return CaIsTrue(der, value);
}

bool IsAuthority(const Bytes& der) {
  Element certificate;
  Element tbs;
  if (!ReadElement(der, 0, der.size(), &certificate) ||
      certificate.tag != kSequence ||
      !ReadElement(der, certificate.contents, certificate.end, &tbs) ||
      tbs.tag != kSequence) {
    return false;
  }
  // The extensions are the TBSCertificate's last field; each step moves
  // past one element, so the walk ends within the certificate.
  Element field;
  for (size_t at = tbs.contents; ReadElement(der, at, tbs.end, &field);
       at = field.end) {
    if (field.tag != kExtensions) {
      continue;
    }
    Element list;
    if (!ReadElement(der, field.contents, field.end, &list)) {
      return false;
    }
    Element extension;
    for (size_t e = list.contents; ReadElement(der, e, list.end, &extension);
         e = extension.end) {
      if (IsCaExtension(der, extension)) {
        return true;
      }
    }
    return false;
  }
  return false;
}

std::string Counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string ChainSummary(const std::string& chain_pem) {
  size_t certificates = 0;
  size_t authorities = 0;
  for (size_t at = chain_pem.find(kBegin); at != std::string::npos;
       at = chain_pem.find(kBegin, at + 1)) {
    const size_t body = at + sizeof kBegin - 1;
    const size_t end = chain_pem.find(kEnd, body);
    // The first is the key's own certificate, whatever it is.
    if (certificates++ > 0 && end != std::string::npos &&
        IsAuthority(FromBase64(chain_pem, body, end))) {
      ++authorities;
    }
  }
  std::string text = Counted(certificates, "certificate", "certificates") +
                     " (the certificate";
  const size_t others = certificates == 0 ? 0 : certificates - 1;
  if (others > 0) {
    text += " and " +
            Counted(others, "other certificate", "other certificates") + ", ";
    if (others == 1) {
      text += authorities == 1 ? "an authority" : "not an authority";
    } else if (authorities == others) {
      text += others == 2 ? "both authorities" : "all authorities";
    } else if (authorities == 0) {
      text += "none an authority";
    } else {
      text +=
          Counted(authorities, "of them an authority", "of them authorities");
    }
  }
  return text + ")";
}

}  // namespace quorvane_host
