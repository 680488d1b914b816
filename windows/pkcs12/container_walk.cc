#include "pkcs12/container_walk.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pkcs12/algorithm_check.h"
#include "pkcs12/cert_bag.h"
#include "pkcs12/key_admission.h"
#include "pkcs12/key_decoder.h"

namespace quorvane {
namespace {

// A decrypted plaintext, wiped when released.
struct Plaintext {
  Plaintext() = default;
  Plaintext(const Plaintext&) = delete;
  Plaintext& operator=(const Plaintext&) = delete;
  ~Plaintext() { OPENSSL_clear_free(data, static_cast<size_t>(length)); }

  // Decrypts `in` as PKCS12_item_decrypt_d2i does, without the decode.
  bool Decrypt(const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* in,
               const char* password, int password_length,
               OSSL_LIB_CTX* context) {
    return in != nullptr &&
           PKCS12_pbe_crypt_ex(algorithm, password, password_length, in->data,
                               in->length, &data, &length, 0, context,
                               nullptr) != nullptr &&
           length >= 0;
  }
  size_t size() const { return static_cast<size_t>(length); }

  unsigned char* data = nullptr;
  int length = 0;
};

const X509_ALGOR* ShroudedKeyAlgorithm(const PKCS12_SAFEBAG* bag) {
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
  return algorithm;
}

}  // namespace

ContainerWalk::ContainerWalk(OSSL_LIB_CTX* context, uint64_t password_length,
                             WorkBudget* budget, DecodeWalk* decode,
                             Contents* contents)
    : context_(context),
      password_length_(password_length),
      budget_(budget),
      decode_(decode),
      contents_(contents) {}

bool ContainerWalk::Plan(const STACK_OF(PKCS7) * sections) {
  sections_ = sections;
  // Whether an encrypted section came first, which may hold the first key
  // and leave a key seen here unused.
  bool key_may_come_earlier = false;
  for (int i = 0; i < sk_PKCS7_num(sections); ++i) {
    PKCS7* section = sk_PKCS7_value(sections, i);
    plain_bags_.emplace_back();
    const int type = OBJ_obj2nid(section->type);
    if (type == NID_pkcs7_data) {
      plain_bags_.back().reset(PKCS12_unpack_p7data(section));
      // One that does not decode is reported by Sections, after the MAC.
      if (plain_bags_.back() &&
          !PlanBags(plain_bags_.back().get(), 0, key_may_come_earlier)) {
        return false;
      }
    } else if (type == NID_pkcs7_encrypted) {
      if (section->d.encrypted == nullptr ||
          section->d.encrypted->enc_data == nullptr ||
          section->d.encrypted->enc_data->algorithm == nullptr ||
          section->d.encrypted->enc_data->enc_data == nullptr) {
        return Malformed();
      }
      if (!CheckAndCharge(section->d.encrypted->enc_data->algorithm,
                          "an encrypted section")) {
        return false;
      }
      key_may_come_earlier = true;
    }
  }
  return true;
}

// Counts what Sections would refuse, and charges each wanted key that is
// shrouded: unless an encrypted section came before it, its position here
// is its position in the container.
bool ContainerWalk::PlanBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth,
                             bool key_may_come_earlier) {
  if (depth > kMaxBagNesting) {
    return Refuse("safe contents nested more than " +
                  std::to_string(kMaxBagNesting) + " deep");
  }
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_pkcs8ShroudedKeyBag:
        // With an encrypted section before it, its position is at least
        // the one counted here: it may be the wanted key, or come after it.
        if ((Wanted(planned_keys_) ||
             (key_may_come_earlier && planned_keys_ < contents_->wanted_key)) &&
            !PlanKey(bag, key_may_come_earlier)) {
          return false;
        }
        [[fallthrough]];
      case NID_keyBag:
        if (++planned_keys_ > kMaxKeys) {
          return Refuse("more than " + std::to_string(kMaxKeys) + " keys");
        }
        break;
      case NID_certBag:
        if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate &&
            ++planned_certificates_ > kMaxCertificates) {
          return Refuse("more than " + std::to_string(kMaxCertificates) +
                        " certificates");
        }
        break;
      case NID_safeContentsBag:
        if (!PlanBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1,
                      key_may_come_earlier)) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

bool ContainerWalk::PlanKey(const PKCS12_SAFEBAG* bag, bool maybe_unused) {
  const X509_ALGOR* algorithm = ShroudedKeyAlgorithm(bag);
  if (algorithm == nullptr) {
    return true;  // Sections reports it
  }
  if (!maybe_unused) {
    if (!CheckAndCharge(algorithm, "the key")) {
      return false;
    }
    charged_keys_.push_back(bag);
    return true;
  }
  // An encrypted section before it may hold the first key and leave this
  // one unused: it is charged when its parameters can work, and judged
  // only if the walk reaches it.
  Derivation derivation;
  std::string problem;
  if (ReadEncryption(context_, algorithm, &derivation, &problem) !=
      AlgorithmVerdict::kUsable) {
    return true;
  }
  if (!budget_->Charge(derivation, password_length_, "the key", &problem)) {
    return Refuse(problem);
  }
  charged_keys_.push_back(bag);
  return true;
}

bool ContainerWalk::Wanted(int position) const {
  return contents_->wanted_key == kEveryKey ||
         position == contents_->wanted_key;
}

bool ContainerWalk::Sections(const char* password, int length,
                             bool mac_verified) {
  password_ = password;
  length_ = length;
  mac_verified_ = mac_verified;
  for (int i = 0; i < sk_PKCS7_num(sections_); ++i) {
    PKCS7* section = sk_PKCS7_value(sections_, i);
    const int type = OBJ_obj2nid(section->type);
    if (type == NID_pkcs7_data) {
      const SafeBagStackPtr& plain = plain_bags_[static_cast<size_t>(i)];
      if (!plain || !Bags(plain.get(), 0)) {
        return Malformed();
      }
    } else if (type == NID_pkcs7_encrypted) {
      if (!budget_->MayDerive()) {
        return Stop(OpenStatus::kCancelled, std::string());
      }
      // Its parameters passed Plan: a failure here is the password's.
      const PKCS7_ENC_CONTENT* encrypted = section->d.encrypted->enc_data;
      Plaintext plaintext;
      if (!plaintext.Decrypt(encrypted->algorithm, encrypted->enc_data,
                             password_, length_, context_)) {
        return DecryptionFailed();
      }
      std::string problem;
      if (!Decrypted(
              decode_->SafeContents(plaintext.data, plaintext.size(), &problem),
              problem)) {
        return false;
      }
      const unsigned char* at = plaintext.data;
      void* const decoded = ASN1_item_d2i(nullptr, &at, plaintext.length,
                                          ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
      const SafeBagStackPtr bags(
          static_cast<STACK_OF(PKCS12_SAFEBAG)*>(decoded));
      if (!bags) {
        return DecryptionFailed();
      }
      if (!Bags(bags.get(), 0)) {
        return Malformed();
      }
    }
    // Other section types carry nothing of ours.
  }
  return true;
}

bool ContainerWalk::Bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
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
      if (!budget_->CountKey(&problem)) {
        return Refuse(problem);
      }
      return Wanted(contents_->key_count++) ? Key(bag) : true;
    case NID_certBag:
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
        return true;
      }
      if (!budget_->CountCertificate(&problem)) {
        return Refuse(problem);
      }
      return Certificate(bag);
    case NID_safeContentsBag:
      return Bags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
    default:
      return true;  // CRLs, secrets: not ours
  }
}

// Only a wanted key is decrypted: for getCertificate one, the first unless
// asked otherwise, as PKCS12_parse has always done.
bool ContainerWalk::Key(const PKCS12_SAFEBAG* bag) {
  P8Ptr decrypted;
  const PKCS8_PRIV_KEY_INFO* info = nullptr;
  if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
    info = PKCS12_SAFEBAG_get0_p8inf(bag);
  } else {
    const X509_ALGOR* algorithm = ShroudedKeyAlgorithm(bag);
    if (algorithm == nullptr) {
      return Malformed();
    }
    if (std::find(charged_keys_.begin(), charged_keys_.end(), bag) ==
            charged_keys_.end() &&
        !CheckAndCharge(algorithm, "the key")) {
      return false;
    }
    if (!budget_->MayDerive()) {
      return Stop(OpenStatus::kCancelled, std::string());
    }
    const ASN1_OCTET_STRING* encrypted = nullptr;
    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), nullptr, &encrypted);
    Plaintext plaintext;
    if (!plaintext.Decrypt(algorithm, encrypted, password_, length_,
                           context_)) {
      return DecryptionFailed();
    }
    std::string problem;
    if (!Decrypted(
            decode_->PrivateKey(plaintext.data, plaintext.size(), &problem),
            problem)) {
      return false;
    }
    const unsigned char* at = plaintext.data;
    decrypted.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, plaintext.length));
    if (!decrypted) {
      return DecryptionFailed();
    }
    info = decrypted.get();
  }
  std::string problem;  // admission bounds what the decoder works out
  uint64_t decode_cost = 0;
  const OpenStatus admitted = AdmitPrivateKey(info, &decode_cost, &problem);
  if (admitted != OpenStatus::kOk) {
    return Stop(admitted, problem);
  }
  if (!budget_->ChargeDecoding(decode_cost, "the key's explicit EC curve",
                               &problem)) {
    return Refuse(problem);
  }
  KeyPtr key = DecodePrivateKey(info, context_);
  if (!key) {
    return Malformed();
  }
  if (contents_->wanted_key != kEveryKey) {
    contents_->key = std::move(key);
    return true;
  }
  contents_->keys.push_back(std::move(key));
  contents_->key_attributes.push_back(ReadBagAttributes(bag));
  return true;
}

bool ContainerWalk::Certificate(const PKCS12_SAFEBAG* bag) {
  X509Ptr certificate = DecodeCertificateBag(bag, context_);
  if (!certificate ||
      sk_X509_push(contents_->certificates.get(), certificate.get()) == 0) {
    return Malformed();
  }
  static_cast<void>(certificate.release());  // the stack owns it now
  if (contents_->wanted_key == kEveryKey) {
    contents_->certificate_attributes.push_back(ReadBagAttributes(bag));
  }
  return true;
}

bool ContainerWalk::CheckAndCharge(const X509_ALGOR* algorithm,
                                   const std::string& where) {
  Derivation derivation;
  std::string problem;
  switch (ReadEncryption(context_, algorithm, &derivation, &problem)) {
    case AlgorithmVerdict::kUsable:
      break;
    case AlgorithmVerdict::kUnavailable:
      return Stop(OpenStatus::kAlgorithmUnavailable, problem);
    case AlgorithmVerdict::kUnusable:
      return Stop(OpenStatus::kUnusableParameters, problem);
    case AlgorithmVerdict::kMalformed:
      return Malformed();
  }
  return budget_->Charge(derivation, password_length_, where, &problem) ||
         Refuse(problem);
}

// What the walk of a plaintext said: a limit, or else a structure that
// does not read, which without a MAC is the mark of a wrong password.
bool ContainerWalk::Decrypted(OpenStatus walked, const std::string& problem) {
  switch (walked) {
    case OpenStatus::kOk:
      return true;
    case OpenStatus::kTooMuchWork:
      return Refuse(problem);
    default:
      return DecryptionFailed();
  }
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
  if (contents_->status == OpenStatus::kOk) {
    contents_->status = status;
    contents_->problem = problem;
  }
  return false;
}

}  // namespace quorvane
