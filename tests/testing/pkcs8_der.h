#ifndef QUORVANE_TESTS_TESTING_PKCS8_DER_H_
#define QUORVANE_TESTS_TESTING_PKCS8_DER_H_

// Small DER builders for private keys that OpenSSL will not make (numbers
// of any length, primes that are not prime, scalars beyond the order), and
// a container that carries such a key as it is. The numbers are not
// checked by anything that reads only their length.

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pkcs12/openssl_ptr.h"

namespace quorvane_testing {
// Its own inline namespace: the hostile-container maker has DER helpers of
// the same names and other meanings, and both reach one test executable.
inline namespace pkcs8_der {

using Der = std::vector<uint8_t>;

inline Der Tlv(uint8_t tag, const Der& content) {
  Der out{tag};
  size_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    Der octets;
    for (; length > 0; length >>= 8) {
      octets.insert(octets.begin(), static_cast<uint8_t>(length & 0xFF));
    }
    out.push_back(static_cast<uint8_t>(0x80 | octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Der Concat(std::initializer_list<Der> parts) {
  Der out;
  for (const Der& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

inline Der Sequence(std::initializer_list<Der> parts) {
  return Tlv(0x30, Concat(parts));
}

// A positive INTEGER of exactly `bits` bits (not a prime: nothing here
// needs one).
inline Der Integer(size_t bits) {
  Der content((bits + 7) / 8, 0x5A);
  if (content.empty()) {
    return Tlv(0x02, Der{0});
  }
  const size_t top = (bits - 1) % 8;
  content[0] = static_cast<uint8_t>(1U << top);
  if (top == 7) {
    content.insert(content.begin(), 0);
  }
  return Tlv(0x02, content);
}

// The INTEGER `value`.
inline Der Number(uint64_t value) {
  Der content;
  do {
    content.insert(content.begin(), static_cast<uint8_t>(value & 0xFF));
    value >>= 8;
  } while (value > 0);
  if ((content[0] & 0x80) != 0) {
    content.insert(content.begin(), 0);
  }
  return Tlv(0x02, content);
}

inline Der Object(const char* dotted) {
  ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_OBJECT(object, &der);
  Der out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  ASN1_OBJECT_free(object);
  return out;
}

inline Der OctetString(const Der& content) { return Tlv(0x04, content); }

// PrivateKeyInfo {0, algorithm, privateKey}.
inline Der PrivateKeyInfo(const Der& algorithm, const Der& private_key) {
  return Sequence({Number(0), algorithm, OctetString(private_key)});
}

// A key's own PrivateKeyInfo, as OpenSSL writes it.
inline Der PrivateKeyInfoOf(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  Der out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

inline quorvane::P8Ptr DecodePrivateKeyInfo(const Der& der) {
  const unsigned char* cursor = der.data();
  return quorvane::P8Ptr(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
}

// A container of two unencrypted sections: a keyBag holding `key_info` as
// it is, then `certificate`. Without a MAC unless `mac_password` is given:
// then nothing depends on the password.
inline std::vector<uint8_t> KeyBagContainer(
    const Der& key_info, X509* certificate,
    const char* mac_password = nullptr) {
  STACK_OF(PKCS12_SAFEBAG)* keys = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(keys, PKCS12_SAFEBAG_create0_p8inf(
                                   DecodePrivateKeyInfo(key_info).release()));
  STACK_OF(PKCS12_SAFEBAG)* certificates = nullptr;
  PKCS12_add_cert(&certificates, certificate);
  STACK_OF(PKCS7)* sections = nullptr;
  PKCS12_add_safe(&sections, keys, -1, 0, nullptr);
  PKCS12_add_safe(&sections, certificates, -1, 0, nullptr);
  sk_PKCS12_SAFEBAG_pop_free(keys, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(certificates, PKCS12_SAFEBAG_free);
  const quorvane::Pkcs12Ptr container(PKCS12_add_safes(sections, 0));
  sk_PKCS7_pop_free(sections, PKCS7_free);
  if (mac_password != nullptr) {
    PKCS12_set_mac(container.get(), mac_password, -1, nullptr, 0, 1, nullptr);
  }
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(container.get(), &der);
  std::vector<uint8_t> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// A self-signed certificate for `key` whose subject is CN=`cn` held as
// `type`, or empty when `cn` is null.
inline quorvane::X509Ptr SelfSigned(EVP_PKEY* key, const char* cn,
                                    int type = MBSTRING_UTF8) {
  quorvane::X509Ptr certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (cn != nullptr) {
    X509_NAME_add_entry_by_NID(name, NID_commonName, type,
                               reinterpret_cast<const unsigned char*>(cn), -1,
                               -1, 0);
  }
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key);
  X509_sign(certificate.get(), key, EVP_sha256());
  return certificate;
}

// A self-signed certificate for `key` whose subject is CN=`cn`, every byte
// of it (NULs too), held as `cn_type`: an MBSTRING_ type converts, a
// V_ASN1_ type takes the bytes as they are. Its notAfter is of ASN.1 type
// `time_type` with `not_after` as its content, a time or not: OpenSSL
// writes and signs whatever an ASN1_TIME holds. Null when OpenSSL refuses
// any step.
inline quorvane::X509Ptr SelfSignedWith(EVP_PKEY* key, const std::string& cn,
                                        int cn_type, int time_type,
                                        const std::string& not_after) {
  quorvane::X509Ptr certificate(X509_new());
  const std::unique_ptr<ASN1_STRING, quorvane::OpensslDeleter<ASN1_STRING_free>>
      time(ASN1_STRING_type_new(time_type));
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const bool made =
      time != nullptr &&
      ASN1_STRING_set(time.get(), not_after.data(),
                      static_cast<int>(not_after.size())) == 1 &&
      X509_set_version(certificate.get(), 2) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
      X509_set1_notAfter(certificate.get(), time.get()) == 1 &&
      X509_NAME_add_entry_by_NID(
          name, NID_commonName, cn_type,
          reinterpret_cast<const unsigned char*>(cn.data()),
          static_cast<int>(cn.size()), -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_set_pubkey(certificate.get(), key) == 1 &&
      X509_sign(certificate.get(), key, EVP_sha256()) > 0;
  if (!made) {
    return nullptr;
  }
  return certificate;
}

}  // namespace pkcs8_der
}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_PKCS8_DER_H_
