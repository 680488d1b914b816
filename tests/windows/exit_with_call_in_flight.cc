// A host that exits while a call of the plugin's is still being worked on:
// loads the plugin, registers it, delivers a "getCertificate" call for the
// container in the file argv[2] (password argv[3]), says "in flight" when
// the delivery has returned unanswered, and returns from main at once,
// leaving the registrar alive as an application that quits does.
// Exit status 0 only if it got that far.

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/standard_method_codec.h"
#include "engine_control.h"
#include "plugin_host.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: exit_with_call_in_flight PLUGIN CONTAINER PASSWORD\n";
    return 2;
  }
  std::string error;
  const auto register_plugin = quorvane_host::LoadPlugin(argv[1], &error);
  std::ifstream file(argv[2], std::ios::binary);
  const std::vector<uint8_t> container((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
  if (register_plugin == nullptr || container.empty()) {
    std::cerr << "cannot start: " << error << "\n";
    return 2;
  }
  FlutterDesktopPluginRegistrarRef registrar =
      quorvane_engine::CreateRegistrar();
  register_plugin(registrar);
  const auto message =
      flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
          flutter::MethodCall<flutter::EncodableValue>(
              "getCertificate",
              std::make_unique<flutter::EncodableValue>(
                  flutter::EncodableValueMap{{"certificate", container},
                                             {"password", argv[3]}})));
  const uint64_t id = quorvane_engine::Deliver(
      quorvane_engine::MessengerOf(registrar), "quorvane", *message);
  if (quorvane_engine::ResponseTo(id).has_value()) {
    std::cerr << "answered during the delivery\n";
    return 1;
  }
  std::cout << "in flight" << std::endl;
  return 0;
}
