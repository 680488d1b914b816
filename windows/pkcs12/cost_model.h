#ifndef QUORVANE_WINDOWS_PKCS12_COST_MODEL_H_
#define QUORVANE_WINDOWS_PKCS12_COST_MODEL_H_

// What a password-based key derivation costs, worked out from its
// parameters alone, before it runs. The unit is the work of one
// PBKDF2-HMAC-SHA256 iteration for one 32-byte output block (two SHA-256
// compressions, as the reader's kernel runs them); costs are kept in
// thousandths of it. Every digest's weight was measured on the machine the
// reader was built on, with bench/measure_kdf_weights.cc: counting iterations
// alone lets a container pick a hash three times dearer, or a key length that
// makes PBKDF2 run twice, and pass as cheap.

#include <cstdint>
#include <string>

namespace quorvane {

// The unit, as refusals name it.
constexpr char kCostUnit[] = "SHA-256 iterations";
// Costs and weights are in thousandths of the unit.
constexpr uint64_t kCostScale = 1000;

// One hash's weights, in thousandths of the unit.
struct DigestWeights {
  int nid;
  // One PBKDF2 iteration (an HMAC of one digest) for one output block;
  // 0 for a hash that no PBKDF2 PRF uses.
  uint32_t hmac_iteration;
  // One PKCS#12 KDF iteration (a hash of one digest); PBKDF1's too where
  // it has no weight of its own.
  uint32_t hash_iteration;
  // One block of input hashed once more: the PKCS#12 KDF's salt and
  // password for every output block (with the addition it makes to them
  // between blocks), PBKDF2's salt for every block, a password longer than
  // a block.
  uint32_t input_block;
  // One block of the PKCS#12 KDF's salt and password handled once per run
  // (the password made UTF-16, copied, repeated byte by byte into the
  // input): dearer than hashing it.
  uint32_t input_run;
};

// The weights of the digest `nid`; null for a digest never weighed, which
// the reader does not run.
const DigestWeights* FindDigestWeights(int nid);

// scrypt, per unit of N*r*p (its mixing alone; its PBKDF2-HMAC-SHA256
// expansion is charged apart).
extern const uint32_t kScryptWeight;

// A derivation as its parameters describe it.
struct Derivation {
  enum class Kind { kPkcs12Kdf, kPbkdf1, kPbkdf2, kScrypt };
  Kind kind = Kind::kPkcs12Kdf;
  // The hash (PBKDF2: its PRF's; scrypt: SHA-256); never null once read.
  const DigestWeights* digest = nullptr;
  uint64_t digest_size = 0;   // bytes of one output block
  uint64_t digest_block = 0;  // bytes of one input block
  uint64_t iterations = 0;    // scrypt: N
  uint64_t scrypt_r = 0;
  uint64_t scrypt_p = 0;
  // Runs of the KDF: the PKCS#12 KDF derives key and IV apart.
  uint64_t runs = 1;
  // Runs of the iteration loop: output blocks of every run, each in whole
  // blocks.
  uint64_t blocks = 0;
  uint64_t key_length = 0;  // scrypt's final output
  uint64_t salt_length = 0;
  std::string name;  // e.g. "PBKDF2-HMAC-SHA256 of 600000 iterations"
};

// The derivation's cost in thousandths of the unit, with a password of
// `password_length` bytes (UTF-8, as given). Saturates at UINT64_MAX.
uint64_t CostOf(const Derivation& derivation, uint64_t password_length);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_COST_MODEL_H_
