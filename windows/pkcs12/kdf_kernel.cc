#include "pkcs12/kdf_kernel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#ifdef QUORVANE_HAVE_SHA_TRANSFORM
#include "pkcs12/kdf_hashes.h"
#endif

namespace quorvane {

std::optional<KernelDigest> KernelDigestOf(const EVP_MD* md) {
  if (md == nullptr) {
    return std::nullopt;
  }
  // By name, not by NID: a digest fetched from a provider is named
  // "SHA2-256" and answers to every one of its aliases.
  if (EVP_MD_is_a(md, "SHA1") == 1) {
    return KernelDigest::kSha1;
  }
  if (EVP_MD_is_a(md, "SHA2-224") == 1) {
    return KernelDigest::kSha224;
  }
  if (EVP_MD_is_a(md, "SHA2-256") == 1) {
    return KernelDigest::kSha256;
  }
  if (EVP_MD_is_a(md, "SHA2-384") == 1) {
    return KernelDigest::kSha384;
  }
  if (EVP_MD_is_a(md, "SHA2-512") == 1) {
    return KernelDigest::kSha512;
  }
  return std::nullopt;
}

#ifdef QUORVANE_HAVE_SHA_TRANSFORM

namespace {

using namespace kdf_hashes;  // NOLINT(google-build-using-namespace)

// One PBKDF2 derivation's key material: HMAC's states, the two padded
// blocks every iteration compresses, the block's running XOR. Wiped when
// it goes.
template <typename H>
struct Pbkdf2State {
  using Word = typename H::Word;

  Pbkdf2State() = default;
  Pbkdf2State(const Pbkdf2State&) = delete;
  Pbkdf2State& operator=(const Pbkdf2State&) = delete;
  ~Pbkdf2State() {
    OPENSSL_cleanse(&context, sizeof context);
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
    OPENSSL_cleanse(sum, sizeof sum);
    OPENSSL_cleanse(inner_block, sizeof inner_block);
    OPENSSL_cleanse(outer_block, sizeof outer_block);
    OPENSSL_cleanse(key_block, sizeof key_block);
  }

  typename H::Context context{};
  Word inner[H::kStateWords] = {};  // after the key XOR ipad
  Word outer[H::kStateWords] = {};  // after the key XOR opad
  Word sum[H::kStateWords] = {};
  uint8_t inner_block[H::kBlock] = {};
  uint8_t outer_block[H::kBlock] = {};
  uint8_t key_block[H::kBlock] = {};
};

template <typename H>
bool Pbkdf2(const uint8_t* password, size_t password_length,
            const uint8_t* salt, size_t salt_length, uint64_t iterations,
            uint8_t* out, size_t out_length) {
  constexpr size_t kDigest = kDigestSize<H>;
  const uint64_t blocks =
      out_length / kDigest + (out_length % kDigest != 0 ? 1 : 0);
  if (blocks > 0xFFFFFFFF) {
    return false;
  }
  Pbkdf2State<H> s;
  // HMAC's key: a password longer than a block is hashed first.
  if (password_length > H::kBlock) {
    Stream<H> key(H::kIv, 0);
    key.Update(password, password_length);
    key.Finish(s.key_block);
  } else if (password_length > 0) {
    std::memcpy(s.key_block, password, password_length);
  }
  for (uint8_t& byte : s.key_block) {
    byte ^= 0x36;
  }
  Compress<H>(&s.context, H::kIv, s.inner, s.key_block);
  for (uint8_t& byte : s.key_block) {
    byte ^= 0x36 ^ 0x5c;
  }
  Compress<H>(&s.context, H::kIv, s.outer, s.key_block);
  // Past the first, every iteration hashes one digest after a block of
  // key: one padded block for each of the two hashes.
  PadAfterDigest<H>(s.inner_block, H::kBlock + kDigest);
  PadAfterDigest<H>(s.outer_block, H::kBlock + kDigest);

  for (uint64_t index = 1; index <= blocks; ++index) {
    uint8_t counter[4];
    PutWord(static_cast<uint32_t>(index), counter);
    {
      Stream<H> first(s.inner, H::kBlock);
      first.Update(salt, salt_length);
      first.Update(counter, sizeof counter);
      first.Finish(s.outer_block);
    }
    Compress<H>(&s.context, s.outer, s.sum, s.outer_block);
    PutWords<H>(s.sum, H::kDigestWords, s.inner_block);
    // The hot loop: two compressions, each digest written big-endian
    // straight into the other hash's block, and the running XOR.
    for (uint64_t i = 1; i < iterations; ++i) {
      CompressFrom<H>(&s.context, s.inner, s.inner_block);
      PutDigest<H>(s.context, s.outer_block);
      CompressFrom<H>(&s.context, s.outer, s.outer_block);
      PutDigest<H>(s.context, s.inner_block);
      for (size_t w = 0; w < H::kDigestWords; ++w) {
        s.sum[w] ^= H::At(s.context, w);
      }
    }
    // The block's bytes, cut short for the last one.
    PutWords<H>(s.sum, H::kDigestWords, s.key_block);
    const size_t taken = out_length < kDigest ? out_length : kDigest;
    std::memcpy(out, s.key_block, taken);
    out += taken;
    out_length -= taken;
  }
  return true;
}

// Freed with OPENSSL_clear_free: it holds the password.
struct ClearFree {
  size_t size;
  void operator()(uint8_t* bytes) const { OPENSSL_clear_free(bytes, size); }
};
using SecretBytes = std::unique_ptr<uint8_t, ClearFree>;

// The PKCS#12 KDF's work beside its input: the diversifier block, the
// padded block an iteration compresses, the addend. Wiped when it goes.
template <typename H>
struct Pkcs12State {
  Pkcs12State() = default;
  Pkcs12State(const Pkcs12State&) = delete;
  Pkcs12State& operator=(const Pkcs12State&) = delete;
  ~Pkcs12State() {
    OPENSSL_cleanse(&context, sizeof context);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(addend, sizeof addend);
  }

  typename H::Context context{};
  uint8_t diversifier[H::kBlock] = {};
  uint8_t block[H::kBlock] = {};
  uint8_t addend[H::kBlock] = {};
};

// `pattern` repeated into `filled` bytes of `target` (none when the
// pattern is empty), a copy per repetition: a division per byte, as
// OpenSSL fills it, costs more than hashing the bytes when the password is
// long.
void Repeat(const uint8_t* pattern, size_t pattern_length, uint8_t* target,
            size_t filled) {
  for (size_t done = 0; done < filled && pattern_length > 0;) {
    const size_t taken =
        filled - done < pattern_length ? filled - done : pattern_length;
    std::memcpy(target + done, pattern, taken);
    done += taken;
  }
}

// As OpenSSL's pkcs12kdf_derive does it, step for step (RFC 7292, B.2),
// with each iteration past the first one compression of a padded block.
template <typename H>
bool Pkcs12Kdf(const uint8_t* password, size_t password_length,
               const uint8_t* salt, size_t salt_length, uint8_t id,
               uint64_t iterations, uint8_t* out, size_t out_length) {
  constexpr size_t v = H::kBlock;
  constexpr size_t u = kDigestSize<H>;
  if (salt_length > SIZE_MAX / 4 || password_length > SIZE_MAX / 4) {
    return false;
  }
  const size_t salt_part = v * ((salt_length + v - 1) / v);
  const size_t password_part = v * ((password_length + v - 1) / v);
  const size_t input_length = salt_part + password_part;
  SecretBytes input(static_cast<uint8_t*>(
                        OPENSSL_malloc(input_length == 0 ? 1 : input_length)),
                    ClearFree{input_length == 0 ? 1 : input_length});
  if (!input) {
    return false;
  }
  uint8_t* const all = input.get();
  Repeat(salt, salt_length, all, salt_part);
  Repeat(password, password_length, all + salt_part, password_part);

  Pkcs12State<H> s;
  std::memset(s.diversifier, id, v);
  PadAfterDigest<H>(s.block, u);
  for (;;) {
    {
      Stream<H> first(H::kIv, 0);
      first.Update(s.diversifier, v);
      first.Update(all, input_length);
      first.Finish(s.block);
    }
    for (uint64_t i = 1; i < iterations; ++i) {
      CompressFrom<H>(&s.context, H::kIv, s.block);
      PutDigest<H>(s.context, s.block);
    }
    const size_t taken = out_length < u ? out_length : u;
    std::memcpy(out, s.block, taken);
    if (u >= out_length) {
      return true;
    }
    out += u;
    out_length -= u;
    // Every block of the input += the digest repeated, + 1.
    for (size_t j = 0; j < v; ++j) {
      s.addend[j] = s.block[j % u];
    }
    for (size_t j = 0; j < input_length; j += v) {
      uint8_t* const part = all + j;
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += static_cast<unsigned>(part[k]) + s.addend[k];
        part[k] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
}

// Calls `derive` with a value of the hash type that `digest` names: the
// one place a digest becomes a type.
template <typename Derive>
bool WithHash(KernelDigest digest, const Derive& derive) {
  switch (digest) {
    case KernelDigest::kSha1:
      return derive(Sha1{});
    case KernelDigest::kSha224:
      return derive(Sha224{});
    case KernelDigest::kSha256:
      return derive(Sha256{});
    case KernelDigest::kSha384:
      return derive(Sha384{});
    case KernelDigest::kSha512:
      return derive(Sha512{});
  }
  return false;
}

}  // namespace

bool KdfKernelAvailable() { return true; }

bool KernelPbkdf2(KernelDigest digest, const uint8_t* password,
                  size_t password_length, const uint8_t* salt,
                  size_t salt_length, uint64_t iterations, uint8_t* out,
                  size_t out_length) {
  return WithHash(digest, [&]([[maybe_unused]] auto hash) {
    return Pbkdf2<decltype(hash)>(password, password_length, salt, salt_length,
                                  iterations, out, out_length);
  });
}

bool KernelPkcs12Kdf(KernelDigest digest, const uint8_t* password,
                     size_t password_length, const uint8_t* salt,
                     size_t salt_length, uint8_t id, uint64_t iterations,
                     uint8_t* out, size_t out_length) {
  return WithHash(digest, [&]([[maybe_unused]] auto hash) {
    return Pkcs12Kdf<decltype(hash)>(password, password_length, salt,
                                     salt_length, id, iterations, out,
                                     out_length);
  });
}

#else  // !QUORVANE_HAVE_SHA_TRANSFORM

bool KdfKernelAvailable() { return false; }

bool KernelPbkdf2(KernelDigest /*digest*/, const uint8_t* /*password*/,
                  size_t /*password_length*/, const uint8_t* /*salt*/,
                  size_t /*salt_length*/, uint64_t /*iterations*/,
                  uint8_t* /*out*/, size_t /*out_length*/) {
  return false;
}

bool KernelPkcs12Kdf(KernelDigest /*digest*/, const uint8_t* /*password*/,
                     size_t /*password_length*/, const uint8_t* /*salt*/,
                     size_t /*salt_length*/, uint8_t /*id*/,
                     uint64_t /*iterations*/, uint8_t* /*out*/,
                     size_t /*out_length*/) {
  return false;
}

#endif  // QUORVANE_HAVE_SHA_TRANSFORM

}  // namespace quorvane
