// The control API of the engine stand-in (declared in engine_control.h):
// tests and the host tool make registrars, deliver messages, wait for
// responses, play the application, and read the call log and the misuse
// recorded by the engine's C functions.
//
// Threads: any function from any thread. Each takes State().mutex for its
// own reads and writes and releases it before it calls into the plugin (a
// channel callback, a destruction handler, a texture's completion callback),
// because the plugin calls back into the engine.
//
// Bad input: the caller is trusted, unlike the plugin. Handles must be ones
// CreateRegistrar (and MessengerOf, TexturesOf) gave out; only
// DestroyRegistrar vets its handle and records a second destruction as
// misuse. Handles stay valid until exit (the state never frees them); every
// other result is a copy, so nothing else returned refers into the state.

#include "engine_control.h"

#include <sstream>

#include "engine_state.h"

namespace quorvane_engine {

// All four objects take the same number from next_id, so registrar#N, messenger#N, textures#N and
// view#N in the call log belong together. The engine's vectors own them, and the raw pointers
// returned stay valid because moving a unique_ptr does not move the object it holds.
FlutterDesktopPluginRegistrarRef CreateRegistrar(bool with_view) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  auto registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
  registrar->id = engine.next_id;
  auto messenger = std::make_unique<FlutterDesktopMessenger>();
  messenger->id = engine.next_id;
  auto textures = std::make_unique<FlutterDesktopTextureRegistrar>();
  textures->id = engine.next_id;
  // The pointers are taken before the unique_ptrs are moved into the engine's vectors; the objects
  // stay at the same address after the move.
  registrar->messenger = messenger.get();
  registrar->textures = textures.get();
  if (with_view) {
    auto view = std::make_unique<FlutterDesktopView>();
    view->id = engine.next_id;
    registrar->view = view.get();
    engine.views.push_back(std::move(view));
  }
  // The counter advances once per registrar, not once per object. A registrar created with N = 3
  // leaves next_id at 4, whether or not it has a view.
  ++engine.next_id;
  engine.messengers.push_back(std::move(messenger));
  engine.texture_registrars.push_back(std::move(textures));
  engine.registrars.push_back(std::move(registrar));
  return engine.registrars.back().get();
}

// The handler is copied under the mutex but run without it, because the plugin's handler calls
// back into the engine.
void DestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  Engine& engine = State();
  FlutterDesktopOnPluginRegistrarDestroyed handler = nullptr;
  {
    const Lock lock(engine.mutex);
    // An unknown or already destroyed registrar returns here, so a second destruction never runs
    // the handler again.
    if (LiveRegistrar(engine, registrar, "DestroyRegistrar") == nullptr) {
      return;
    }
    handler = registrar->destruction_handler;
    engine.Log("destroy " + R(registrar));
  }
  // The plugin may have installed no handler, so a null one is skipped.
  if (handler != nullptr) {
    handler(registrar);
  }
  // Retirement comes only after the handler returns, so engine calls the handler makes with these
  // handles are still accepted. The messenger is kept and only marked unavailable, so references
  // the plugin still holds point at live memory.
  const Lock lock(engine.mutex);
  registrar->retired = true;
  registrar->messenger->retired = true;
  registrar->messenger->available = false;
  registrar->textures->retired = true;
}

// These three read without the mutex: CreateRegistrar sets the fields once under it, and no
// function here changes them afterwards.
FlutterDesktopMessengerRef MessengerOf(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar->messenger;
}
FlutterDesktopTextureRegistrarRef TexturesOf(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar->textures;
}
FlutterDesktopViewRef ViewOf(FlutterDesktopPluginRegistrarRef registrar) {
  return registrar->view;
}

// Returns a copy of the entry, so a later FlutterDesktopMessengerSetCallback does not change what
// the caller got.
std::optional<ChannelCallback> CallbackFor(FlutterDesktopMessengerRef messenger,
                                           const std::string& channel) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  const auto found = messenger->callbacks.find(channel);
  if (found == messenger->callbacks.end()) {
    return std::nullopt;
  }
  return found->second;
}

// The response entry and its handle exist before the callback runs, so the plugin can answer
// during the callback or later. response_ids maps the handle back to the id for
// FlutterDesktopMessengerSendResponse, and delivered_on is the thread that may answer without the
// messenger lock.
uint64_t Deliver(FlutterDesktopMessengerRef messenger,
                 const std::string& channel,
                 const std::vector<uint8_t>& message) {
  Engine& engine = State();
  ChannelCallback callback;
  FlutterDesktopMessage record{};
  uint64_t id = 0;
  {
    const Lock lock(engine.mutex);
    id = engine.next_message++;
    Response& response = engine.responses[id];
    response.handle = std::make_unique<FlutterDesktopMessageResponseHandle>();
    response.handle->id = id;
    response.messenger = messenger;
    response.delivered_on = std::this_thread::get_id();
    engine.response_ids[response.handle.get()] = id;
    const auto found = messenger->callbacks.find(channel);
    std::ostringstream line;
    line << "message#" << id << " on " << Quote(channel.c_str()) << " ("
         << message.size() << " bytes)";
    // A retired messenger is treated like a missing callback. The entry is marked answered with
    // its bytes left empty, so ResponseTo returns an empty vector at once.
    if (found == messenger->callbacks.end() || messenger->retired) {
      line << ": no handler, the engine answers empty";
      response.answered = true;
      engine.Log(line.str());
      return id;
    }
    callback = found->second;
    engine.Log(line.str() + " -> callback");
    record.struct_size = sizeof record;
    record.channel = channel.c_str();
    // The record points into the caller's channel and message, which outlive the synchronous
    // callback below but not this call.
    record.message = message.empty() ? nullptr : message.data();
    record.message_size = message.size();
    record.response_handle = response.handle.get();
  }
  // This runs without the mutex because the plugin answers through
  // FlutterDesktopMessengerSendResponse, which takes it.
  callback.callback(messenger, &record, callback.user_data);
  return id;
}

// Unlike Exchange, this leaves the entry in place, so it can be asked again.
std::optional<std::vector<uint8_t>> ResponseTo(uint64_t message_id) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  const auto found = engine.responses.find(message_id);
  if (found == engine.responses.end() || !found->second.answered) {
    return std::nullopt;
  }
  return found->second.bytes;
}

std::optional<std::vector<uint8_t>> Exchange(
    FlutterDesktopMessengerRef messenger, const std::string& channel,
    const std::vector<uint8_t>& message, std::chrono::milliseconds timeout) {
  // If the plugin answered inside the callback, the predicate below is already true and the wait
  // returns at once.
  const uint64_t id = Deliver(messenger, channel, message);
  Engine& engine = State();
  std::unique_lock<std::mutex> lock(engine.mutex);
  // The callback has returned: once no reference to the messenger is left,
  // no reply is left that could still answer.
  engine.changed.wait_for(lock, timeout, [&] {
    const auto found = engine.responses.find(id);
    return found == engine.responses.end() || found->second.answered ||
           messenger->references == 0;
  });
  const auto found = engine.responses.find(id);
  if (found == engine.responses.end() || !found->second.answered) {
    return std::nullopt;
  }
  // The handle's entry in response_ids is erased before the responses entry, because erasing that
  // entry destroys the handle whose address is the key.
  std::vector<uint8_t> bytes = std::move(found->second.bytes);
  engine.response_ids.erase(found->second.handle.get());
  engine.responses.erase(found);
  return bytes;
}

// Unlike Exchange, this neither ends early when the references run out nor forgets the answer.
std::optional<std::vector<uint8_t>> AwaitResponse(
    uint64_t message_id, std::chrono::milliseconds timeout) {
  Engine& engine = State();
  std::unique_lock<std::mutex> lock(engine.mutex);
  engine.changed.wait_for(lock, timeout, [&] {
    const auto found = engine.responses.find(message_id);
    return found == engine.responses.end() || found->second.answered;
  });
  const auto found = engine.responses.find(message_id);
  if (found == engine.responses.end() || !found->second.answered) {
    return std::nullopt;
  }
  return found->second.bytes;
}

bool AwaitNoReferences(FlutterDesktopMessengerRef messenger,
                       std::chrono::milliseconds timeout) {
  Engine& engine = State();
  std::unique_lock<std::mutex> lock(engine.mutex);
  // wait_for with a predicate returns the predicate's last value, so a timeout with references
  // still held yields false. FlutterDesktopMessengerRelease notifies `changed`, which wakes this
  // wait.
  return engine.changed.wait_for(lock, timeout,
                                 [&] { return messenger->references == 0; });
}

void SetAvailable(FlutterDesktopMessengerRef messenger, bool available) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  // FlutterDesktopMessengerIsAvailable reports this flag. DestroyRegistrar also clears it.
  messenger->available = available;
}

int OutstandingReferences(FlutterDesktopMessengerRef messenger) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  return messenger->references;
}

void SetApplicationHandler(FlutterDesktopMessengerRef messenger,
                           ApplicationHandler handler) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  // SendToApplication copies the handler under the mutex, so a replacement here does not affect a
  // send already running.
  messenger->application = std::move(handler);
}

void SetSendsFail(FlutterDesktopMessengerRef messenger, bool fail) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  // SendToApplication checks this flag after logging and validating a send, so failed sends still
  // appear in the call log.
  messenger->sends_fail = fail;
}

std::vector<RegisteredTexture> Textures(
    FlutterDesktopTextureRegistrarRef textures) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  std::vector<RegisteredTexture> result;
  // Copies each entry, so the result does not change when textures are later registered or
  // unregistered.
  for (const auto& [id, description] : textures->textures) {
    result.push_back({id, description});
  }
  return result;
}

int CompleteUnregistrations(FlutterDesktopTextureRegistrarRef textures) {
  Engine& engine = State();
  std::vector<std::pair<FlutterDesktopOnTextureUnregistered, void*>> pending;
  {
    const Lock lock(engine.mutex);
    // The swap empties the pending list under the mutex, so each callback runs exactly once. An
    // unregistration made while the callbacks run waits for the next call.
    pending.swap(textures->pending);
  }
  for (const auto& [callback, user_data] : pending) {
    // The callbacks run without the mutex because they are the plugin's code.
    callback(user_data);
  }
  return static_cast<int>(pending.size());
}

std::vector<std::string> CallLog() {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  // The log and the failure list are returned as copies, so a later ClearCallLog or ClearFailures
  // does not empty a result already taken.
  return engine.log;
}

void ClearCallLog() {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  engine.log.clear();
}

void SetCallLogging(bool enabled) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  engine.logging = enabled;
}

std::vector<std::string> Failures() {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  return engine.failures;
}

void ClearFailures() {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  engine.failures.clear();
}

}  // namespace quorvane_engine
