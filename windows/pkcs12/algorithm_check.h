#ifndef QUORVANE_WINDOWS_PKCS12_ALGORITHM_CHECK_H_
#define QUORVANE_WINDOWS_PKCS12_ALGORITHM_CHECK_H_

// Reads a password-based algorithm's parameters before anything is derived
// with them: the derivation they ask for (for the work budget), or why it
// cannot run. The checks are the ones OpenSSL makes when it derives and
// decrypts, made here first, so that a decryption that fails afterwards
// can only mean a wrong password (or a damaged container) - and a
// container whose parameters no password can satisfy says so instead of
// "Invalid password".

#include <openssl/pkcs12.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>

#include "pkcs12/cost_model.h"

namespace quorvane {

enum class AlgorithmVerdict {
  kUsable,
  kUnavailable,  // `problem` names the algorithm that the reader lacks
  kUnusable,     // `problem` names the parameter that cannot work
  kMalformed,    // the parameters do not decode
};

// An encrypted section's or a shrouded key's algorithm: PBES2 (PBKDF2 or
// scrypt, with a cipher the reader's library context provides in a mode
// that a PBES2 content can use), one of PKCS#12's own PBEs, or a PKCS#5
// v1.5 PBE.
AlgorithmVerdict ReadEncryption(OSSL_LIB_CTX* context,
                                const X509_ALGOR* algorithm,
                                Derivation* derivation, std::string* problem);

// The MAC's key derivation (the PKCS#12 KDF with the MAC's hash). Every
// hash named here (the MAC's, PBKDF2's PRF's, a PBE's) is resolved as
// OpenSSL resolves it - fetched in `context` by name, or else from
// OpenSSL's digest table, which reads sha256WithRSAEncryption as SHA-256 -
// and weighed as the hash it resolves to. A MAC hash that only the table
// names is looked for in the default context too, where OpenSSL's HMAC
// fetches it.
AlgorithmVerdict ReadMac(OSSL_LIB_CTX* context, const PKCS12* container,
                         Derivation* derivation, std::string* problem);

// Longest dotted OID that a message carries: the rest is cut, with "...".
constexpr size_t kMaxOidText = 64;

// An algorithm's name for messages: its short name, or else its dotted OID
// (cut at kMaxOidText); never empty.
std::string AlgorithmName(const ASN1_OBJECT* object);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_ALGORITHM_CHECK_H_
