#ifndef APP_ENGINE_FLUTTER_EXPORT_H_
#define APP_ENGINE_FLUTTER_EXPORT_H_

// How the application sees the engine's functions: imported from the
// engine's library (flutter_windows.dll on Windows).

#if defined(_WIN32)
#define FLUTTER_EXPORT __declspec(dllimport)
#else
#define FLUTTER_EXPORT
#endif

#endif  // APP_ENGINE_FLUTTER_EXPORT_H_
