#ifndef QUORVANE_WINDOWS_PKCS12_DECODE_WALK_H_
#define QUORVANE_WINDOWS_PKCS12_DECODE_WALK_H_

// What OpenSSL's decoders will do with a container, counted from its bytes
// before they run. Decoding needs no password and has no limit of its own:
// every ASN.1 element becomes an allocation (8 million empty attribute
// values in 16 MB took 908 MB and 4.6 s), every certificate's public key is
// decoded with it (a compressed point on an explicit curve whose field
// makes the square root take its longest path: 0.3 s per certificate), and
// certificates in signedData sections are decoded whole. So each layer of
// the container - the outer structure, the sections of a plain safe, the
// plaintext of an encrypted one, a certificate - is walked first: one pass,
// BER as OpenSSL reads it, depth bounded, no allocation per element. The
// elements, certificates and public keys it finds are charged to the work
// budget (weights in pkcs12/decode_weights.h) and held to a memory
// allowance in proportion to the container's size; a refusal names what
// was too much.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkcs12/ber_element.h"
#include "pkcs12/outcome.h"
#include "pkcs12/work_budget.h"

namespace quorvane {

// The peak memory that decoding one container may take: this much, plus
// kDecodeMemoryPerInputByte times its size.
constexpr uint64_t kDecodeMemoryBase = uint64_t{64} << 20;
constexpr uint64_t kDecodeMemoryPerInputByte = 16;
// What OpenSSL holds for one decoded element at most, measured with
// bench/reader_benchmark.cc (peak memory of element floods): an empty
// attribute value took 113 bytes. Half the allowance above goes to
// elements; the other half to the copies of the bytes that each layer's
// decode keeps.
constexpr uint64_t kBytesPerElement = 128;
// Nesting of ASN.1 elements within one layer. Real containers hold bags
// about 10 deep; safe contents nested kMaxBagNesting deep (3 levels each)
// with an attribute in the innermost bag reach about 35.
constexpr int kMaxDerDepth = 64;

// One container's decoding, layer by layer, against one budget. Not
// thread-safe; the budget must outlive it. Each method walks one layer
// just before OpenSSL decodes it, and returns kOk, or the status to answer
// with `problem` set: kTooMuchWork (a limit, named), kNotAContainer (the
// outer structure is not one a decoder takes), kMalformed (an inner one),
// kAlgorithmUnavailable (public-key integrity mode).
class DecodeWalk {
 public:
  DecodeWalk(size_t container_size, WorkBudget* budget);

  // The PFX, with every layer whose bytes it holds in the clear: the
  // authenticated safe, its plain sections and their bags, and every
  // certificate in them or in a signedData section.
  OpenStatus Container(const uint8_t* bytes, size_t size, std::string* problem);
  // An encrypted section's plaintext (SafeContents), before it is decoded.
  OpenStatus SafeContents(const uint8_t* bytes, size_t size,
                          std::string* problem);
  // A shrouded key's plaintext (PrivateKeyInfo), before it is decoded.
  OpenStatus PrivateKey(const uint8_t* bytes, size_t size,
                        std::string* problem);

  uint64_t elements() const { return elements_; }
  int certificates() const { return certificates_; }

  // The elements that `size` bytes of container may make OpenSSL hold.
  static uint64_t MaxElements(size_t size);

 private:
  using Element = BerElement;

  // The elements inside a constructed one, in order.
  class Children {
   public:
    Children(DecodeWalk* walk, const Element& parent, int depth)
        : walk_(walk),
          at_(parent.content),
          left_(parent.length),
          depth_(depth) {}

    // The next child, or false at the end (or where one does not read:
    // failed() then says so).
    bool Next(Element* child) {
      if (left_ == 0 || failed_) {
        return false;
      }
      if (!walk_->Header(at_, left_, depth_, child)) {
        failed_ = true;
        return false;
      }
      at_ += child->total;
      left_ -= child->total;
      return true;
    }
    bool failed() const { return failed_; }

   private:
    DecodeWalk* walk_;
    const uint8_t* at_;
    size_t left_;
    int depth_;
    bool failed_ = false;
  };

  bool Header(const uint8_t* at, size_t left, int depth, Element* element);
  bool Count(const Element& element, int depth);
  bool CountChildren(const Element& element, int depth);
  bool Octets(const Element& element, int depth, const uint8_t** data,
              size_t* size);
  bool Pfx(const Element& pfx);
  bool ContentInfo(const Element& info, int depth, int role);
  bool Pkcs7Content(const Element& content, int type, int depth);
  bool AuthenticatedSafe(const uint8_t* bytes, size_t size);
  bool Bags(const uint8_t* bytes, size_t size, int nesting);
  bool BagList(const Element& list, int depth, int nesting);
  bool Bag(const Element& bag, int depth, int nesting);
  bool CertificateBag(const Element& value, int depth);
  bool Certificate(const uint8_t* bytes, size_t size);
  bool CertificateAt(const Element& certificate, int depth);
  bool PublicKey(const Element& info, int depth);
  bool Charge(uint64_t thousandths, const std::string& what);
  bool Refuse(OpenStatus status, const std::string& problem);
  bool Malformed();
  OpenStatus Result(bool walked, std::string* problem);

  WorkBudget* budget_;
  uint64_t max_elements_;
  uint64_t elements_ = 0;
  int certificates_ = 0;
  // Where the layer being walked is a constructed OCTET STRING's content,
  // its fragments joined (OpenSSL joins them too), one buffer per layer.
  std::vector<std::vector<uint8_t>> joined_;
  // Whether the outer layer is being walked (malformed there: not a
  // container).
  bool outer_ = false;
  OpenStatus status_ = OpenStatus::kOk;
  std::string problem_;
};

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_PKCS12_DECODE_WALK_H_
