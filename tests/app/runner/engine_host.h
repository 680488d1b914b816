#ifndef APP_RUNNER_ENGINE_HOST_H_
#define APP_RUNNER_ENGINE_HOST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The engine stand-in, started and driven as the engine would be: one
// registrar (one messenger) for every plugin, messages in from the UI side,
// their replies back. Its source includes the stand-in's control header,
// which brings the stand-in's own declarations of the engine's interface;
// those must never meet the application's engine headers in one
// translation unit, so this header names the registrar by its struct only.
struct FlutterDesktopPluginRegistrar;

class EngineHost {
 public:
  EngineHost();
  // Destroys the registrar: every plugin's destruction handler runs.
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  FlutterDesktopPluginRegistrar* registrar() const { return registrar_; }

  // Delivers `message` on `channel` as the UI side sends it and waits for
  // the reply, which may come from another thread; nothing when the
  // handler let it go unanswered or none came within the stand-in's
  // timeout.
  std::optional<std::vector<uint8_t>> Send(
      const std::string& channel, const std::vector<uint8_t>& message) const;

  // Each misuse of the engine's interface that the stand-in saw, so far.
  static std::vector<std::string> Failures();

 private:
  FlutterDesktopPluginRegistrar* registrar_;
};

#endif  // APP_RUNNER_ENGINE_HOST_H_
