// The engine stand-in's state and the vetting of handles against it: see
// engine_state.h for the contract (one mutex, handles never freed, misuse
// recorded and answered neutrally).

#include "engine_state.h"

#include <algorithm>
#include <iostream>

namespace quorvane_engine {
namespace {

std::string Name(const void* handle, const char* kind, int id) {
  if (handle == nullptr) {
    return "null";
  }
  return std::string(kind) + "#" + std::to_string(id);
}

template <typename T>
bool Owns(const std::vector<std::unique_ptr<T>>& objects, const T* handle) {
  return std::any_of(
      objects.begin(), objects.end(),
      [handle](const auto& object) { return object.get() == handle; });
}

}  // namespace

Engine& State() {
  static auto* engine = new Engine();  // outlives every static destructor
  return *engine;
}

void Fail(Engine& engine, const std::string& what) {
  engine.failures.push_back(what);
  std::cerr << "engine stand-in: misuse: " << what << std::endl;
}

FlutterDesktopPluginRegistrar* LiveRegistrar(Engine& engine,
                                             FlutterDesktopPluginRegistrarRef r,
                                             const char* call) {
  if (!Owns(engine.registrars, r) || r->retired) {
    Fail(engine, std::string(call) + " with an unknown or destroyed registrar");
    return nullptr;
  }
  return r;
}

FlutterDesktopMessenger* LiveMessenger(Engine& engine,
                                       FlutterDesktopMessengerRef m,
                                       const char* call) {
  if (!Owns(engine.messengers, m) || (m->retired && m->references == 0)) {
    Fail(engine, std::string(call) + " with an unknown or destroyed messenger");
    return nullptr;
  }
  return m;
}

FlutterDesktopTextureRegistrar* LiveTextures(
    Engine& engine, FlutterDesktopTextureRegistrarRef t, const char* call) {
  if (!Owns(engine.texture_registrars, t) || t->retired) {
    Fail(engine,
         std::string(call) + " with an unknown or destroyed texture registrar");
    return nullptr;
  }
  return t;
}

std::string M(FlutterDesktopMessengerRef m) {
  return Name(m, "messenger", m == nullptr ? 0 : m->id);
}
std::string R(FlutterDesktopPluginRegistrarRef r) {
  return Name(r, "registrar", r == nullptr ? 0 : r->id);
}
std::string T(FlutterDesktopTextureRegistrarRef t) {
  return Name(t, "textures", t == nullptr ? 0 : t->id);
}
std::string Quote(const char* text) {
  return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}
std::string Pointer(const void* p) { return p == nullptr ? "null" : "set"; }

FlutterDesktopPluginRegistrar* Enter(Engine& engine, const char* call,
                                     FlutterDesktopPluginRegistrarRef r,
                                     const std::string& more) {
  engine.Log(std::string(call) + "(" + R(r) + more + ")");
  return LiveRegistrar(engine, r, call);
}
FlutterDesktopMessenger* Enter(Engine& engine, const char* call,
                               FlutterDesktopMessengerRef m,
                               const std::string& more) {
  engine.Log(std::string(call) + "(" + M(m) + more + ")");
  return LiveMessenger(engine, m, call);
}
FlutterDesktopTextureRegistrar* Enter(Engine& engine, const char* call,
                                      FlutterDesktopTextureRegistrarRef t,
                                      const std::string& more) {
  engine.Log(std::string(call) + "(" + T(t) + more + ")");
  return LiveTextures(engine, t, call);
}

}  // namespace quorvane_engine
