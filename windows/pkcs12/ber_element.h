#ifndef QUORVANE_WINDOWS_PKCS12_BER_ELEMENT_H_
#define QUORVANE_WINDOWS_PKCS12_BER_ELEMENT_H_

// One element as BER lays it out, the unit of the decode walk
// (pkcs12/decode_walk.h). Plain data over bytes the caller keeps alive.

#include <cstddef>
#include <cstdint>

#include "pkcs12/der_reader.h"

namespace quorvane {

// `content` and `length` exclude the end-of-contents octets of the
// indefinite form; `total` includes them.
struct BerElement {
  const uint8_t* start = nullptr;  // the first identifier octet
  uint8_t tag = 0;                 // its value
  bool constructed = false;
  const uint8_t* content = nullptr;
  size_t length = 0;
  size_t total = 0;
};

// Whether an OBJECT IDENTIFIER's content is the object `nid`.
inline bool IsObject(const uint8_t* content, size_t length, int nid) {
  return SameObject(DerReader(content, length), nid);
}

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_BER_ELEMENT_H_
