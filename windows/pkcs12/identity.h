#ifndef QUORVANE_WINDOWS_PKCS12_IDENTITY_H_
#define QUORVANE_WINDOWS_PKCS12_IDENTITY_H_

// What a listing says of one private key of a container and of its
// certificate: what a picker shows, and the chain ready for a TLS client.
// Plain values only; nothing here includes another of the reader's files
// but the vocabulary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The key's certificate, found as getCertificate finds it (the first in
// container order that holds the key's public key).
struct IdentityCertificate {
  std::string subject;  // the CN exactly as getCertificate's "subject"
  // The whole names as `openssl x509 -nameopt RFC2253` prints them.
  std::string subject_name;
  std::string issuer_name;
  std::string serial_number;  // as `openssl x509 -serial`, without "serial="
  // Seconds since 1970-01-01T00:00:00Z; none where OpenSSL refuses the time.
  std::optional<int64_t> not_before;
  std::optional<int64_t> not_after;
  std::string
      sha256_fingerprint;  // "AB:CD:...", as `openssl x509 -fingerprint`
  std::string certificate_pem;
  // The certificate, then the container's certificates that issue it, each
  // the issuer of the one before, as a TLS client sends them.
  std::string issuer_chain_pem;
};

struct Identity {
  int index = 0;  // the key's position among the container's keys
  std::optional<std::string> friendly_name;  // the key bag's, else the cert's
  std::optional<std::vector<uint8_t>> local_key_id;  // the same
  std::string key_type;  // OpenSSL's name: "RSA", "RSA-PSS", "EC", "ED25519"
  int key_bits = 0;
  std::optional<std::string> curve;  // a named curve's name
  std::optional<IdentityCertificate>
      certificate;  // none: none in the container
};

// The text one listing may hold in all: its PEMs and names. A real
// keystore of tens of identities with chains of a few certificates writes
// well under 1 MiB; without a cap, 200 keys sharing a chain of 200
// certificates would write each chain 200 times, gigabytes from an 8 MiB
// container. Past it the listing is refused as too much work.
constexpr size_t kMaxListingTextBytes = size_t{16} << 20;

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_IDENTITY_H_
