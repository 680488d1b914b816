#ifndef QUORVANE_WINDOWS_CERTIFICATE_HANDLER_H_
#define QUORVANE_WINDOWS_CERTIFICATE_HANDLER_H_

// The plugin's service, "getCertificate" and "getIdentities", apart from
// the channel that carries it. Internal to the plugin library; tests call
// it directly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "values/encodable_value.h"
#include "values/method_call.h"
#include "values/method_result.h"

namespace quorvane {

using MethodResultPtr =
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>>;

// Answers "getCertificate" and "getIdentities" (case-sensitive, byte for
// byte) and nothing else: any other name is answered NotImplemented. Exactly
// one answer is given, synchronously, and the result is destroyed before
// returning.
void DispatchMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& call,
    MethodResultPtr result);

// Opens the PKCS#12 container in arguments["certificate"] (byte vector) with
// arguments["password"] (string, cut at its first NUL) in memory; nothing
// touches the disk. Success is a map of five strings: "subject",
// "rootCertBase64", "chainCertBase64", "privateKeyCertBase64" and
// "expirationTime". Errors carry no details:
//   INVALID_ARGUMENTS   the arguments are not the expected map
//   CERTIFICATE_ERROR   the bytes are not a container, or it holds no key
//   BAD_PASSWORD        the password does not open it, or no certificate
// An optional arguments["identity"] (identities_reply.h) picks the key by
// its index from "getIdentities": the reply is then that key's, with its
// certificate, the chain being the certificate and every other one. One
// that is not an index is INVALID_ARGUMENTS; one past the last key is
// CERTIFICATE_ERROR, NoSuchIdentityMessage.
// Safe to run on several threads at once. `arguments` may be null.
void HandleGetCertificate(const flutter::EncodableValueMap* arguments,
                          MethodResultPtr result);

// What a "getCertificate" or "getIdentities" call needs, copied out of the
// call, so that the work can run after the call and its message are gone.
struct CertificateRequest {
  std::vector<uint8_t> certificate;
  std::string password;
  bool list_identities = false;  // "getIdentities"
  int64_t identity = 0;          // getCertificate's key, by its index
};

// The cheap half of DispatchMethodCall, for the delivering thread: the
// request copied out of a well-formed call, with `result`
// left unanswered; otherwise none, and `result` has been answered
// (NotImplemented, or INVALID_ARGUMENTS).
std::optional<CertificateRequest> TakeRequest(
    const flutter::MethodCall<flutter::EncodableValue>& call,
    const MethodResultPtr& result);

// The dear half, on any thread: opens the container and answers as
// HandleGetCertificate does, or with the identities (identities_reply.h)
// under the same errors. When `cancelled` (may be null) is set before
// one of its derivations, the work stops there and `result` is destroyed
// unanswered.
void AnswerRequest(const CertificateRequest& request, MethodResultPtr result,
                   const std::atomic<bool>* cancelled);

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_CERTIFICATE_HANDLER_H_
