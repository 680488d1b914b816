#ifndef QUORVANE_TESTS_TESTING_HOSTILE_CONTAINERS_H_
#define QUORVANE_TESTS_TESTING_HOSTILE_CONTAINERS_H_

// Containers built to make the reader work without bound or answer wrong,
// and the real containers that a bound must still let through, each with
// the answer the reader owes it. The reader's tests, its benchmark and the
// seeds of its fuzz target all take them from here.
//
// Each kind is made fresh (keys are random) with OpenSSL at low cost and
// then altered: the maker pays once what the reader would pay for every
// section. Hostile keys are written as DER, not generated: what costs is
// decoding them, and they need not be valid for that.

#include <cstdint>
#include <string>
#include <vector>

#include "pkcs12/reader.h"

namespace quorvane_testing {

struct HostileContainer {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string password;
  quorvane::OpenStatus expected;
  // The refusal must say why: `problem` is not empty.
  bool names_problem = false;
  // A real container that opens after honest work: about a second here,
  // five to six times that under ASan, whose allocator runs several times
  // in every HMAC iteration. Not a fuzz seed.
  bool dear = false;
  // Dearer still (at the top of what is allowed): for the benchmark, not
  // for unit tests.
  bool costly = false;
};

// The password of every container below that does not need its own, and of
// the fixtures in tests/windows/fixtures.
inline constexpr char kHostilePassword[] = "secret";

enum class Costly { kSkip, kInclude };

// A container as GnuTLS certtool writes one (the certificate in a PBES2
// section, the key shrouded, a SHA-256 MAC) whose reading costs three
// derivations of `iterations` each, opened with kHostilePassword: for
// tests and benchmarks that need a call to take a known while.
std::vector<uint8_t> ThreeDerivationContainer(int iterations);

// The iterations of the derivations that the set's containers run honestly
// (the controls' and the MACs that the attacks carry beside their fault):
// the tests' count. The fuzz seeds take 1, so that a mutation starts from a
// cheap derivation and the fuzzer spends its time in the decoding.
inline constexpr int kHonestIterations = 2048;

// "ok", "too much work", ...: for messages and tables.
const char* OpenStatusName(quorvane::OpenStatus status);

// Controls first, then the real containers, then the attacks. Entries whose
// algorithm this OpenSSL lacks (Whirlpool without the legacy provider) are
// left out.
std::vector<HostileContainer> MakeHostileContainers(
    Costly costly, int honest_iterations = kHonestIterations);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_HOSTILE_CONTAINERS_H_
