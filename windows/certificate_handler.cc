/*
 * Turns a method call into a CertificateRequest and answers it. TakeRequest checks the method name
 * and copies the arguments out through ReadRequest. AnswerRequest then either lists the
 * container's identities or opens one identity, replying with a map of strings or with an error
 * chosen from the OpenStatus. DispatchMethodCall and HandleGetCertificate run both halves on the
 * calling thread with no cancellation flag. When the reader reports kCancelled, `result` is
 * dropped unanswered.
 */
#include "certificate_handler.h"

#include <string>
#include <utility>
#include <vector>

#include "identities_reply.h"
#include "pkcs12/reader.h"

namespace quorvane {
namespace {

using flutter::EncodableValue;
using flutter::EncodableValueMap;

constexpr char kGetCertificate[] = "getCertificate";
constexpr char kArgumentsMessage[] =
    "Expected arguments {\"certificate\": a byte vector, \"password\": a "
    "string}";

const EncodableValue* FindArgument(const EncodableValueMap& map,
                                   const char* key) {
  // Keys are EncodableValues, so the C string is wrapped to be compared as a string value.
  const auto entry = map.find(EncodableValue(key));
  return entry == map.end() ? nullptr : &entry->second;
}

// Null when the map is null, the key is absent, or the value holds another type. A wrongly typed
// argument therefore looks the same as a missing one, and both end as INVALID_ARGUMENTS.
template <typename T>
const T* FindTypedArgument(const EncodableValueMap* map, const char* key) {
  if (map == nullptr) {
    return nullptr;
  }
  const EncodableValue* value = FindArgument(*map, key);
  return value == nullptr ? nullptr : value->TryGet<T>();
}

// Only kTooMuchWork, kTooLarge, kAlgorithmUnavailable, kUnusableParameters and kNoSuchIdentity
// pass `problem` on to the caller. kOk and kCancelled answer nothing here, so callers filter them
// out before calling.
void ReplyError(const MethodResultPtr& result, OpenStatus status,
                const std::string& problem) {
  switch (status) {
    case OpenStatus::kUnreadable:
      result->Error("CERTIFICATE_ERROR", "Couldn't read the certificate file",
                    nullptr);
      return;
    case OpenStatus::kNotAContainer:
    case OpenStatus::kMalformed:
      result->Error("CERTIFICATE_ERROR", "Couldn't embed the certificate",
                    nullptr);
      return;
    case OpenStatus::kNoCertificateForKey:
      result->Error("CERTIFICATE_ERROR",
                    "The container holds no certificate for its private key",
                    nullptr);
      return;
    case OpenStatus::kTooMuchWork:
      result->Error("CERTIFICATE_ERROR",
                    "The container asks for more work than allowed: " + problem,
                    nullptr);
      return;
    case OpenStatus::kTooLarge:
      result->Error("CERTIFICATE_ERROR", problem, nullptr);
      return;
    case OpenStatus::kAlgorithmUnavailable:
      result->Error(
          "CERTIFICATE_ERROR",
          "The container uses an algorithm that is not available: " + problem,
          nullptr);
      return;
    case OpenStatus::kUnusableParameters:
      result->Error(
          "CERTIFICATE_ERROR",
          "The container uses parameters that cannot work: " + problem,
          nullptr);
      return;
    case OpenStatus::kBadPassword:
      result->Error("BAD_PASSWORD", "Invalid password", nullptr);
      return;
    case OpenStatus::kNoPrivateKey:
      result->Error("CERTIFICATE_ERROR", "The container holds no private key",
                    nullptr);
      return;
    case OpenStatus::kNoSuchIdentity:
      result->Error("CERTIFICATE_ERROR", problem, nullptr);
      return;
    case OpenStatus::kOk:
    case OpenStatus::kCancelled:
      break;
  }
}

// Opens the container and answers; nothing when cancelled.
void AnswerCertificate(const uint8_t* bytes, size_t size,
                       const std::string& password, int64_t identity,
                       MethodResultPtr result,
                       const std::atomic<bool>* cancelled) {
  CertificateTexts texts;
  std::string problem;
  int held = 0;
  const OpenStatus status =
      OpenPkcs12Identity(bytes, size, password.c_str(), identity, &texts, &held,
                         &problem, cancelled);
  // Replaces whatever `problem` the reader left with a message built from the count it found. With
  // held 3 and identity 5 this gives "The container holds 3 identities; there is no identity 5".
  if (status == OpenStatus::kNoSuchIdentity) {
    problem = NoSuchIdentityMessage(held, identity);
  }
  // `result` is destroyed on return without an answer.
  if (status == OpenStatus::kCancelled) {
    return;
  }
  if (status != OpenStatus::kOk) {
    ReplyError(result, status, problem);
    return;
  }
  // The texts are moved in because nothing reads them after the reply is built.
  const EncodableValue reply(EncodableValueMap{
      {"subject", std::move(texts.subject)},
      {"rootCertBase64", std::move(texts.cert_pem)},
      {"chainCertBase64", std::move(texts.chain_pem)},
      {"privateKeyCertBase64", std::move(texts.key_pem)},
      {"expirationTime", std::move(texts.expiration)},
  });
  result->Success(&reply);
}

// Follows the same path as AnswerCertificate but takes no identity index. The identities are moved
// into the reply, since they are not needed afterwards.
void AnswerIdentities(const CertificateRequest& request, MethodResultPtr result,
                      const std::atomic<bool>* cancelled) {
  std::vector<Identity> identities;
  std::string problem;
  const OpenStatus status = ListIdentities(
      request.certificate.data(), request.certificate.size(),
      request.password.c_str(), &identities, &problem, cancelled);
  if (status == OpenStatus::kCancelled) {
    return;
  }
  if (status != OpenStatus::kOk) {
    ReplyError(result, status, problem);
    return;
  }
  const EncodableValue reply = IdentitiesReply(std::move(identities));
  result->Success(&reply);
}

// The request in `arguments` for a getIdentities call (`list_identities`)
// or a getCertificate call, or none with `result` answered
// INVALID_ARGUMENTS.
std::optional<CertificateRequest> ReadRequest(
    const EncodableValueMap* arguments, bool list_identities,
    const MethodResultPtr& result) {
  // Both arguments are required for either method; a missing one and a wrongly typed one get the
  // same message.
  const auto* certificate =
      FindTypedArgument<std::vector<uint8_t>>(arguments, "certificate");
  const auto* password = FindTypedArgument<std::string>(arguments, "password");
  if (certificate == nullptr || password == nullptr) {
    result->Error("INVALID_ARGUMENTS", kArgumentsMessage, nullptr);
    return std::nullopt;
  }
  // Stays 0 for getIdentities, which never reads it.
  int64_t identity = 0;
  // "getIdentities" takes getCertificate's arguments and reads no more.
  if (!list_identities && !ReadIdentityArgument(arguments, &identity)) {
    result->Error("INVALID_ARGUMENTS", kIdentityArgumentMessage, nullptr);
    return std::nullopt;
  }
  // Copies the bytes and the password, so the request no longer depends on the call or its
  // arguments map.
  return CertificateRequest{*certificate, *password, list_identities, identity};
}

// Null when the call has no arguments or they are not a map. ReadRequest then answers
// INVALID_ARGUMENTS, because each lookup on a null map finds nothing.
const EncodableValueMap* ArgumentsOf(
    const flutter::MethodCall<EncodableValue>& call) {
  const EncodableValue* arguments = call.Arguments();
  return arguments == nullptr ? nullptr
                              : arguments->TryGet<EncodableValueMap>();
}

}  // namespace

void DispatchMethodCall(const flutter::MethodCall<EncodableValue>& call,
                        MethodResultPtr result) {
  // A null `cancelled` means the work always runs to its end and answers.
  const std::optional<CertificateRequest> request = TakeRequest(call, result);
  if (request) {
    AnswerRequest(*request, std::move(result), nullptr);
  }
}

// Reads the arguments as a getCertificate call, whatever the method name was.
void HandleGetCertificate(const EncodableValueMap* arguments,
                          MethodResultPtr result) {
  const std::optional<CertificateRequest> request =
      ReadRequest(arguments, false, result);
  if (request) {
    AnswerRequest(*request, std::move(result), nullptr);
  }
}

std::optional<CertificateRequest> TakeRequest(
    const flutter::MethodCall<EncodableValue>& call,
    const MethodResultPtr& result) {
  // An exact comparison of the method name's bytes; any other name, including one that differs
  // only in case, is NotImplemented.
  const bool list_identities = call.MethodName() == kGetIdentities;
  if (!list_identities && call.MethodName() != kGetCertificate) {
    result->NotImplemented();
    return std::nullopt;
  }
  return ReadRequest(ArgumentsOf(call), list_identities, result);
}

void AnswerRequest(const CertificateRequest& request, MethodResultPtr result,
                   const std::atomic<bool>* cancelled) {
  if (request.list_identities) {
    AnswerIdentities(request, std::move(result), cancelled);
    return;
  }
  // The pointer and size come from the request's own vector, which stays alive for the whole call
  // because it is held by reference.
  AnswerCertificate(request.certificate.data(), request.certificate.size(),
                    request.password, request.identity, std::move(result),
                    cancelled);
}

}  // namespace quorvane
