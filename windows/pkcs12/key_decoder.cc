#include "pkcs12/key_decoder.h"

#include <openssl/decoder.h>
#include <openssl/objects.h>

#include <memory>
#include <mutex>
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

// Set-ups not in use, shared by every thread: a set-up serves one thread
// at a time (an OSSL_DECODER_CTX is not for concurrent use), taken out of
// the pool for a decode and handed back after it. Never freed: a thread
// may finish after OpenSSL's exit handlers have freed the providers that a
// set-up holds, and freeing it then would touch them.
struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<KeyDecoder>> idle;
  size_t made = 0;
};

Pool& ThePool() {
  static Pool* const pool =
      new Pool();  // NOLINT(cppcoreguidelines-owning-memory)
  return *pool;
}

// A set-up for `key_type` in `context`, out of the pool for as long as the
// lease lives; none when the pool holds as many as it may and none of them
// is for this type and free.
class Lease {
 public:
  Lease(OSSL_LIB_CTX* context, const std::string& key_type) {
    Pool& pool = ThePool();
    {
      const std::lock_guard<std::mutex> lock(pool.mutex);
      for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it) {
        if ((*it)->context == context && (*it)->key_type == key_type) {
          decoder_ = std::move(*it);
          pool.idle.erase(it);
          return;
        }
      }
      if (pool.made >= kMaxKeyDecoders) {
        return;
      }
      ++pool.made;
    }
    // Made outside the lock: this is the slow part.
    decoder_ = std::make_unique<KeyDecoder>();
    decoder_->context = context;
    decoder_->key_type = key_type;
    decoder_->decoder.reset(OSSL_DECODER_CTX_new_for_pkey(
        &decoder_->decoded, "DER", "PrivateKeyInfo", key_type.c_str(),
        EVP_PKEY_KEYPAIR, context, nullptr));
    if (decoder_->decoder &&
        OSSL_DECODER_CTX_get_num_decoders(decoder_->decoder.get()) == 0) {
      decoder_->decoder.reset();
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (decoder_) {
      Pool& pool = ThePool();
      const std::lock_guard<std::mutex> lock(pool.mutex);
      pool.idle.push_back(std::move(decoder_));
    }
  }

  // Null when there is no set-up, or no decoder takes the type.
  KeyDecoder* get() const {
    return decoder_ && decoder_->decoder ? decoder_.get() : nullptr;
  }

 private:
  std::unique_ptr<KeyDecoder> decoder_;
};

// Whether `nid` is an identifier whose keys the provider decoders alone
// answer as EVP_PKCS82PKEY_ex does. The decoders refuse a type's other
// identifiers (RSA's 2.5.8.1.1, DSA's 1.3.14.3.2.12 and dsaWithSHA1, ...)
// before decoding anything, and only OpenSSL's legacy decoder reads
// those. SM2's identifier is the trap: its provider decoder drops a key
// whose curve is not SM2's, but the legacy decoder reads the identifier as
// an EC key's and takes any curve (P-256, say). Those identifiers and
// SM2's go to EVP_PKCS82PKEY_ex, legacy fallback and all.
bool DecodersTake(int nid) {
  switch (nid) {
    case NID_rsaEncryption:
    case NID_rsassaPss:
    case NID_dsa:
    case NID_dhKeyAgreement:
    case NID_dhpublicnumber:
    case NID_X9_62_id_ecPublicKey:
    case NID_X25519:
    case NID_X448:
    case NID_ED25519:
    case NID_ED448:
      return true;
    default:
      return false;
  }
}

// The key type's name as EVP_PKCS82PKEY_ex gives it to the decoders: the
// identifier's long name, cut at kKeyTypeNameSize.
bool KeyTypeName(const ASN1_OBJECT* algorithm, char (&name)[kKeyTypeNameSize]) {
  return OBJ_obj2txt(name, static_cast<int>(sizeof name), algorithm, 0) > 0;
}

}  // namespace

void PrepareKeyDecoders(OSSL_LIB_CTX* context) {
  // Every identifier the admission takes (pkcs12/key_admission.h); those
  // that go to EVP_PKCS82PKEY_ex get none.
  static const int kAdmitted[] = {NID_rsaEncryption,
                                  NID_rsa,
                                  NID_rsassaPss,
                                  NID_dsa,
                                  NID_dsa_2,
                                  NID_dsaWithSHA,
                                  NID_dsaWithSHA1,
                                  NID_dsaWithSHA1_2,
                                  NID_dhKeyAgreement,
                                  NID_dhpublicnumber,
                                  NID_X9_62_id_ecPublicKey,
                                  NID_sm2,
                                  NID_X25519,
                                  NID_ED25519,
                                  NID_X448,
                                  NID_ED448};
  for (const int nid : kAdmitted) {
    char key_type[kKeyTypeNameSize];
    if (DecodersTake(nid) && KeyTypeName(OBJ_nid2obj(nid), key_type)) {
      // Back to the pool when the lease ends.
      const Lease lease(context, key_type);
    }
  }
}

KeyPtr DecodePrivateKey(const PKCS8_PRIV_KEY_INFO* info,
                        OSSL_LIB_CTX* context) {
  const ASN1_OBJECT* algorithm = nullptr;
  char key_type[kKeyTypeNameSize];
  if (info == nullptr ||
      PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info) != 1 ||
      !KeyTypeName(algorithm, key_type)) {
    return nullptr;
  }
  if (!DecodersTake(OBJ_obj2nid(algorithm))) {
    return KeyPtr(EVP_PKCS82PKEY_ex(info, context, nullptr));
  }
  const Lease lease(context, key_type);
  KeyDecoder* const decoder = lease.get();
  if (decoder == nullptr) {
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
