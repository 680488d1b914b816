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

bool PrivateKeyPem(EVP_PKEY* key, std::string* text) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  return sink &&
         PEM_write_bio_PrivateKey(sink.get(), key, nullptr, nullptr, 0, nullptr,
                                  nullptr) == 1 &&
         SinkText(sink.get(), text);
}

// The expiry of a notAfter that is not a time: the number the local-time
// conversion itself gives a date it cannot represent.
constexpr char kNoExpiration[] = "-1";

// notAfter as OpenSSL reads it, then counted as local standard time.
//
// ASN1_TIME_to_tm is the reading: UTCTime with or without seconds,
// GeneralizedTime with or without fractions, each ending in "Z" or a
// +hhmm/-hhmm offset, which it applies; UTCTime's two-digit years 00-49
// are 2000-2049 and 50-99 are 1950-1999, as RFC 5280 has them. It refuses
// what is not a time: 30 February, a 60th second, an empty string, a
// letter among the digits, anything after the zone. Such a certificate
// still belongs to its key, so the reply stays a success and its expiry is
// "-1", the value it already gives a date it cannot represent.
//
// The UTC instant's date and time fields are then taken as local standard
// time (tm_isdst 0), whatever the zone says: the reply's meaning since its
// first version, which applications undo with the zone's standard offset.
std::string ExpirationTime(const X509* certificate) {
  const ASN1_TIME* time = X509_get0_notAfter(certificate);
  std::tm utc{};
  // A null time would make ASN1_TIME_to_tm read the current time instead.
  if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) {
    return kNoExpiration;
  }
  // Only the fields: what else ASN1_TIME_to_tm leaves there (tm_isdst,
  // tm_wday, a glibc tm_gmtoff) is no concern of the conversion.
  std::tm fields{};
  fields.tm_year = utc.tm_year;
  fields.tm_mon = utc.tm_mon;
  fields.tm_mday = utc.tm_mday;
  fields.tm_hour = utc.tm_hour;
  fields.tm_min = utc.tm_min;
  fields.tm_sec = utc.tm_sec;
  fields.tm_isdst = 0;
  return std::to_string(LocalTimeToEpochSeconds(&fields));
}

}  // namespace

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
  return Asn1StringToUtf8(
      X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)), subject);
}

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
