#include "pkcs12_reply_texts.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <ctime>
#include <map>
#include <string>

#include "local_time.h"
#include "openssl_ptr.h"

namespace quorvane {
namespace {

// Every entry goes through the converter, UTF8Strings too: it checks them,
// and a UTF8String that is not valid UTF-8 would make the whole reply
// undecodable for an application's UTF-8 decoder. An entry that does not
// convert reads as empty.
std::string Asn1StringToUtf8(const ASN1_STRING* text) {
  unsigned char* converted = nullptr;
  const int length = ASN1_STRING_to_UTF8(&converted, text);
  OpensslBuffer owner(converted);
  if (length < 0 || converted == nullptr) {
    return std::string();  // not convertible: the entry reads as empty
  }
  return std::string(reinterpret_cast<const char*>(converted),
                     static_cast<size_t>(length));
}

// Short name to UTF-8 text; the last entry of a short name wins.
std::map<std::string, std::string> ReadSubjectEntries(const X509_NAME* name) {
  std::map<std::string, std::string> entries;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const char* short_name =
        OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
    if (short_name == nullptr) {
      continue;
    }
    entries[short_name] = Asn1StringToUtf8(X509_NAME_ENTRY_get_data(entry));
  }
  return entries;
}

std::string SubjectCommonName(const X509* certificate) {
  const auto entries = ReadSubjectEntries(X509_get_subject_name(certificate));
  const auto cn = entries.find("CN");
  if (cn == entries.end()) {
    return std::string();
  }
  // Through c_str on purpose: the name ends at its first NUL.
  return std::string(
      cn->second.c_str());  // NOLINT(readability-redundant-string-cstr)
}

std::string MemoryBioText(BIO* sink) {
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink, &buffer);
  if (buffer == nullptr || buffer->data == nullptr) {
    return std::string();
  }
  return std::string(buffer->data, buffer->length);
}

std::string CertificatePem(X509* certificate) {
  BioPtr sink(BIO_new(BIO_s_mem()));
  if (!sink) {
    return std::string();
  }
  PEM_write_bio_X509(sink.get(), certificate);
  return MemoryBioText(sink.get());
}

std::string CertificateChainPem(X509* certificate, STACK_OF(X509) * ca) {
  BioPtr sink(BIO_new(BIO_s_mem()));
  if (!sink) {
    return std::string();
  }
  PEM_write_bio_X509(sink.get(), certificate);
  for (int i = 0; i < sk_X509_num(ca); ++i) {
    PEM_write_bio_X509(sink.get(), sk_X509_value(ca, i));
  }
  return MemoryBioText(sink.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  BioPtr sink(BIO_new(BIO_s_mem()));
  if (!sink) {
    return std::string();
  }
  PEM_write_bio_PrivateKey(sink.get(), key, nullptr, nullptr, 0, nullptr,
                           nullptr);
  return MemoryBioText(sink.get());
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

void WriteReplyTexts(X509* certificate, STACK_OF(X509) * cas, EVP_PKEY* key,
                     CertificateTexts* out) {
  out->subject = SubjectCommonName(certificate);
  out->cert_pem = CertificatePem(certificate);
  out->chain_pem = CertificateChainPem(certificate, cas);
  out->key_pem = PrivateKeyPem(key);
  out->expiration = ExpirationTime(certificate);
}

}  // namespace quorvane
