#include "pkcs12/identity_list.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkcs12/identity_fields.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reply_texts.h"

namespace quorvane {
namespace {

using AuthorityKeyIdPtr =
    std::unique_ptr<AUTHORITY_KEYID, OpensslDeleter<AUTHORITY_KEYID_free>>;

constexpr int kNone = -1;

// For each certificate, the position of the first other certificate of the
// container that issues it: its subject is the certificate's issuer and,
// where the certificate names its authority's key (identifier, or issuer
// and serial), it is that key. kNone where no certificate does, and for a
// self-signed certificate: a chain ends at its root. A second copy of the
// same certificate (keytool stores an authority once as an entry of its
// own and once in each chain it ends) is the same certificate, never its
// issuer.
std::vector<int> IssuerPositions(const STACK_OF(X509) * certificates) {
  const int count = sk_X509_num(certificates);
  std::vector<int> issuers(static_cast<size_t>(count), kNone);
  // X509_check_akid compares with a subject key identifier only once the
  // candidate's extensions are cached; uncached, every candidate passes.
  for (int i = 0; i < count; ++i) {
    X509_get0_subject_key_id(sk_X509_value(certificates, i));
  }
  for (int i = 0; i < count; ++i) {
    X509* subject = sk_X509_value(certificates, i);
    if (X509_self_signed(subject, 0) == 1) {
      continue;
    }
    // A malformed extension reads as none: the names alone decide.
    const AuthorityKeyIdPtr authority(
        static_cast<AUTHORITY_KEYID*>(X509_get_ext_d2i(
            subject, NID_authority_key_identifier, nullptr, nullptr)));
    for (int j = 0; j < count; ++j) {
      X509* candidate = sk_X509_value(certificates, j);
      if (j != i && X509_cmp(candidate, subject) != 0 &&
          X509_NAME_cmp(X509_get_subject_name(candidate),
                        X509_get_issuer_name(subject)) == 0 &&
          X509_check_akid(candidate, authority.get()) == X509_V_OK) {
        issuers[static_cast<size_t>(i)] = j;
        break;
      }
    }
  }
  return issuers;
}

// The first certificate, in container order, that holds `key`'s public key.
int KeysCertificate(EVP_PKEY* key, const STACK_OF(X509) * certificates) {
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    if (X509_check_private_key(sk_X509_value(certificates, i), key) == 1) {
      return i;
    }
  }
  return kNone;
}

// Each certificate's PEM, written once however many chains hold it, and
// every text the listing holds counted against kMaxListingTextBytes.
class ListingTexts {
 public:
  explicit ListingTexts(const STACK_OF(X509) * certificates)
      : certificates_(certificates),
        pems_(static_cast<size_t>(sk_X509_num(certificates))) {}

  // `*status` kMalformed or kTooMuchWork when false.
  bool Chain(int leaf, const std::vector<int>& issuers, std::string* chain,
             OpenStatus* status) {
    std::vector<bool> taken(issuers.size(), false);
    chain->clear();
    for (int at = leaf; at != kNone && !taken[static_cast<size_t>(at)];
         at = issuers[static_cast<size_t>(at)]) {
      taken[static_cast<size_t>(at)] = true;
      const std::string* pem = Pem(at);
      if (pem == nullptr) {
        *status = OpenStatus::kMalformed;
        return false;
      }
      if (!Count(pem->size())) {
        *status = OpenStatus::kTooMuchWork;
        return false;
      }
      *chain += *pem;
    }
    return true;
  }

  // Counts `size` more bytes; false past the cap.
  bool Count(size_t size) {
    if (size > kMaxListingTextBytes - written_) {
      return false;
    }
    written_ += size;
    return true;
  }

 private:
  const std::string* Pem(int position) {
    std::optional<std::string>& pem = pems_[static_cast<size_t>(position)];
    if (!pem) {
      std::string text;
      if (!CertificatesPem(sk_X509_value(certificates_, position), nullptr,
                           &text)) {
        return nullptr;
      }
      pem = std::move(text);
    }
    return &*pem;
  }

  const STACK_OF(X509) * certificates_;
  std::vector<std::optional<std::string>> pems_;
  size_t written_ = 0;
};

size_t TextSize(const IdentityCertificate& described) {
  return described.subject.size() + described.subject_name.size() +
         described.issuer_name.size() + described.certificate_pem.size();
}

std::string LimitText() {
  return "a listing of more than " + std::to_string(kMaxListingTextBytes) +
         " bytes of text";
}

}  // namespace

OpenStatus DescribeIdentities(OSSL_LIB_CTX* context, const Contents& contents,
                              std::vector<Identity>* out,
                              std::string* problem) {
  const STACK_OF(X509)* certificates = contents.certificates.get();
  const std::vector<int> issuers = IssuerPositions(certificates);
  ListingTexts texts(certificates);
  std::vector<Identity> identities;
  for (size_t k = 0; k < contents.keys.size(); ++k) {
    Identity identity;
    identity.index = static_cast<int>(k);
    DescribeKey(contents.keys[k].get(), &identity);
    const BagAttributes& own = contents.key_attributes[k];
    identity.friendly_name = own.friendly_name;
    identity.local_key_id = own.local_key_id;
    const int position = KeysCertificate(contents.keys[k].get(), certificates);
    if (position != kNone) {
      const BagAttributes& its =
          contents.certificate_attributes[static_cast<size_t>(position)];
      if (!identity.friendly_name) {
        identity.friendly_name = its.friendly_name;
      }
      if (!identity.local_key_id) {
        identity.local_key_id = its.local_key_id;
      }
      IdentityCertificate described;
      OpenStatus status = OpenStatus::kOk;
      if (!DescribeCertificate(context, sk_X509_value(certificates, position),
                               &described)) {
        return OpenStatus::kMalformed;
      }
      if (!texts.Count(TextSize(described)) ||
          !texts.Chain(position, issuers, &described.issuer_chain_pem,
                       &status)) {
        if (status == OpenStatus::kMalformed) {
          return status;
        }
        *problem = LimitText();
        return OpenStatus::kTooMuchWork;
      }
      identity.certificate = std::move(described);
    }
    identities.push_back(std::move(identity));
  }
  *out = std::move(identities);
  return OpenStatus::kOk;
}

}  // namespace quorvane
