#ifndef QUORVANE_TOOLS_IDENTITIES_COMMAND_H_
#define QUORVANE_TOOLS_IDENTITIES_COMMAND_H_

// What `quorvane list-identities` shows of a "getIdentities" reply: one line
// per identity with what a person picks by (its index, name, subject and
// issuer, expiry, key and fingerprint). The reply itself, under --json, is
// json_value.h's.

#include <cstdint>
#include <optional>
#include <string>

#include "values/encodable_value.h"

namespace quorvane_host {

// One line per identity, each ending in "\n":
//   0  "rsa-2048"  subject: Quorvane rsa-2048  issuer: Quorvane rsa-2048
//   notAfter: 2033-12-29 00:00:00 UTC  key: RSA 2048
//   sha256: CF:6B:...
// (one line, wrapped here). Texts from the container pass through Visible;
// an entry the reply lacks or has of another type shows as "?", so a reply
// that is not what this tool expects is shown rather than refused.
std::string IdentityLines(const flutter::EncodableValueList& identities);

// The first CN of a name as `openssl x509 -nameopt RFC2253` prints it,
// its escapes undone ("\," to ",", "\C3\AB" to the bytes C3 AB); none
// without one.
std::optional<std::string> CommonNameOf(const std::string& rfc2253);

// Seconds since 1970-01-01T00:00:00Z as "2033-12-29 00:00:00 UTC", for the
// years 0 to 9999 that a certificate's times span; other values as the
// number of seconds.
std::string UtcTime(int64_t seconds);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_IDENTITIES_COMMAND_H_
