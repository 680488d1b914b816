#include "engine_host.h"

#include "engine_control.h"

EngineHost::EngineHost() : registrar_(quorvane_engine::CreateRegistrar()) {}

EngineHost::~EngineHost() { quorvane_engine::DestroyRegistrar(registrar_); }

std::optional<std::vector<uint8_t>> EngineHost::Send(
    const std::string& channel, const std::vector<uint8_t>& message) const {
  FlutterDesktopMessengerRef messenger =
      quorvane_engine::MessengerOf(registrar_);
  auto response = quorvane_engine::Exchange(messenger, channel, message);
  // A plugin may answer from a thread of its own and let go of the reply
  // just after: the call is over once it has.
  quorvane_engine::AwaitNoReferences(messenger);
  return response;
}

std::vector<std::string> EngineHost::Failures() {
  return quorvane_engine::Failures();
}
