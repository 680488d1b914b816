#include "pkcs12/key_decoder.h"

#include <openssl/decoder.h>
#include <openssl/objects.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// EVP_PKCS82PKEY_ex names the key type in a buffer of this size (OpenSSL's
// internal OSSL_MAX_NAME_SIZE): a longer identifier's text is cut short
// there, and is here too.
constexpr size_t kKeyTypeNameSize = 50;

using DecoderCtxPtr =
    std::unique_ptr<OSSL_DECODER_CTX, OpensslDeleter<OSSL_DECODER_CTX_free>>;

// One key type's decoder set-up. The set-up writes each key it decodes to
// `decoded`, whose address it keeps: an entry never moves. A null
// `decoder` says that no decoder takes the type.
struct KeyDecoder {
  KeyDecoder() = default;
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;
  ~KeyDecoder() { EVP_PKEY_free(decoded); }

  OSSL_LIB_CTX* context = nullptr;
  std::string key_type;
  EVP_PKEY* decoded = nullptr;
  DecoderCtxPtr decoder;
};

// The set-up for `key_type` in `context`, made on first use; null when the
// thread keeps as many as it may.
KeyDecoder* DecoderFor(OSSL_LIB_CTX* context, const std::string& key_type) {
  thread_local std::vector<std::unique_ptr<KeyDecoder>> decoders;
  for (const auto& decoder : decoders) {
    if (decoder->context == context && decoder->key_type == key_type) {
      return decoder.get();
    }
  }
  if (decoders.size() >= kMaxKeyDecoders) {
    return nullptr;
  }
  auto made = std::make_unique<KeyDecoder>();
  made->context = context;
  made->key_type = key_type;
  made->decoder.reset(OSSL_DECODER_CTX_new_for_pkey(
      &made->decoded, "DER", "PrivateKeyInfo", key_type.c_str(),
      EVP_PKEY_KEYPAIR, context, nullptr));
  if (made->decoder &&
      OSSL_DECODER_CTX_get_num_decoders(made->decoder.get()) == 0) {
    made->decoder.reset();
  }
  decoders.push_back(std::move(made));
  return decoders.back().get();
}

}  // namespace

KeyPtr DecodePrivateKey(const PKCS8_PRIV_KEY_INFO* info,
                        OSSL_LIB_CTX* context) {
  const ASN1_OBJECT* algorithm = nullptr;
  char key_type[kKeyTypeNameSize];
  if (info == nullptr ||
      PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info) != 1 ||
      OBJ_obj2txt(key_type, static_cast<int>(sizeof key_type), algorithm, 0) <=
          0) {
    return nullptr;
  }
  KeyDecoder* const decoder = DecoderFor(context, key_type);
  if (decoder == nullptr || !decoder->decoder) {
    return KeyPtr(EVP_PKCS82PKEY_ex(info, context, nullptr));
  }
  // The decoders read the DER that EVP_PKCS82PKEY_ex hands them: the
  // structure encoded again.
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  const std::unique_ptr<unsigned char, OpensslBufferDeleter> owned(der);
  if (length <= 0 || der == nullptr) {
    return nullptr;
  }
  const unsigned char* data = der;
  auto left = static_cast<size_t>(length);
  // A set-up reports success whenever its slot holds a key: the slot is
  // empty before every decode and emptied after.
  const bool ok =
      OSSL_DECODER_from_data(decoder->decoder.get(), &data, &left) == 1;
  KeyPtr key(decoder->decoded);
  decoder->decoded = nullptr;
  OPENSSL_cleanse(der, static_cast<size_t>(length));
  if (!ok) {
    return nullptr;
  }
  return key;
}

}  // namespace quorvane
