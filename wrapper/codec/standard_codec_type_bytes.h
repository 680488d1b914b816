#ifndef QUORVANE_WRAPPER_CODEC_STANDARD_CODEC_TYPE_BYTES_H_
#define QUORVANE_WRAPPER_CODEC_STANDARD_CODEC_TYPE_BYTES_H_

#include <cstdint>

namespace flutter {
namespace internal {

// The type byte that leads every value in the standard codec's format: the
// one table that StandardCodecSerializer's reading and writing halves must
// agree on. A byte past the last of these is not a type; the reader reads it
// as null.
enum StandardCodecType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,  // read as a string, never written
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

}  // namespace internal
}  // namespace flutter

#endif  // QUORVANE_WRAPPER_CODEC_STANDARD_CODEC_TYPE_BYTES_H_
