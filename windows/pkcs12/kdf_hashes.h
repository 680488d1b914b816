#ifndef QUORVANE_WINDOWS_PKCS12_KDF_HASHES_H_
#define QUORVANE_WINDOWS_PKCS12_KDF_HASHES_H_

// The hashes as the derivation kernel (pkcs12/kdf_kernel.cc) drives them:
// OpenSSL's compression function on state words the kernel sets and reads
// itself, and a stream for the inputs that are not one fixed block. Only
// the kernel includes this, and only in a build whose libcrypto has the
// SHA*_Transform functions.

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane {
namespace kdf_hashes {

// Each hash as the kernel sees it: the state words, the block, the length
// field that ends the padding, the initial value and OpenSSL's compression
// of one block. SHA-224 and SHA-384 are SHA-256 and SHA-512 from another
// initial value, with the digest cut short.
struct Sha1 {
  using Word = uint32_t;
  using Context = SHA_CTX;
  static constexpr size_t kBlock = 64;
  static constexpr size_t kStateWords = 5;
  static constexpr size_t kDigestWords = 5;
  static constexpr size_t kLengthBytes = 8;
  static constexpr Word kIv[kStateWords] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                            0x10325476, 0xc3d2e1f0};
  static void Load(Context* context, const Word* in) {
    context->h0 = in[0];
    context->h1 = in[1];
    context->h2 = in[2];
    context->h3 = in[3];
    context->h4 = in[4];
  }
  static Word At(const Context& context, size_t i) {
    switch (i) {
      case 0:
        return context.h0;
      case 1:
        return context.h1;
      case 2:
        return context.h2;
      case 3:
        return context.h3;
      default:
        return context.h4;
    }
  }
  static void Transform(Context* context, const uint8_t* block) {
    SHA1_Transform(context, block);
  }
};

struct Sha256Family {
  using Word = uint32_t;
  using Context = SHA256_CTX;
  static constexpr size_t kBlock = 64;
  static constexpr size_t kStateWords = 8;
  static constexpr size_t kLengthBytes = 8;
  static void Load(Context* context, const Word* in) {
    for (size_t i = 0; i < kStateWords; ++i) {
      context->h[i] = in[i];
    }
  }
  static Word At(const Context& context, size_t i) { return context.h[i]; }
  static void Transform(Context* context, const uint8_t* block) {
    SHA256_Transform(context, block);
  }
};

struct Sha224 : Sha256Family {
  static constexpr size_t kDigestWords = 7;
  static constexpr Word kIv[kStateWords] = {0xc1059ed8, 0x367cd507, 0x3070dd17,
                                            0xf70e5939, 0xffc00b31, 0x68581511,
                                            0x64f98fa7, 0xbefa4fa4};
};

struct Sha256 : Sha256Family {
  static constexpr size_t kDigestWords = 8;
  static constexpr Word kIv[kStateWords] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                            0xa54ff53a, 0x510e527f, 0x9b05688c,
                                            0x1f83d9ab, 0x5be0cd19};
};

struct Sha512Family {
  using Word = uint64_t;
  using Context = SHA512_CTX;
  static constexpr size_t kBlock = 128;
  static constexpr size_t kStateWords = 8;
  static constexpr size_t kLengthBytes = 16;
  static void Load(Context* context, const Word* in) {
    for (size_t i = 0; i < kStateWords; ++i) {
      context->h[i] = in[i];
    }
  }
  static Word At(const Context& context, size_t i) { return context.h[i]; }
  static void Transform(Context* context, const uint8_t* block) {
    SHA512_Transform(context, block);
  }
};

struct Sha384 : Sha512Family {
  static constexpr size_t kDigestWords = 6;
  static constexpr Word kIv[kStateWords] = {
      0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
      0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
      0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
};

struct Sha512 : Sha512Family {
  static constexpr size_t kDigestWords = 8;
  static constexpr Word kIv[kStateWords] = {
      0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
};

// A word's bytes reversed, in a form compilers turn into one instruction.
inline uint32_t Reversed(uint32_t word) {
  return ((word & 0xFF) << 24) | ((word & 0xFF00) << 8) |
         ((word >> 8) & 0xFF00) | (word >> 24);
}
inline uint64_t Reversed(uint64_t word) {
  return (uint64_t{Reversed(static_cast<uint32_t>(word))} << 32) |
         Reversed(static_cast<uint32_t>(word >> 32));
}

// A word big-endian: one whole store, not one per byte (the hot loop
// writes a digest this way into the block the compression reads next).
template <typename Word>
void PutWord(Word word, uint8_t* bytes) {
  static const uint16_t kProbe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &kProbe, 1);
  const Word big_endian = first == 1 ? Reversed(word) : word;
  std::memcpy(bytes, &big_endian, sizeof big_endian);
}

// The first `count` words, big-endian: the digest.
template <typename H>
void PutWords(const typename H::Word* words, size_t count, uint8_t* bytes) {
  for (size_t i = 0; i < count; ++i) {
    PutWord(words[i], bytes + i * sizeof(typename H::Word));
  }
}

template <typename H>
constexpr size_t kDigestSize = H::kDigestWords * sizeof(typename H::Word);

// One block compressed from `in`, the result left in `context`.
template <typename H>
void CompressFrom(typename H::Context* context, const typename H::Word* in,
                  const uint8_t* block) {
  H::Load(context, in);
  H::Transform(context, block);
}

// One block compressed from `in` into `out` (which may be `in`).
template <typename H>
void Compress(typename H::Context* context, const typename H::Word* in,
              typename H::Word* out, const uint8_t* block) {
  CompressFrom<H>(context, in, block);
  for (size_t i = 0; i < H::kStateWords; ++i) {
    out[i] = H::At(*context, i);
  }
}

// The digest in `context`, big-endian, straight into the next block.
template <typename H>
void PutDigest(const typename H::Context& context, uint8_t* bytes) {
  for (size_t i = 0; i < H::kDigestWords; ++i) {
    PutWord(H::At(context, i), bytes + i * sizeof(typename H::Word));
  }
}

// Ends a block that holds a digest and nothing else after a message of
// `message_bytes` bytes: the padding, then the length in bits.
template <typename H>
void PadAfterDigest(uint8_t* block, uint64_t message_bytes) {
  constexpr size_t kDigest = kDigestSize<H>;
  block[kDigest] = 0x80;
  std::memset(block + kDigest + 1, 0, H::kBlock - kDigest - 1);
  PutWord(message_bytes * 8, block + H::kBlock - 8);
}

// Hashing of a message of any length from a state that may have taken
// whole blocks already (HMAC's inner state): what the kernel needs where
// the input is not one fixed block. Everything it held is wiped when it
// goes.
template <typename H>
class Stream {
 public:
  using Word = typename H::Word;

  Stream(const Word* state, uint64_t consumed) : total_(consumed) {
    std::memcpy(state_, state, sizeof state_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    OPENSSL_cleanse(&context_, sizeof context_);
    OPENSSL_cleanse(state_, sizeof state_);
    OPENSSL_cleanse(buffer_, sizeof buffer_);
  }

  void Update(const uint8_t* data, size_t length) {
    total_ += length;
    while (length > 0) {
      const size_t room = H::kBlock - fill_;
      const size_t taken = length < room ? length : room;
      std::memcpy(buffer_ + fill_, data, taken);
      fill_ += taken;
      data += taken;
      length -= taken;
      if (fill_ == H::kBlock) {
        Compress<H>(&context_, state_, state_, buffer_);
        fill_ = 0;
      }
    }
  }

  // The digest's bytes into `digest`.
  void Finish(uint8_t* digest) {
    buffer_[fill_++] = 0x80;
    if (fill_ > H::kBlock - H::kLengthBytes) {
      std::memset(buffer_ + fill_, 0, H::kBlock - fill_);
      Compress<H>(&context_, state_, state_, buffer_);
      fill_ = 0;
    }
    // A length field wider than 64 bits starts with zeros: no message here
    // comes near 2^61 bytes.
    std::memset(buffer_ + fill_, 0, H::kBlock - 8 - fill_);
    PutWord(total_ * 8, buffer_ + H::kBlock - 8);
    Compress<H>(&context_, state_, state_, buffer_);
    PutWords<H>(state_, H::kDigestWords, digest);
  }

 private:
  typename H::Context context_{};
  Word state_[H::kStateWords] = {};
  uint8_t buffer_[H::kBlock] = {};
  size_t fill_ = 0;
  uint64_t total_ = 0;
};

}  // namespace kdf_hashes
}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_KDF_HASHES_H_
