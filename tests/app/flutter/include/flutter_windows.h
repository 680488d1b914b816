#ifndef APP_ENGINE_FLUTTER_WINDOWS_H_
#define APP_ENGINE_FLUTTER_WINDOWS_H_

// The engine's Windows embedding as this application uses it: every
// function a plugin calls, through the registrar it is given. (The
// application starts its engine through the stand-in's control API.)

#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"
#include "flutter_texture_registrar.h"

#endif  // APP_ENGINE_FLUTTER_WINDOWS_H_
