#include "pkcs12/reader.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkcs12/algorithm_check.h"
#include "pkcs12/container_walk.h"
#include "pkcs12/cost_model.h"
#include "pkcs12/decode_walk.h"
#include "pkcs12/identity_list.h"
#include "pkcs12/latin1.h"
#include "pkcs12/library_context.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reply_texts.h"
#include "pkcs12/work_budget.h"

namespace quorvane {
namespace {

// Declared first in a scope, so that it runs after every other release.
struct ErrorQueueClearer {
  ErrorQueueClearer() = default;
  ErrorQueueClearer(const ErrorQueueClearer&) = delete;
  ErrorQueueClearer& operator=(const ErrorQueueClearer&) = delete;
  ~ErrorQueueClearer() { ERR_clear_error(); }
};

// The password forms the MAC is tried with, in order (none: "no
// password"). The empty password is tried as "no password" and as "";
// another as given, then as OpenSSL 1.0 encoded it: each byte taken as one
// Latin-1 character, which the UTF-8 key derivation then sees in its UTF-8
// form. The openssl tool retries this encoding; so do we.
std::vector<std::optional<std::string>> MacAttempts(
    const std::string& password) {
  if (password.empty()) {
    return {std::nullopt, std::string()};
  }
  std::vector<std::optional<std::string>> attempts = {password};
  const std::string legacy = Latin1AsUtf8(password);
  if (legacy != password) {
    attempts.emplace_back(legacy);
  }
  return attempts;
}

// The MAC's password forms, in order, and what one try of it costs.
struct MacTries {
  std::vector<std::optional<std::string>> attempts;
  Derivation derivation;
};

uint64_t LengthOf(const std::optional<std::string>& attempt) {
  return attempt ? attempt->size() : 0;
}

// Checks the MAC's parameters and charges its first try, before any
// derivation runs. A later try is charged when the one before it has
// failed (VerifyMac): the MAC of nearly every container takes the first
// form, and a try that never runs is not charged.
OpenStatus ChargeMac(OSSL_LIB_CTX* context, const PKCS12* container,
                     MacTries* mac, WorkBudget* budget, std::string* problem) {
  switch (ReadMac(context, container, &mac->derivation, problem)) {
    case AlgorithmVerdict::kUsable:
      break;
    case AlgorithmVerdict::kUnavailable:
      return OpenStatus::kAlgorithmUnavailable;
    case AlgorithmVerdict::kUnusable:
      return OpenStatus::kUnusableParameters;
    case AlgorithmVerdict::kMalformed:
      return OpenStatus::kMalformed;
  }
  return budget->Charge(mac->derivation, LengthOf(mac->attempts.front()),
                        "the MAC", problem)
             ? OpenStatus::kOk
             : OpenStatus::kTooMuchWork;
}

// The first password form that the MAC accepts, into `*chosen`: kOk, or
// kBadPassword when none does, kCancelled when the call is cancelled
// before a try, kTooMuchWork when a later try would pass the total.
OpenStatus VerifyMac(PKCS12* container, const MacTries& mac, WorkBudget* budget,
                     std::optional<std::string>* chosen, std::string* problem) {
  for (size_t i = 0; i < mac.attempts.size(); ++i) {
    const std::optional<std::string>& attempt = mac.attempts[i];
    if (i > 0 && !budget->Charge(mac.derivation, LengthOf(attempt),
                                 "the MAC tried again", problem)) {
      return OpenStatus::kTooMuchWork;
    }
    if (!budget->MayDerive()) {
      return OpenStatus::kCancelled;
    }
    const bool verified =
        attempt ? PKCS12_verify_mac(container, attempt->c_str(), -1) == 1
                : PKCS12_verify_mac(container, nullptr, 0) == 1;
    if (verified) {
      *chosen = attempt;
      return OpenStatus::kOk;
    }
  }
  return OpenStatus::kBadPassword;
}

// One walk through the sections with `chosen` (none: "no password"):
// planned and charged first, then decrypted. `mac` the MAC's tries when
// it has one, verified between the two steps.
OpenStatus WalkWith(OSSL_LIB_CTX* context, const STACK_OF(PKCS7) * sections,
                    PKCS12* container, const std::string& given,
                    std::optional<std::string> chosen, const MacTries* mac,
                    WorkBudget* budget, DecodeWalk* decode, Contents* contents,
                    std::string* problem) {
  // The sections are charged for the longest form the password may take.
  ContainerWalk walk(context, Latin1AsUtf8(given).size(), budget, decode,
                     contents);
  bool walked = walk.Plan(sections);
  if (walked && mac != nullptr) {
    const OpenStatus verified =
        VerifyMac(container, *mac, budget, &chosen, problem);
    if (verified != OpenStatus::kOk) {
      return verified;
    }
  }
  walked = walked && walk.Sections(chosen ? chosen->c_str() : nullptr,
                                   chosen ? -1 : 0, mac != nullptr);
  if (!walked) {
    *problem = contents->problem;
    return contents->status == OpenStatus::kOk ? OpenStatus::kMalformed
                                               : contents->status;
  }
  return OpenStatus::kOk;
}

// Charges everything the container shows, verifies its MAC, and walks
// it: the key and the certificates into `contents`, or why not.
OpenStatus ReadContents(OSSL_LIB_CTX* context, PKCS12* container,
                        const std::string& given, WorkBudget* budget,
                        DecodeWalk* decode, Contents* contents,
                        std::string* problem) {
  // Decoded first (no derivation in it), so that every derivation it
  // shows can be charged before the MAC's runs.
  const Pkcs7StackPtr sections(PKCS12_unpack_authsafes(container));
  if (!sections || !contents->certificates) {
    return OpenStatus::kMalformed;
  }
  const bool has_mac = PKCS12_mac_present(container) == 1;
  MacTries mac{MacAttempts(given), Derivation()};
  if (has_mac) {
    const OpenStatus charged =
        ChargeMac(context, container, &mac, budget, problem);
    if (charged != OpenStatus::kOk) {
      return charged;
    }
    return WalkWith(context, sections.get(), container, given, std::nullopt,
                    &mac, budget, decode, contents, problem);
  }
  // Without a MAC nothing tells which password forms to use but the
  // decryption itself: each is a walk of its own, charged in full. The
  // empty password is "no password" (as PKCS12_parse takes it) and then ""
  // (as the openssl tool takes it): the PKCS#12 KDF derives different keys
  // from the two.
  const OpenStatus first =
      WalkWith(context, sections.get(), container, given, mac.attempts[0],
               nullptr, budget, decode, contents, problem);
  if (first != OpenStatus::kBadPassword || !given.empty()) {
    return first;
  }
  contents->Clear();
  budget->Recount();
  return WalkWith(context, sections.get(), container, given, mac.attempts[1],
                  nullptr, budget, decode, contents, problem);
}

// Hands what a budget charged to `charged` (when not null) as the call
// returns, whichever return it takes.
class ChargeReport {
 public:
  ChargeReport(const WorkBudget* budget, uint64_t* charged)
      : budget_(budget), charged_(charged) {}
  ChargeReport(const ChargeReport&) = delete;
  ChargeReport& operator=(const ChargeReport&) = delete;
  ~ChargeReport() {
    if (charged_ != nullptr) {
      *charged_ = budget_->spent();
    }
  }

 private:
  const WorkBudget* budget_;
  uint64_t* charged_;
};

// The key's certificate (the first that matches it) and the others, in
// order, as PKCS12_parse splits them.
X509Ptr TakeKeysCertificate(EVP_PKEY* key, STACK_OF(X509) * certificates) {
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    X509* candidate = sk_X509_value(certificates, i);
    if (X509_check_private_key(candidate, key) == 1) {
      sk_X509_delete(certificates, i);
      return X509Ptr(candidate);
    }
  }
  return nullptr;
}

// Opens the container and walks it into `contents`, which says which keys
// to decrypt; `charged` (may be null) receives what the walk charged. The
// caller clears the error queue.
OpenStatus OpenContents(OSSL_LIB_CTX* context, const uint8_t* bytes,
                        size_t size, const char* password,
                        const std::atomic<bool>* cancelled, Contents* contents,
                        std::string* problem, uint64_t* charged) {
  if (charged != nullptr) {
    *charged = 0;
  }
  if (size > kMaxContainerBytes) {
    *problem = TooLargeMessage(std::to_string(size));
    return OpenStatus::kTooLarge;
  }
  // Everything OpenSSL will decode without a password is counted and
  // charged first.
  WorkBudget budget(cancelled);
  const ChargeReport report(&budget, charged);
  DecodeWalk decode(size, &budget);
  const OpenStatus walked = decode.Container(bytes, size, problem);
  if (walked != OpenStatus::kOk) {
    return walked;
  }
  static const uint8_t kNoBytes = 0;
  BioPtr reader(
      BIO_new_mem_buf(size == 0 ? &kNoBytes : bytes, static_cast<int>(size)));
  // Decoded into a container made in the reader's context, so that its MAC
  // and sections are computed there.
  PKCS12* raw = PKCS12_init_ex(NID_pkcs7_data, context, nullptr);
  if (!reader || raw == nullptr) {
    PKCS12_free(raw);
    return OpenStatus::kUnreadable;
  }
  // A failed decode frees `raw` itself; bytes that cannot even be read as
  // one DER object (empty, truncated header) leave it for us to free.
  PKCS12* const decoded = d2i_PKCS12_bio(reader.get(), &raw);
  const Pkcs12Ptr container(decoded != nullptr ? decoded : raw);
  reader.reset();
  if (decoded == nullptr) {
    return OpenStatus::kNotAContainer;
  }
  return ReadContents(context, container.get(), password, &budget, &decode,
                      contents, problem);
}

}  // namespace

OpenStatus OpenPkcs12(const uint8_t* bytes, size_t size, const char* password,
                      CertificateTexts* out, std::string* problem,
                      const std::atomic<bool>* cancelled, uint64_t* charged) {
  int held = 0;
  return OpenPkcs12Identity(bytes, size, password, 0, out, &held, problem,
                            cancelled, charged);
}

OpenStatus OpenPkcs12Identity(const uint8_t* bytes, size_t size,
                              const char* password, int64_t identity,
                              CertificateTexts* out, int* held,
                              std::string* problem,
                              const std::atomic<bool>* cancelled,
                              uint64_t* charged) {
  const ErrorQueueClearer clear_errors_last;
  OSSL_LIB_CTX* const context = ReaderContext();
  if (context == nullptr) {
    return OpenStatus::kUnreadable;
  }
  Contents contents;
  // No container holds more than kMaxKeys keys: a larger index is past
  // the last as surely.
  contents.wanted_key = identity < 0 || identity > kMaxKeys
                            ? kMaxKeys
                            : static_cast<int>(identity);
  const OpenStatus read = OpenContents(context, bytes, size, password,
                                       cancelled, &contents, problem, charged);
  if (read != OpenStatus::kOk) {
    return read;
  }
  if (contents.key_count == 0) {
    return OpenStatus::kNoPrivateKey;
  }
  if (!contents.key) {
    *held = contents.key_count;
    return OpenStatus::kNoSuchIdentity;
  }
  const X509Ptr certificate =
      TakeKeysCertificate(contents.key.get(), contents.certificates.get());
  if (!certificate) {
    return OpenStatus::kNoCertificateForKey;
  }

  // A key or certificate that OpenSSL cannot write back (an EC scalar
  // longer than its order, say) is no answer: never a success with an
  // empty text.
  if (!WriteReplyTexts(certificate.get(), contents.certificates.get(),
                       contents.key.get(), out)) {
    return OpenStatus::kMalformed;
  }
  return OpenStatus::kOk;
}

OpenStatus ListIdentities(const uint8_t* bytes, size_t size,
                          const char* password, std::vector<Identity>* out,
                          std::string* problem,
                          const std::atomic<bool>* cancelled) {
  const ErrorQueueClearer clear_errors_last;
  OSSL_LIB_CTX* const context = ReaderContext();
  if (context == nullptr) {
    return OpenStatus::kUnreadable;
  }
  Contents contents;
  contents.wanted_key = kEveryKey;
  const OpenStatus read = OpenContents(context, bytes, size, password,
                                       cancelled, &contents, problem, nullptr);
  if (read != OpenStatus::kOk) {
    return read;
  }
  return DescribeIdentities(context, contents, out, problem);
}

}  // namespace quorvane
