#include "pkcs12/cost_model.h"

#include <openssl/obj_mac.h>

#include <cstdint>

namespace quorvane {
namespace {

// Measured with bench/kdf_weights on this kind of machine (2 cores of an
// Intel Xeon with SHA extensions, OpenSSL 3.0.19, shared with other work):
// each figure is a benchmark's median ratio to PBKDF2-HMAC-SHA256 over 5
// repetitions, timed call by call against it in CPU time. Two whole runs
// were made; the weight is the larger of their medians (in the comments,
// run 1 / run 2), rounded up to the next hundredth. "input block" and
// "input run" split two measures of the PKCS#12 KDF over a 128 KiB password
// (1 and 8 output blocks): run = 1 block's figure less the block's share.
// The unit's own noise: SHA-256 against itself measured 1.006 and 0.998.
const DigestWeights kWeights[] = {
    // hmac 1.038/1.015, hash 0.351/0.378, block 0.290/0.267, run 0.956/1.155
    {NID_sha1, 1040, 380, 290, 1160},
    // hmac 0.953/0.970, hash 0.341/0.359, block 0.245/0.266, run 0.958/1.054
    {NID_sha224, 970, 360, 270, 1060},
    // hmac 1 by definition, hash 0.337/0.361, block 0.265/0.241,
    // run 0.915/1.103
    {NID_sha256, 1000, 370, 270, 1110},
    // hmac 2.612/2.542, hash 1.128/1.082, block 0.982/0.867, run 1.660/2.247
    {NID_sha384, 2620, 1130, 990, 2250},
    // hmac 2.514/2.551, hash 0.955/1.085, block 0.826/0.884, run 1.892/2.178
    {NID_sha512, 2560, 1090, 890, 2180},
    // hmac 2.649/2.430, hash 1.072/1.127, block 0.845/0.806, run 1.862/2.172
    {NID_sha512_224, 2650, 1130, 850, 2180},
    // hmac 2.573/2.510, hash 1.068/1.105, block 0.921/0.937, run 1.973/2.037
    {NID_sha512_256, 2580, 1110, 940, 2040},
    // hmac 1.280/1.273, hash 0.487/0.453, block 0.424/0.388, run 0.942/1.194
    {NID_md5, 1280, 490, 430, 1200},
    // Not PBKDF2 PRFs in OpenSSL 3.0: a MAC's hash only.
    // hash 1.684/1.608, block 1.457/1.466, run 2.739/2.690
    {NID_sha3_224, 0, 1690, 1470, 2740},
    // hash 1.646/1.417, block 1.374/1.481, run 2.437/2.478
    {NID_sha3_256, 0, 1650, 1490, 2480},
    // hash 1.778/1.469, block 1.838/1.335, run 1.125/2.128
    {NID_sha3_384, 0, 1780, 1840, 2130},
    // hash 1.664/1.677, block 1.643/1.262, run 0.883/1.405
    {NID_sha3_512, 0, 1680, 1650, 1410},
    // hash 0.813/0.858, block 0.815/0.880, run 1.924/2.369
    {NID_blake2b512, 0, 860, 880, 2370},
    // hash 0.722/0.670, block 0.478/0.422, run 1.193/1.332
    {NID_blake2s256, 0, 730, 480, 1340},
    // hash 1.100/0.989, block 1.314/0.893, run 0.763/1.104
    {NID_sm3, 0, 1100, 1320, 1110},
    // hash 0.805/0.961, block 0.750/0.684, run 1.023/1.365
    {NID_ripemd160, 0, 970, 750, 1370},
    // hash 0.350/0.363, block 0.302/0.357, run 0.749/1.137
    {NID_md4, 0, 370, 360, 1140},
    // hash 3.191/2.632, block 1.534/1.359, run 0.827/0.881
    {NID_whirlpool, 0, 3200, 1540, 890},
};

uint64_t Add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
uint64_t Times(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
// Whole blocks of `block` bytes that `length` bytes fill.
uint64_t Blocks(uint64_t length, uint64_t block) {
  return block == 0 ? 0 : length / block + (length % block != 0 ? 1 : 0);
}

// The PKCS#12 KDF builds its input - a diversifier block, then the salt
// and the password (as UTF-16 with a terminator), each repeated to whole
// blocks - once per run, hashes all of it once per output block and then
// iterates on the digest; between blocks it adds to all of it again.
uint64_t Pkcs12KdfCost(const Derivation& d, uint64_t password_length) {
  const uint64_t unicode = Add(Times(password_length, 2), 2);
  const uint64_t input = Add(1, Add(Blocks(d.salt_length, d.digest_block),
                                    Blocks(unicode, d.digest_block)));
  const uint64_t per_block =
      Add(Times(d.iterations == 0 ? 1 : d.iterations, d.digest->hash_iteration),
          Times(input, d.digest->input_block));
  return Add(Times(d.runs, Times(input, d.digest->input_run)),
             Times(d.blocks, per_block));
}

// PBKDF1 hashes password and salt once, then iterates on the digest.
uint64_t Pbkdf1Cost(const Derivation& d, uint64_t password_length) {
  return Add(
      Times(d.iterations == 0 ? 1 : d.iterations, d.digest->hash_iteration),
      Times(Blocks(Add(password_length, d.salt_length), d.digest_block),
            d.digest->input_block));
}

// PBKDF2 hashes a password longer than a block once (the HMAC key), and the
// salt with the block's index once per output block.
uint64_t Pbkdf2Cost(const DigestWeights& digest, uint64_t block_bytes,
                    uint64_t iterations, uint64_t blocks, uint64_t salt_length,
                    uint64_t password_length) {
  const uint64_t per_block =
      Add(Times(iterations, digest.hmac_iteration),
          Times(Blocks(Add(salt_length, 4), block_bytes), digest.input_block));
  return Add(Times(blocks, per_block),
             Times(Blocks(password_length, block_bytes), digest.input_block));
}

// scrypt: p mixes of 128*r*N bytes, between two single-iteration
// PBKDF2-HMAC-SHA256 runs: the first makes 128*r*p bytes (a block per 32
// bytes, each hashing the salt), the second hashes those bytes as its salt.
uint64_t ScryptCost(const Derivation& d, uint64_t password_length) {
  const uint64_t mixed = Times(Times(d.scrypt_r, d.scrypt_p), 128);
  const uint64_t mixing =
      Times(Times(Times(d.iterations, d.scrypt_r), d.scrypt_p), kScryptWeight);
  const uint64_t expand =
      Pbkdf2Cost(*d.digest, d.digest_block, 1, Blocks(mixed, d.digest_size),
                 d.salt_length, password_length);
  const uint64_t compress =
      Pbkdf2Cost(*d.digest, d.digest_block, 1,
                 Blocks(d.key_length, d.digest_size), mixed, password_length);
  return Add(mixing, Add(expand, compress));
}

}  // namespace

// Measured as the digests were, with N=16384 and r=8 (16 MiB, beyond the
// caches, as real containers ask): 1.107/1.176. PBKDF1's iterations
// measured 0.423/0.453 (MD5) and 0.361/0.319 (SHA-1): the hash iteration's
// weight covers them.
const uint32_t kScryptWeight = 1180;

const DigestWeights* FindDigestWeights(int nid) {
  for (const DigestWeights& weights : kWeights) {
    if (weights.nid == nid) {
      return &weights;
    }
  }
  return nullptr;
}

uint64_t CostOf(const Derivation& derivation, uint64_t password_length) {
  switch (derivation.kind) {
    case Derivation::Kind::kPkcs12Kdf:
      return Pkcs12KdfCost(derivation, password_length);
    case Derivation::Kind::kPbkdf1:
      return Pbkdf1Cost(derivation, password_length);
    case Derivation::Kind::kPbkdf2:
      return Pbkdf2Cost(*derivation.digest, derivation.digest_block,
                        derivation.iterations, derivation.blocks,
                        derivation.salt_length, password_length);
    case Derivation::Kind::kScrypt:
      return ScryptCost(derivation, password_length);
  }
  return UINT64_MAX;
}

}  // namespace quorvane
