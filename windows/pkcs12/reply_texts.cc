#include "pkcs12/reply_texts.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <ctime>
#include <string>
#include <utility>

#include "local_time.h"
#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

// Through the converter even when it is a UTF8String already: it checks
// the text, and one that is not valid UTF-8 would make the whole reply
// undecodable for an application's UTF-8 decoder. False when it does not
// convert (a CN held as an OCTET STRING or a SEQUENCE, say).
bool Asn1StringToUtf8(const ASN1_STRING* text, std::string* utf8) {
  unsigned char* converted = nullptr;
  const int length = ASN1_STRING_to_UTF8(&converted, text);
  const OpensslBuffer owner(converted);
  if (length < 0 || converted == nullptr) {
    return false;
  }
  utf8->assign(reinterpret_cast<const char*>(converted),
               static_cast<size_t>(length));
  return true;
}

// The subject's last CN, cut at its first NUL; "" when it has none, as
// callers have always read it. False when that CN does not convert: an
// empty subject would claim there is none.
bool SubjectCommonName(const X509* certificate, std::string* subject) {
  const X509_NAME* name = X509_get_subject_name(certificate);
  int last = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, i))) ==
        NID_commonName) {
      last = i;
    }
  }
  subject->clear();
  if (last < 0) {
    return true;
  }
  std::string text;
  if (!Asn1StringToUtf8(
          X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)), &text)) {
    return false;
  }
  subject->assign(text.c_str());  // NOLINT(readability-redundant-string-cstr)
  return true;
}

// What a memory sink holds; false when it holds nothing.
bool SinkText(BIO* sink, std::string* text) {
  BUF_MEM* buffer = nullptr;
  if (BIO_get_mem_ptr(sink, &buffer) != 1 || buffer == nullptr ||
      buffer->data == nullptr || buffer->length == 0) {
    return false;
  }
  text->assign(buffer->data, buffer->length);
  return true;
}

// `first`, then the certificates of `rest` (may be null), in order, as PEM.
bool CertificatesPem(X509* first, STACK_OF(X509) * rest, std::string* text) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  if (!sink || PEM_write_bio_X509(sink.get(), first) != 1) {
    return false;
  }
  for (int i = 0; i < sk_X509_num(rest); ++i) {
    if (PEM_write_bio_X509(sink.get(), sk_X509_value(rest, i)) != 1) {
      return false;
    }
  }
  return SinkText(sink.get(), text);
}

bool PrivateKeyPem(EVP_PKEY* key, std::string* text) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  return sink &&
         PEM_write_bio_PrivateKey(sink.get(), key, nullptr, nullptr, 0, nullptr,
                                  nullptr) == 1 &&
         SinkText(sink.get(), text);
}

// Two characters at `at` as a number, digits or not (each is taken as its
// distance from '0', as the format's readers always have). A position past
// the end of a malformed, short time string counts as '0'.
int TwoDigits(const char* text, size_t length, size_t at) {
  const auto digit = [&](size_t i) {
    return i < length ? static_cast<int>(text[i]) - '0' : 0;
  };
  return 10 * digit(at) + digit(at + 1);
}

// notAfter read as local standard time, whatever the zone says. UTCTime's
// two-digit year pivots at 70 (00-69 are 2000-2069), not RFC 5280's 50:
// callers have always read it this way.
std::string ExpirationTime(const X509* certificate) {
  const ASN1_TIME* time = X509_get0_notAfter(certificate);
  const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
  const auto length = static_cast<size_t>(ASN1_STRING_length(time));
  std::tm fields{};
  size_t rest = 0;
  if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
    const int year = TwoDigits(text, length, 0);
    fields.tm_year = year < 70 ? year + 100 : year;
    rest = 2;
  } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
    fields.tm_year =
        TwoDigits(text, length, 0) * 100 + TwoDigits(text, length, 2) - 1900;
    rest = 4;
  }
  fields.tm_mon = TwoDigits(text, length, rest) - 1;
  fields.tm_mday = TwoDigits(text, length, rest + 2);
  fields.tm_hour = TwoDigits(text, length, rest + 4);
  fields.tm_min = TwoDigits(text, length, rest + 6);
  fields.tm_sec = TwoDigits(text, length, rest + 8);
  fields.tm_isdst = 0;
  return std::to_string(LocalTimeToEpochSeconds(&fields));
}

}  // namespace

bool WriteReplyTexts(X509* certificate, STACK_OF(X509) * cas, EVP_PKEY* key,
                     CertificateTexts* out) {
  CertificateTexts texts;
  if (!SubjectCommonName(certificate, &texts.subject) ||
      !CertificatesPem(certificate, nullptr, &texts.cert_pem) ||
      !CertificatesPem(certificate, cas, &texts.chain_pem) ||
      !PrivateKeyPem(key, &texts.key_pem)) {
    return false;
  }
  texts.expiration = ExpirationTime(certificate);
  *out = std::move(texts);
  return true;
}

}  // namespace quorvane
