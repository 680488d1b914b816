#ifndef QUORVANE_WINDOWS_PKCS12_IDENTITY_LIST_H_
#define QUORVANE_WINDOWS_PKCS12_IDENTITY_LIST_H_

#include <openssl/types.h>

#include <string>
#include <vector>

#include "pkcs12/container_walk.h"
#include "pkcs12/identity.h"
#include "pkcs12/outcome.h"

namespace quorvane {

// One Identity per key of `contents` (a walk with kEveryKey), in container
// order: each key's certificate found as getCertificate finds it, its
// issuers among the container's certificates, and the names of the key's
// bag, else of its certificate's. kOk; kMalformed when a text cannot be
// written; kTooMuchWork, `problem` naming the limit, past
// kMaxListingTextBytes. `out` is filled only on kOk.
//
// Matching keys to certificates and certificates to their issuers compares
// public keys and names: at most kMaxKeys * kMaxCertificates and
// kMaxCertificates^2 comparisons, each over what the budget already paid
// to decode, and no derivation.
OpenStatus DescribeIdentities(OSSL_LIB_CTX* context, const Contents& contents,
                              std::vector<Identity>* out, std::string* problem);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_IDENTITY_LIST_H_
