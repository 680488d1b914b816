#ifndef QUORVANE_TESTS_TESTING_READER_PROVIDERS_H_
#define QUORVANE_TESTS_TESTING_READER_PROVIDERS_H_

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace quorvane_testing {

// A library context with the providers the reader's own holds, "default"
// and "legacy", and none of the reader's set-up (its KDF provider, which
// changes no answer, included): OpenSSL's own algorithms, as the tests
// compare the reader with them. Made once, kept for the process, so that
// what OpenSSL caches for it is made once too. Null only when OpenSSL
// cannot make a context at all.
inline OSSL_LIB_CTX* ReadersProviders() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(made, "default");
    OSSL_PROVIDER_load(made, "legacy");
    return made;
  }();
  return context;
}

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_READER_PROVIDERS_H_
