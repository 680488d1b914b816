#include "pkcs12/identity_fields.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <ctime>
#include <string>
#include <utility>

#include "pkcs12/bag_attributes.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/reply_texts.h"

namespace quorvane {
namespace {

// Longer than any group name OpenSSL knows ("brainpoolP512r1" and the
// like); a longer one is no name we could show anyway.
constexpr size_t kMaxCurveName = 80;

// What a memory sink holds, empty when it holds nothing.
std::string SinkText(BIO* sink) {
  BUF_MEM* buffer = nullptr;
  if (BIO_get_mem_ptr(sink, &buffer) != 1 || buffer == nullptr ||
      buffer->data == nullptr) {
    return std::string();
  }
  return std::string(buffer->data, buffer->length);
}

// The name as `openssl x509 -nameopt RFC2253` prints it: RFC 4514's order
// and escaping, every byte past ASCII escaped, so the text is ASCII. An
// empty name is "".
bool NameText(const X509_NAME* name, std::string* text) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  if (!sink || X509_NAME_print_ex(sink.get(), name, 0, XN_FLAG_RFC2253) < 0) {
    return false;
  }
  *text = SinkText(sink.get());
  return IsValidUtf8(*text);
}

// As `openssl x509 -serial` prints it: uppercase hex pairs, "-" first for
// a negative number, "00" for zero.
bool SerialText(const X509* certificate, std::string* text) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  if (!sink ||
      i2a_ASN1_INTEGER(sink.get(), X509_get0_serialNumber(certificate)) < 0) {
    return false;
  }
  *text = SinkText(sink.get());
  return !text->empty();
}

// As `openssl x509 -fingerprint -sha256` prints it: "AB:CD:...".
bool Sha256Fingerprint(OSSL_LIB_CTX* context, const X509* certificate,
                       std::string* text) {
  const MdPtr sha256(EVP_MD_fetch(context, "SHA256", nullptr));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!sha256 || X509_digest(certificate, sha256.get(), digest, &length) != 1) {
    return false;
  }
  static const char kHex[] = "0123456789ABCDEF";
  text->clear();
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) {
      *text += ':';
    }
    *text += kHex[digest[i] >> 4];
    *text += kHex[digest[i] & 0x0F];
  }
  return length > 0;
}

// Days from 1970-01-01 to the proleptic Gregorian date, for any year.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<int64_t> EpochSeconds(const ASN1_TIME* time) {
  std::tm utc{};
  // A null time would make ASN1_TIME_to_tm read the current time instead.
  if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) {
    return std::nullopt;
  }
  const int64_t days =
      DaysFromCivil(int64_t{utc.tm_year} + 1900, utc.tm_mon + 1, utc.tm_mday);
  return days * 86400 + int64_t{utc.tm_hour} * 3600 + int64_t{utc.tm_min} * 60 +
         utc.tm_sec;
}

void DescribeKey(const EVP_PKEY* key, Identity* out) {
  const char* type = EVP_PKEY_get0_type_name(key);
  if (type == nullptr) {
    type = OBJ_nid2sn(EVP_PKEY_get_id(key));
  }
  out->key_type = type != nullptr ? type : "";
  out->key_bits = EVP_PKEY_get_bits(key);
  out->curve.reset();
  // A DH key has a "group" too (ffdhe2048): no curve.
  if (EVP_PKEY_is_a(key, "EC") != 1 && EVP_PKEY_is_a(key, "SM2") != 1) {
    return;
  }
  char name[kMaxCurveName] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name,
                                     sizeof(name), &length) == 1 &&
      length > 0 && length < sizeof(name)) {
    out->curve = std::string(name, length);
  }
}

bool DescribeCertificate(OSSL_LIB_CTX* context, X509* certificate,
                         IdentityCertificate* out) {
  IdentityCertificate described;
  if (!SubjectCommonName(certificate, &described.subject) ||
      !NameText(X509_get_subject_name(certificate), &described.subject_name) ||
      !NameText(X509_get_issuer_name(certificate), &described.issuer_name) ||
      !SerialText(certificate, &described.serial_number) ||
      !Sha256Fingerprint(context, certificate, &described.sha256_fingerprint) ||
      !CertificatesPem(certificate, nullptr, &described.certificate_pem)) {
    return false;
  }
  described.not_before = EpochSeconds(X509_get0_notBefore(certificate));
  described.not_after = EpochSeconds(X509_get0_notAfter(certificate));
  *out = std::move(described);
  return true;
}

}  // namespace quorvane
