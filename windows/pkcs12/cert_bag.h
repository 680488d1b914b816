#ifndef QUORVANE_WINDOWS_PKCS12_CERT_BAG_H_
#define QUORVANE_WINDOWS_PKCS12_CERT_BAG_H_

#include <openssl/pkcs12.h>
#include <openssl/types.h>

#include "pkcs12/openssl_ptr.h"

namespace quorvane {

// The X.509 certificate that a certificate bag carries, decoded once and in
// `context`, so that its public key lives in that context: null when the bag
// holds no X.509 certificate or it does not decode.
//
// OpenSSL 3.0 offers PKCS12_SAFEBAG_get1_cert only, which decodes in the
// process's default context; decoding there and again in `context` runs
// OpenSSL 3.0's public-key decoder set-up twice per certificate, the single
// dearest step of a request after the key derivations. The bag is opaque,
// so its certificate's DER is taken from the bag's own encoding.
X509Ptr DecodeCertificateBag(const PKCS12_SAFEBAG* bag, OSSL_LIB_CTX* context);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_CERT_BAG_H_
