#ifndef QUORVANE_WINDOWS_PKCS12_DECODE_WALK_ELEMENT_H_
#define QUORVANE_WINDOWS_PKCS12_DECODE_WALK_ELEMENT_H_

// The decode walk's view of BER (pkcs12_decode_walk.h), shared by the
// files that implement it; nothing else includes this.

#include <cstddef>
#include <cstdint>

#include "pkcs12_decode_walk.h"
#include "pkcs12_der_reader.h"

namespace quorvane {

// One element as BER lays it out. `content` and `length` exclude the
// end-of-contents octets of the indefinite form; `total` includes them.
struct DecodeWalk::Element {
  const uint8_t* start = nullptr;  // the first identifier octet
  uint8_t tag = 0;                 // its value
  bool constructed = false;
  const uint8_t* content = nullptr;
  size_t length = 0;
  size_t total = 0;
};

// The elements inside a constructed one, in order.
class DecodeWalk::Children {
 public:
  Children(DecodeWalk* walk, const Element& parent, int depth)
      : walk_(walk), at_(parent.content), left_(parent.length), depth_(depth) {}

  // The next child, or false at the end (or where one does not read:
  // failed() then says so).
  bool Next(Element* child) {
    if (left_ == 0 || failed_) {
      return false;
    }
    if (!walk_->Header(at_, left_, depth_, child)) {
      failed_ = true;
      return false;
    }
    at_ += child->total;
    left_ -= child->total;
    return true;
  }
  bool failed() const { return failed_; }

 private:
  DecodeWalk* walk_;
  const uint8_t* at_;
  size_t left_;
  int depth_;
  bool failed_ = false;
};

// Whether an OBJECT IDENTIFIER's content is the object `nid`.
inline bool IsObject(const uint8_t* content, size_t length, int nid) {
  return SameObject(DerReader(content, length), nid);
}

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DECODE_WALK_ELEMENT_H_
