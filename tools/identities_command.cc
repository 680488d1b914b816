/*
 * Turns the identity list of a "getIdentities" reply into text, one line per identity, and
 * supplies the name and time helpers that line uses. IdentityLines reads each map's fields through
 * Find, TextOf, IntOf and IsNull, which tell an absent or wrongly typed entry from an explicit
 * null, then joins the index, the friendly name, CertificateOf, KeyOf and an optional fingerprint.
 * CertificateOf gets the issuer's common name from its RFC 2253 text with CommonNameOf and formats
 * notAfter with UtcTime.
 */
#include "identities_command.h"

#include <cstdio>
#include <string>

#include "visible_text.h"

namespace quorvane_host {
namespace {

using flutter::EncodableValue;
using flutter::EncodableValueMap;

// Stands for an entry the reply lacks or holds as another type, so an unexpected reply still
// prints.
constexpr char kUnknown[] = "?";

// Null when the key is absent; the key is looked up as a string EncodableValue, so an entry keyed
// by any other type is never found.
const EncodableValue* Find(const EncodableValueMap& map, const char* key) {
  const auto found = map.find(EncodableValue(key));
  return found == map.end() ? nullptr : &found->second;
}

// True only for a key that is present with a null value, which callers print as a named gap such
// as "(no name)"; an absent key gives false and prints as "?".
bool IsNull(const EncodableValueMap& map, const char* key) {
  const EncodableValue* value = Find(map, key);
  return value != nullptr && value->IsNull();
}

const std::string* TextOf(const EncodableValueMap& map, const char* key) {
  const EncodableValue* value = Find(map, key);
  return value == nullptr ? nullptr : value->TryGet<std::string>();
}

// The codec gives small ints as int32 and larger ones as int64.
std::optional<int64_t> IntOf(const EncodableValueMap& map, const char* key) {
  const EncodableValue* value = Find(map, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (const auto* small = value->TryGet<int32_t>()) {
    return *small;
  }
  if (const auto* large = value->TryGet<int64_t>()) {
    return *large;
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

std::string Shown(const std::string* text) {
  return text == nullptr ? kUnknown : Visible(*text);
}

// For example, keyType "RSA" and keyBits 2048 give "RSA 2048"; a text curve adds " (NAME)", and a
// missing type or size shows as "?" in its place.
std::string KeyOf(const EncodableValueMap& identity) {
  const auto bits = IntOf(identity, "keyBits");
  std::string key = Shown(TextOf(identity, "keyType")) + " " +
                    (bits ? std::to_string(*bits) : kUnknown);
  if (const std::string* curve = TextOf(identity, "curve")) {
    key += " (" + Visible(*curve) + ")";
  }
  return key;
}

// The certificate's part of an identity's line.
std::string CertificateOf(const EncodableValueMap& identity) {
  // A null certificate ends this part here, so subject, issuer and notAfter are not shown at all.
  if (IsNull(identity, "certificatePem")) {
    return "(no certificate in the container)";
  }
  const std::string* subject = TextOf(identity, "subject");
  std::string line = "subject: " + (subject != nullptr && subject->empty()
                                        ? std::string("(no common name)")
                                        : Shown(subject));
  const std::string* issuer_name = TextOf(identity, "issuerName");
  // Issuer text without a CN attribute prints "(no common name)", while absent issuer text prints
  // "?".
  const auto issuer = issuer_name != nullptr ? CommonNameOf(*issuer_name)
                                             : std::optional<std::string>();
  line += "  issuer: " + (issuer                   ? Visible(*issuer)
                          : issuer_name != nullptr ? "(no common name)"
                                                   : kUnknown);
  const auto not_after = IntOf(identity, "notAfter");
  // An int goes through UtcTime; an explicit null and an absent or wrongly typed entry are told
  // apart.
  line += "  notAfter: " + (not_after ? UtcTime(*not_after)
                            : IsNull(identity, "notAfter")
                                ? std::string("(unreadable)")
                                : kUnknown);
  return line;
}

}  // namespace

std::optional<std::string> CommonNameOf(const std::string& rfc2253) {
  // Attributes are "TYPE=VALUE", apart at an unescaped ',' or '+'.
  size_t at = 0;
  // Each pass reads one TYPE=VALUE attribute and leaves `at` on the next one's first character; a
  // remainder with no '=' ends the search with none.
  while (at < rfc2253.size()) {
    const size_t equals = rfc2253.find('=', at);
    if (equals == std::string::npos) {
      return std::nullopt;
    }
    const bool common_name = rfc2253.compare(at, equals - at, "CN") == 0;
    std::string value;
    for (at = equals + 1; at < rfc2253.size(); ++at) {
      const char c = rfc2253[at];
      if (c == ',' || c == '+') {
        break;
      }
      if (c != '\\' || at + 1 >= rfc2253.size()) {
        value += c;
        continue;
      }
      // In "CN=a\,b" the ',' after the backslash is no hex digit, so it is taken literally and the
      // value is "a,b"; in "\C3" both digits are hex, giving byte 0xC3, and `at` skips past them.
      const int high = HexDigit(rfc2253[at + 1]);
      const int low = at + 2 < rfc2253.size() ? HexDigit(rfc2253[at + 2]) : -1;
      if (high >= 0 && low >= 0) {
        value += static_cast<char>(high * 16 + low);
        at += 2;
      } else {
        value += rfc2253[++at];
      }
    }
    if (common_name) {
      return value;
    }
    ++at;  // past the separator
  }
  return std::nullopt;
}

std::string UtcTime(int64_t seconds) {
  constexpr int64_t kSecondsPerDay = 86400;
  // 0000-01-01 and 9999-12-31T23:59:59 as seconds since 1970.
  constexpr int64_t kFirst = -62167219200;
  constexpr int64_t kLast = 253402300799;
  if (seconds < kFirst || seconds > kLast) {
    return std::to_string(seconds) + " s since 1970 (UTC)";
  }
  // Division truncates towards zero, so a negative remainder is moved into the previous day: -1
  // gives day -1 with rest 86399, printed as 1969-12-31 23:59:59 UTC.
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // Days to a civil date, proleptic Gregorian (eras of 400 years).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  const int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t of_year =
      of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months are counted from March here: shifted 0 is March, and 10 and 11 map back to January and
  // February, which then count in the following year.
  const int64_t shifted_month = (5 * of_year + 2) / 153;
  const int64_t day = of_year - (153 * shifted_month + 2) / 5 + 1;
  const int64_t month =
      shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];  // room for any int, as the compiler counts
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC",
                static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

std::string IdentityLines(const flutter::EncodableValueList& identities) {
  std::string lines;
  for (const EncodableValue& item : identities) {
    const auto* identity = item.TryGet<EncodableValueMap>();
    if (identity == nullptr) {
      lines += std::string(kUnknown) + "\n";
      continue;
    }
    const auto index = IntOf(*identity, "index");
    const std::string* name = TextOf(*identity, "friendlyName");
    lines += (index ? std::to_string(*index) : kUnknown) + "  " +
             (name != nullptr                     ? "\"" + Visible(*name) + "\""
              : IsNull(*identity, "friendlyName") ? "(no name)"
                                                  : kUnknown) +
             "  " + CertificateOf(*identity) + "  key: " + KeyOf(*identity);
    if (const std::string* print = TextOf(*identity, "sha256Fingerprint")) {
      lines += "  sha256: " + Visible(*print);
    }
    lines += "\n";
  }
  return lines;
}

}  // namespace quorvane_host
