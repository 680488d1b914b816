// The engine stand-in: the engine's sixteen C functions over real handle
// objects, and the control API that plays the engine and the application.
//
// One process-wide state behind one mutex. Callbacks into the plugin (and
// the application handler) run with that mutex released, because they call
// back into the engine. Handle objects are never freed before exit, so a
// stale handle is detected as misuse instead of touching freed memory.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine_control.h"

// Emulates the engine side of a plugin host. Each C entry point logs its call, checks its handle
// against the objects the engine created, records misuse in a failure list and returns a neutral
// result. Control functions drive the other side. CreateRegistrar builds a registrar with its
// messenger, texture registrar and optional view. Deliver hands a message to the plugin's channel
// callback and opens a Response keyed by a message id. FlutterDesktopMessengerSendResponse fills
// that Response and wakes Exchange and AwaitResponse through the shared condition variable. Plugin
// sends go to the application handler, where PendingSend makes sure the plugin's reply runs once,
// and texture unregistration callbacks wait in a queue until CompleteUnregistrations runs them.
struct FlutterDesktopMessenger {
  // Shared with the registrar, texture registrar and view created in the same CreateRegistrar
  // call, so log names such as messenger#3 and registrar#3 belong together.
  int id = 0;
  bool retired = false;  // its registrar is gone
  // Only FlutterDesktopMessengerIsAvailable reads this. DestroyRegistrar clears it and
  // SetAvailable sets it. Sends do not check it.
  bool available = true;
  int references = 0;  // taken with AddRef, not yet released
  // Keyed by channel name. FlutterDesktopMessengerSetCallback replaces or erases entries, and
  // Deliver and CallbackFor look them up.
  std::map<std::string, quorvane_engine::ChannelCallback> callbacks;
  // Receives what the plugin sends. When it is empty a send still succeeds, and a send with a
  // reply gets an empty reply because its PendingSend is dropped uncalled.
  quorvane_engine::ApplicationHandler application;
  // When set, both send functions log the call and return false without reaching the application
  // handler.
  bool sends_fail = false;
  std::mutex engine_lock;  // FlutterDesktopMessengerLock / Unlock
  // A default-constructed id means no thread holds engine_lock.
  // FlutterDesktopMessengerSendResponse and FlutterDesktopMessengerUnlock compare it with the
  // calling thread.
  std::thread::id lock_owner;
};

struct FlutterDesktopTextureRegistrar {
  int id = 0;
  bool retired = false;
  // Ids start at 1 and only grow, so they are never reused within one registrar and never collide
  // with the -1 that registration returns on misuse.
  int64_t next_texture = 1;
  // The first 40 bytes of each registered description record, keyed by texture id, which Textures
  // reports back.
  std::map<int64_t, std::array<uint8_t, 40>> textures;
  // Unregistration callbacks are queued here rather than run inside the unregister call.
  // CompleteUnregistrations runs them.
  std::vector<std::pair<FlutterDesktopOnTextureUnregistered, void*>> pending;
};

struct FlutterDesktopView {
  int id = 0;
};

struct FlutterDesktopPluginRegistrar {
  int id = 0;
  bool retired = false;
  // These point at objects owned by the Engine vectors and stay valid until exit.
  FlutterDesktopMessenger* messenger = nullptr;
  FlutterDesktopTextureRegistrar* textures = nullptr;
  FlutterDesktopView* view = nullptr;
  // DestroyRegistrar calls this before it retires anything, so calls the handler makes with this
  // registrar still pass the liveness checks.
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
};

struct FlutterDesktopMessageResponseHandle {
  // Equals the key of its Response in Engine::responses.
  uint64_t id = 0;
};

namespace quorvane_engine {
namespace {

// Tracks one message delivered to the plugin, from Deliver until Exchange consumes it.
struct Response {
  // The plugin receives this handle's address, and response_ids maps that address back to the
  // message id.
  std::unique_ptr<FlutterDesktopMessageResponseHandle> handle;
  // FlutterDesktopMessengerSendResponse rejects an answer sent through any other messenger.
  FlutterDesktopMessenger* messenger = nullptr;
  // The engine answers a message on the thread it delivered it on, or on
  // any thread that holds the messenger's lock.
  std::thread::id delivered_on;
  // Set by FlutterDesktopMessengerSendResponse, or set at once by Deliver with empty bytes when no
  // callback takes the message.
  bool answered = false;
  std::vector<uint8_t> bytes;
};

struct Engine {
  std::mutex mutex;
  // Signalled whenever a response arrives or a reference is given back:
  // what an exchange that waits for its answer waits for.
  std::condition_variable changed;
  // Owns searches these vectors by address, so a handle is live only if one of them holds it.
  std::vector<std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars;
  std::vector<std::unique_ptr<FlutterDesktopMessenger>> messengers;
  std::vector<std::unique_ptr<FlutterDesktopTextureRegistrar>>
      texture_registrars;
  std::vector<std::unique_ptr<FlutterDesktopView>> views;
  std::map<uint64_t, Response> responses;
  // Lets FlutterDesktopMessengerSendResponse find a message from the handle pointer the plugin
  // passes, without ever dereferencing that pointer.
  std::map<const FlutterDesktopMessageResponseHandle*, uint64_t> response_ids;
  std::vector<std::string> log;
  // Each misuse found, in order. Fail appends here even when call logging is off.
  std::vector<std::string> failures;
  int next_id = 1;
  // The first delivered message is message#1.
  uint64_t next_message = 1;
  bool logging = true;

  // Callers must hold mutex.
  void Log(std::string line) {
    if (logging) {
      log.push_back(std::move(line));
    }
  }
};

// A function-local static is initialised once, even under concurrent first calls.
Engine& State() {
  static auto* engine = new Engine();  // outlives every static destructor
  return *engine;
}

using Lock = std::lock_guard<std::mutex>;

// The caller must hold mutex. PendingSend::Answer takes it itself before calling this.
void Fail(Engine& engine, const std::string& what) {
  engine.failures.push_back(what);
  std::cerr << "engine stand-in: misuse: " << what << std::endl;
}

// Builds log names such as messenger#3, or null for a null handle.
std::string Name(const void* handle, const char* kind, int id) {
  if (handle == nullptr) {
    return "null";
  }
  return std::string(kind) + "#" + std::to_string(id);
}

// Compares addresses only, so a pointer the engine never gave out is rejected before any of its
// fields are read. The cost grows with the number of objects ever created.
template <typename T>
bool Owns(const std::vector<std::unique_ptr<T>>& objects, const T* handle) {
  return std::any_of(
      objects.begin(), objects.end(),
      [handle](const auto& object) { return object.get() == handle; });
}

// The registrar behind a handle, or null (and a failure) when the engine
// never gave it out or it is gone.
FlutterDesktopPluginRegistrar* LiveRegistrar(Engine& engine,
                                             FlutterDesktopPluginRegistrarRef r,
                                             const char* call) {
  // The short-circuit order matters: retired is read only after Owns has shown that r is an object
  // of ours.
  if (!Owns(engine.registrars, r) || r->retired) {
    Fail(engine, std::string(call) + " with an unknown or destroyed registrar");
    return nullptr;
  }
  return r;
}

// A messenger may be used after its registrar is gone only while the
// plugin still holds references to it.
FlutterDesktopMessenger* LiveMessenger(Engine& engine,
                                       FlutterDesktopMessengerRef m,
                                       const char* call) {
  // For example, after DestroyRegistrar with two references held, the messenger stays usable. Once
  // both references are released, any further use is recorded as misuse.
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

// Short log names for each handle kind. A null handle logs as null without being dereferenced.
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
// Logs only whether a pointer is set, so log lines do not depend on addresses.
std::string Pointer(const void* p) { return p == nullptr ? "null" : "set"; }

// Each C function starts here: log the call with its arguments, then vet
// the handle (null, with the misuse recorded, when it is not live).
FlutterDesktopPluginRegistrar* Enter(Engine& engine, const char* call,
                                     FlutterDesktopPluginRegistrarRef r,
                                     const std::string& more = "") {
  // The call is logged before vetting, so misuse calls appear in the log too.
  engine.Log(std::string(call) + "(" + R(r) + more + ")");
  return LiveRegistrar(engine, r, call);
}
FlutterDesktopMessenger* Enter(Engine& engine, const char* call,
                               FlutterDesktopMessengerRef m,
                               const std::string& more = "") {
  engine.Log(std::string(call) + "(" + M(m) + more + ")");
  return LiveMessenger(engine, m, call);
}
FlutterDesktopTextureRegistrar* Enter(Engine& engine, const char* call,
                                      FlutterDesktopTextureRegistrarRef t,
                                      const std::string& more = "") {
  engine.Log(std::string(call) + "(" + T(t) + more + ")");
  return LiveTextures(engine, t, call);
}

// The application's reply to one message that the plugin sent with a reply.
// Runs the plugin's reply callback exactly once: when called, or with an
// empty reply when the last copy is dropped uncalled.
class PendingSend {
 public:
  // SendToApplication builds one of these only when the plugin passed a reply.
  PendingSend(FlutterDesktopBinaryReply reply, void* user_data)
      : reply_(reply), user_data_(user_data) {}
  // Runs on whichever thread drops the last copy of the answer function, without the engine mutex
  // held.
  ~PendingSend() {
    if (!done_) {
      reply_(nullptr, 0, user_data_);
    }
  }
  PendingSend(const PendingSend&) = delete;
  PendingSend& operator=(const PendingSend&) = delete;

  void Answer(const std::vector<uint8_t>& bytes) {
    // The atomic exchange lets exactly one answer through even when answers race on several
    // threads. Later answers only record a failure.
    if (done_.exchange(true)) {
      Engine& engine = State();
      const Lock lock(engine.mutex);
      Fail(engine, "the application answered one sent message twice");
      return;
    }
    // An empty answer reaches the plugin as a null pointer with size 0.
    reply_(bytes.empty() ? nullptr : bytes.data(), bytes.size(), user_data_);
  }

 private:
  FlutterDesktopBinaryReply reply_;
  void* user_data_;
  std::atomic<bool> done_{false};
};

// Shared by both send functions, with reply null for a plain send. Returns false for a dead
// messenger, a null channel, null data with a nonzero size, or sends_fail. Otherwise it returns
// true, whether or not a handler exists.
bool SendToApplication(FlutterDesktopMessengerRef messenger, const char* call,
                       const char* channel, const uint8_t* message,
                       size_t message_size, FlutterDesktopBinaryReply reply,
                       void* user_data) {
  Engine& engine = State();
  // Copied under the mutex so the handler can run unlocked, and a concurrent SetApplicationHandler
  // does not change this send.
  ApplicationHandler application;
  {
    const Lock lock(engine.mutex);
    std::ostringstream line;
    line << call << "(" << M(messenger) << ", " << Quote(channel) << ", "
         << message_size << " bytes" << (reply != nullptr ? ", reply" : "")
         << ")";
    engine.Log(line.str());
    if (LiveMessenger(engine, messenger, call) == nullptr ||
        channel == nullptr || (message == nullptr && message_size > 0)) {
      return false;
    }
    if (messenger->sends_fail) {
      return false;
    }
    application = messenger->application;
  }
  // The answer function captures this by value, so every copy the application keeps holds the
  // PendingSend alive.
  std::shared_ptr<PendingSend> pending;
  if (reply != nullptr) {
    pending = std::make_shared<PendingSend>(reply, user_data);
  }
  // With no handler, pending is released when this function returns, so SendWithReply runs
  // reply(nullptr, 0, user_data) before the caller gets true back.
  if (application) {
    const std::vector<uint8_t> bytes(message, message + message_size);
    // For a plain send, pending is null and the answer function does nothing.
    application(channel, bytes, [pending](const std::vector<uint8_t>& answer) {
      if (pending) {
        pending->Answer(answer);
      }
    });
  }
  return true;
}

}  // namespace

// All objects built here share one id, and next_id grows once per call. The first call yields
// registrar#1, messenger#1 and textures#1, plus view#1 when with_view is true.
FlutterDesktopPluginRegistrarRef CreateRegistrar(bool with_view) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  auto registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
  registrar->id = engine.next_id;
  auto messenger = std::make_unique<FlutterDesktopMessenger>();
  messenger->id = engine.next_id;
  auto textures = std::make_unique<FlutterDesktopTextureRegistrar>();
  textures->id = engine.next_id;
  registrar->messenger = messenger.get();
  registrar->textures = textures.get();
  // Without a view, ViewOf and FlutterDesktopPluginRegistrarGetView return null.
  if (with_view) {
    auto view = std::make_unique<FlutterDesktopView>();
    view->id = engine.next_id;
    registrar->view = view.get();
    engine.views.push_back(std::move(view));
  }
  ++engine.next_id;
  engine.messengers.push_back(std::move(messenger));
  engine.texture_registrars.push_back(std::move(textures));
  engine.registrars.push_back(std::move(registrar));
  return engine.registrars.back().get();
}

// The destruction handler runs with the mutex released and before retirement. Afterwards the
// registrar and texture registrar are dead, and the messenger stays usable only while references
// to it remain.
void DestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  Engine& engine = State();
  FlutterDesktopOnPluginRegistrarDestroyed handler = nullptr;
  {
    const Lock lock(engine.mutex);
    // A second destroy of the same registrar is recorded as misuse and does nothing else.
    if (LiveRegistrar(engine, registrar, "DestroyRegistrar") == nullptr) {
      return;
    }
    handler = registrar->destruction_handler;
    engine.Log("destroy " + R(registrar));
  }
  if (handler != nullptr) {
    handler(registrar);
  }
  const Lock lock(engine.mutex);
  registrar->retired = true;
  registrar->messenger->retired = true;
  registrar->messenger->available = false;
  registrar->textures->retired = true;
}

// These control accessors neither log nor vet, so they add nothing to CallLog or Failures.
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

// Returns a copy of the callback record for the channel, or nullopt when none is set.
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

// Every message gets an id and a Response, even when nothing handles it. When no callback is set
// or the messenger is retired, the Response is answered empty at once. Otherwise the callback runs
// with the mutex released, and record points into channel and message, which must stay alive
// through the callback.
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
    // operator[] inserts a fresh Response, because each id is new.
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
    record.message = message.empty() ? nullptr : message.data();
    record.message_size = message.size();
    record.response_handle = response.handle.get();
  }
  // The callback may answer synchronously, which passes the delivery-thread check. It may also
  // keep the handle and answer later from a thread that holds the messenger lock.
  callback.callback(messenger, &record, callback.user_data);
  return id;
}

// Does not wait and does not consume, so repeated calls return the same bytes.
std::optional<std::vector<uint8_t>> ResponseTo(uint64_t message_id) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  const auto found = engine.responses.find(message_id);
  if (found == engine.responses.end() || !found->second.answered) {
    return std::nullopt;
  }
  return found->second.bytes;
}

// Returns the answer and erases the message from both maps, after which its handle is unknown to
// the engine. If the callback returned unanswered with no reference held, the wait ends at once
// with nullopt. If it holds a reference, the wait continues until an answer, the last Release, or
// the timeout.
std::optional<std::vector<uint8_t>> Exchange(
    FlutterDesktopMessengerRef messenger, const std::string& channel,
    const std::vector<uint8_t>& message, std::chrono::milliseconds timeout) {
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
  std::vector<uint8_t> bytes = std::move(found->second.bytes);
  engine.response_ids.erase(found->second.handle.get());
  engine.responses.erase(found);
  return bytes;
}

// Unlike Exchange, this ignores references and leaves the Response in place.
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

// Returns false when references remain after the timeout. Each FlutterDesktopMessengerRelease
// wakes the wait to recheck.
bool AwaitNoReferences(FlutterDesktopMessengerRef messenger,
                       std::chrono::milliseconds timeout) {
  Engine& engine = State();
  std::unique_lock<std::mutex> lock(engine.mutex);
  return engine.changed.wait_for(lock, timeout,
                                 [&] { return messenger->references == 0; });
}

void SetAvailable(FlutterDesktopMessengerRef messenger, bool available) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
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
  messenger->application = std::move(handler);
}

void SetSendsFail(FlutterDesktopMessengerRef messenger, bool fail) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  messenger->sends_fail = fail;
}

// Returns a snapshot ordered by texture id, because textures is a std::map.
std::vector<RegisteredTexture> Textures(
    FlutterDesktopTextureRegistrarRef textures) {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  std::vector<RegisteredTexture> result;
  for (const auto& [id, description] : textures->textures) {
    result.push_back({id, description});
  }
  return result;
}

// The queue is swapped out under the lock, then the callbacks run unlocked, so they may call back
// into the engine. Callbacks queued meanwhile wait for the next call. Returns how many callbacks
// ran.
int CompleteUnregistrations(FlutterDesktopTextureRegistrarRef textures) {
  Engine& engine = State();
  std::vector<std::pair<FlutterDesktopOnTextureUnregistered, void*>> pending;
  {
    const Lock lock(engine.mutex);
    pending.swap(textures->pending);
  }
  for (const auto& [callback, user_data] : pending) {
    callback(user_data);
  }
  return static_cast<int>(pending.size());
}

std::vector<std::string> CallLog() {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  return engine.log;
}

void ClearCallLog() {
  Engine& engine = State();
  const Lock lock(engine.mutex);
  engine.log.clear();
}

// Turning logging off stops new lines but keeps the ones already logged.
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

// The engine's C interface. Arguments are validated before use; misuse is
// recorded and answered with the function's neutral result.

using quorvane_engine::Lock;
using quorvane_engine::State;

extern "C" {

// Returns null for an unknown or destroyed registrar.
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

// A null callback clears the handler.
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

// A null channel is logged and ignored without a failure. A null callback erases the entry, and
// also records a failure when user_data is non-null. A new callback for a channel replaces the old
// one.
void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(
      engine, __func__, messenger,
      ", " + quorvane_engine::Quote(channel) + ", " +
          quorvane_engine::Pointer(reinterpret_cast<void*>(callback)) + ", " +
          quorvane_engine::Pointer(user_data));
  if (live == nullptr || channel == nullptr) {
    return;
  }
  if (callback == nullptr) {
    if (user_data != nullptr) {
      quorvane_engine::Fail(engine, "a null callback with a non-null context");
    }
    live->callbacks.erase(channel);
  } else {
    live->callbacks[channel] = {callback, user_data};
  }
}

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 size_t message_size) {
  return quorvane_engine::SendToApplication(
      messenger, "FlutterDesktopMessengerSend", channel, message, message_size,
      nullptr, nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                          const char* channel,
                                          const uint8_t* message,
                                          size_t message_size,
                                          FlutterDesktopBinaryReply reply,
                                          void* user_data) {
  return quorvane_engine::SendToApplication(
      messenger, "FlutterDesktopMessengerSendWithReply", channel, message,
      message_size, reply, user_data);
}

// After the registrar is gone, AddRef succeeds only while references are still held. With none
// left it returns null and records misuse.
FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, messenger);
  if (live != nullptr) {
    ++live->references;
  }
  return live;
}

// Each decrement wakes Exchange and AwaitNoReferences. A release with no references left is
// recorded, and the count stays at zero.
void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, messenger);
  if (live == nullptr) {
    return;
  }
  if (live->references == 0) {
    quorvane_engine::Fail(engine,
                          "FlutterDesktopMessengerRelease below zero on " +
                              quorvane_engine::M(messenger));
    return;
  }
  --live->references;
  engine.changed.notify_all();
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger) {
  {
    auto& engine = State();
    const Lock lock(engine.mutex);
    // The state mutex is released before engine_lock is taken, because the thread holding
    // engine_lock needs the state mutex to unlock it.
    if (quorvane_engine::Enter(engine, __func__, messenger) == nullptr) {
      return nullptr;
    }
  }
  messenger->engine_lock.lock();  // outside the state mutex: it may block
  const Lock lock(State().mutex);
  messenger->lock_owner = std::this_thread::get_id();
  return messenger;
}

// False for misuse as well as for an unavailable messenger.
bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, messenger);
  return live != nullptr && live->available;
}

void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
    size_t data_length) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  // The handle is looked up before vetting, so the log line can name the message even on misuse.
  const auto id = engine.response_ids.find(handle);
  auto* live = quorvane_engine::Enter(
      engine, __func__, messenger,
      ", " +
          (id == engine.response_ids.end()
               ? std::string("unknown response")
               : "response#" + std::to_string(id->second)) +
          ", " + std::to_string(data_length) + " bytes");
  if (live == nullptr) {
    return;
  }
  // A handle whose message Exchange already consumed also lands here.
  if (id == engine.response_ids.end()) {
    quorvane_engine::Fail(engine,
                          "a response to a handle the engine never gave out");
    return;
  }
  // Present whenever response_ids has the id, because Deliver inserts into both maps and Exchange
  // erases from both together.
  auto& response = engine.responses[id->second];
  if (response.messenger != messenger) {
    quorvane_engine::Fail(engine, "a response through another messenger");
    return;
  }
  if (response.answered) {
    quorvane_engine::Fail(
        engine, "a second response to message#" + std::to_string(id->second));
    return;
  }
  if (data == nullptr && data_length > 0) {
    quorvane_engine::Fail(engine, "a response of null data with a length");
    return;
  }
  // The answer must come from the delivery thread or from the thread that currently holds this
  // messenger's lock.
  if (std::this_thread::get_id() != response.delivered_on &&
      messenger->lock_owner != std::this_thread::get_id()) {
    quorvane_engine::Fail(engine, "a response to message#" +
                                      std::to_string(id->second) +
                                      " from another thread without the "
                                      "messenger lock");
    return;
  }
  response.answered = true;
  // With null data and a zero length, the answer is empty.
  response.bytes.assign(data, data + data_length);
  engine.changed.notify_all();
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  {
    auto& engine = State();
    const Lock lock(engine.mutex);
    if (quorvane_engine::Enter(engine, __func__, messenger) == nullptr) {
      return;
    }
    // Only the thread recorded by FlutterDesktopMessengerLock may unlock.
    if (messenger->lock_owner != std::this_thread::get_id()) {
      quorvane_engine::Fail(engine, "an unlock by a thread that holds no lock");
      return;
    }
    // The owner is cleared under the state mutex before engine_lock is released, so the next
    // locker's owner write cannot be overwritten.
    messenger->lock_owner = std::thread::id();
  }
  messenger->engine_lock.unlock();
}

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* info) {
  auto& engine = State();
  const Lock lock(engine.mutex);
  auto* live = quorvane_engine::Enter(engine, __func__, texture_registrar,
                                      ", " + quorvane_engine::Pointer(info));
  // Returns -1 for misuse or a null description.
  if (live == nullptr || info == nullptr) {
    return -1;
  }
  // The engine reads pointers out of the record: it must be aligned as one.
  if (reinterpret_cast<uintptr_t>(info) % alignof(void*) != 0) {
    // A misaligned record is recorded as misuse but is still registered.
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
  // Erasing an id that is not registered is silent, and its callback is queued just the same.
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
  // False for an unregistered id, and no failure is recorded for it.
  return live != nullptr && live->textures.count(texture_id) == 1;
}

}  // extern "C"
