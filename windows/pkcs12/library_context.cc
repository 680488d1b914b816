#include "pkcs12/library_context.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>

#include "pkcs12/kdf_provider.h"
#include "pkcs12/key_decoder.h"

namespace quorvane {
namespace {

// Every method of every kind the reader fetches, fetched once: digests
// (MACs, PRFs, PBE digests), ciphers (sections and shrouded keys), KDFs
// (its own and OpenSSL's twins), MACs, key managers and decoders (keys and
// certificates' public keys) and encoders (the reply's PEM). The first of
// these fetches is the one that imports the legacy names; the rest fill
// the method store, so that no later fetch constructs anything.
void FetchEverything(OSSL_LIB_CTX* context) {
  EVP_MD_do_all_provided(
      context, [](EVP_MD* /*method*/, void* /*arg*/) {}, nullptr);
  EVP_CIPHER_do_all_provided(
      context, [](EVP_CIPHER* /*method*/, void* /*arg*/) {}, nullptr);
  EVP_KDF_do_all_provided(
      context, [](EVP_KDF* /*method*/, void* /*arg*/) {}, nullptr);
  EVP_MAC_do_all_provided(
      context, [](EVP_MAC* /*method*/, void* /*arg*/) {}, nullptr);
  EVP_KEYMGMT_do_all_provided(
      context, [](EVP_KEYMGMT* /*method*/, void* /*arg*/) {}, nullptr);
  OSSL_DECODER_do_all_provided(
      context, [](OSSL_DECODER* /*method*/, void* /*arg*/) {}, nullptr);
  OSSL_ENCODER_do_all_provided(
      context, [](OSSL_ENCODER* /*method*/, void* /*arg*/) {}, nullptr);
}

}  // namespace

// A library context of the reader's own, with the "default" and "legacy"
// providers: containers protected with RC2-40, 3DES and other old
// algorithms open on OpenSSL 3, and the process's default context, which
// belongs to the application, is never touched. Made once per process (a
// function-local static: concurrent first calls wait for one), and kept
// for its whole life. Without a legacy module, modern containers still
// open.
//
// OpenSSL is asked first not to clean up at process exit, when it is the
// first to start it: a call may be mid-derivation on the plugin's worker
// while the process exits, and a cleanup would free what the derivation
// uses (on Windows the worker is gone by then, but a lock it held need not
// be). An application that started OpenSSL before keeps its own choice.
OSSL_LIB_CTX* ReaderContext() {
  static OSSL_LIB_CTX* const context = [] {
#ifdef OPENSSL_INIT_NO_ATEXIT
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr) {
      OSSL_PROVIDER_load(made, "default");
      OSSL_PROVIDER_load(made, "legacy");
      // PBKDF2 and the PKCS#12 KDF on the reader's kernel, preferred in
      // this context only; without it, OpenSSL's own derive.
      InstallKdfProvider(made);
      // Last, once every provider is in: what a provider loaded later
      // brought would be set up lazily again.
      FetchEverything(made);
      PrepareKeyDecoders(made);
    }
    ERR_clear_error();
    return made;
  }();
  return context;
}

}  // namespace quorvane
