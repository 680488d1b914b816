#include "pkcs12/kdf_provider.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#if OPENSSL_VERSION_MAJOR >= 3 && defined(QUORVANE_HAVE_SHA_TRANSFORM)
#define QUORVANE_KDF_PROVIDER 1
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

#include "pkcs12/kdf_kernel.h"
#endif

namespace quorvane {

#ifdef QUORVANE_KDF_PROVIDER

namespace {

// Everything below is called by OpenSSL through C function pointers:
// nothing in it throws (no allocation but OpenSSL's and nothrow new).

// PBKDF2's and OpenSSL's "PKCS12KDF", under the names the default
// provider gives them.
constexpr char kPbkdf2Names[] = "PBKDF2:1.2.840.113549.1.5.12";
constexpr char kPkcs12KdfName[] = "PKCS12KDF";
constexpr char kOwnProperty[] = "provider=quorvane-kdf";
// Where each context's twin comes from: never this provider itself.
constexpr char kDefaultProperty[] = "provider=default";
constexpr char kPreferOwn[] = "?provider=quorvane-kdf";

// OpenSSL's PBKDF2 limits (providers/implementations/kdfs/pbkdf2.c): the
// SP 800-132 lower bounds it enforces when pkcs5 is 0, and the output it
// refuses beyond 2^32 - 1 blocks.
constexpr size_t kMinKeyBits = 112;
constexpr size_t kMinSaltBytes = 128 / 8;
constexpr uint64_t kMinIterations = 1000;
constexpr uint64_t kMaxBlocks = 0xFFFFFFFF;

enum class Kind { kPbkdf2, kPkcs12Kdf };

// A password or salt as last set, OpenSSL's way: a parameter of no bytes
// sets an empty value, one of some bytes without data sets none.
struct Secret {
  unsigned char* bytes = nullptr;
  size_t size = 0;

  void Clear() {
    OPENSSL_clear_free(bytes, size);
    bytes = nullptr;
    size = 0;
  }
  // False when the copy could not be made (the value is then unknown).
  bool Assign(const OSSL_PARAM* param) {
    Clear();
    if (param->data_size == 0) {
      bytes = static_cast<unsigned char*>(OPENSSL_malloc(1));
      return bytes != nullptr;
    }
    if (param->data == nullptr) {
      return true;
    }
    void* copy = nullptr;
    size_t copied = 0;
    if (OSSL_PARAM_get_octet_string(param, &copy, 0, &copied) != 1) {
      return false;
    }
    bytes = static_cast<unsigned char*>(copy);
    size = copied;
    return true;
  }
  bool Copy(const Secret& other) {
    Clear();
    if (other.bytes == nullptr) {
      return true;
    }
    bytes = static_cast<unsigned char*>(
        OPENSSL_memdup(other.bytes, other.size == 0 ? 1 : other.size));
    size = other.size;
    return bytes != nullptr;
  }
};

struct KdfContext {
  Kind kind = Kind::kPbkdf2;
  OSSL_LIB_CTX* library = nullptr;
  // The default provider's implementation, fed every parameter: it answers
  // whatever the kernel does not run.
  EVP_KDF_CTX* twin = nullptr;
  Secret password;
  Secret salt;
  // Set by the caller: the kernel never relies on OpenSSL's defaults.
  bool digest_set = false;
  std::optional<KernelDigest> digest;
  bool iterations_set = false;
  uint64_t iterations = 0;
  bool id_set = false;
  int id = 0;
  int pkcs5 = 0;
  // Once anything is not known for sure (a copy not made, a parameter the
  // twin refused), every derivation is the twin's.
  bool twin_only = false;
};

void ClearOwn(KdfContext* context) {
  context->password.Clear();
  context->salt.Clear();
  context->digest_set = false;
  context->digest.reset();
  context->iterations_set = false;
  context->iterations = 0;
  context->id_set = false;
  context->id = 0;
  context->pkcs5 = 0;
  context->twin_only = false;
}

void* NewContext(void* provider_context, Kind kind) {
  auto* library = static_cast<OSSL_LIB_CTX*>(provider_context);
  EVP_KDF* method =
      EVP_KDF_fetch(library, kind == Kind::kPbkdf2 ? "PBKDF2" : kPkcs12KdfName,
                    kDefaultProperty);
  if (method == nullptr) {
    return nullptr;
  }
  EVP_KDF_CTX* twin = EVP_KDF_CTX_new(method);
  EVP_KDF_free(method);
  if (twin == nullptr) {
    return nullptr;
  }
  auto* context = new (std::nothrow) KdfContext;
  if (context == nullptr) {
    EVP_KDF_CTX_free(twin);
    return nullptr;
  }
  context->kind = kind;
  context->library = library;
  context->twin = twin;
  return context;
}

void* NewPbkdf2(void* provider_context) {
  return NewContext(provider_context, Kind::kPbkdf2);
}
void* NewPkcs12Kdf(void* provider_context) {
  return NewContext(provider_context, Kind::kPkcs12Kdf);
}

void FreeContext(void* opaque) {
  auto* context = static_cast<KdfContext*>(opaque);
  if (context == nullptr) {
    return;
  }
  ClearOwn(context);
  EVP_KDF_CTX_free(context->twin);
  delete context;
}

void* DupContext(void* opaque) {
  const auto* source = static_cast<const KdfContext*>(opaque);
  EVP_KDF_CTX* twin = EVP_KDF_CTX_dup(source->twin);
  if (twin == nullptr) {
    return nullptr;
  }
  auto* context = new (std::nothrow) KdfContext;
  if (context == nullptr) {
    EVP_KDF_CTX_free(twin);
    return nullptr;
  }
  context->kind = source->kind;
  context->library = source->library;
  context->twin = twin;
  context->digest_set = source->digest_set;
  context->digest = source->digest;
  context->iterations_set = source->iterations_set;
  context->iterations = source->iterations;
  context->id_set = source->id_set;
  context->id = source->id;
  context->pkcs5 = source->pkcs5;
  context->twin_only = source->twin_only ||
                       !context->password.Copy(source->password) ||
                       !context->salt.Copy(source->salt);
  return context;
}

void ResetContext(void* opaque) {
  auto* context = static_cast<KdfContext*>(opaque);
  ClearOwn(context);
  EVP_KDF_CTX_reset(context->twin);
}

// The kernel's digest for the parameters' digest name, fetched as OpenSSL
// fetches it (with the parameters' properties); none for any other.
std::optional<KernelDigest> ReadDigest(OSSL_LIB_CTX* library,
                                       const OSSL_PARAM* name_param,
                                       const OSSL_PARAM params[]) {
  const char* name = nullptr;
  if (OSSL_PARAM_get_utf8_string_ptr(name_param, &name) != 1) {
    return std::nullopt;
  }
  const char* properties = nullptr;
  const OSSL_PARAM* property_param =
      OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_PROPERTIES);
  if (property_param != nullptr &&
      OSSL_PARAM_get_utf8_string_ptr(property_param, &properties) != 1) {
    return std::nullopt;
  }
  EVP_MD* md = EVP_MD_fetch(library, name, properties);
  const std::optional<KernelDigest> digest = KernelDigestOf(md);
  EVP_MD_free(md);
  return digest;
}

// The parameters the kernel needs, kept beside the twin's own copy.
void TrackParams(KdfContext* context, const OSSL_PARAM params[]) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_DIGEST);
  if (p != nullptr) {
    context->digest_set = true;
    context->digest = ReadDigest(context->library, p, params);
  }
  p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_PASSWORD);
  if (p != nullptr && !context->password.Assign(p)) {
    context->twin_only = true;
  }
  p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_SALT);
  if (p != nullptr && !context->salt.Assign(p)) {
    context->twin_only = true;
  }
  p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_ITER);
  if (p != nullptr) {
    context->iterations_set =
        OSSL_PARAM_get_uint64(p, &context->iterations) == 1;
    context->twin_only = context->twin_only || !context->iterations_set;
  }
  if (context->kind == Kind::kPbkdf2) {
    p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_PKCS5);
    if (p != nullptr && OSSL_PARAM_get_int(p, &context->pkcs5) != 1) {
      context->twin_only = true;
    }
  } else {
    p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_PKCS12_ID);
    if (p != nullptr) {
      context->id_set = OSSL_PARAM_get_int(p, &context->id) == 1;
      context->twin_only = context->twin_only || !context->id_set;
    }
  }
}

int SetParams(void* opaque, const OSSL_PARAM params[]) {
  auto* context = static_cast<KdfContext*>(opaque);
  if (params == nullptr) {
    return 1;
  }
  // The twin decides what is accepted; a refusal leaves it part-way
  // through the list, which only the twin itself knows.
  if (EVP_KDF_CTX_set_params(context->twin, params) != 1) {
    context->twin_only = true;
    return 0;
  }
  TrackParams(context, params);
  return 1;
}

// Whether OpenSSL would run this derivation as asked, with a digest the
// kernel covers; anything else goes to the twin, refusals included.
bool KernelRuns(const KdfContext& c, size_t key_length) {
  if (c.twin_only || !c.digest_set || !c.digest || !c.iterations_set ||
      c.iterations == 0 || c.password.bytes == nullptr ||
      c.salt.bytes == nullptr || key_length == 0) {
    return false;
  }
  if (c.kind == Kind::kPkcs12Kdf) {
    // OpenSSL allocates the salt and password's blocks together, and a
    // buffer of no bytes is a failed allocation to it: it refuses.
    return c.id_set && c.salt.size + c.password.size > 0;
  }
  size_t digest_size = 0;
  switch (*c.digest) {
    case KernelDigest::kSha1:
      digest_size = 20;
      break;
    case KernelDigest::kSha224:
      digest_size = 28;
      break;
    case KernelDigest::kSha256:
      digest_size = 32;
      break;
    case KernelDigest::kSha384:
      digest_size = 48;
      break;
    case KernelDigest::kSha512:
      digest_size = 64;
      break;
  }
  if (key_length / digest_size >= kMaxBlocks) {
    return false;
  }
  // pkcs5=0 (OpenSSL's default) asks for SP 800-132's lower bounds.
  if (c.pkcs5 == 0 &&
      (key_length * 8 < kMinKeyBits || c.salt.size < kMinSaltBytes ||
       c.iterations < kMinIterations)) {
    return false;
  }
  return true;
}

int Derive(void* opaque, unsigned char* key, size_t key_length,
           const OSSL_PARAM params[]) {
  auto* context = static_cast<KdfContext*>(opaque);
  if (SetParams(context, params) != 1) {
    return 0;
  }
  if (KernelRuns(*context, key_length)) {
    const bool derived =
        context->kind == Kind::kPbkdf2
            ? KernelPbkdf2(*context->digest, context->password.bytes,
                           context->password.size, context->salt.bytes,
                           context->salt.size, context->iterations, key,
                           key_length)
            : KernelPkcs12Kdf(*context->digest, context->password.bytes,
                              context->password.size, context->salt.bytes,
                              context->salt.size,
                              static_cast<uint8_t>(context->id),
                              context->iterations, key, key_length);
    if (derived) {
      return 1;
    }
  }
  return EVP_KDF_derive(context->twin, key, key_length, nullptr);
}

int GetParams(void* opaque, OSSL_PARAM params[]) {
  return EVP_KDF_CTX_get_params(static_cast<KdfContext*>(opaque)->twin, params);
}

const OSSL_PARAM* GettableParams(void* /*context*/, void* /*provider*/) {
  static const OSSL_PARAM kGettable[] = {
      OSSL_PARAM_size_t(OSSL_KDF_PARAM_SIZE, nullptr), OSSL_PARAM_END};
  return kGettable;
}

const OSSL_PARAM* SettablePbkdf2(void* /*context*/, void* /*provider*/) {
  static const OSSL_PARAM kSettable[] = {
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_PROPERTIES, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_PASSWORD, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SALT, nullptr, 0),
      OSSL_PARAM_uint64(OSSL_KDF_PARAM_ITER, nullptr),
      OSSL_PARAM_int(OSSL_KDF_PARAM_PKCS5, nullptr),
      OSSL_PARAM_END};
  return kSettable;
}

const OSSL_PARAM* SettablePkcs12Kdf(void* /*context*/, void* /*provider*/) {
  static const OSSL_PARAM kSettable[] = {
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_PROPERTIES, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_PASSWORD, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SALT, nullptr, 0),
      OSSL_PARAM_uint64(OSSL_KDF_PARAM_ITER, nullptr),
      OSSL_PARAM_int(OSSL_KDF_PARAM_PKCS12_ID, nullptr),
      OSSL_PARAM_END};
  return kSettable;
}

// The dispatch tables hold every function as OpenSSL's generic pointer.
using GenericFunction = void (*)();
template <typename Function>
GenericFunction Generic(Function* function) noexcept {
  return reinterpret_cast<GenericFunction>(function);
}

const OSSL_DISPATCH kPbkdf2Functions[] = {
    {OSSL_FUNC_KDF_NEWCTX, Generic(&NewPbkdf2)},
    {OSSL_FUNC_KDF_DUPCTX, Generic(&DupContext)},
    {OSSL_FUNC_KDF_FREECTX, Generic(&FreeContext)},
    {OSSL_FUNC_KDF_RESET, Generic(&ResetContext)},
    {OSSL_FUNC_KDF_DERIVE, Generic(&Derive)},
    {OSSL_FUNC_KDF_SETTABLE_CTX_PARAMS, Generic(&SettablePbkdf2)},
    {OSSL_FUNC_KDF_SET_CTX_PARAMS, Generic(&SetParams)},
    {OSSL_FUNC_KDF_GETTABLE_CTX_PARAMS, Generic(&GettableParams)},
    {OSSL_FUNC_KDF_GET_CTX_PARAMS, Generic(&GetParams)},
    {0, nullptr}};

const OSSL_DISPATCH kPkcs12KdfFunctions[] = {
    {OSSL_FUNC_KDF_NEWCTX, Generic(&NewPkcs12Kdf)},
    {OSSL_FUNC_KDF_DUPCTX, Generic(&DupContext)},
    {OSSL_FUNC_KDF_FREECTX, Generic(&FreeContext)},
    {OSSL_FUNC_KDF_RESET, Generic(&ResetContext)},
    {OSSL_FUNC_KDF_DERIVE, Generic(&Derive)},
    {OSSL_FUNC_KDF_SETTABLE_CTX_PARAMS, Generic(&SettablePkcs12Kdf)},
    {OSSL_FUNC_KDF_SET_CTX_PARAMS, Generic(&SetParams)},
    {OSSL_FUNC_KDF_GETTABLE_CTX_PARAMS, Generic(&GettableParams)},
    {OSSL_FUNC_KDF_GET_CTX_PARAMS, Generic(&GetParams)},
    {0, nullptr}};

const OSSL_ALGORITHM kKdfs[] = {
    {kPbkdf2Names, kOwnProperty, kPbkdf2Functions,
     "PBKDF2 on the reader's kernel"},
    {kPkcs12KdfName, kOwnProperty, kPkcs12KdfFunctions,
     "PKCS#12 KDF on the reader's kernel"},
    {nullptr, nullptr, nullptr, nullptr}};

const OSSL_ALGORITHM* QueryOperation(void* /*provider*/, int operation,
                                     int* no_cache) {
  *no_cache = 0;
  return operation == OSSL_OP_KDF ? kKdfs : nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, Generic(&QueryOperation)},
    {0, nullptr}};

// The provider's context is the library context it serves, which its
// contexts fetch their twins from.
int ProviderInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                 const OSSL_DISPATCH** out, void** provider_context) {
  OSSL_FUNC_core_get_libctx_fn* get_library = nullptr;
  for (; in->function_id != 0; ++in) {
    if (in->function_id == OSSL_FUNC_CORE_GET_LIBCTX) {
      get_library = OSSL_FUNC_core_get_libctx(in);
    }
  }
  if (get_library == nullptr) {
    return 0;
  }
  *provider_context = get_library(handle);
  *out = kProviderFunctions;
  return 1;
}

}  // namespace

bool InstallKdfProvider(OSSL_LIB_CTX* library, OSSL_PROVIDER** loaded) {
  if (library == nullptr || !KdfKernelAvailable() ||
      OSSL_PROVIDER_add_builtin(library, kKdfProviderName, &ProviderInit) !=
          1) {
    return false;
  }
  OSSL_PROVIDER* const provider = OSSL_PROVIDER_load(library, kKdfProviderName);
  if (provider == nullptr) {
    return false;
  }
  // Loaded but not preferred, it would answer some fetches and not others.
  if (EVP_set_default_properties(library, kPreferOwn) != 1) {
    OSSL_PROVIDER_unload(provider);
    return false;
  }
  if (loaded != nullptr) {
    *loaded = provider;
  }
  return true;
}

#else  // no kernel, or OpenSSL before providers

bool InstallKdfProvider(OSSL_LIB_CTX* /*library*/, OSSL_PROVIDER** /*loaded*/) {
  return false;
}

#endif

}  // namespace quorvane
