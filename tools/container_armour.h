#ifndef QUORVANE_TOOLS_CONTAINER_ARMOUR_H_
#define QUORVANE_TOOLS_CONTAINER_ARMOUR_H_

// A PKCS#12 container in PEM armour: its DER in base64 between
// "-----BEGIN PKCS12-----" and "-----END PKCS12-----", as `certtool
// --to-p12` writes it without --outder. The plugin takes DER only, so the
// tool removes the armour first.
//
// As PEM readers do, the armour may stand among other text: lines before
// the BEGIN line and anything after the END line are not looked at, and
// lines may end in LF or CR LF. The body is decoded strictly: anything but
// base64, its padding and white space is refused, and so is a body that
// ends part way through a group of four or leaves stray bits in its last
// character. A file that is not text up to its BEGIN line (a DER container,
// whose length bytes are control characters) is never searched further.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane_host {

struct Unarmoured {
  enum class Kind {
    kNone,     // no PKCS12 armour: the bytes are to be taken as they are
    kDecoded,  // `bytes` is what the armour held
    kBroken,   // an armour that does not decode; `problem` says why
  };
  Kind kind = Kind::kNone;
  std::vector<uint8_t> bytes;
  // A clause naming the line: "line 4 holds \"*\", which is not base64".
  std::string problem;
};

Unarmoured RemovePkcs12Armour(const std::vector<uint8_t>& file);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_CONTAINER_ARMOUR_H_
