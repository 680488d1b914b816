#ifndef QUORVANE_FUZZ_REFUSAL_SEEDS_H_
#define QUORVANE_FUZZ_REFUSAL_SEEDS_H_

// Seeds that carry one refused parameter each, of the kinds that neither
// the fixtures nor the hostile set carry: the fuzzer rarely finds them by
// mutation, because the MAC protects most of a container's bytes and an
// iteration count past 2^31 takes several bytes changed at once. All open
// with the password "secret" and cost one iteration a derivation at most.
// Throws std::runtime_error when one cannot be made.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane_fuzz {

// (file name, container bytes)
std::vector<std::pair<std::string, std::vector<uint8_t>>> MakeRefusalSeeds();

}  // namespace quorvane_fuzz

#endif  // QUORVANE_FUZZ_REFUSAL_SEEDS_H_
