/*
 * Loads the plugin's registration function through LoadLibrarySymbol, hosts the plugin on a
 * registrar from quorvane_engine, and turns its replies into an Outcome. Call encodes a method
 * call with the standard codec and passes the bytes to Send. It then decodes the reply envelope
 * into the Outcome through OutcomeResult. Send runs the engine exchange and waits until the
 * messenger's references are released. ThreadsNamed and AwaitNoThreadNamed poll thread names on
 * Linux and report at once elsewhere.
 */
#include "plugin_host.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "codec/standard_method_codec.h"
#include "library_loader.h"

namespace quorvane_host {
namespace {

// Records the decoded envelope into an Outcome.
class OutcomeResult : public flutter::MethodResult<flutter::EncodableValue> {
 public:
  // Keeps a pointer, not a copy: the Outcome must outlive every call on this result, as the local
  // in Call does.
  explicit OutcomeResult(Outcome* outcome) : outcome_(outcome) {}
  void Success(const flutter::EncodableValue* result) override {
    outcome_->kind = Outcome::Kind::kSuccess;
    outcome_->value = result == nullptr ? flutter::EncodableValue() : *result;
  }
  void Error(const std::string& code, const std::string& message,
             const flutter::EncodableValue* /*details*/) override {
    outcome_->kind = Outcome::Kind::kError;
    outcome_->code = code;
    outcome_->message = message;
  }
  void NotImplemented() override {
    outcome_->kind = Outcome::Kind::kNotImplemented;
  }

 private:
  Outcome* outcome_;
};

}  // namespace

RegisterFunction LoadPlugin(const std::string& path, std::string* error) {
  std::string reason;
  const auto register_plugin = reinterpret_cast<RegisterFunction>(
      LoadLibrarySymbol(path, "QuorvanePluginRegisterWithRegistrar", &reason));
  if (register_plugin == nullptr) {
    *error = "cannot load the plugin " + path + ": " + reason;
  }
  return register_plugin;
}

int ThreadsNamed(const std::string& name) {
#if defined(__linux__)
  std::error_code error;
  int threads = 0;
  // Each entry is one thread; an iteration error stops the loop and makes the result -1.
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error)) {
    // Linux keeps at most 15 characters of a thread's name in comm, so a longer `name` never
    // matches.
    std::ifstream comm(task->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++threads;
    }
  }
  return error ? -1 : threads;
#else
  static_cast<void>(name);
  return -1;
#endif
}

bool AwaitNoThreadNamed(const std::string& name, int limit_ms) {
  constexpr int kPollMs = 5;
  for (int waited = 0;; waited += kPollMs) {
    const int now = ThreadsNamed(name);
    // Both zero threads and -1 (names unknown, or /proc unreadable) end the wait with true.
    if (now <= 0) {
      return true;
    }
    // `waited` counts only the sleeps, not the time spent reading /proc, so the real wait can run
    // past `limit_ms`; a limit of 0 checks once.
    if (waited >= limit_ms) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

PluginHost::PluginHost(RegisterFunction register_plugin)
    : registrar_(quorvane_engine::CreateRegistrar()) {
  register_plugin(registrar_);
}

PluginHost::~PluginHost() { quorvane_engine::DestroyRegistrar(registrar_); }

std::optional<std::vector<uint8_t>> PluginHost::Send(
    const std::string& channel, const std::vector<uint8_t>& message) {
  FlutterDesktopMessengerRef messenger =
      quorvane_engine::MessengerOf(registrar_);
  auto response = quorvane_engine::Exchange(messenger, channel, message);
  // The plugin answers from its worker, which lets go of the reply just
  // after: once that is done the call is over (the engine log complete).
  quorvane_engine::AwaitNoReferences(messenger);
  return response;
}

Outcome PluginHost::Call(const std::string& channel, const std::string& method,
                         const flutter::EncodableValue& arguments) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  const auto message =
      codec.EncodeMethodCall(flutter::MethodCall<flutter::EncodableValue>(
          method, std::make_unique<flutter::EncodableValue>(arguments)));
  Outcome outcome;
  const auto reply = Send(channel, *message);
  // With no reply, the kind stays at its default, kNoResponse, and no bytes are kept.
  if (!reply) {
    return outcome;
  }
  outcome.bytes = *reply;
  // By the standard codec's convention, an empty reply means the plugin does not implement the
  // method.
  if (reply->empty()) {
    outcome.kind = Outcome::Kind::kNotImplemented;
    return outcome;
  }
  OutcomeResult result(&outcome);
  // A reply that is not an envelope still keeps its raw bytes in `bytes`.
  if (!codec.DecodeResponseEnvelope(reply->data(), reply->size(), &result)) {
    outcome.kind = Outcome::Kind::kUnrecognised;
  }
  return outcome;
}

}  // namespace quorvane_host
