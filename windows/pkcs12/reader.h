#ifndef QUORVANE_WINDOWS_PKCS12_READER_H_
#define QUORVANE_WINDOWS_PKCS12_READER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkcs12/identity.h"
#include "pkcs12/outcome.h"

namespace quorvane {

// Opens the container in memory with the password (a C string: it ends at
// its first NUL), the way PKCS12_parse does, step by step: every key
// derivation is checked against the work budget (pkcs12/work_budget.h)
// before it runs. The first key is taken, with the first certificate that
// belongs to it; the other certificates form the CA list, in container
// order. Every algorithm's parameters are checked before anything is
// derived with them. A password that OpenSSL 1.0 encoded (non-ASCII bytes taken
// one by one) is tried when the MAC refuses the UTF-8 form. Without a MAC,
// the empty password is tried as none and then as "", each walk charged.
// Every layer's decoding is walked and charged before it runs
// (pkcs12/decode_walk.h); a container larger than kMaxContainerBytes is
// refused unread.
//
// All work happens in a library context of the reader's own, holding the
// "default" and "legacy" providers, made once per process; the process's
// default context is left alone. Every OpenSSL object is released, and the
// calling thread's error queue emptied, before it returns. Thread-safe.
//
// `cancelled` (may be null) is read before each derivation: once another
// thread sets it, the call stops there with kCancelled, at most one
// derivation later.
OpenStatus OpenPkcs12(const uint8_t* bytes, size_t size, const char* password,
                      CertificateTexts* out, std::string* problem,
                      const std::atomic<bool>* cancelled = nullptr);

// As OpenPkcs12, for the key at position `identity` among the container's
// keys (0: the first, exactly as OpenPkcs12), with the certificate that
// belongs to it; the CA list is every other certificate, in container
// order. Only that key is charged and decrypted; the others are counted.
// A container with keys and none at that position (a negative one
// included): kNoSuchIdentity, with `*held` the number of keys it holds.
OpenStatus OpenPkcs12Identity(const uint8_t* bytes, size_t size,
                              const char* password, int64_t identity,
                              CertificateTexts* out, int* held,
                              std::string* problem,
                              const std::atomic<bool>* cancelled = nullptr);

// Every private key of the container, in container order, with what a
// picker shows of it and of its certificate (pkcs12/identity.h). Opened as
// OpenPkcs12 opens, with the same budget and limits; every key is charged,
// decrypted and decoded, every certificate read. A container without keys
// is an empty list; a key without a certificate is listed without one.
// Beyond OpenPkcs12's answers: kTooMuchWork past kMaxListingTextBytes.
OpenStatus ListIdentities(const uint8_t* bytes, size_t size,
                          const char* password, std::vector<Identity>* out,
                          std::string* problem,
                          const std::atomic<bool>* cancelled = nullptr);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_READER_H_
