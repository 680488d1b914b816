#ifndef QUORVANE_WINDOWS_PKCS12_BAG_ATTRIBUTES_H_
#define QUORVANE_WINDOWS_PKCS12_BAG_ATTRIBUTES_H_

#include <openssl/pkcs12.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// What a bag says of itself, outside its encrypted content: the names a
// container's own tools show (keytool's alias is the friendlyName; openssl
// pairs a key with its certificate by the localKeyID).
struct BagAttributes {
  // The friendlyName: its BMPString (UTF-16) as UTF-8, up to a first
  // U+0000, as the openssl tool cuts it. None when absent, not a
  // BMPString, or not UTF-16 (an unpaired surrogate, an odd length): the
  // reply's strings must decode in the application.
  std::optional<std::string> friendly_name;
  // The localKeyID's octets; none when absent or not an OCTET STRING.
  std::optional<std::vector<uint8_t>> local_key_id;
};

// Reads `bag`'s attributes; a bag without them yields two nones. The bag
// is decoded already, so each attribute is bounded by the container's size.
BagAttributes ReadBagAttributes(const PKCS12_SAFEBAG* bag);

// Whether `text` is valid UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool IsValidUtf8(const std::string& text);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_BAG_ATTRIBUTES_H_
