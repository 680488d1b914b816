#ifndef APP_ENGINE_FLUTTER_TEXTURE_REGISTRAR_H_
#define APP_ENGINE_FLUTTER_TEXTURE_REGISTRAR_H_

// The engine's external textures: a plugin registers a source of frames,
// marks new frames available, and unregisters it; the engine names each
// texture with a signed 64-bit id.

// C: its typedefs and headers stay.
// NOLINTBEGIN(modernize-use-using, modernize-deprecated-headers)
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopTextureRegistrar*
    FlutterDesktopTextureRegistrarRef;

// What the frame callbacks return; their layouts are the engine's business
// and the application never looks inside.
typedef struct FlutterDesktopPixelBuffer FlutterDesktopPixelBuffer;
typedef struct FlutterDesktopGpuSurfaceDescriptor
    FlutterDesktopGpuSurfaceDescriptor;

// Both frame callbacks get the requested width and height, then the
// registration's user data.
typedef const FlutterDesktopPixelBuffer* (
    *FlutterDesktopPixelBufferTextureCallback)(size_t width, size_t height,
                                               void* user_data);
typedef const FlutterDesktopGpuSurfaceDescriptor* (
    *FlutterDesktopGpuSurfaceTextureCallback)(size_t width, size_t height,
                                              void* user_data);
typedef void (*FlutterDesktopOnTextureUnregistered)(void* user_data);

typedef enum {
  kFlutterDesktopPixelBufferTexture = 0,
  kFlutterDesktopGpuSurfaceTexture = 1,
} FlutterDesktopTextureKind;

typedef struct {
  FlutterDesktopPixelBufferTextureCallback callback;
  void* user_data;
} FlutterDesktopPixelBufferTextureSource;

typedef struct {
  size_t struct_size;     // of this record: 32
  uint32_t surface_type;  // the GPU surface's kind, as the engine numbers it
  FlutterDesktopGpuSurfaceTextureCallback callback;
  void* user_data;
} FlutterDesktopGpuSurfaceTextureSource;

// The 40-byte description of a texture to register; the engine reads it
// during the call only.
typedef struct {
  FlutterDesktopTextureKind kind;
  union {
    FlutterDesktopPixelBufferTextureSource pixel_buffer;
    FlutterDesktopGpuSurfaceTextureSource gpu_surface;
  };
} FlutterDesktopTextureInfo;

FLUTTER_EXPORT int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* info);
// `callback` (may be null) runs once, with `user_data`, when the texture
// is gone.
FLUTTER_EXPORT void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data);
FLUTTER_EXPORT bool
FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id);

#if defined(__cplusplus)
}  // extern "C"
#endif

// NOLINTEND(modernize-use-using, modernize-deprecated-headers)

#endif  // APP_ENGINE_FLUTTER_TEXTURE_REGISTRAR_H_
