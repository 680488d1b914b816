// The engine's C functions on messengers: channel callbacks, sends to the
// application, references, the messenger's lock, and responses to
// delivered messages.
//
// Bad input: arguments are validated before use; misuse is recorded and
// answered with the function's neutral result (null, false, nothing).
//
// Threads: any function from any thread. The application handler runs on
// the sending thread, and a reply callback of the plugin's wherever the
// application answers (or drops) its reply: both with State().mutex
// released, because they call back into the engine. The wait in
// FlutterDesktopMessengerLock for the messenger's lock is made with that
// mutex released too. A message is answered on the thread it was delivered
// on, or on any thread that holds the messenger's lock; a response from
// another thread without it is misuse.
//
// Ownership: the engine copies what it keeps (a response's bytes, a sent
// message before the application sees it); the plugin's buffers need not
// outlive the call.

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_control.h"
#include "engine_state.h"
#include "messaging/flutter_windows.h"

namespace quorvane_engine {
namespace {

// The application's reply to one message that the plugin sent with a reply.
// Runs the plugin's reply callback exactly once: when called, or with an
// empty reply when the last copy is dropped uncalled.
class PendingSend {
 public:
  PendingSend(FlutterDesktopBinaryReply reply, void* user_data)
      : reply_(reply), user_data_(user_data) {}
  ~PendingSend() {
    if (!done_) {
      reply_(nullptr, 0, user_data_);
    }
  }
  PendingSend(const PendingSend&) = delete;
  PendingSend& operator=(const PendingSend&) = delete;

  void Answer(const std::vector<uint8_t>& bytes) {
    if (done_.exchange(true)) {
      Engine& engine = State();
      const Lock lock(engine.mutex);
      Fail(engine, "the application answered one sent message twice");
      return;
    }
    reply_(bytes.empty() ? nullptr : bytes.data(), bytes.size(), user_data_);
  }

 private:
  FlutterDesktopBinaryReply reply_;
  void* user_data_;
  std::atomic<bool> done_{false};
};

bool SendToApplication(FlutterDesktopMessengerRef messenger, const char* call,
                       const char* channel, const uint8_t* message,
                       size_t message_size, FlutterDesktopBinaryReply reply,
                       void* user_data) {
  Engine& engine = State();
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
  std::shared_ptr<PendingSend> pending;
  if (reply != nullptr) {
    pending = std::make_shared<PendingSend>(reply, user_data);
  }
  if (application) {
    const std::vector<uint8_t> bytes(message, message + message_size);
    application(channel, bytes, [pending](const std::vector<uint8_t>& answer) {
      if (pending) {
        pending->Answer(answer);
      }
    });
  }
  return true;
}

}  // namespace
}  // namespace quorvane_engine

using quorvane_engine::Lock;
using quorvane_engine::State;

extern "C" {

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
    if (quorvane_engine::Enter(engine, __func__, messenger) == nullptr) {
      return nullptr;
    }
  }
  messenger->engine_lock.lock();  // outside the state mutex: it may block
  const Lock lock(State().mutex);
  messenger->lock_owner = std::this_thread::get_id();
  return messenger;
}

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
  if (id == engine.response_ids.end()) {
    quorvane_engine::Fail(engine,
                          "a response to a handle the engine never gave out");
    return;
  }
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
  if (std::this_thread::get_id() != response.delivered_on &&
      messenger->lock_owner != std::this_thread::get_id()) {
    quorvane_engine::Fail(engine, "a response to message#" +
                                      std::to_string(id->second) +
                                      " from another thread without the "
                                      "messenger lock");
    return;
  }
  response.answered = true;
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
    if (messenger->lock_owner != std::this_thread::get_id()) {
      quorvane_engine::Fail(engine, "an unlock by a thread that holds no lock");
      return;
    }
    messenger->lock_owner = std::thread::id();
  }
  messenger->engine_lock.unlock();
}

}  // extern "C"
