/*
 * Charges key derivations and decoding against one total of work, kept in thousandths of a unit,
 * and counts certificates and keys against their caps. Charge first refuses a scrypt derivation
 * whose buffers would pass kMaxScryptMemory, then prices the derivation with CostOf; it and
 * ChargeDecoding both go through Spend, which adds to spent_ only when the cost fits what is left.
 * Each refusal writes its reason into `*problem`.
 */
#include "pkcs12/work_budget.h"

#include <cstdint>
#include <string>

namespace quorvane {
namespace {

// Saturating addition: a sum past 2^64-1 stays at UINT64_MAX, which the memory cap then refuses.
uint64_t Add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A cost in whole units, rounded up, for messages.
std::string Units(uint64_t thousandths) {
  // A saturated cost has no exact figure, so the message gives a lower bound instead.
  if (thousandths == UINT64_MAX) {
    return "more than " + std::to_string(UINT64_MAX / kCostScale);
  }
  // Any remainder adds one unit, so a cost just above a whole number is never reported as less
  // than it is.
  return std::to_string(thousandths / kCostScale +
                        (thousandths % kCostScale != 0 ? 1 : 0));
}

// 128*r*(N+2) + 128*r*p bytes: scrypt's buffers as OpenSSL sizes them.
uint64_t ScryptMemory(const Derivation& d) {
  const uint64_t r = d.scrypt_r;
  // Each product is checked to fit in 64 bits before it is formed; r of 0 gives UINT64_MAX, which
  // is then refused.
  if (r == 0 || d.iterations > UINT64_MAX / 128 / r - 2 ||
      d.scrypt_p > UINT64_MAX / 128 / r) {
    return UINT64_MAX;
  }
  return Add(128 * r * (d.iterations + 2), 128 * r * d.scrypt_p);
}

}  // namespace

bool WorkBudget::Charge(const Derivation& derivation, uint64_t password_length,
                        const std::string& where, std::string* problem) {
  const std::string what = where + " (" + derivation.name + ")";
  if (derivation.kind == Derivation::Kind::kScrypt &&
      ScryptMemory(derivation) > kMaxScryptMemory) {
    const uint64_t memory = ScryptMemory(derivation);
    *problem =
        what + " needs " +
        (memory == UINT64_MAX ? "more than 2^64" : std::to_string(memory)) +
        " bytes of memory, more than the " + std::to_string(kMaxScryptMemory) +
        " allowed";
    return false;
  }
  return Spend(CostOf(derivation, password_length), what, problem);
}

// Derivation and decoding draw on one total: `spent_` never passes it.
bool WorkBudget::Spend(uint64_t cost, const std::string& what,
                       std::string* problem) {
  const uint64_t limit = kWorkTotal * kCostScale;
  // Comparing against limit - spent_ avoids overflowing cost + spent_; because spent_ never passes
  // limit, the subtraction never wraps.
  if (cost > limit - spent_) {
    *problem = what + " costs " + Units(cost) + " " + kCostUnit +
               ", more than the " +
               (spent_ == 0 ? ""
                            : std::to_string((limit - spent_) / kCostScale) +
                                  " left of the ") +
               std::to_string(kWorkTotal) + " allowed in all";
    return false;
  }
  spent_ += cost;
  return true;
}

bool WorkBudget::ChargeDecoding(uint64_t thousandths, const std::string& what,
                                std::string* problem) {
  return Spend(thousandths, "decoding " + what, problem);
}

bool WorkBudget::CountCertificate(std::string* problem) {
  // The count rises even on refusal, so every later call refuses as well.
  if (++certificates_ > kMaxCertificates) {
    *problem =
        "more than " + std::to_string(kMaxCertificates) + " certificates";
    return false;
  }
  return true;
}

bool WorkBudget::CountKey(std::string* problem) {
  if (++keys_ > kMaxKeys) {
    *problem = "more than " + std::to_string(kMaxKeys) + " keys";
    return false;
  }
  return true;
}

}  // namespace quorvane
