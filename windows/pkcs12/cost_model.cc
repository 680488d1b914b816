#include "pkcs12/cost_model.h"

#include <openssl/obj_mac.h>

#include <cstdint>

namespace quorvane {
namespace {

// Measured with bench/measure_kdf_weights on this kind of machine (2 cores of
// an AMD EPYC with SHA extensions, OpenSSL 3.0, shared with other work), the
// unit being the reader's own kernel (pkcs12/kdf_kernel.h): each figure is
// a benchmark's median ratio to PBKDF2-HMAC-SHA256 over 5 repetitions,
// timed call by call against it in CPU time. Two whole runs were made; the
// weight is the larger of their medians (in the comments, run 1 / run 2),
// rounded up to the next hundredth. "input block" and "input run" split
// two measures of the PKCS#12 KDF over a 128 KiB password (1 and 8 output
// blocks): run = 1 block's figure less the block's share.
//
// The kernel runs PBKDF2 and the PKCS#12 KDF over SHA-1 and SHA-2 at about
// the cost of their compressions; every other hash is OpenSSL's loop, two
// to three times dearer per compression. So SHA-2's 512-bit members weigh
// what their compression costs beside SHA-256's, which the CPU does in
// hardware: about 3.5 (`openssl speed sha256 sha512` here, per byte, 1.59
// against 0.91 GB/s).
const DigestWeights kWeights[] = {
    // hmac 0.903/0.913, hash 0.447/0.446, block 0.825/0.940, run 6.686/9.751
    {NID_sha1, 920, 450, 940, 9760},
    // hmac 1.021/1.015, hash 0.501/0.507, block 0.726/1.032, run 7.581/9.669
    {NID_sha224, 1030, 510, 1040, 9670},
    // hmac 1 by definition (1.000/0.998 against itself), hash 0.479/0.485,
    // block 0.889/0.952, run 7.512/9.751
    {NID_sha256, 1000, 490, 960, 9760},
    // hmac 3.357/3.697, hash 1.599/1.836, block 1.691/2.911,
    // run 19.509/19.154
    {NID_sha384, 3700, 1840, 2920, 19510},
    // hmac 3.101/3.682, hash 1.653/1.870, block 2.267/2.802,
    // run 20.283/18.937
    {NID_sha512, 3690, 1870, 2810, 20290},
    // OpenSSL's loop from here on.
    // hmac 4.415/6.860, hash 2.818/2.839, block 2.956/2.923,
    // run 20.732/21.739
    {NID_sha512_224, 6860, 2840, 2960, 21740},
    // hmac 6.577/6.890, hash 2.786/2.992, block 2.140/1.957,
    // run 16.382/21.475
    {NID_sha512_256, 6890, 3000, 2140, 21480},
    // hmac 4.247/3.078, hash 1.450/1.257, block 1.234/1.264, run 8.174/8.261
    {NID_md5, 4250, 1450, 1270, 8270},
    // Not PBKDF2 PRFs in OpenSSL 3.0: a MAC's hash only.
    // hash 4.686/3.751, block 4.827/3.589, run 23.536/18.648
    {NID_sha3_224, 0, 4690, 4830, 23540},
    // hash 4.768/3.575, block 3.421/2.313, run 23.519/18.828
    {NID_sha3_256, 0, 4770, 3430, 23520},
    // hash 4.982/3.663, block 3.568/3.224, run 10.019/7.882
    {NID_sha3_384, 0, 4990, 3570, 10020},
    // hash 4.155/3.590, block 3.513/3.107, run 6.150/5.128
    {NID_sha3_512, 0, 4160, 3520, 6150},
    // hash 2.326/1.817, block 2.303/1.771, run 11.158/9.562
    {NID_blake2b512, 0, 2330, 2310, 11160},
    // hash 1.913/1.452, block 1.161/1.246, run 5.736/4.817
    {NID_blake2s256, 0, 1920, 1250, 5740},
    // hash 1.956/1.974, block 1.864/1.859, run 4.800/4.694
    {NID_sm3, 0, 1980, 1870, 4800},
    // hash 3.096/2.565, block 2.834/2.459, run 6.114/4.758
    {NID_ripemd160, 0, 3100, 2840, 6120},
    // hash 1.345/0.932, block 1.338/1.289, run 4.639/4.131
    {NID_md4, 0, 1350, 1340, 4640},
    // hash 8.617/8.368, block 3.125/3.101, run 4.833/4.727
    {NID_whirlpool, 0, 8620, 3130, 4840},
};

// PBKDF1 stays OpenSSL's loop, dearer than the PKCS#12 KDF over the same
// hash (which the kernel runs for SHA-1): its iteration is weighed apart.
// MD5 1.737/1.245, SHA-1 1.188/0.799.
struct Pbkdf1Weight {
  int nid;
  uint32_t iteration;
};
const Pbkdf1Weight kPbkdf1Weights[] = {{NID_md5, 1740}, {NID_sha1, 1190}};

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

// One PBKDF1 iteration over `digest`: its own weight where one was
// measured, the PKCS#12 KDF's otherwise.
uint64_t Pbkdf1Iteration(const DigestWeights& digest) {
  for (const Pbkdf1Weight& weight : kPbkdf1Weights) {
    if (weight.nid == digest.nid) {
      return weight.iteration;
    }
  }
  return digest.hash_iteration;
}

// PBKDF1 hashes password and salt once, then iterates on the digest.
uint64_t Pbkdf1Cost(const Derivation& d, uint64_t password_length) {
  return Add(
      Times(d.iterations == 0 ? 1 : d.iterations, Pbkdf1Iteration(*d.digest)),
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
// caches, as real containers ask): 3.136/2.416. scrypt is OpenSSL's.
const uint32_t kScryptWeight = 3140;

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
