#include "pkcs12/decode_walk.h"

#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkcs12/ber_element.h"
#include "pkcs12/decode_weights.h"
#include "pkcs12/der_reader.h"

namespace quorvane {
namespace {

constexpr uint8_t kConstructed = 0x20;
// Identifier octets after the first, for a tag number of 31 or more: no
// tag that OpenSSL can hold needs more.
constexpr size_t kMaxTagOctets = 5;

// What a ContentInfo is being read as.
enum Role : int {
  kAuthenticatedSafe,  // the PFX's own: its data is the list of sections
  kSection,            // a section: its data is a SafeContents
  kInner,              // inside signedData: its data is not read
};

}  // namespace

DecodeWalk::DecodeWalk(size_t container_size, WorkBudget* budget)
    : budget_(budget), max_elements_(MaxElements(container_size)) {}

uint64_t DecodeWalk::MaxElements(size_t size) {
  return (kDecodeMemoryBase / 2 +
          (kDecodeMemoryPerInputByte / 2) * static_cast<uint64_t>(size)) /
         kBytesPerElement;
}

// Reads one element's identifier and length at `at`; for the indefinite
// form, finds its end by reading its children (the only way to find it).
bool DecodeWalk::Header(const uint8_t* at, size_t left, int depth,
                        Element* element) {
  if (depth > kMaxDerDepth) {
    return Refuse(OpenStatus::kTooMuchWork, "ASN.1 elements nested more than " +
                                                std::to_string(kMaxDerDepth) +
                                                " deep");
  }
  if (left < 2) {
    return Malformed();
  }
  size_t used = 1;
  element->start = at;
  element->tag = at[0];
  element->constructed = (at[0] & kConstructed) != 0;
  if ((at[0] & 0x1F) == 0x1F) {
    size_t octets = 0;
    while (used < left && (at[used] & 0x80) != 0 && octets < kMaxTagOctets) {
      ++used;
      ++octets;
    }
    if (used >= left || octets >= kMaxTagOctets) {
      return Malformed();
    }
    ++used;
  }
  if (used >= left) {
    return Malformed();
  }
  const uint8_t first = at[used++];
  if (first == 0x80) {
    if (!element->constructed) {
      return Malformed();
    }
    Element inner;
    element->content = at + used;
    element->length = 0;
    while (true) {
      const size_t rest = left - used - element->length;
      const uint8_t* next = element->content + element->length;
      if (rest >= 2 && next[0] == 0 && next[1] == 0) {
        break;
      }
      if (!Header(next, rest, depth + 1, &inner)) {
        return false;
      }
      element->length += inner.total;
    }
    element->total = used + element->length + 2;
    return true;
  }
  size_t length = first;
  if ((first & 0x80) != 0) {
    size_t octets = first & 0x7F;
    if (octets > sizeof(size_t) || octets > left - used) {
      return Malformed();
    }
    length = 0;
    for (; octets > 0; --octets) {
      length = (length << 8) | at[used++];
    }
  }
  if (length > left - used) {
    return Malformed();
  }
  element->content = at + used;
  element->length = length;
  element->total = used + length;
  return true;
}

// Counts the element and everything inside it.
bool DecodeWalk::Count(const Element& element, int depth) {
  if (++elements_ > max_elements_) {
    return Refuse(OpenStatus::kTooMuchWork,
                  "more than " + std::to_string(max_elements_) +
                      " ASN.1 elements (the most that decoding a container "
                      "of its size may hold in memory)");
  }
  return !element.constructed || CountChildren(element, depth);
}

bool DecodeWalk::CountChildren(const Element& element, int depth) {
  Children children(this, element, depth + 1);
  Element child;
  while (children.Next(&child)) {
    if (!Count(child, depth + 1)) {
      return false;
    }
  }
  return !children.failed();
}

// An OCTET STRING's content; a constructed one's fragments joined, as
// OpenSSL joins them.
bool DecodeWalk::Octets(const Element& element, int depth, const uint8_t** data,
                        size_t* size) {
  if ((element.tag & ~kConstructed) != kDerOctetString) {
    return Malformed();
  }
  if (!element.constructed) {
    *data = element.content;
    *size = element.length;
    return true;
  }
  std::vector<uint8_t> joined;
  // Fragments in fragments: each level's list, walked depth first.
  std::vector<Children> stack;
  stack.emplace_back(this, element, depth + 1);
  Element child;
  while (!stack.empty()) {
    if (!stack.back().Next(&child)) {
      if (stack.back().failed()) {
        return false;
      }
      stack.pop_back();
      continue;
    }
    if ((child.tag & ~kConstructed) != kDerOctetString) {
      return Malformed();
    }
    if (child.constructed) {
      stack.emplace_back(this, child,
                         depth + 1 + static_cast<int>(stack.size()));
    } else {
      joined.insert(joined.end(), child.content, child.content + child.length);
    }
  }
  joined_.push_back(std::move(joined));
  *data = joined_.back().data();
  *size = joined_.back().size();
  return true;
}

OpenStatus DecodeWalk::Container(const uint8_t* bytes, size_t size,
                                 std::string* problem) {
  outer_ = true;
  Element pfx;
  const uint64_t before = elements_;
  bool walked =
      Header(bytes, size, 0, &pfx) && pfx.tag == kDerSequence && Count(pfx, 0);
  if (walked) {
    outer_ = false;
    walked = Pfx(pfx);
  } else if (status_ == OpenStatus::kOk) {
    Malformed();
  }
  walked =
      walked && Charge((elements_ - before) * kElementWeight,
                       std::to_string(elements_ - before) + " ASN.1 elements");
  return Result(walked, problem);
}

// PFX {version, authSafe ContentInfo, macData OPTIONAL}.
bool DecodeWalk::Pfx(const Element& pfx) {
  Children children(this, pfx, 1);
  Element version;
  Element safe;
  // An INTEGER version first: a bare certificate or key is a SEQUENCE too,
  // and no container.
  if (!children.Next(&version) || version.tag != kDerInteger ||
      !children.Next(&safe) || safe.tag != kDerSequence) {
    outer_ = true;
    return Malformed();
  }
  return ContentInfo(safe, 1, kAuthenticatedSafe);
}

// ContentInfo {contentType, [0] EXPLICIT content OPTIONAL}.
bool DecodeWalk::ContentInfo(const Element& info, int depth, int role) {
  Children children(this, info, depth + 1);
  Element type;
  Element wrapper;
  // The authenticated safe's shape is what makes the bytes a container:
  // OpenSSL decodes no PFX whose ContentInfo is not {OBJECT, [0] ...}
  // (a PKCS#8 key's {OBJECT, NULL} algorithm, say), so that is "not a
  // container", whatever the type names.
  const bool outer = outer_;
  outer_ = outer || role == kAuthenticatedSafe;
  if (!children.Next(&type) || type.tag != kDerObject) {
    return Malformed();
  }
  const bool has_content = children.Next(&wrapper);
  if ((!has_content && children.failed()) ||
      (has_content && wrapper.tag != kDerContext0)) {
    return Malformed();
  }
  outer_ = outer;
  const bool data = IsObject(type.content, type.length, NID_pkcs7_data);
  if (role == kAuthenticatedSafe && !data) {
    // Signed or enveloped with public keys: OpenSSL cannot read it either.
    return Refuse(
        OpenStatus::kAlgorithmUnavailable,
        "public-key integrity mode (an authenticated safe that is " +
            std::string(IsObject(type.content, type.length, NID_pkcs7_signed)
                            ? "signedData"
                            : "not plain data") +
            ")");
  }
  if (!has_content) {
    return true;
  }
  Children inside(this, wrapper, depth + 2);
  Element content;
  if (!inside.Next(&content)) {
    return Malformed();
  }
  if (!data) {
    for (const int nid :
         {NID_pkcs7_signed, NID_pkcs7_signedAndEnveloped, NID_pkcs7_digest}) {
      if (IsObject(type.content, type.length, nid)) {
        return Pkcs7Content(content, nid, depth + 2);
      }
    }
    return true;  // decoded without certificates: its elements are counted
  }
  if (role == kInner) {
    return true;
  }
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!Octets(content, depth + 2, &bytes, &size)) {
    return false;
  }
  return role == kAuthenticatedSafe ? AuthenticatedSafe(bytes, size)
                                    : Bags(bytes, size, 0);
}

// SignedData {version, digestAlgorithms, contentInfo, [0] certificates
// OPTIONAL, ...}, SignedAndEnvelopedData {..., [0] certificates OPTIONAL,
// ...}, DigestedData {version, digestAlgorithm, contentInfo, digest}:
// OpenSSL decodes the certificates and the inner content.
bool DecodeWalk::Pkcs7Content(const Element& content, int type, int depth) {
  Children children(this, content, depth + 1);
  Element child;
  for (int index = 0; children.Next(&child); ++index) {
    if (index == 2 && type != NID_pkcs7_signedAndEnveloped &&
        child.tag == kDerSequence) {
      if (!ContentInfo(child, depth + 1, kInner)) {
        return false;
      }
    } else if (child.tag == kDerContext0 && type != NID_pkcs7_digest) {
      Children certificates(this, child, depth + 2);
      Element certificate;
      while (certificates.Next(&certificate)) {
        if (!CertificateAt(certificate, depth + 2)) {
          return false;
        }
      }
      if (certificates.failed()) {
        return false;
      }
    }
  }
  return !children.failed();
}

// AuthenticatedSafe: SEQUENCE OF ContentInfo, the sections.
bool DecodeWalk::AuthenticatedSafe(const uint8_t* bytes, size_t size) {
  Element list;
  if (!Header(bytes, size, 0, &list) || list.tag != kDerSequence ||
      !Count(list, 0)) {
    return status_ == OpenStatus::kOk && Malformed();
  }
  Children sections(this, list, 1);
  Element section;
  while (sections.Next(&section)) {
    if (section.tag == kDerSequence && !ContentInfo(section, 1, kSection)) {
      return false;
    }
  }
  return !sections.failed();
}

// SafeContents: SEQUENCE OF SafeBag, a layer of its own.
bool DecodeWalk::Bags(const uint8_t* bytes, size_t size, int nesting) {
  Element list;
  if (!Header(bytes, size, 0, &list) || list.tag != kDerSequence ||
      !Count(list, 0)) {
    return status_ == OpenStatus::kOk && Malformed();
  }
  return BagList(list, 0, nesting);
}

bool DecodeWalk::BagList(const Element& list, int depth, int nesting) {
  Children bags(this, list, depth + 1);
  Element bag;
  while (bags.Next(&bag)) {
    if (!Bag(bag, depth + 1, nesting)) {
      return false;
    }
  }
  return !bags.failed();
}

// SafeBag {bagId, [0] EXPLICIT bagValue, bagAttributes OPTIONAL}.
bool DecodeWalk::Bag(const Element& bag, int depth, int nesting) {
  Children children(this, bag, depth + 1);
  Element id;
  Element wrapper;
  Element value;
  if (bag.tag != kDerSequence || !children.Next(&id) || id.tag != kDerObject ||
      !children.Next(&wrapper) || wrapper.tag != kDerContext0) {
    return Malformed();
  }
  Children inside(this, wrapper, depth + 2);
  if (!inside.Next(&value)) {
    return Malformed();
  }
  if (IsObject(id.content, id.length, NID_certBag)) {
    return CertificateBag(value, depth + 2);
  }
  if (IsObject(id.content, id.length, NID_safeContentsBag)) {
    if (nesting + 1 > kMaxBagNesting) {
      return Refuse(OpenStatus::kTooMuchWork,
                    "safe contents nested more than " +
                        std::to_string(kMaxBagNesting) + " deep");
    }
    return value.tag != kDerSequence ? Malformed()
                                     : BagList(value, depth + 2, nesting + 1);
  }
  return true;  // keys, CRLs, secrets: counted, decoded with no more work
}

OpenStatus DecodeWalk::SafeContents(const uint8_t* bytes, size_t size,
                                    std::string* problem) {
  const uint64_t before = elements_;
  const bool walked =
      Bags(bytes, size, 0) &&
      Charge((elements_ - before) * kElementWeight,
             std::to_string(elements_ - before) + " ASN.1 elements");
  return Result(walked, problem);
}

OpenStatus DecodeWalk::PrivateKey(const uint8_t* bytes, size_t size,
                                  std::string* problem) {
  const uint64_t before = elements_;
  Element key;
  const bool walked =
      Header(bytes, size, 0, &key) && Count(key, 0) &&
      Charge((elements_ - before) * kElementWeight,
             std::to_string(elements_ - before) + " ASN.1 elements");
  return Result(walked, problem);
}

bool DecodeWalk::Charge(uint64_t thousandths, const std::string& what) {
  std::string problem;
  return budget_->ChargeDecoding(thousandths, what, &problem) ||
         Refuse(OpenStatus::kTooMuchWork, problem);
}

bool DecodeWalk::Refuse(OpenStatus status, const std::string& problem) {
  if (status_ == OpenStatus::kOk) {
    status_ = status;
    problem_ = problem;
  }
  return false;
}

bool DecodeWalk::Malformed() {
  return Refuse(outer_ ? OpenStatus::kNotAContainer : OpenStatus::kMalformed,
                std::string());
}

OpenStatus DecodeWalk::Result(bool walked, std::string* problem) {
  joined_.clear();
  if (walked) {
    return OpenStatus::kOk;
  }
  const OpenStatus status =
      status_ == OpenStatus::kOk ? OpenStatus::kMalformed : status_;
  *problem = problem_;
  status_ = OpenStatus::kOk;
  problem_.clear();
  return status;
}

}  // namespace quorvane
