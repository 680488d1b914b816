#include "engine_host.h"

#include "engine_control.h"

EngineHost::EngineHost() : registrar_(quorvane_engine::CreateRegistrar()) {}

EngineHost::~EngineHost() { quorvane_engine::DestroyRegistrar(registrar_); }

std::optional<std::vector<uint8_t>> EngineHost::Send(
    const std::string& channel, const std::vector<uint8_t>& message) const {
  return quorvane_engine::Exchange(quorvane_engine::MessengerOf(registrar_),
                                   channel, message);
}

std::vector<std::string> EngineHost::Failures() {
  return quorvane_engine::Failures();
}
