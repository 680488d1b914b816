/*
 * Reads one definite-length element at a time off the front of a window, checking each length
 * against the bytes left, and answers questions about INTEGER and OBJECT IDENTIFIER content
 * without allocating. ReadBits reads an INTEGER with Read, then counts its bits through
 * MagnitudeBits, and SmallValue uses the same count to keep a value within 32 bits.
 */
#include "pkcs12/der_reader.h"

#include <openssl/objects.h>

#include <cstdint>
#include <cstring>

namespace quorvane {

bool DerReader::Read(unsigned char tag, DerReader* content) {
  if (size_ < 2 || data_[0] != tag) {
    return false;
  }
  size_t at = 1;
  size_t length = data_[at++];
  // Long form: the low seven bits count the length octets that follow, so 0x82 0x01 0x00 gives a
  // length of 256.
  if ((length & 0x80) != 0) {
    size_t octets = length & 0x7F;  // 0 is the indefinite form
    if (octets == 0 || octets > size_ - at) {
      return false;
    }
    length = 0;
    for (; octets > 0; --octets) {
      // One more shift would lose high bits of size_t, and a wrapped length could pass the check
      // below.
      if (length > (SIZE_MAX >> 8)) {
        return false;
      }
      length = (length << 8) | data_[at++];
    }
  }
  // Compared with the bytes left rather than adding at + length, so the sum cannot overflow.
  if (length > size_ - at) {
    return false;
  }
  if (content != nullptr) {
    *content = DerReader(data_ + at, length);
  }
  data_ += at + length;
  size_ -= at + length;
  return true;
}

size_t MagnitudeBits(const DerReader& content) {
  const unsigned char* data = content.data();
  const size_t size = content.size();
  // A set top bit is a negative value; every octet counts, as an upper bound.
  if (size == 0 || (data[0] & 0x80) != 0) {
    return size * 8;
  }
  size_t at = 0;
  while (at < size && data[at] == 0) {
    ++at;
  }
  if (at == size) {
    return 0;
  }
  size_t bits = (size - at) * 8;
  // Drops one bit per leading zero bit of the first nonzero octet: content 00 05 gives bits 8, and
  // 0x05 shifts five times before reaching 0x80, leaving 3.
  for (unsigned top = data[at]; top < 0x80; top <<= 1) {
    --bits;
  }
  return bits;
}

bool ReadBits(DerReader* in, size_t* bits) {
  DerReader content;
  if (!in->Read(kDerInteger, &content) || content.empty()) {
    return false;
  }
  *bits = MagnitudeBits(content);
  return true;
}

bool SmallValue(const DerReader& content, size_t* value) {
  if (content.empty() || (content.data()[0] & 0x80) != 0 ||
      MagnitudeBits(content) > 32) {
    return false;
  }
  *value = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    *value = (*value << 8) | content.data()[i];
  }
  return true;
}

bool SameObject(const DerReader& content, int nid) {
  // Only an exact byte match with OpenSSL's encoding of the object counts.
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  const size_t length = OBJ_length(object);
  return content.size() == length &&
         std::memcmp(content.data(), OBJ_get0_data(object), length) == 0;
}

}  // namespace quorvane
