/*
 * Escapes a string for display: NUL becomes \0, a backslash is doubled, other control bytes and
 * DEL become \x with two uppercase hex digits, and all other bytes pass unchanged.
 */
#include "visible_text.h"

namespace quorvane_host {

std::string Visible(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      shown += "\\0";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      // The high nibble comes first, so the escape byte 0x1B is shown as \x1B.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace quorvane_host
