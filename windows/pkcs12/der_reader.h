#ifndef QUORVANE_WINDOWS_PKCS12_DER_READER_H_
#define QUORVANE_WINDOWS_PKCS12_DER_READER_H_

// A window over DER bytes for the checks that run before OpenSSL decodes a
// key or a curve: reading checks every length against the bytes that are
// there and allocates nothing. Only the definite-length form is read: a
// key's structure is DER. A value type; it points into bytes it does not
// own, which must outlive it.

#include <cstddef>

namespace quorvane {

constexpr unsigned char kDerInteger = 0x02;
constexpr unsigned char kDerBitString = 0x03;
constexpr unsigned char kDerOctetString = 0x04;
constexpr unsigned char kDerObject = 0x06;
constexpr unsigned char kDerSequence = 0x30;
constexpr unsigned char kDerContext0 = 0xA0;  // [0], constructed
constexpr unsigned char kDerContext1 = 0xA1;  // [1], constructed

class DerReader {
 public:
  DerReader() = default;
  DerReader(const unsigned char* data, size_t size)
      : data_(data), size_(size) {}

  // When the next element's tag is `tag`: puts its content in `*content`
  // (when given), moves past it and returns true. Otherwise false.
  bool Read(unsigned char tag, DerReader* content = nullptr);
  bool Next(unsigned char tag) const { return size_ > 0 && data_[0] == tag; }

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// The bits of an INTEGER's magnitude, from its content octets. A negative
// one (no key holds one) counts every octet: an upper bound.
size_t MagnitudeBits(const DerReader& content);
// Reads an INTEGER and counts its bits. An empty one does not decode.
bool ReadBits(DerReader* in, size_t* bits);
// The value of a non-negative INTEGER's content when it fits 32 bits.
bool SmallValue(const DerReader& content, size_t* value);
// Whether an OBJECT IDENTIFIER's content is the object `nid`.
bool SameObject(const DerReader& content, int nid);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DER_READER_H_
