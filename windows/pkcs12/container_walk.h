#ifndef QUORVANE_WINDOWS_PKCS12_CONTAINER_WALK_H_
#define QUORVANE_WINDOWS_PKCS12_CONTAINER_WALK_H_

#include <openssl/pkcs12.h>
#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkcs12/bag_attributes.h"
#include "pkcs12/decode_walk.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/outcome.h"
#include "pkcs12/work_budget.h"

namespace quorvane {

// Contents::wanted_key for a walk that decrypts every key: a listing.
constexpr int kEveryKey = -1;

// Everything a walk through the container found, and why it stopped.
struct Contents {
  // Forgets what a walk found, keeping which key it wants: for a walk made
  // again with another form of the password.
  void Clear() {
    const int wanted = wanted_key;
    *this = Contents();
    wanted_key = wanted;
  }

  OpenStatus status = OpenStatus::kOk;
  std::string problem;
  // The position among the container's keys of the one to decrypt (0, the
  // first, as the library has always taken), or kEveryKey. Only the keys
  // wanted are charged, decrypted and decoded; the others are counted.
  int wanted_key = 0;
  KeyPtr key;         // the wanted key, when one is wanted and found
  int key_count = 0;  // every key bag met, in order
  // kEveryKey only: every key, and the attributes of its bag, in order.
  std::vector<KeyPtr> keys;
  std::vector<BagAttributes> key_attributes;
  X509StackPtr certificates{sk_X509_new_null()};  // in container order
  // kEveryKey only: each certificate's bag attributes, as `certificates`.
  std::vector<BagAttributes> certificate_attributes;
};

// One walk through a container's sections and bags, in two steps. Plan
// reads everything that can be read without a password - every encrypted
// section's algorithm, and the wanted keys that sit in plain sections -
// checks its parameters and charges it to the budget: all of it before the
// first derivation (the MAC's, charged before Plan) runs. Sections then
// decrypts, charging only what the decryption revealed (keys inside
// encrypted sections). Each step stops at the first refusal or failure and
// records it in `contents`. The sections, budget and contents must outlive
// the walk.
class ContainerWalk {
 public:
  // `password_length`: the longest form of the password that may be used
  // (the one OpenSSL 1.0 encoded is longer), in bytes.
  // `decode` walks each plaintext before it is decoded.
  ContainerWalk(OSSL_LIB_CTX* context, uint64_t password_length,
                WorkBudget* budget, DecodeWalk* decode, Contents* contents);

  bool Plan(const STACK_OF(PKCS7) * sections);
  // Decrypts with `password` (`length` -1 for a C string; null and 0 for
  // "no password"); `mac_verified` says the password is known right.
  bool Sections(const char* password, int length, bool mac_verified);

 private:
  bool PlanBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth,
                bool key_may_come_earlier);
  bool PlanKey(const PKCS12_SAFEBAG* bag, bool maybe_unused);
  bool Wanted(int position) const;
  bool Bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth);
  bool Bag(const PKCS12_SAFEBAG* bag, int depth);
  bool Key(const PKCS12_SAFEBAG* bag);
  bool Certificate(const PKCS12_SAFEBAG* bag);
  bool Decrypted(OpenStatus walked, const std::string& problem);
  bool CheckAndCharge(const X509_ALGOR* algorithm, const std::string& where);
  bool DecryptionFailed();
  bool Malformed();
  bool Refuse(const std::string& problem);
  bool Stop(OpenStatus status, const std::string& problem);

  OSSL_LIB_CTX* context_;
  uint64_t password_length_;
  WorkBudget* budget_;
  DecodeWalk* decode_;
  Contents* contents_;

  const STACK_OF(PKCS7) * sections_ = nullptr;
  // Each plain section's bags, decoded once by Plan (none for the others,
  // or when they do not decode).
  std::vector<SafeBagStackPtr> plain_bags_;
  // What Plan saw of the bags in plain sections.
  int planned_certificates_ = 0;
  int planned_keys_ = 0;
  // The shrouded key bags that Plan charged.
  std::vector<const PKCS12_SAFEBAG*> charged_keys_;

  const char* password_ = nullptr;
  int length_ = 0;
  bool mac_verified_ = false;
};

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_CONTAINER_WALK_H_
