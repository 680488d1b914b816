// The engine's C functions on plugin registrars and texture registrars: a
// registrar's messenger, texture registrar and view, its destruction
// handler, and the registration of external textures.
//
// Bad input: arguments are validated before use; misuse is recorded and
// answered with the function's neutral result (null, -1, false, nothing).
// A texture description that is not aligned for pointers is recorded as
// misuse and still registered.
//
// Threads: any function from any thread; each holds State().mutex for the
// whole call and calls nothing of the plugin's. The destruction handler
// runs in DestroyRegistrar and the completion callbacks of unregistrations
// in CompleteUnregistrations, from the control API.
//
// Ownership: a texture description is copied (its 40 bytes) when it is
// registered; the plugin's record need not outlive the call. Returned
// handles live until exit.

#include <cstring>
#include <string>

#include "engine_state.h"
#include "messaging/flutter_windows.h"

using quorvane_engine::Lock;
using quorvane_engine::State;

extern "C" {

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, registrar);
  return live == nullptr ? nullptr : live->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, registrar);
  return live == nullptr ? nullptr : live->textures;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, registrar);
  return live == nullptr ? nullptr : live->view;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(
      engine, __func__, registrar,
      ", " + quorvane_engine::Pointer(reinterpret_cast<void*>(callback)));
  if (live != nullptr) {
    live->destruction_handler = callback;
  }
}

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* info) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, texture_registrar,
                                      ", " + quorvane_engine::Pointer(info));
  if (live == nullptr || info == nullptr) {
    return -1;
  }
  // The engine reads pointers out of the record: it must be aligned as one.
  if (reinterpret_cast<uintptr_t>(info) % alignof(void*) != 0) {
    Fail(engine, "texture description record is not aligned for pointers");
  }
  const int64_t id = live->next_texture++;
  std::memcpy(live->textures[id].data(), info, 40);
  return id;
}

void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(
      engine, __func__, texture_registrar,
      ", " + std::to_string(texture_id) + ", " +
          quorvane_engine::Pointer(reinterpret_cast<void*>(callback)) + ", " +
          quorvane_engine::Pointer(user_data));
  if (live == nullptr) {
    return;
  }
  live->textures.erase(texture_id);
  if (callback != nullptr) {
    live->pending.emplace_back(callback, user_data);
  }
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, texture_registrar,
                                      ", " + std::to_string(texture_id));
  return live != nullptr && live->textures.count(texture_id) == 1;
}

}  // extern "C"
