#ifndef APP_RUNNER_PLUGIN_REGISTRY_H_
#define APP_RUNNER_PLUGIN_REGISTRY_H_

#include <flutter_plugin_registrar.h>

#include <string>

// What the generated registrant registers plugins with: the engine's
// registrar for a plugin class name, alive until the engine stops.
class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
      const std::string& plugin_name) = 0;
};

#endif  // APP_RUNNER_PLUGIN_REGISTRY_H_
