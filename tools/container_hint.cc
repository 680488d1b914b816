#include "container_hint.h"

#include <algorithm>
#include <cstddef>

namespace quorvane_host {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t kExplicitZero = 0xA0;  // a certificate's [0] version
// A PEM label is a short name ("CERTIFICATE", "ENCRYPTED PRIVATE KEY");
// longer runs are not shown back.
constexpr size_t kMaxPemLabel = 40;
// Text is judged on the first bytes only: enough for a line or two.
constexpr size_t kTextProbeBytes = 4096;

// One DER tag and its length at `at`, within `end`; false when the header
// does not fit or uses a length form that DER forbids or that needs more
// than four bytes (no container comes near 4 GiB).
struct Header {
  uint8_t tag = 0;
  size_t length = 0;    // of the contents, as claimed
  size_t contents = 0;  // where the contents begin
};
bool ReadHeader(const std::vector<uint8_t>& bytes, size_t at, Header* header) {
  if (at + 2 > bytes.size()) {
    return false;
  }
  header->tag = bytes[at];
  const uint8_t first = bytes[at + 1];
  size_t next = at + 2;
  if (first < 0x80) {
    header->length = first;
  } else {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || next + count > bytes.size()) {
      return false;
    }
    header->length = 0;
    for (size_t k = 0; k < count; ++k) {
      header->length = (header->length << 8) | bytes[next + k];
    }
    next += count;
  }
  header->contents = next;
  return true;
}

bool StartsWith(const std::vector<uint8_t>& bytes, size_t at,
                const std::string& text) {
  return at <= bytes.size() && bytes.size() - at >= text.size() &&
         std::equal(text.begin(), text.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool LooksLikeText(const std::vector<uint8_t>& bytes) {
  const size_t n = std::min(bytes.size(), kTextProbeBytes);
  const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(n);
  return std::all_of(bytes.begin(), end, [](uint8_t c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
  });
}

std::string PemHint(const std::vector<uint8_t>& bytes, size_t at) {
  const size_t label = at + 11;  // after "-----BEGIN "
  size_t end = label;
  while (end < bytes.size() && end - label <= kMaxPemLabel &&
         bytes[end] != '-' && bytes[end] >= 0x20 && bytes[end] < 0x7F) {
    ++end;
  }
  const bool named =
      StartsWith(bytes, end, "-----") && end - label <= kMaxPemLabel;
  const std::string name =
      named ? std::string(bytes.begin() + static_cast<ptrdiff_t>(label),
                          bytes.begin() + static_cast<ptrdiff_t>(end))
            : std::string("...");
  // The tool removes an armour it finds before the plugin sees the bytes:
  // one that reaches here stands where no PEM reader looks for it.
  if (named && name == "PKCS12") {
    return "is a PKCS#12 container in PEM armour (-----BEGIN PKCS12-----) "
           "whose BEGIN line has more on it than the label: each armour line "
           "stands alone, ending in LF or CR LF";
  }
  return "is PEM text (-----BEGIN " + name + (named ? "-----" : "") +
         "), not a PKCS#12 container; `openssl pkcs12 -export` makes one "
         "from a key and its certificates in PEM";
}

// A DER SEQUENCE: what its first element says it is.
std::string DerHint(const std::vector<uint8_t>& bytes, const Header& outer) {
  if (outer.length > bytes.size() - outer.contents) {
    return "is cut short: it begins as a DER structure of " +
           std::to_string(outer.contents + outer.length) +
           " bytes, and the file holds " + std::to_string(bytes.size());
  }
  Header first;
  if (!ReadHeader(bytes, outer.contents, &first)) {
    return "is not a PKCS#12 container (which begins with its version, 3)";
  }
  if (first.tag == kInteger && first.length == 1 &&
      first.contents < bytes.size()) {
    const uint8_t version = bytes[first.contents];
    Header second;
    const bool more = ReadHeader(bytes, first.contents + first.length, &second);
    if (version == 3) {
      return "begins as a PKCS#12 container (version 3), but what it holds "
             "does not decode: it may be damaged";
    }
    // PKCS#8 (0, the algorithm), RSA or DSA (0, a number), EC (1, the key).
    if (more && ((version == 0 &&
                  (second.tag == kSequence || second.tag == kInteger)) ||
                 (version == 1 && second.tag == kOctetString))) {
      return "is a private key in DER, not a PKCS#12 container: it holds no "
             "certificate";
    }
  }
  if (first.tag == kSequence) {
    Header inner;
    const bool read = ReadHeader(bytes, first.contents, &inner);
    if (read && (inner.tag == kExplicitZero || inner.tag == kInteger)) {
      return "is a certificate in DER (X.509), not a PKCS#12 container: it "
             "holds no private key";
    }
    if (read && inner.tag == kObjectIdentifier) {
      return "is an encrypted private key in DER (PKCS#8), not a PKCS#12 "
             "container: it holds no certificate";
    }
  }
  return "is not a PKCS#12 container (which begins with its version, 3)";
}

}  // namespace

std::string WhatTheFileIs(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) {
    return "is empty";
  }
  size_t at = 0;
  if (StartsWith(bytes, 0, "\xEF\xBB\xBF")) {  // a UTF-8 byte order mark
    at = 3;
  }
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' ||
                               bytes[at] == '\r' || bytes[at] == '\n')) {
    ++at;
  }
  if (StartsWith(bytes, at, "-----BEGIN ")) {
    return PemHint(bytes, at);
  }
  if (LooksLikeText(bytes)) {
    return "is text, not a PKCS#12 container (a binary file, usually .p12 or "
           ".pfx)";
  }
  Header outer;
  if (bytes[0] == kSequence && ReadHeader(bytes, 0, &outer)) {
    return DerHint(bytes, outer);
  }
  return "is not a PKCS#12 container (which begins with its version, 3)";
}

}  // namespace quorvane_host
