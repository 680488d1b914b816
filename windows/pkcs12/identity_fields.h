#ifndef QUORVANE_WINDOWS_PKCS12_IDENTITY_FIELDS_H_
#define QUORVANE_WINDOWS_PKCS12_IDENTITY_FIELDS_H_

#include <openssl/asn1.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>

#include "pkcs12/identity.h"

namespace quorvane {

// What a listing says of one key and of one certificate, each field as
// the openssl tool prints it (pkcs12/identity.h). Reads the objects only.

// The key's type name, size in bits and, for an EC or SM2 key on a named
// curve, the curve's name.
void DescribeKey(const EVP_PKEY* key, Identity* out);

// Every field of `out` but issuer_chain_pem, which needs the container's
// other certificates. The fingerprint is computed in `context`. False when
// a text cannot be written (a writer, the memory sink or the digest fails,
// or the CN does not convert), as getCertificate fails then.
bool DescribeCertificate(OSSL_LIB_CTX* context, X509* certificate,
                         IdentityCertificate* out);

// `time` as OpenSSL reads it (ASN1_TIME_to_tm: offsets applied, RFC 5280's
// two-digit years), in seconds since 1970-01-01T00:00:00Z, whatever the
// process's time zone; none when OpenSSL refuses it or it is null.
std::optional<int64_t> EpochSeconds(const ASN1_TIME* time);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_IDENTITY_FIELDS_H_
