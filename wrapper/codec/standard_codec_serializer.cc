// StandardCodecSerializer's shared instance. The class's work is split by
// job: reading untrusted bytes, bounded by what the message can back, in
// standard_codec_serializer_read.cc; writing in
// standard_codec_serializer_write.cc; the type bytes both halves agree on in
// standard_codec_type_bytes.h.

#include "codec/standard_codec_serializer.h"

namespace flutter {

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Leaked on purpose, like the method codecs that point to it: a worker
  // thread may still encode an answer while the process's static objects
  // are destroyed at exit.
  static const auto* const instance = new StandardCodecSerializer();
  return *instance;
}

}  // namespace flutter
