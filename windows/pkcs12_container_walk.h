#ifndef QUORVANE_WINDOWS_PKCS12_CONTAINER_WALK_H_
#define QUORVANE_WINDOWS_PKCS12_CONTAINER_WALK_H_

#include <openssl/pkcs12.h>
#include <openssl/types.h>

#include <string>

#include "openssl_ptr.h"
#include "pkcs12_reader.h"
#include "pkcs12_work_budget.h"

namespace quorvane {

// Everything a walk through the container found, and why it stopped.
struct Contents {
  OpenStatus status = OpenStatus::kOk;
  std::string problem;
  KeyPtr key;  // the first key, as the library has always taken
  X509StackPtr certificates{sk_X509_new_null()};  // in container order
};

// One walk through a container's sections and bags, decrypting with
// `password` (`length` -1 for a C string; null and 0 for "no password").
// Every derivation is charged to the budget before it runs; the walk stops
// at the first refusal or failure and records it in `contents`. The
// password and the contents must outlive the walk.
class ContainerWalk {
 public:
  ContainerWalk(OSSL_LIB_CTX* context, const char* password, int length,
                bool mac_verified, const WorkBudget& budget,
                Contents* contents);

  // Walks every section; false when the walk stopped (see `contents`).
  bool Sections(const STACK_OF(PKCS7) * sections);

 private:
  bool Bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth);
  bool Bag(const PKCS12_SAFEBAG* bag, int depth);
  bool Key(const PKCS12_SAFEBAG* bag);
  bool Certificate(const PKCS12_SAFEBAG* bag);
  bool Charge(const X509_ALGOR* algorithm);
  bool DecryptionFailed();
  bool Malformed();
  bool Refuse(const std::string& problem);
  bool Stop(OpenStatus status, const std::string& problem);

  OSSL_LIB_CTX* context_;
  const char* password_;
  int length_;
  bool mac_verified_;
  WorkBudget budget_;
  Contents* contents_;
};

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_CONTAINER_WALK_H_
