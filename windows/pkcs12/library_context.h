#ifndef QUORVANE_WINDOWS_PKCS12_LIBRARY_CONTEXT_H_
#define QUORVANE_WINDOWS_PKCS12_LIBRARY_CONTEXT_H_

// The reader's library context, made once per process and handed out only
// once everything the reader will ever fetch from it has been fetched.
//
// The trap it closes: OpenSSL 3.0 sets a new context up lazily, and one
// step of that is not safe to meet from two threads. On its first fetch a
// context imports the legacy names of every digest, cipher and key type
// into its name map, one name at a time; from the first name on, the map
// counts as filled, and a thread that looks a name up meanwhile finds
// none. The names that only the import brings are the ones missed: the
// key decoders name a key type by its identifier's long name, which for
// most types is also a provider's name for it, but not for RSA-PSS
// ("rsassaPss"). So in a fresh process, with many threads making their
// first call at once, an RSA-PSS certificate's public key sometimes did
// not decode (no certificate for the key), and a key decoder set up in
// that moment would have been kept without its decoders. Measured:
// EVP_KEYMGMT_fetch(context, "rsassaPss") from 40 threads over a fresh
// context fails in 8 processes of 300; after one fetch of any name, in
// none. Here the import, and every method the reader fetches, are
// completed by one thread, under the same once as the context itself.
//
// Threads: any; the first callers wait for the one that makes it.

#include <openssl/crypto.h>

namespace quorvane {

// The context with the "default" and "legacy" providers and the kernel's
// KDF provider, or null when OpenSSL could not make one. Never freed.
OSSL_LIB_CTX* ReaderContext();

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_LIBRARY_CONTEXT_H_
