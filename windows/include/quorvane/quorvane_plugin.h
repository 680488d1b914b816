#ifndef QUORVANE_QUORVANE_PLUGIN_H_
#define QUORVANE_QUORVANE_PLUGIN_H_

// The plugin library's one entry point. The host calls it once per engine
// with the engine's plugin registrar handle; from then on the plugin
// answers "getCertificate" on the method channel "quorvane". It returns
// nothing and never lets an exception out.
//
// An application's generated registrant includes this header after the
// engine's own headers, which define the engine's records and functions;
// so it declares nothing of the engine's beyond the registrar handle, and
// that exactly as the engine does (an incomplete struct and the same
// typedef, which C++ and C11 accept twice). It also compiles alone.

// A C header: C's typedef stays.
// NOLINTBEGIN(modernize-use-using)

#if defined(_WIN32)
#if defined(QUORVANE_PLUGIN_IMPLEMENTATION)
#define QUORVANE_PLUGIN_EXPORT __declspec(dllexport)
#else
#define QUORVANE_PLUGIN_EXPORT __declspec(dllimport)
#endif
#else
#define QUORVANE_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;

QUORVANE_PLUGIN_EXPORT void QuorvanePluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

// NOLINTEND(modernize-use-using)

#endif  // QUORVANE_QUORVANE_PLUGIN_H_
