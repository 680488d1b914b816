#include "pkcs12/bag_attributes.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <string>

namespace quorvane {
namespace {

void AppendUtf8(uint32_t code, std::string* text) {
  if (code < 0x80) {
    *text += static_cast<char>(code);
  } else if (code < 0x800) {
    *text += static_cast<char>(0xC0 | (code >> 6));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *text += static_cast<char>(0xE0 | (code >> 12));
    *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (code >> 18));
    *text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The BMPString's UTF-16 (big-endian) as UTF-8, up to a first U+0000.
// Converted here, not by PKCS12_get_friendlyname: OpenSSL 3.0's converter
// fails on a last character that takes more bytes in UTF-8 than in UTF-16
// (a name ending in U+0800 or above: one in Japanese, say) and then writes a
// broken string. None for an odd length or an unpaired surrogate.
std::optional<std::string> FromUtf16(const unsigned char* data, size_t size) {
  if (size % 2 != 0) {
    return std::nullopt;
  }
  std::string text;
  for (size_t i = 0; i < size; i += 2) {
    auto code = static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (code >= 0xDC00 && code <= 0xDFFF) {
      return std::nullopt;  // a low surrogate first
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (size - i < 4) {
        return std::nullopt;
      }
      const auto low = static_cast<uint32_t>(data[i + 2] << 8 | data[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::nullopt;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (code == 0) {
      break;
    }
    AppendUtf8(code, &text);
  }
  return text;
}

std::optional<std::string> FriendlyName(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* value = PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName);
  if (value == nullptr || value->type != V_ASN1_BMPSTRING ||
      value->value.bmpstring == nullptr) {
    return std::nullopt;
  }
  const ASN1_BMPSTRING* name = value->value.bmpstring;
  const int length = ASN1_STRING_length(name);
  const unsigned char* data = ASN1_STRING_get0_data(name);
  if (length <= 0 || data == nullptr) {
    return std::string();
  }
  return FromUtf16(data, static_cast<size_t>(length));
}

std::optional<std::vector<uint8_t>> LocalKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* value = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (value == nullptr || value->type != V_ASN1_OCTET_STRING ||
      value->value.octet_string == nullptr) {
    return std::nullopt;
  }
  const ASN1_OCTET_STRING* octets = value->value.octet_string;
  const unsigned char* data = ASN1_STRING_get0_data(octets);
  const int length = ASN1_STRING_length(octets);
  if (length <= 0 || data == nullptr) {
    return std::vector<uint8_t>();
  }
  return std::vector<uint8_t>(data, data + length);
}

// The number of continuation bytes after `lead`, or -1 for a byte that
// cannot lead.
int Continuations(unsigned char lead) {
  if (lead < 0x80) {
    return 0;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 3;
  }
  return -1;
}

}  // namespace

BagAttributes ReadBagAttributes(const PKCS12_SAFEBAG* bag) {
  BagAttributes attributes;
  attributes.friendly_name = FriendlyName(bag);
  attributes.local_key_id = LocalKeyId(bag);
  return attributes;
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int more = Continuations(lead);
    if (more < 0 || text.size() - i <= static_cast<size_t>(more)) {
      return false;  // not a lead byte, or cut short
    }
    uint32_t code = more == 0 ? lead : lead & (0x3Fu >> more);
    for (int k = 1; k <= more; ++k) {
      const auto next =
          static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF.
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

}  // namespace quorvane
