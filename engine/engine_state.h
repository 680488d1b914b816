#ifndef QUORVANE_ENGINE_ENGINE_STATE_H_
#define QUORVANE_ENGINE_ENGINE_STATE_H_

// The engine stand-in's state: the engine's sixteen C functions
// (engine_registrar_api.cc, engine_messenger_api.cc) and the control API
// that plays the engine and the application (engine_control.cc) all work on
// the real handle objects defined here. Internal to the stand-in: nothing
// outside engine/ includes it, and none of it is exported.
//
// One process-wide state behind one mutex (State().mutex); every field
// below is read and written only with it held. Callbacks into the plugin
// (and the application handler) run with that mutex released, because they
// call back into the engine.
//
// Ownership and lifetime: the state owns every handle object, and handle
// objects are never freed before exit, so a stale handle is detected as
// misuse instead of touching freed memory. The state itself is never
// destroyed, so it outlives every static destructor that may still call in.
//
// Bad input: a handle is vetted (LiveRegistrar, LiveMessenger, LiveTextures,
// Enter) before it is used; one the engine never gave out or has retired is
// recorded with Fail and the caller answers with its neutral result.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_control.h"
#include "messaging/flutter_windows.h"

// The engine's opaque handles, completed here. The C functions and the
// control API hand out pointers to these objects as the handles.

struct FlutterDesktopMessenger {
  int id = 0;
  bool retired = false;  // its registrar is gone
  bool available = true;
  int references = 0;  // taken with AddRef, not yet released
  std::map<std::string, quorvane_engine::ChannelCallback> callbacks;
  quorvane_engine::ApplicationHandler application;
  bool sends_fail = false;
  std::mutex engine_lock;  // FlutterDesktopMessengerLock / Unlock
  std::thread::id lock_owner;
};

struct FlutterDesktopTextureRegistrar {
  int id = 0;
  bool retired = false;
  int64_t next_texture = 1;
  std::map<int64_t, std::array<uint8_t, 40>> textures;
  std::vector<std::pair<FlutterDesktopOnTextureUnregistered, void*>> pending;
};

struct FlutterDesktopView {
  int id = 0;
};

struct FlutterDesktopPluginRegistrar {
  int id = 0;
  bool retired = false;
  FlutterDesktopMessenger* messenger = nullptr;
  FlutterDesktopTextureRegistrar* textures = nullptr;
  FlutterDesktopView* view = nullptr;
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
};

struct FlutterDesktopMessageResponseHandle {
  uint64_t id = 0;
};

// The helpers below are shared by the stand-in's own files only: on ELF they
// stay out of the library's exported symbols, which are the engine's C
// functions and the control API. (A DLL exports only what is marked
// dllexport, so Windows needs nothing.)
#if defined(__GNUC__) && !defined(_WIN32)
#define QUORVANE_ENGINE_INTERNAL __attribute__((visibility("hidden")))
#else
#define QUORVANE_ENGINE_INTERNAL
#endif

namespace quorvane_engine {

struct Response {
  std::unique_ptr<FlutterDesktopMessageResponseHandle> handle;
  FlutterDesktopMessenger* messenger = nullptr;
  // The engine answers a message on the thread it delivered it on, or on
  // any thread that holds the messenger's lock.
  std::thread::id delivered_on;
  bool answered = false;
  std::vector<uint8_t> bytes;
};

struct Engine {
  std::mutex mutex;
  // Signalled whenever a response arrives or a reference is given back:
  // what an exchange that waits for its answer waits for.
  std::condition_variable changed;
  std::vector<std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars;
  std::vector<std::unique_ptr<FlutterDesktopMessenger>> messengers;
  std::vector<std::unique_ptr<FlutterDesktopTextureRegistrar>>
      texture_registrars;
  std::vector<std::unique_ptr<FlutterDesktopView>> views;
  std::map<uint64_t, Response> responses;
  std::map<const FlutterDesktopMessageResponseHandle*, uint64_t> response_ids;
  std::vector<std::string> log;
  std::vector<std::string> failures;
  int next_id = 1;
  uint64_t next_message = 1;
  bool logging = true;

  void Log(std::string line) {
    if (logging) {
      log.push_back(std::move(line));
    }
  }
};

// The one state of the process; created on first use, never destroyed.
QUORVANE_ENGINE_INTERNAL Engine& State();

using Lock = std::lock_guard<std::mutex>;

// How the call log writes handles and arguments: messenger#N, registrar#N,
// textures#N (or null); a string quoted (or null); a pointer as set or null.
QUORVANE_ENGINE_INTERNAL std::string M(FlutterDesktopMessengerRef m);
QUORVANE_ENGINE_INTERNAL std::string R(FlutterDesktopPluginRegistrarRef r);
QUORVANE_ENGINE_INTERNAL std::string T(FlutterDesktopTextureRegistrarRef t);
QUORVANE_ENGINE_INTERNAL std::string Quote(const char* text);
QUORVANE_ENGINE_INTERNAL std::string Pointer(const void* p);

// The rest is called with State().mutex held.

// Records a misuse and writes it to standard error.
QUORVANE_ENGINE_INTERNAL void Fail(Engine& engine, const std::string& what);

// The registrar behind a handle, or null (and a failure) when the engine
// never gave it out or it is gone.
QUORVANE_ENGINE_INTERNAL FlutterDesktopPluginRegistrar* LiveRegistrar(
    Engine& engine, FlutterDesktopPluginRegistrarRef r, const char* call);
// A messenger may be used after its registrar is gone only while the
// plugin still holds references to it.
QUORVANE_ENGINE_INTERNAL FlutterDesktopMessenger* LiveMessenger(
    Engine& engine, FlutterDesktopMessengerRef m, const char* call);
QUORVANE_ENGINE_INTERNAL FlutterDesktopTextureRegistrar* LiveTextures(
    Engine& engine, FlutterDesktopTextureRegistrarRef t, const char* call);

// Each C function starts here: log the call with its arguments, then vet
// the handle (null, with the misuse recorded, when it is not live).
QUORVANE_ENGINE_INTERNAL FlutterDesktopPluginRegistrar* Enter(
    Engine& engine, const char* call, FlutterDesktopPluginRegistrarRef r,
    const std::string& more = "");
QUORVANE_ENGINE_INTERNAL FlutterDesktopMessenger* Enter(
    Engine& engine, const char* call, FlutterDesktopMessengerRef m,
    const std::string& more = "");
QUORVANE_ENGINE_INTERNAL FlutterDesktopTextureRegistrar* Enter(
    Engine& engine, const char* call, FlutterDesktopTextureRegistrarRef t,
    const std::string& more = "");

}  // namespace quorvane_engine

#endif  // QUORVANE_ENGINE_ENGINE_STATE_H_
