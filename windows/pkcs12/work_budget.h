#ifndef QUORVANE_WINDOWS_PKCS12_WORK_BUDGET_H_
#define QUORVANE_WINDOWS_PKCS12_WORK_BUDGET_H_

// What one container may make the reader do. A container is untrusted
// input (a file that a user picked), and the reader runs on the engine's
// thread, where every second of key derivation is a second in which the
// application's window does not respond. Every derivation is charged here
// what it costs (pkcs12/cost_model.h) *before* it runs, and everything the
// container shows before the first derivation is charged before that one;
// a refusal names the limit.

#include <atomic>
#include <cstdint>
#include <string>

#include "pkcs12/cost_model.h"

namespace quorvane {

// All key derivation for one call, in SHA-256 iterations (see
// pkcs12/cost_model.h): the MAC's tries, every encrypted section (repeated
// ones each time) and the key. The dearest real containers we know, in
// their dearest password form (tests/windows/pkcs12/work_budget_test.cc
// keeps every real container we hold, in every form, a fifth under it):
//  - three SHA-512 derivations of 1,000,000 iterations (OpenSSL with -iter
//    1000000 -macalg sha512 and PBKDF2-HMAC-SHA512: the MAC, the
//    certificates, the key): about 9,250,000 with a 64-byte password, and
//    11,120,000 when the MAC runs twice (an empty password written as "",
//    which the reader tries after "no password"; a non-ASCII one that
//    OpenSSL 1.0 encoded). SHA-512 costs 3.7 times SHA-256 on a CPU that
//    does SHA-256 in hardware, as the reader's kernel does;
//  - GnuTLS certtool, a chain of 10: 12 derivations of 600,000 iterations
//    (a SHA-256 MAC; PBKDF2-HMAC-SHA256 for a section per certificate and
//    for the key): about 7,188,000 with the MAC twice.
// A MAC's second try is charged only when the first has failed. The total
// was 10,000,000 when the unit was OpenSSL's own HMAC iteration, which
// costs 2.2 times the kernel's: 16,000,000 of the kernel's still cost less
// (1.78 s of CPU here, bench/reader_benchmark.cc). What it means in
// seconds elsewhere is the benchmark's to say: the weights hold wherever
// SHA-256 and the other hashes keep the ratios measured here.
constexpr uint64_t kMaxWork = 16000000;
// The share of kMaxWork that one call may spend. A fuzzer learns nothing
// from a million iterations of a hash, and an input that costs a second
// under ASan is a thousand inputs not tried: the build made for fuzzing
// (and only it) keeps 10,000 (18 ms of CPU under ASan at most when the
// unit was OpenSSL's own HMAC iteration, about 1.8 us there; the kernel's
// unit costs less), so that every input is cheap. It holds for key
// derivation and decoding alike, and is not smaller because a total of a
// few thousand would refuse every container of more than one certificate
// (2,720 units each): the fuzzer would never
// get past the decode walk. The cost model, the refusals and their texts
// are the same in both builds.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr uint64_t kWorkShareDivisor = 1600;
#else
constexpr uint64_t kWorkShareDivisor = 1;
#endif
// What Charge() and ChargeDecoding() allow in all, in SHA-256 iterations.
constexpr uint64_t kWorkTotal = kMaxWork / kWorkShareDivisor;
// scrypt's memory as OpenSSL counts it, 128*r*(N+2) + 128*r*p bytes, at
// most OpenSSL's own default limit, the one it applies when it derives a
// PBES2 key: beyond it OpenSSL refuses anyway.
constexpr uint64_t kMaxScryptMemory = uint64_t{32} << 20;
// As a managed runtime's loader allows: far beyond any real chain.
constexpr int kMaxCertificates = 200;
constexpr int kMaxKeys = 200;
// SafeContents bags inside SafeContents bags: real makers never nest.
constexpr int kMaxBagNesting = 8;

class WorkBudget {
 public:
  WorkBudget() = default;
  // `cancelled` (may be null; not owned, must outlive the budget) is read
  // by MayDerive: a plugin that is going away sets it so that the call it
  // is running stops at its next derivation instead of finishing.
  explicit WorkBudget(const std::atomic<bool>* cancelled)
      : cancelled_(cancelled) {}

  // Asked before every derivation runs (charging happens earlier, when the
  // derivation is seen): false once the call has been cancelled.
  bool MayDerive() const {
    return cancelled_ == nullptr ||
           !cancelled_->load(std::memory_order_acquire);
  }

  // Charges `derivation` (read from its parameters) with a password of
  // `password_length` bytes; `where` says what it protects ("the MAC", "an
  // encrypted section"). False, with `problem` naming the limit, when it
  // would pass the total or, for scrypt, the memory limit; nothing is then
  // charged.
  bool Charge(const Derivation& derivation, uint64_t password_length,
              const std::string& where, std::string* problem);

  // Charges `thousandths` of the unit for decoding `what` ("a certificate",
  // "1200 ASN.1 elements"); false, with `problem` naming the limit, as
  // Charge.
  bool ChargeDecoding(uint64_t thousandths, const std::string& what,
                      std::string* problem);

  bool CountCertificate(std::string* problem);
  bool CountKey(std::string* problem);
  // Forgets the certificates and keys counted, and keeps what was charged:
  // for a walk made again with another form of the password, once the
  // first walk's objects are gone.
  void Recount() {
    certificates_ = 0;
    keys_ = 0;
  }

  // Charged so far, in thousandths of a SHA-256 iteration.
  uint64_t spent() const { return spent_; }

 private:
  bool Spend(uint64_t cost, const std::string& what, std::string* problem);

  const std::atomic<bool>* cancelled_ = nullptr;
  uint64_t spent_ = 0;
  int certificates_ = 0;
  int keys_ = 0;
};

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_WORK_BUDGET_H_
