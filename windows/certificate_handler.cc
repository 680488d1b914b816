#include "certificate_handler.h"

#include <string>
#include <utility>
#include <vector>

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
  const auto entry = map.find(EncodableValue(key));
  return entry == map.end() ? nullptr : &entry->second;
}

template <typename T>
const T* FindTypedArgument(const EncodableValueMap* map, const char* key) {
  if (map == nullptr) {
    return nullptr;
  }
  const EncodableValue* value = FindArgument(*map, key);
  return value == nullptr ? nullptr : value->TryGet<T>();
}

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
    case OpenStatus::kOk:
    case OpenStatus::kCancelled:
      break;
  }
}

// Opens the container and answers; nothing when cancelled.
void AnswerCertificate(const uint8_t* bytes, size_t size,
                       const std::string& password, MethodResultPtr result,
                       const std::atomic<bool>* cancelled) {
  CertificateTexts texts;
  std::string problem;
  const OpenStatus status =
      OpenPkcs12(bytes, size, password.c_str(), &texts, &problem, cancelled);
  if (status == OpenStatus::kCancelled) {
    return;
  }
  if (status != OpenStatus::kOk) {
    ReplyError(result, status, problem);
    return;
  }
  const EncodableValue reply(EncodableValueMap{
      {"subject", std::move(texts.subject)},
      {"rootCertBase64", std::move(texts.cert_pem)},
      {"chainCertBase64", std::move(texts.chain_pem)},
      {"privateKeyCertBase64", std::move(texts.key_pem)},
      {"expirationTime", std::move(texts.expiration)},
  });
  result->Success(&reply);
}

const EncodableValueMap* ArgumentsOf(
    const flutter::MethodCall<EncodableValue>& call) {
  const EncodableValue* arguments = call.Arguments();
  return arguments == nullptr ? nullptr
                              : arguments->TryGet<EncodableValueMap>();
}

}  // namespace

void DispatchMethodCall(const flutter::MethodCall<EncodableValue>& call,
                        MethodResultPtr result) {
  if (call.MethodName() != kGetCertificate) {
    result->NotImplemented();
    return;
  }
  HandleGetCertificate(ArgumentsOf(call), std::move(result));
}

void HandleGetCertificate(const EncodableValueMap* arguments,
                          MethodResultPtr result) {
  const auto* certificate =
      FindTypedArgument<std::vector<uint8_t>>(arguments, "certificate");
  const auto* password = FindTypedArgument<std::string>(arguments, "password");
  if (certificate == nullptr || password == nullptr) {
    result->Error("INVALID_ARGUMENTS", kArgumentsMessage, nullptr);
    return;
  }
  AnswerCertificate(certificate->data(), certificate->size(), *password,
                    std::move(result), nullptr);
}

std::optional<CertificateRequest> TakeRequest(
    const flutter::MethodCall<EncodableValue>& call,
    const MethodResultPtr& result) {
  if (call.MethodName() != kGetCertificate) {
    result->NotImplemented();
    return std::nullopt;
  }
  const EncodableValueMap* arguments = ArgumentsOf(call);
  const auto* certificate =
      FindTypedArgument<std::vector<uint8_t>>(arguments, "certificate");
  const auto* password = FindTypedArgument<std::string>(arguments, "password");
  if (certificate == nullptr || password == nullptr) {
    result->Error("INVALID_ARGUMENTS", kArgumentsMessage, nullptr);
    return std::nullopt;
  }
  return CertificateRequest{*certificate, *password};
}

void AnswerRequest(const CertificateRequest& request, MethodResultPtr result,
                   const std::atomic<bool>* cancelled) {
  AnswerCertificate(request.certificate.data(), request.certificate.size(),
                    request.password, std::move(result), cancelled);
}

}  // namespace quorvane
