#ifndef QUORVANE_WINDOWS_PKCS12_OUTCOME_H_
#define QUORVANE_WINDOWS_PKCS12_OUTCOME_H_

// The reader's shared vocabulary, at the bottom of its include graph: what
// opening a container yields, how it can fail, and how large a container
// may be. The facade (pkcs12/reader.h) and every file below it use these;
// nothing here includes another of the reader's files.

#include <cstddef>
#include <string>

namespace quorvane {

// What a PKCS#12 container yields: texts exactly as OpenSSL's PEM writers
// produce them, and the expiry as decimal seconds.
struct CertificateTexts {
  std::string subject;     // last CN of the subject, NULs and all; or ""
  std::string cert_pem;    // the certificate that belongs to the key
  std::string chain_pem;   // cert_pem followed by the CA list, in order
  std::string key_pem;     // unencrypted PKCS#8 PEM
  std::string expiration;  // notAfter as local standard time, in seconds
};

enum class OpenStatus {
  kOk,
  kUnreadable,           // no memory reader could be made over the bytes
  kNotAContainer,        // the bytes do not decode as PKCS#12
  kBadPassword,          // the MAC does not verify; without a MAC, a section or
                         // the key does not decrypt with usable parameters
  kNoPrivateKey,         // the right password, and no private key inside
  kNoCertificateForKey,  // a key, and no certificate that belongs to it
  kTooMuchWork,          // a limit of the work budget; `problem` names it
  kAlgorithmUnavailable,  // `problem` names the algorithm
  kUnusableParameters,    // parameters that no password can make work;
                          // `problem` names the parameter
  kTooLarge,              // over kMaxContainerBytes; `problem` is the whole
                          // reply, TooLargeMessage's
  kMalformed,             // an inner structure does not decode
  kCancelled,             // `cancelled` was set before a derivation
  kNoSuchIdentity,        // keys, and none at the position asked for
};

// The largest container the reader takes. Real ones hold a key and a
// chain of a few certificates: the largest of the 158 real containers we
// test against is 5 KB, and a chain of 200 certificates with 16,384-bit
// keys stays under 1 MiB. Decoding may take 64 MB plus 16 times the input
// (pkcs12/decode_walk.h): at this size at most 192 MB.
constexpr size_t kMaxContainerBytes = size_t{8} << 20;

// The reply to a container over kMaxContainerBytes, its size in `bytes` (a
// count, or "more than N" where a host stopped reading): "The container is
// too large: 10485760 bytes, at most 8388608 (8 MiB)". A size, not work:
// no iteration count cures it. Hosts that refuse a file before the reader
// sees it say the same.
inline std::string TooLargeMessage(const std::string& bytes) {
  return "The container is too large: " + bytes + " bytes, at most " +
         std::to_string(kMaxContainerBytes) + " (" +
         std::to_string(kMaxContainerBytes >> 20) + " MiB)";
}

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_OUTCOME_H_
