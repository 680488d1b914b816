#include "quorvane/quorvane_plugin.h"

#include <exception>
#include <memory>
#include <utility>

#include "certificate_handler.h"
#include "certificate_worker.h"
#include "codec/standard_method_codec.h"
#include "messaging/method_channel.h"
#include "registrar/plugin_registrar.h"
#include "values/log_line.h"

namespace {

// Lives in its registrar's plugin set; the registrar destroys it with
// itself, when the engine shuts down. Checks each call on the delivering
// thread (the engine's platform thread, the application's window) and
// leaves the container's work to its worker, so the window never waits for
// a key derivation. Destruction never waits either: see CertificateWorker.
class QuorvanePlugin : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  QuorvanePlugin() = default;
  ~QuorvanePlugin() override = default;

  void HandleMethodCall(
      const flutter::MethodCall<flutter::EncodableValue>& call,
      quorvane::MethodResultPtr result) {
    auto request = quorvane::TakeRequest(call, result);
    if (request) {
      worker_.Submit(std::move(*request), std::move(result));
    }
  }

 private:
  quorvane::CertificateWorker worker_;
};

void QuorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  // The channel is only needed to install the handler, which keeps its own
  // copies of what it needs.
  const auto channel = std::make_unique<flutter::MethodChannel>(
      registrar->GetMessenger(), "quorvane", &codec);
  auto plugin = std::make_unique<QuorvanePlugin>();
  channel->SetMethodCallHandler(
      // The registrar destroys its plugins before its messenger, and no
      // message is delivered in between: the plugin outlives every call.
      [plugin_pointer = plugin.get()](
          const flutter::MethodCall<flutter::EncodableValue>& call,
          quorvane::MethodResultPtr result) {
        plugin_pointer->HandleMethodCall(call, std::move(result));
      });
  registrar->AdoptPlugin(std::move(plugin));
}

}  // namespace

void QuorvanePluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  try {
    QuorvanePlugin::RegisterWithRegistrar(
        flutter::RegistrarManager::GetInstance()->RegistrarFor(registrar));
  } catch (const std::exception& error) {
    flutter::internal::LogLine(
        "Unhandled exception in QuorvanePluginRegisterWithRegistrar: ",
        error.what());
  } catch (...) {
    flutter::internal::LogLine(
        "Unhandled exception in QuorvanePluginRegisterWithRegistrar");
  }
}
