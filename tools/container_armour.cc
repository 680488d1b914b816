#include "container_armour.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane_host {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PKCS12-----";
constexpr std::string_view kEnd = "-----END PKCS12-----";
constexpr std::string_view kDashes = "-----";
// A line quoted back in a problem is cut to this many characters.
constexpr size_t kMaxQuoted = 40;

// The file's lines in turn, each without its line end (LF; a CR before it
// is white space like any other) and without blanks at either end.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool Next(std::string_view* line) {
    if (at_ >= text_.size()) {
      return false;
    }
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      end = text_.size();
    }
    raw_ = text_.substr(at_, end - at_);
    at_ = end + 1;
    ++number_;
    std::string_view trimmed = raw_;
    while (!trimmed.empty() && IsBlank(trimmed.back())) {
      trimmed.remove_suffix(1);
    }
    while (!trimmed.empty() && IsBlank(trimmed.front())) {
      trimmed.remove_prefix(1);
    }
    *line = trimmed;
    return true;
  }

  // The current line as it stands in the file, line end excluded.
  std::string_view raw() const { return raw_; }
  size_t number() const { return number_; }

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

 private:
  std::string_view text_;
  std::string_view raw_;
  size_t at_ = 0;
  size_t number_ = 0;
};

// Text as far as a line shows: no control characters but tab and CR. The
// length and tag bytes of DER are control characters, so a DER container
// fails this within its first bytes.
bool IsTextLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r';
  });
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  return c == '/' ? 63 : -1;
}

std::string Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) {
    return "\"" + std::string(1, c) + "\"";
  }
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("the byte 0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

std::string Quoted(std::string_view line) {
  std::string shown;
  for (const char c : line.substr(0, kMaxQuoted)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  return "\"" + shown + (line.size() > kMaxQuoted ? "...\"" : "\"");
}

Unarmoured Broken(std::string problem) {
  Unarmoured result;
  result.kind = Unarmoured::Kind::kBroken;
  result.problem = std::move(problem);
  return result;
}

// The body after the BEGIN line, up to and including the END line.
Unarmoured DecodeBody(Lines* lines, size_t begin_line) {
  Unarmoured result;
  uint32_t bits = 0;   // decoded bits not yet a whole byte, at most 6 + 6
  int held = 0;        // how many
  size_t symbols = 0;  // base64 characters, padding included
  size_t padding = 0;
  size_t last_line = 0;  // where the last base64 character stands
  std::string_view line;
  bool ended = false;
  while (!ended && lines->Next(&line)) {
    if (line.substr(0, kDashes.size()) == kDashes) {
      if (line != kEnd) {
        return Broken("line " + std::to_string(lines->number()) + " reads " +
                      Quoted(line) + " where base64 or " + std::string(kEnd) +
                      " belongs");
      }
      ended = true;
      break;
    }
    for (const char c : lines->raw()) {
      if (Lines::IsBlank(c)) {
        continue;
      }
      const std::string where = "line " + std::to_string(lines->number());
      if (c == '=') {
        // Padding fills the third and fourth place of the last group only.
        if (symbols % 4 < 2) {
          return Broken(where + " has \"=\" where base64 data belongs");
        }
        ++padding;
        ++symbols;
        last_line = lines->number();
        continue;
      }
      const int value = Base64Value(c);
      if (value < 0) {
        return Broken(where + " holds " + Shown(c) + ", which is not base64");
      }
      if (padding > 0) {
        return Broken(where + " has base64 after the padding \"=\"");
      }
      ++symbols;
      last_line = lines->number();
      bits = (bits << 6) | static_cast<uint32_t>(value);
      held += 6;
      if (held >= 8) {
        held -= 8;
        result.bytes.push_back(static_cast<uint8_t>(bits >> held));
        bits &= (uint32_t{1} << held) - 1;
      }
    }
  }
  if (!ended) {
    return Broken("the armour that begins on line " +
                  std::to_string(begin_line) + " has no " + std::string(kEnd) +
                  " line");
  }
  if (symbols == 0) {
    return Broken("the armour that begins on line " +
                  std::to_string(begin_line) + " holds no base64");
  }
  if (symbols % 4 != 0) {
    return Broken(
        "its base64 stops part way through a group of four "
        "characters (" +
        std::to_string(symbols) +
        " in all): it was cut short or its padding is missing");
  }
  // What the last character carries beyond the last whole byte: zero from
  // every encoder, so anything else is an altered text.
  if (bits != 0) {
    return Broken("the last base64 character, on line " +
                  std::to_string(last_line) +
                  ", carries bits beyond the data, which no encoder writes");
  }
  result.kind = Unarmoured::Kind::kDecoded;
  return result;
}

}  // namespace

Unarmoured RemovePkcs12Armour(const std::vector<uint8_t>& file) {
  std::string_view text(reinterpret_cast<const char*>(file.data()),
                        file.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {  // a UTF-8 byte order mark
    text.remove_prefix(3);
  }
  Lines lines(text);
  std::string_view line;
  while (lines.Next(&line)) {
    if (line == kBegin) {
      return DecodeBody(&lines, lines.number());
    }
    if (!IsTextLine(lines.raw())) {
      return Unarmoured();
    }
  }
  return Unarmoured();
}

}  // namespace quorvane_host
