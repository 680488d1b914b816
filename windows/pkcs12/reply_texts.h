#ifndef QUORVANE_WINDOWS_PKCS12_REPLY_TEXTS_H_
#define QUORVANE_WINDOWS_PKCS12_REPLY_TEXTS_H_

#include <openssl/types.h>
#include <openssl/x509.h>

#include "pkcs12/outcome.h"

namespace quorvane {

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
