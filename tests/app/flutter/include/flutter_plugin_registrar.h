#ifndef APP_ENGINE_FLUTTER_PLUGIN_REGISTRAR_H_
#define APP_ENGINE_FLUTTER_PLUGIN_REGISTRAR_H_

// The registrar the engine gives each plugin: the engine's messenger, its
// texture registrar and its view, all living as long as the registrar; the
// plugin learns of the registrar's end through its destruction handler.

// C: its typedefs stay.
// NOLINTBEGIN(modernize-use-using)
#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_texture_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;

typedef void (*FlutterDesktopOnPluginRegistrarDestroyed)(
    FlutterDesktopPluginRegistrarRef registrar);

FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar);
FLUTTER_EXPORT FlutterDesktopTextureRegistrarRef
FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// Null for an engine without a view.
FLUTTER_EXPORT FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar);
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback);

#if defined(__cplusplus)
}  // extern "C"
#endif

// NOLINTEND(modernize-use-using)

#endif  // APP_ENGINE_FLUTTER_PLUGIN_REGISTRAR_H_
