/*
 * Charges the derivation of every encrypted section before decrypting any, then unpacks each data
 * or encrypted section and walks its bags, nested ones included. Keys and X.509 certificates are
 * counted against the walk's own copy of the budget. The first key and every certificate are kept
 * in Contents. Each failure goes through Stop, which records only the first status and text; every
 * later step just returns false so the walk unwinds.
 */
#include "pkcs12_container_walk.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "pkcs12_cert_bag.h"
#include "pkcs12_key_admission.h"

namespace quorvane {

ContainerWalk::ContainerWalk(OSSL_LIB_CTX* context, const char* password,
                             int length, bool mac_verified,
                             const WorkBudget& budget, Contents* contents)
    : context_(context),
      password_(password),
      length_(length),
      mac_verified_(mac_verified),
      budget_(budget),
      contents_(contents) {}

bool ContainerWalk::Sections(const STACK_OF(PKCS7) * sections) {
  // Every encrypted section's derivation is charged before the first one
  // runs: a section repeated a hundred times is refused at once, not
  // after the budget has been spent on it.
  for (int i = 0; i < sk_PKCS7_num(sections); ++i) {
    const PKCS7* section = sk_PKCS7_value(sections, i);
    if (OBJ_obj2nid(section->type) != NID_pkcs7_encrypted) {
      continue;
    }
    // These pointers are checked here because Charge reads the algorithm through them.
    if (section->d.encrypted == nullptr ||
        section->d.encrypted->enc_data == nullptr ||
        section->d.encrypted->enc_data->algorithm == nullptr) {
      return Malformed();
    }
    if (!Charge(section->d.encrypted->enc_data->algorithm)) {
      return false;
    }
  }
  // Second pass: plain data sections unpack without the password, and encrypted ones with it. A
  // failed decryption is judged by DecryptionFailed, not reported as malformed.
  for (int i = 0; i < sk_PKCS7_num(sections); ++i) {
    PKCS7* section = sk_PKCS7_value(sections, i);
    SafeBagStackPtr bags;
    const int type = OBJ_obj2nid(section->type);
    if (type == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(section));
    } else if (type == NID_pkcs7_encrypted) {
      bags.reset(PKCS12_unpack_p7encdata(section, password_, length_));
      if (!bags) {
        return DecryptionFailed();
      }
    } else {
      continue;  // other section types carry nothing of ours
    }
    // If Bags already recorded a refusal, this Malformed leaves it in place, because Stop keeps
    // the first status.
    if (!bags || !Bags(bags.get(), 0)) {
      return Malformed();
    }
  }
  return true;
}

bool ContainerWalk::Bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
  // Sections starts at depth 0 and each safeContents bag adds one. With kMaxBagNesting 8, the top
  // level plus eight nested levels are walked, and a ninth nested level is refused.
  if (depth > kMaxBagNesting) {
    return Refuse("safe contents nested more than " +
                  std::to_string(kMaxBagNesting) + " deep");
  }
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    if (!Bag(sk_PKCS12_SAFEBAG_value(bags, i), depth)) {
      return false;
    }
  }
  return true;
}

bool ContainerWalk::Bag(const PKCS12_SAFEBAG* bag, int depth) {
  std::string problem;
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
    case NID_pkcs8ShroudedKeyBag:
      // Every key bag is counted, even after the first key is taken, so the key limit covers the
      // whole container; only the first key is decoded.
      if (!budget_.CountKey(&problem)) {
        return Refuse(problem);
      }
      return contents_->key ? true : Key(bag);
    case NID_certBag:
      // Certificate bags of other types are skipped without being counted.
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
        return true;
      }
      if (!budget_.CountCertificate(&problem)) {
        return Refuse(problem);
      }
      return Certificate(bag);
    case NID_safeContentsBag:
      return Bags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
    default:
      return true;  // CRLs, secrets: not ours
  }
}

// Only the first key is decrypted, as PKCS12_parse has always done.
bool ContainerWalk::Key(const PKCS12_SAFEBAG* bag) {
  P8Ptr decrypted;
  const PKCS8_PRIV_KEY_INFO* info = nullptr;
  if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
    info = PKCS12_SAFEBAG_get0_p8inf(bag);
  } else {
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
    if (algorithm == nullptr || !Charge(algorithm)) {
      // A missing algorithm is malformed. A refused charge has already been recorded by Charge, so
      // it only returns false.
      return algorithm == nullptr ? Malformed() : false;
    }
    decrypted.reset(PKCS8_decrypt_ex(PKCS12_SAFEBAG_get0_pkcs8(bag), password_,
                                     length_, context_, nullptr));
    if (!decrypted) {
      return DecryptionFailed();
    }
    info = decrypted.get();
  }
  std::string problem;  // admission bounds what the decoder works out
  const OpenStatus admitted = AdmitPrivateKey(info, &problem);
  if (admitted != OpenStatus::kOk) {
    return Stop(admitted, problem);
  }
  // A null info yields no key, which the next line reports as malformed.
  contents_->key.reset(
      info == nullptr ? nullptr : EVP_PKCS82PKEY_ex(info, context_, nullptr));
  return contents_->key ? true : Malformed();
}

bool ContainerWalk::Certificate(const PKCS12_SAFEBAG* bag) {
  X509Ptr certificate = DecodeCertificateBag(bag, context_);
  if (!certificate ||
      sk_X509_push(contents_->certificates.get(), certificate.get()) == 0) {
    return Malformed();
  }
  // The pointer is released only after a successful push, so it is never freed twice.
  static_cast<void>(certificate.release());  // the stack owns it now
  return true;
}

bool ContainerWalk::Charge(const X509_ALGOR* algorithm) {
  std::string problem;
  switch (budget_.ChargeEncryption(algorithm, &problem)) {
    case WorkBudget::Verdict::kAllowed:
      return true;
    case WorkBudget::Verdict::kTooMuchWork:
      return Refuse(problem);
    case WorkBudget::Verdict::kUnavailable:
      return Stop(OpenStatus::kAlgorithmUnavailable, problem);
  }
  // Reached only for a verdict outside the three handled above.
  return false;
}

// With a verified MAC the password is right: a section or key that does
// not decrypt is malformed. Without a MAC, nothing else tells.
bool ContainerWalk::DecryptionFailed() {
  return Stop(mac_verified_ ? OpenStatus::kMalformed : OpenStatus::kBadPassword,
              std::string());
}
bool ContainerWalk::Malformed() {
  return Stop(OpenStatus::kMalformed, std::string());
}
bool ContainerWalk::Refuse(const std::string& problem) {
  return Stop(OpenStatus::kTooMuchWork, problem);
}
bool ContainerWalk::Stop(OpenStatus status, const std::string& problem) {
  // The first stop wins: the status a caller reads is the one that ended the walk, not a
  // consequence reported while unwinding.
  if (contents_->status == OpenStatus::kOk) {
    contents_->status = status;
    contents_->problem = problem;
  }
  return false;
}

}  // namespace quorvane
