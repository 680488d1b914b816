/*
 * Helpers shared by the identity tests. Call sends a method call with a map of arguments to
 * DispatchMethodCall and captures the reply in an Answer. Arguments and WithIdentity build those
 * maps, and EnvelopeOf and ErrorOf turn a captured Answer into the codec's bytes or a string that
 * is easy to compare. The OpenSSL half builds certificates in memory: Fields supplies a subject, a
 * serial and a fixed validity window, and MakeCertificate turns them into a signed X.509 v3
 * certificate. PemOf, KeyPemOf and Sha256Colons render a certificate or key as text.
 */
#ifndef QUORVANE_TESTS_WINDOWS_IDENTITIES_TESTING_H_
#define QUORVANE_TESTS_WINDOWS_IDENTITIES_TESTING_H_

// What the identities' tests share: calls through the handler, their
// answers as the engine would send them, and certificates made to order.

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "certificate_handler.h"
#include "codec/standard_method_codec.h"
#include "pkcs12/openssl_ptr.h"
#include "recording_result.h"

namespace quorvane {
namespace identities_testing {

using flutter::EncodableValue;
using flutter::EncodableValueMap;
using quorvane_testing::Answer;
using quorvane_testing::RecordingResult;
using Bytes = std::vector<uint8_t>;

// Dispatch is synchronous here. The check requires the result to have been answered exactly once
// by the time DispatchMethodCall returns, so a handler that replies twice, or not at all, fails
// the calling test while the Answer is still returned.
inline Answer Call(const char* method, const EncodableValueMap& arguments) {
  Answer answer;
  DispatchMethodCall(flutter::MethodCall<EncodableValue>(
                         method, std::make_unique<EncodableValue>(arguments)),
                     RecordingResult::Make(&answer));
  EXPECT_EQ(answer.answers, 1);
  return answer;
}

inline EncodableValueMap Arguments(const Bytes& bytes,
                                   const std::string& password) {
  return EncodableValueMap{{"certificate", bytes}, {"password", password}};
}

inline EncodableValueMap WithIdentity(const Bytes& bytes,
                                      const std::string& password,
                                      EncodableValue identity) {
  EncodableValueMap arguments = Arguments(bytes, password);
  // operator[] adds the key or overwrites an existing "identity", so the value passed always wins.
  // A null EncodableValue still adds the entry, which is not the same map as leaving it out.
  arguments[EncodableValue("identity")] = std::move(identity);
  return arguments;
}

// The answer as it leaves for the engine: the codec's envelope.
inline Bytes EnvelopeOf(const Answer& answer) {
  // A success without a value is encoded with a null payload. An error is encoded without details,
  // so two answers with equal code and message give identical bytes.
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  if (answer.kind == Answer::Kind::kSuccess) {
    return *codec.EncodeSuccessEnvelope(answer.value ? &*answer.value
                                                     : nullptr);
  }
  return *codec.EncodeErrorEnvelope(answer.code, answer.message, nullptr);
}

// Code and message joined by a slash let one EXPECT_EQ check both. Any success reads as "no
// error", whatever its value.
inline std::string ErrorOf(const Answer& answer) {
  return answer.kind == Answer::Kind::kError
             ? answer.code + "/" + answer.message
             : std::string("no error");
}

inline std::string PemOf(X509* certificate) {
  // buffer points into the memory BIO, so the text is copied into the string before sink goes out
  // of scope.
  const BioPtr sink(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(sink.get(), certificate);
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink.get(), &buffer);
  return std::string(buffer->data, buffer->length);
}

inline std::string KeyPemOf(EVP_PKEY* key) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  // No cipher and no password callback are given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(sink.get(), key, nullptr, nullptr, 0, nullptr,
                           nullptr);
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink.get(), &buffer);
  return std::string(buffer->data, buffer->length);
}

inline std::string Sha256Colons(X509* certificate) {
  unsigned char* der = nullptr;
  // With *der null, i2d_X509 allocates the DER encoding itself, which is why it is released with
  // OPENSSL_free once hashed.
  const int length = i2d_X509(certificate, &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(),
             nullptr);
  OPENSSL_free(der);
  std::string text;
  char pair[4];
  // Each digest byte becomes two uppercase hex digits, with a colon before every byte but the
  // first. A 32-byte SHA-256 digest gives 32*3-1 = 95 characters. pair holds ":XX" plus its
  // terminator.
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(pair, sizeof(pair), i == 0 ? "%02X" : ":%02X", digest[i]);
    text += i == 0 ? std::string(pair, 2) : std::string(pair, 3);
  }
  return text;
}

using TimePtr = std::unique_ptr<ASN1_TIME, OpensslDeleter<ASN1_TIME_free>>;

// A time of ASN.1 type `type` holding `text` as it is, a time or not.
inline TimePtr TimeOf(int type, const char* text) {
  // A length of -1 makes ASN1_STRING_set take the length of text up to its terminator.
  TimePtr time(ASN1_STRING_type_new(type));
  ASN1_STRING_set(time.get(), text, -1);
  return time;
}

// Subject entries are added in vector order, which fixes the order of the name's parts. The times
// are held here and copied into the certificate by the set1 calls.
struct CertificateFields {
  std::vector<std::pair<int, const char*>> subject;  // NID, value; in order
  uint64_t serial;
  TimePtr not_before;
  TimePtr not_after;
};

// A certificate for `key`, issued by `issuer` (itself when null) and
// signed with `signer`, with subject and authority key identifiers.
inline X509Ptr MakeCertificate(const CertificateFields& fields, EVP_PKEY* key,
                               X509* issuer, EVP_PKEY* signer) {
  X509Ptr certificate(X509_new());
  X509* c = certificate.get();
  // Version value 2 encodes X.509 v3, which the key identifier extensions added below need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), fields.serial);
  X509_set1_notBefore(c, fields.not_before.get());
  X509_set1_notAfter(c, fields.not_after.get());
  X509_NAME* name = X509_get_subject_name(c);
  for (const auto& [nid, value] : fields.subject) {
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value),
                               -1, -1, 0);
  }
  // With no issuer, the certificate's own subject becomes its issuer name, so the subject loop
  // must run before this step.
  X509_set_issuer_name(c,
                       X509_get_subject_name(issuer != nullptr ? issuer : c));
  X509_set_pubkey(c, key);
  X509V3_CTX context;
  // The context names the issuer, which is c itself when none is given. The subject identifier is
  // added first in the loop, so c already carries it before the authority identifier is built from
  // the issuer side.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : c, c, nullptr, nullptr,
                 0);
  for (const auto& [nid, value] :
       {std::pair<int, const char*>{NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"}}) {
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(c, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // An Ed25519 key signs without a separate digest, so X509_sign gets a null digest for it. Every
  // other key type is signed with SHA-256.
  const bool signs_with_digest = EVP_PKEY_get_id(signer) != EVP_PKEY_ED25519;
  X509_sign(c, signer, signs_with_digest ? EVP_sha256() : nullptr);
  return certificate;
}

// Every certificate made through Fields has the same validity window, so only the subject and the
// serial vary.
inline CertificateFields Fields(
    std::vector<std::pair<int, const char*>> subject, uint64_t serial) {
  return CertificateFields{std::move(subject), serial,
                           TimeOf(V_ASN1_GENERALIZEDTIME, "20250101000000Z"),
                           TimeOf(V_ASN1_GENERALIZEDTIME, "20350101120000Z")};
}

}  // namespace identities_testing
}  // namespace quorvane

#endif  // QUORVANE_TESTS_WINDOWS_IDENTITIES_TESTING_H_
