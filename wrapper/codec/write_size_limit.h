#ifndef QUORVANE_WRAPPER_CODEC_WRITE_SIZE_LIMIT_H_
#define QUORVANE_WRAPPER_CODEC_WRITE_SIZE_LIMIT_H_

#include <cstdint>
#include <limits>

#include "codec/byte_streams.h"
#include "codec/standard_codec_serializer.h"
#include "values/encodable_value.h"

namespace flutter {
namespace internal {

// The largest size (a string's bytes; a vector's, list's or map's count)
// that the 32-bit size form carries. WriteValue writes a larger value as
// null, with a line, so that the rest of the message stays framed.
inline constexpr uint64_t kMaxWrittenSize =
    (std::numeric_limits<uint32_t>::max)();

// WriteValue with `size_limit` in place of kMaxWrittenSize: the same code,
// so that the guard can be exercised without a value of 4 GiB. The limit
// holds for `value` and for the values nested in it that are written
// directly (the standard serializer itself on a ByteBufferStreamWriter
// itself); a nested value written through the virtual WriteValue gets
// kMaxWrittenSize. WriteValue never passes anything else.
void WriteValueWithSizeLimit(const StandardCodecSerializer& serializer,
                             const EncodableValue& value,
                             ByteStreamWriter* stream, uint64_t size_limit);

}  // namespace internal
}  // namespace flutter

#endif  // QUORVANE_WRAPPER_CODEC_WRITE_SIZE_LIMIT_H_
