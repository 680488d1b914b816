#ifndef QUORVANE_WINDOWS_PKCS12_LATIN1_H_
#define QUORVANE_WINDOWS_PKCS12_LATIN1_H_

#include <string>

namespace quorvane {

// `bytes` read as Latin-1, one character a byte, written as UTF-8: ASCII
// stays as it is, every other byte becomes two. OpenSSL 1.0 handed a
// password's bytes to the PKCS#12 KDF this way, so it is the MAC's second
// password form; OpenSSL 3.0's tools print a BMPString's low bytes this
// way. Total: any bytes in, valid UTF-8 out, at most twice as long.
inline std::string Latin1AsUtf8(const std::string& bytes) {
  std::string utf8;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_LATIN1_H_
