#ifndef QUORVANE_WINDOWS_PKCS12_KDF_PROVIDER_H_
#define QUORVANE_WINDOWS_PKCS12_KDF_PROVIDER_H_

// The one seam through which every derivation OpenSSL makes for the reader
// (the MAC, the sections, shrouded keys, PBES2, PKCS#12's own PBEs) runs on
// the reader's kernel (pkcs12/kdf_kernel.h): an OpenSSL provider of its
// own, "quorvane-kdf", offering "PBKDF2" and "PKCS12KDF", preferred to the
// default provider in one library context by a default property query
// ("?provider=quorvane-kdf"). OpenSSL's reading logic is unchanged; only
// the derivation under it is ours. The one exception: a walk's PKCS#12 PBE
// decryptions derive on the kernel directly, from one BMPString of the
// password (pkcs12/pbe_decrypt.h), where through here each derivation
// would convert the password and copy it twice.
//
// Each of its contexts drives one of the default provider's own beside it,
// which sees every parameter as it is set: a derivation runs on the kernel
// only when its digest is one the kernel covers and OpenSSL would run it
// (password and salt set, iterations and length in range, PBKDF2's SP
// 800-132 lower bounds met when pkcs5=0 asks for them); every other call,
// refusals included, is OpenSSL's own, so every answer and error stays
// what OpenSSL gives.

#include <openssl/crypto.h>

namespace quorvane {

// The provider's name, as "provider=" properties name it.
constexpr char kKdfProviderName[] = "quorvane-kdf";

// Adds the provider to `library` (which must hold the default provider,
// loaded before or after) and makes the library prefer it. Once per
// library context. False, and `library` left deriving with OpenSSL's own,
// when this build has no kernel or OpenSSL refuses a step. The process's
// default context is never touched unless passed here.
//
// `loaded` (may be null) receives the provider's handle. A caller that
// frees `library` unloads it first (OSSL_PROVIDER_unload): a context freed
// with a provider still loaded keeps that provider after its end. The
// reader's own context lives as long as the process and needs neither.
bool InstallKdfProvider(OSSL_LIB_CTX* library,
                        OSSL_PROVIDER** loaded = nullptr);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_KDF_PROVIDER_H_
