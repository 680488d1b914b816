#include "pkcs12/cert_bag.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace quorvane {
namespace {

// A stretch of DER: the elements left at `at`, `left` bytes in all (in
// OpenSSL's own length type).
struct Der {
  const unsigned char* at = nullptr;
  long left = 0;  // NOLINT(google-runtime-int)
};

// Takes the next element of `outer`, which must have `tag` in `klass` and be
// constructed or primitive as asked: `*inner` becomes its contents and
// `outer` moves past it. ASN1_get_object bounds the element by `outer`.
bool Next(Der* outer, int tag, int klass, bool constructed, Der* inner) {
  const unsigned char* cursor = outer->at;
  long length = 0;  // NOLINT(google-runtime-int)
  int found_tag = 0;
  int found_class = 0;
  const int flags =
      ASN1_get_object(&cursor, &length, &found_tag, &found_class, outer->left);
  // 0x80: malformed or longer than `outer`; 0x01: an indefinite length,
  // which DER (what i2d writes) never has.
  if ((flags & 0x81) != 0 || found_tag != tag || found_class != klass ||
      ((flags & V_ASN1_CONSTRUCTED) != 0) != constructed) {
    return false;
  }
  inner->at = cursor;
  inner->left = length;
  outer->left -= (cursor - outer->at) + length;
  outer->at = cursor + length;
  return true;
}

}  // namespace

X509Ptr DecodeCertificateBag(const PKCS12_SAFEBAG* bag, OSSL_LIB_CTX* context) {
  if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag ||
      PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
    return nullptr;
  }
  unsigned char* encoded = nullptr;
  const int length = i2d_PKCS12_SAFEBAG(bag, &encoded);
  const OpensslBuffer owner(encoded);
  if (length <= 0) {
    return nullptr;
  }
  // SafeBag ::= SEQUENCE { bagId OID, bagValue [0] EXPLICIT CertBag, ... }
  // CertBag ::= SEQUENCE { certId OID, certValue [0] EXPLICIT OCTET STRING }
  Der whole{encoded, length};
  Der safe_bag;
  Der value;
  Der cert_bag;
  Der cert_value;
  Der der;
  Der ignored;
  if (!Next(&whole, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, &safe_bag) ||
      !Next(&safe_bag, V_ASN1_OBJECT, V_ASN1_UNIVERSAL, false, &ignored) ||
      !Next(&safe_bag, 0, V_ASN1_CONTEXT_SPECIFIC, true, &value) ||
      !Next(&value, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, &cert_bag) ||
      !Next(&cert_bag, V_ASN1_OBJECT, V_ASN1_UNIVERSAL, false, &ignored) ||
      !Next(&cert_bag, 0, V_ASN1_CONTEXT_SPECIFIC, true, &cert_value) ||
      !Next(&cert_value, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL, false, &der)) {
    return nullptr;
  }
  // Made in the context first, so that the decode fills it there. A failed
  // decode frees it and nulls the pointer.
  X509* certificate = X509_new_ex(context, nullptr);
  const unsigned char* cursor = der.at;
  if (certificate == nullptr ||
      d2i_X509(&certificate, &cursor, der.left) == nullptr) {
    X509_free(certificate);
    return nullptr;
  }
  return X509Ptr(certificate);
}

}  // namespace quorvane
