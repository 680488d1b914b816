/*
 * Parses the text the openssl and keytool tools printed for the identity fixtures into the
 * readings the identity tests compare against. ReadBags and ReadX509 walk openssl's output line by
 * line, starting a record at each header and filling the latest record from prefixed lines, with
 * PemAt collecting PEM blocks in place. ReadKeytool does the same for keytool's alias listings.
 * ReadPrintedTime turns either tool's date text into seconds since 1970 through DaysFromCivil.
 * JavaNameAsRfc2253 rewrites keytool's names into the escaped RFC 2253 form the tests compare.
 */
#include "identity_printouts.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "bytes.h"
#include "openssl_tool.h"
#include "pkcs12/latin1.h"

namespace quorvane_testing {
namespace {

// compare clamps the count to what text holds, so a text shorter than start simply fails to match.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// What follows `start` on a line that begins with it; none otherwise.
std::optional<std::string> After(const std::string& line,
                                 const std::string& start) {
  if (!StartsWith(line, start)) {
    return std::nullopt;
  }
  return line.substr(start.size());
}

// Strips spaces and tabs at both ends. An all-blank text becomes empty.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so February's leap day falls at the end of the shifted year.
  year -= month <= 2 ? 1 : 0;
  // Floor division into 400-year eras of 146097 days each, which also holds for years before 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  // Day of the shifted year: March gives (153*0+2)/5 = 0 and January gives (153*10+2)/5 = 306,
  // before the day of the month is added.
  const int64_t of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

// Returns 1 to 12 for the English three-letter month names and 0 for anything else, which
// ReadPrintedTime treats as unreadable.
int MonthNumber(const std::string& name) {
  static const std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun",
      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// Reads the PEM block that starts at lines[*at] (a BEGIN line) and leaves
// *at on its END line.
std::string PemAt(const std::vector<std::string>& lines, size_t* at) {
  std::string pem;
  // If the END line never comes, the text up to the end is returned and *at is left at
  // lines.size(), which also ends the caller's loop.
  for (; *at < lines.size(); ++*at) {
    pem += lines[*at] + "\n";
    if (StartsWith(lines[*at], "-----END ")) {
      return pem;
    }
  }
  ADD_FAILURE() << "a PEM block without its END line";
  return pem;
}

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Only lead and continuation bit patterns are checked. The lone byte EB has lead bits 1110, so
    // it needs two continuation bytes; at the end of "Zo" followed by EB they are missing and the
    // text is read as Latin-1.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) >> 6) != 0x2) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

// A friendlyName as `openssl pkcs12` printed it, in UTF-8. OpenSSL 3.0
// prints the attribute's BMPString with OPENSSL_uni2asc, one byte per
// character (its low byte: "Zoë" as 5A 6F EB); later versions print UTF-8.
// So text that is not UTF-8 is read as one character per byte, which is
// right for the fixtures' names (all below U+0100).
std::string PrintedNameAsUtf8(const std::string& printed) {
  return IsUtf8(printed) ? printed : quorvane::Latin1AsUtf8(printed);
}

// getline drops the newlines, and a last line without one is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::optional<int64_t> ReadPrintedTime(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Splitting on whitespace makes the double space openssl puts before a one-digit day harmless.
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  // openssl: MON DAY HH:MM:SS YEAR GMT; keytool: WEEKDAY MON DAY HH:MM:SS
  // UTC YEAR.
  std::string month;
  std::string day;
  std::string clock;
  std::string year;
  // The two layouts are told apart by their word count and the zone word in fifth place.
  if (words.size() == 5 && words[4] == "GMT") {
    month = words[0];
    day = words[1];
    clock = words[2];
    year = words[3];
  } else if (words.size() == 6 && words[4] == "UTC") {
    month = words[1];
    day = words[2];
    clock = words[3];
    year = words[5];
  } else {
    return std::nullopt;
  }
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = 0;
  char colon1 = 0;
  char colon2 = 0;
  std::istringstream time(clock);
  // A missing number sets the stream's fail state, and a wrong separator shows up in colon1 or
  // colon2.
  time >> hours >> colon1 >> minutes >> colon2 >> seconds;
  if (MonthNumber(month) == 0 || time.fail() || colon1 != ':' ||
      colon2 != ':') {
    return std::nullopt;
  }
  // stoll and stoi throw on a year or day that is not numeric, which fails the test as an
  // exception.
  const int64_t days =
      DaysFromCivil(std::stoll(year), MonthNumber(month), std::stoi(day));
  // Leap seconds are not counted. For 02:29:03 the clock adds 2*3600+29*60+3 = 8943 seconds to the
  // day's start.
  return days * 86400 + hours * 3600 + minutes * 60 + seconds;
}

std::vector<BagReading> ReadBags(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  std::vector<BagReading> bags;
  for (size_t at = 0; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    // Each "Bag Attributes" line opens a bag, and the attribute and PEM lines that follow fill the
    // latest one.
    if (StartsWith(line, "Bag Attributes")) {
      bags.emplace_back();
    } else if (const auto name = After(line, "    friendlyName: ")) {
      bags.back().friendly_name = PrintedNameAsUtf8(*name);
    } else if (const auto id = After(line, "    localKeyID: ")) {
      // The printed ID is converted with Hex, so it compares with the reply's byte list.
      bags.back().local_key_id = Hex(*id);
    } else if (StartsWith(line, "-----BEGIN ")) {
      if (bags.empty()) {
        ADD_FAILURE() << "a PEM block before any bag";
        return bags;
      }
      // PemAt leaves at on the END line, and the loop's increment then steps past it.
      bags.back().pem = PemAt(lines, &at);
    }
  }
  return bags;
}

std::vector<X509Reading> ReadX509(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  std::vector<X509Reading> certificates;
  for (size_t at = 0; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    // Each "=== certificate " header starts a reading. Every other line must match a known prefix
    // or the test fails, so a changed printout cannot be half read.
    if (StartsWith(line, "=== certificate ")) {
      certificates.emplace_back();
      continue;
    }
    if (certificates.empty()) {
      ADD_FAILURE() << "a line before the first certificate: " << line;
      return certificates;
    }
    X509Reading& certificate = certificates.back();
    if (StartsWith(line, "-----BEGIN ")) {
      certificate.pem = PemAt(lines, &at);
    } else if (const auto subject = After(line, "subject=")) {
      certificate.subject = *subject;
    } else if (const auto issuer = After(line, "issuer=")) {
      certificate.issuer = *issuer;
    } else if (const auto serial = After(line, "serial=")) {
      certificate.serial = *serial;
    } else if (const auto from = After(line, "notBefore=")) {
      // An unreadable time is stored as -1 rather than stopping the parse.
      certificate.not_before = ReadPrintedTime(*from).value_or(-1);
    } else if (const auto until = After(line, "notAfter=")) {
      certificate.not_after = ReadPrintedTime(*until).value_or(-1);
    } else if (const auto print = After(line, "sha256 Fingerprint=")) {
      certificate.sha256_fingerprint = *print;
    } else if (const auto algorithm = After(line, "publicKeyAlgorithm=")) {
      certificate.key_algorithm = *algorithm;
    } else if (const auto bits = After(line, "publicKeyBits=")) {
      certificate.key_bits = std::stoi(*bits);
    } else if (const auto curve = After(line, "curve=")) {
      certificate.curve = *curve;
    } else {
      ADD_FAILURE() << "an x509 line not understood: " << line;
    }
  }
  return certificates;
}

std::vector<KeytoolEntry> ReadKeytool(const std::string& text) {
  std::vector<KeytoolEntry> entries;
  for (const std::string& raw : Lines(text)) {
    // Lines are trimmed because keytool indents some of them, and the prefixes are matched without
    // that indent.
    const std::string line = Trimmed(raw);
    if (const auto alias = After(line, "Alias name: ")) {
      entries.push_back(KeytoolEntry{*alias, "", {}});
      continue;
    }
    if (entries.empty()) {
      continue;  // the keystore's own lines
    }
    KeytoolEntry& entry = entries.back();
    if (const auto type = After(line, "Entry type: ")) {
      entry.entry_type = *type;
    } else if (StartsWith(line, "Certificate[") ||
               (entry.entry_type == "trustedCertEntry" && entry.chain.empty() &&
                StartsWith(line, "Owner: "))) {
      // Certificates of a key entry are numbered as Certificate[n], while a trusted-certificate
      // entry holds one certificate whose first Owner line opens it. There is no continue after
      // opening, so that same Owner line is read into the new certificate below.
      entry.chain.emplace_back();
    }
    if (entry.chain.empty()) {
      continue;
    }
    KeytoolCertificate& certificate = entry.chain.back();
    if (const auto owner = After(line, "Owner: ")) {
      certificate.owner = *owner;
    } else if (const auto issuer = After(line, "Issuer: ")) {
      certificate.issuer = *issuer;
    } else if (const auto serial = After(line, "Serial number: ")) {
      certificate.serial = *serial;
    } else if (const auto valid = After(line, "Valid from: ")) {
      // The line holds both dates. 8 is the length of " until: ", so the second date starts just
      // past it.
      const size_t until = valid->find(" until: ");
      EXPECT_NE(until, std::string::npos) << line;
      certificate.valid_from =
          ReadPrintedTime(valid->substr(0, until)).value_or(-1);
      certificate.valid_until =
          ReadPrintedTime(valid->substr(until + 8)).value_or(-1);
    } else if (const auto print = After(line, "SHA256: ")) {
      certificate.sha256_fingerprint = *print;
    } else if (const auto key = After(line, "Subject Public Key Algorithm: ")) {
      certificate.key_algorithm = *key;
    }
  }
  return entries;
}

// Each TYPE=value pair keeps its type as printed. Its value is unquoted or unescaped and then
// escaped again by RFC 2253 rules, so OU="Keys, Inc." becomes OU=Keys\, Inc.
std::string JavaNameAsRfc2253(const std::string& java) {
  std::string rfc;
  size_t at = 0;
  while (at < java.size()) {
    // TYPE=
    const size_t equals = java.find('=', at);
    if (equals == std::string::npos) {
      ADD_FAILURE() << "a name keytool did not print: " << java;
      return rfc;
    }
    rfc += (rfc.empty() ? "" : ",") + java.substr(at, equals + 1 - at);
    at = equals + 1;
    std::string value;
    // A quoted value runs to the closing quote and may hold commas. A backslash anywhere in a
    // value takes the next character as it is.
    if (at < java.size() && java[at] == '"') {
      for (++at; at < java.size() && java[at] != '"'; ++at) {
        if (java[at] == '\\' && at + 1 < java.size()) {
          ++at;
        }
        value += java[at];
      }
      ++at;  // the closing quote
    } else {
      for (; at < java.size() && java[at] != ','; ++at) {
        if (java[at] == '\\' && at + 1 < java.size()) {
          ++at;
        }
        value += java[at];
      }
    }
    // The characters RFC 2253 treats as special are escaped anywhere in the value. A space or # is
    // escaped at its start, and a space at its end.
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      const bool special =
          std::string(",+\"\\<>;").find(c) != std::string::npos;
      const bool edge = (i == 0 && (c == ' ' || c == '#')) ||
                        (i + 1 == value.size() && c == ' ');
      if (special || edge) {
        rfc += '\\';
      }
      rfc += c;
    }
    // ", " between attributes
    while (at < java.size() && (java[at] == ',' || java[at] == ' ')) {
      ++at;
    }
  }
  return rfc;
}

std::string FixtureText(const std::string& name) {
  const std::vector<uint8_t> bytes =
      ReadFileBytes(std::string(QUORVANE_FIXTURE_DIR) + "/identities/" + name);
  // An empty read fails the test, and the empty text then gives the parsers no records.
  EXPECT_FALSE(bytes.empty()) << name;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace quorvane_testing
