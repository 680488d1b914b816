// The application: starts the engine, registers the plugins that the
// generated registrant names, then plays its UI side once: sends
// getCertificate with a container file and a password on the channel
// "quorvane" and prints the reply. Exit status 0 on a success reply, 1 on
// an error reply or a failure, 2 on a usage error.
//
//   certificate_app CONTAINER PASSWORD

#include <flutter_windows.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine_host.h"
#include "generated_plugin_registrant.h"
#include "method_message.h"

// The application's engine headers lay the records out as the engine does
// on a 64-bit target.
static_assert(offsetof(FlutterDesktopMessage, message) == 16);
static_assert(offsetof(FlutterDesktopMessage, message_size) == 24);
static_assert(offsetof(FlutterDesktopMessage, response_handle) == 32);
static_assert(sizeof(FlutterDesktopTextureInfo) == 40);

namespace {

// A PKCS#12 container of a person or a server is a few KiB; this bounds
// what the application reads into memory for one call.
constexpr std::streamsize kMaxContainerBytes = 16 << 20;

class Registry : public PluginRegistry {
 public:
  explicit Registry(const EngineHost* engine) : engine_(engine) {}
  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
      const std::string& /*plugin_name*/) override {
    return engine_->registrar();
  }

 private:
  const EngineHost* engine_;
};

bool ReadContainer(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return false;
  }
  bytes->resize(static_cast<size_t>(kMaxContainerBytes) + 1);
  file.read(reinterpret_cast<char*>(bytes->data()), kMaxContainerBytes + 1);
  if (file.bad() || file.gcount() > kMaxContainerBytes) {
    return false;
  }
  bytes->resize(static_cast<size_t>(file.gcount()));
  return true;
}

// PEM texts print as their first line and their number of lines.
std::string Shown(const std::string& value) {
  if (value.rfind("-----BEGIN ", 0) != 0) {
    return value;
  }
  const auto lines = std::count(value.begin(), value.end(), '\n');
  return value.substr(0, value.find('\n')) + " ... (" + std::to_string(lines) +
         " lines)";
}

int Print(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::kSuccess:
      std::cout << "getCertificate: success\n";
      for (const auto& [key, value] : reply.values) {
        std::cout << "  " << key << ": " << Shown(value) << "\n";
      }
      return 0;
    case Reply::Kind::kError:
      std::cout << "getCertificate: error " << reply.code << ": "
                << reply.message << "\n";
      return 1;
    case Reply::Kind::kMalformed:
      break;
  }
  std::cout << "getCertificate: malformed reply: " << reply.message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: certificate_app CONTAINER PASSWORD\n";
    return 2;
  }
  std::vector<uint8_t> container;
  if (!ReadContainer(argv[1], &container)) {
    std::cerr << "cannot read " << argv[1] << " (at most " << kMaxContainerBytes
              << " bytes)\n";
    return 1;
  }
  int status = 1;
  {
    EngineHost engine;
    Registry registry(&engine);
    RegisterPlugins(&registry);
    const auto envelope = engine.Send(
        "quorvane", EncodeMethodCall("getCertificate",
                                     {{"certificate", true, container, ""},
                                      {"password", false, {}, argv[2]}}));
    if (envelope) {
      status = Print(DecodeReply(*envelope));
    } else {
      std::cout << "getCertificate: no reply\n";
    }
  }
  // Also after the plugins' teardown with the engine.
  for (const std::string& failure : EngineHost::Failures()) {
    std::cout << "engine misuse: " << failure << "\n";
    status = 1;
  }
  return status;
}
