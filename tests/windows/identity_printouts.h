#ifndef QUORVANE_TESTS_WINDOWS_IDENTITY_PRINTOUTS_H_
#define QUORVANE_TESTS_WINDOWS_IDENTITY_PRINTOUTS_H_

// What keytool and the openssl tool printed for the committed containers
// with several identities (fixtures/identities/make_fixtures.sh), read back
// so that a test can hold the plugin's answers to them. Each reader takes
// the printout's text and fails the current test on a line it does not
// understand, rather than guess.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane_testing {

// A bag's attributes as `openssl pkcs12` prints them, and the PEM after.
struct BagReading {
  std::optional<std::string> friendly_name;
  std::optional<std::vector<uint8_t>> local_key_id;
  std::string pem;  // "-----BEGIN ...-----\n" to the END line's "\n"
};

// One certificate as `openssl x509 -nameopt RFC2253` printed it.
struct X509Reading {
  std::string subject;
  std::string issuer;
  std::string serial;  // uppercase hex, as -serial prints it
  int64_t not_before = 0;
  int64_t not_after = 0;
  std::string sha256_fingerprint;  // "AB:CD:..."
  std::string key_algorithm;       // "rsaEncryption", "id-ecPublicKey", ...
  int key_bits = 0;
  std::optional<std::string> curve;  // the named curve's OpenSSL name
  std::string pem;
};

// One certificate of a keytool entry, as `keytool -list -v` printed it.
struct KeytoolCertificate {
  std::string owner;   // Java's form: CN=a, OU="b, c", O=d
  std::string issuer;  // the same
  std::string serial;  // lowercase hex without leading zeros
  int64_t valid_from = 0;
  int64_t valid_until = 0;
  std::string sha256_fingerprint;
  std::string key_algorithm;  // "2048-bit RSA key", "256-bit EC (secp256r1)"
};

struct KeytoolEntry {
  std::string alias;
  std::string entry_type;  // "PrivateKeyEntry", "trustedCertEntry"
  std::vector<KeytoolCertificate> chain;  // the entry's chain, leaf first
};

// NAME.keys.txt and NAME.info.txt: the key bags or certificate bags in
// container order.
std::vector<BagReading> ReadBags(const std::string& text);
// NAME.x509.txt: the certificates in container order.
std::vector<X509Reading> ReadX509(const std::string& text);
// NAME.keytool.txt: the entries in keytool's order (by alias).
std::vector<KeytoolEntry> ReadKeytool(const std::string& text);

// "Dec 14 02:29:04 2026 GMT" (openssl) or "Mon Jan 01 00:00:00 UTC 2024"
// (keytool) as seconds since 1970-01-01T00:00:00Z; none when it is neither.
std::optional<int64_t> ReadPrintedTime(const std::string& text);

// Java's distinguished name ("CN=a, OU=\"b, c\"") as RFC 4514 writes it
// ("CN=a,OU=b\, c"), for the values keytool quotes or prints bare.
std::string JavaNameAsRfc2253(const std::string& java);

// The committed fixture file's text.
std::string FixtureText(const std::string& name);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_WINDOWS_IDENTITY_PRINTOUTS_H_
