#ifndef QUORVANE_WINDOWS_PKCS12_REPLY_TEXTS_H_
#define QUORVANE_WINDOWS_PKCS12_REPLY_TEXTS_H_

#include <openssl/types.h>
#include <openssl/x509.h>

#include <string>

#include "pkcs12/outcome.h"

namespace quorvane {

// The subject's last CN whole, NUL bytes and all; "" when it has none.
// Cutting at a NUL is the null-prefix spoof: a CA that checked
// "evil.test" signs "good.example\0.evil.test", and a reader that stops at
// the NUL answers "good.example". U+0000 is valid UTF-8 and the reply's
// strings carry their length. False when that CN does not convert to
// UTF-8: an empty subject would claim there is none.
bool SubjectCommonName(const X509* certificate, std::string* subject);

// `first`, then the certificates of `rest` (may be null), in order, as
// PEM; false when a writer or the memory sink fails.
bool CertificatesPem(X509* first, STACK_OF(X509) * rest, std::string* text);

// The five reply texts of an opened container: its key, the certificate
// that belongs to the key, and the other certificates (the CA list, in
// container order). Reads the objects only. False, with `out` untouched,
// when a text cannot be written: a PEM writer or the memory sink fails, or
// the subject's CN does not convert to UTF-8. A subject without a CN is
// written as "", and a CN with NUL bytes whole. A notAfter that is not a
// time is no failure: its expiry is "-1".
bool WriteReplyTexts(X509* certificate, STACK_OF(X509) * cas, EVP_PKEY* key,
                     CertificateTexts* out);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_REPLY_TEXTS_H_
