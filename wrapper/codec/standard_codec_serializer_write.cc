// StandardCodecSerializer's writing half: WriteValue, WriteSize and
// internal::WriteValueWithSizeLimit. Writing never fails: a value the format
// cannot carry is written as null with a log line, so that the rest of the
// message stays framed. The standard serializer writing into the buffer
// writer itself takes a direct path that writes the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "codec/byte_buffer_streams.h"
#include "codec/standard_codec_serializer.h"
#include "codec/standard_codec_type_bytes.h"
#include "codec/write_size_limit.h"
#include "values/log_line.h"

namespace flutter {
namespace {

// Roughly what one element will take, without looking inside containers
// (they give their own hint when they are written). Only sizes the sink.
uint64_t SizeHint(const EncodableValue& value) {
  switch (value.index()) {
    case 2:
      return 5;
    case 3:
      return 9;
    case 4:
      return 16;  // type byte, up to 7 padding bytes, 8 bytes
    case 5:
      return 5 + value.TryGet<std::string>()->size();
    case 6:
      return 5 + value.TryGet<std::vector<uint8_t>>()->size();
    case 7:
      return 8 + 4 * value.TryGet<std::vector<int32_t>>()->size();
    case 8:
      return 12 + 8 * value.TryGet<std::vector<int64_t>>()->size();
    case 9:
      return 12 + 8 * value.TryGet<std::vector<double>>()->size();
    case 13:
      return 8 + 4 * value.TryGet<std::vector<float>>()->size();
    default:
      return 1;
  }
}

// Two ways to reach a writer. Through the abstract interface, as any
// writer must be reached; or, when the writer is exactly the buffer writer
// (nothing overrides its operations), by direct calls that the compiler can
// inline: the same bytes, without four indirect calls per scalar.
// A derived writer sees exactly the calls that the format describes: no
// WriteBytes for nothing (an empty string), no alignment to 1 (integers).
struct VirtualSink {
  ByteStreamWriter* stream;
  uint64_t size_limit = internal::kMaxWrittenSize;
  void Byte(uint8_t byte) const { stream->WriteByte(byte); }
  void Bytes(const void* bytes, uint64_t length) const {
    if (length > 0) {
      stream->WriteBytes(static_cast<const uint8_t*>(bytes), length);
    }
  }
  void Align(uint8_t alignment) const { stream->WriteAlignment(alignment); }
  void Reserve(uint64_t additional) const { stream->Reserve(additional); }
  // Unknown: a derived writer gets every hint.
  static uint64_t RoomLeft() { return 0; }
  void AlignedScalar(uint8_t type, uint8_t alignment, const void* bytes,
                     uint64_t length) const {
    Byte(type);
    if (alignment > 1) {
      Align(alignment);
    }
    Bytes(bytes, length);
  }
  static constexpr bool kDirect = false;
};

struct BufferSink {
  ByteBufferStreamWriter* stream;
  uint64_t size_limit = internal::kMaxWrittenSize;
  void Byte(uint8_t byte) const {
    stream->ByteBufferStreamWriter::WriteByte(byte);
  }
  void Bytes(const void* bytes, uint64_t length) const {
    stream->ByteBufferStreamWriter::WriteBytes(
        static_cast<const uint8_t*>(bytes), length);
  }
  void Align(uint8_t alignment) const { stream->AppendPadding(alignment); }
  void Reserve(uint64_t additional) const {
    stream->ByteBufferStreamWriter::Reserve(additional);
  }
  uint64_t RoomLeft() const {
    return stream->buffer().capacity() - stream->buffer().size();
  }
  void AlignedScalar(uint8_t type, uint8_t alignment, const void* bytes,
                     uint64_t length) const {
    stream->AppendAlignedScalar(type, alignment, bytes, length);
  }
  static constexpr bool kDirect = true;
};

// Room in the buffer beyond which a map is written without first walking
// its entries for a size hint: with this much room, the buffer grows for the
// map at most rarely, and geometrically when it does.
constexpr uint64_t kRoomWorthNoHint = 4096;
// The most entries of a map walked for its size hint: records (replies,
// arguments, objects) have a few dozen at most.
constexpr size_t kMaxRecordEntries = 64;

// Null, bools and numbers: at most a type byte, 7 padding bytes and 8.
constexpr size_t kMaxScalarBytes = 16;
// Scalars written in place per resize of the buffer. Large enough that the
// resize is paid for by many values, small enough that the room claimed and
// not used (up to 15 bytes a value) stays a few KiB.
constexpr size_t kScalarRunLength = 256;

bool IsScalar(const EncodableValue& value) {
  // Null, bool, int32, int64 and double lead the variant's alternatives.
  static_assert(
      std::is_same_v<std::variant_alternative_t<4, EncodableValue::Variant>,
                     double>);
  return value.index() <= 4;
}

// Writes the scalars at the front of [first, last) straight into the buffer
// writer's vector, as many as its room left holds at their largest, and
// returns the first element not written. The same bytes as the sinks write,
// but the vector is resized once per run instead of appended to per value:
// an append's capacity check and out-of-line copy cost a list of doubles
// more time than MessagePack's whole encoder spends. A run claims only room
// that the buffer already has, so it never grows the buffer past its list's
// size hint; with too little room it writes nothing, and the caller's
// ordinary append grows the buffer.
const EncodableValue* WriteScalarRun(const EncodableValue* first,
                                     const EncodableValue* last,
                                     ByteBufferStreamWriter* stream) {
  std::vector<uint8_t>& buffer = stream->buffer();
  const size_t fits = (std::min)(
      kScalarRunLength, (buffer.capacity() - buffer.size()) / kMaxScalarBytes);
  const EncodableValue* const limit =
      static_cast<size_t>(last - first) > fits ? first + fits : last;
  const EncodableValue* run_end = first;
  while (run_end != limit && IsScalar(*run_end)) {
    ++run_end;
  }
  if (run_end == first) {
    return first;
  }
  size_t at = buffer.size();
  // Zero-filled: the padding needs no writing.
  buffer.resize(at + static_cast<size_t>(run_end - first) * kMaxScalarBytes);
  uint8_t* const out = buffer.data();
  const auto put = [&](uint8_t type, const void* bytes, size_t length,
                       uint8_t alignment) {
    out[at++] = type;
    at += ByteBufferStreamWriter::PaddingAt(at, alignment);
    std::memcpy(out + at, bytes, length);
    at += length;
  };
  for (const EncodableValue* value = first; value != run_end; ++value) {
    const auto& variant = static_cast<const EncodableValue::Variant&>(*value);
    switch (value->index()) {
      case 0:
        out[at++] = internal::kNull;
        break;
      case 1:
        out[at++] =
            *std::get_if<bool>(&variant) ? internal::kTrue : internal::kFalse;
        break;
      case 2:
        put(internal::kInt32, std::get_if<int32_t>(&variant), sizeof(int32_t),
            1);
        break;
      case 3:
        put(internal::kInt64, std::get_if<int64_t>(&variant), sizeof(int64_t),
            1);
        break;
      default:
        put(internal::kFloat64, std::get_if<double>(&variant), sizeof(double),
            8);
        break;
    }
  }
  buffer.resize(at);
  return run_end;
}

template <typename Sink>
void WriteSizeTo(uint64_t size, const Sink& sink) {
  if (size < 254) {
    sink.Byte(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    sink.Byte(254);
    const auto narrow = static_cast<uint16_t>(size);
    sink.Bytes(&narrow, sizeof narrow);
  } else {
    sink.Byte(255);
    const auto narrow = static_cast<uint32_t>(size);
    sink.Bytes(&narrow, sizeof narrow);
  }
}

// A size of 2^32 or more has no size form. Such a value is written as null,
// so that the message stays framed, and reported. The sink carries the
// limit so that tests can lower it (see write_size_limit.h).
template <typename Sink>
bool WriteNullIfTooLarge(uint64_t size, const Sink& sink) {
  if (size <= sink.size_limit) {
    return false;
  }
  internal::LogLine(
      "Value too large for StandardCodecSerializer::WriteValue; its size "
      "does not fit 32 bits. Written as null.");
  sink.Byte(internal::kNull);
  return true;
}

template <typename Sink, typename Element>
void WriteTypedVector(uint8_t type, const std::vector<Element>& elements,
                      uint8_t alignment, const Sink& sink) {
  if (WriteNullIfTooLarge(elements.size(), sink)) {
    return;
  }
  sink.Byte(type);
  WriteSizeTo(elements.size(), sink);
  // Padded even when empty: the reader always aligns after the count, and
  // a vector written without the padding would misframe what follows it.
  sink.Align(alignment);
  sink.Bytes(elements.data(), elements.size() * sizeof(Element));
}

template <typename Sink>
void WriteValueTo(const StandardCodecSerializer& serializer,
                  const EncodableValue& value, ByteStreamWriter* stream,
                  const Sink& sink);

// Nested values go through the virtual WriteValue, unless neither the
// serializer nor the writer has anything overridden: then straight on.
template <typename Sink>
void WriteNested(const StandardCodecSerializer& serializer,
                 const EncodableValue& value, ByteStreamWriter* stream,
                 const Sink& sink, bool plain_serializer) {
  if constexpr (Sink::kDirect) {
    if (plain_serializer) {
      WriteValueTo(serializer, value, stream, sink);
      return;
    }
  }
  serializer.WriteValue(value, stream);
}

template <typename Sink>
void WriteValueTo(const StandardCodecSerializer& serializer,
                  const EncodableValue& value, ByteStreamWriter* stream,
                  const Sink& sink) {
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          sink.Byte(internal::kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          sink.Byte(payload ? internal::kTrue : internal::kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          sink.AlignedScalar(internal::kInt32, 1, &payload, sizeof payload);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          sink.AlignedScalar(internal::kInt64, 1, &payload, sizeof payload);
        } else if constexpr (std::is_same_v<T, double>) {
          sink.AlignedScalar(internal::kFloat64, 8, &payload, sizeof payload);
        } else if constexpr (std::is_same_v<T, std::string> ||
                             std::is_same_v<T, std::vector<uint8_t>>) {
          if (WriteNullIfTooLarge(payload.size(), sink)) {
            return;
          }
          sink.Byte(std::is_same_v<T, std::string> ? internal::kString
                                                   : internal::kUInt8List);
          WriteSizeTo(payload.size(), sink);
          sink.Bytes(payload.data(), payload.size());
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          WriteTypedVector(internal::kInt32List, payload, 4, sink);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          WriteTypedVector(internal::kInt64List, payload, 8, sink);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          WriteTypedVector(internal::kFloat64List, payload, 8, sink);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          WriteTypedVector(internal::kFloat32List, payload, 4, sink);
        } else if constexpr (std::is_same_v<T, EncodableValueList>) {
          if (WriteNullIfTooLarge(payload.size(), sink)) {
            return;
          }
          uint64_t hint = 5;
          for (const EncodableValue& element : payload) {
            hint += SizeHint(element);
          }
          sink.Reserve(hint);
          sink.Byte(internal::kList);
          WriteSizeTo(payload.size(), sink);
          const bool plain =
              typeid(serializer) == typeid(StandardCodecSerializer);
          const EncodableValue* element = payload.data();
          const EncodableValue* const end = element + payload.size();
          while (element != end) {
            if constexpr (Sink::kDirect) {
              if (plain) {
                const EncodableValue* const next =
                    WriteScalarRun(element, end, sink.stream);
                if (next != element) {
                  element = next;
                  continue;
                }
              }
            }
            WriteNested(serializer, *element++, stream, sink, plain);
          }
        } else if constexpr (std::is_same_v<T, EncodableValueMap>) {
          if (WriteNullIfTooLarge(payload.size(), sink)) {
            return;
          }
          // A map's entries are scattered nodes, so a walk for a size
          // hint is a pass of cache misses: a quarter of the time of a tree
          // of small maps, more than the growth it saves for a large map.
          // It pays for a record (a reply: a few entries, perhaps large
          // strings) written into a buffer short of room, which would
          // otherwise grow several times for this one map.
          uint64_t hint = 5 + 2 * uint64_t{payload.size()};
          if (payload.size() <= kMaxRecordEntries &&
              sink.RoomLeft() < kRoomWorthNoHint) {
            for (const auto& [key, mapped] : payload) {
              hint += SizeHint(key) + SizeHint(mapped);
            }
          }
          sink.Reserve(hint);
          sink.Byte(internal::kMap);
          WriteSizeTo(payload.size(), sink);
          const bool plain =
              typeid(serializer) == typeid(StandardCodecSerializer);
          for (const auto& [key, mapped] : payload) {
            WriteNested(serializer, key, stream, sink, plain);
            WriteNested(serializer, mapped, stream, sink, plain);
          }
        } else {
          static_assert(std::is_same_v<T, EncodableCustomValue>);
          sink.Byte(internal::kNull);
          internal::LogLine(
              "Unhandled custom type in StandardCodecSerializer::WriteValue. ",
              "Custom types require codec extensions.");
        }
      },
      static_cast<const EncodableValue::Variant&>(value));
}

}  // namespace

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  internal::WriteValueWithSizeLimit(*this, value, stream,
                                    internal::kMaxWrittenSize);
}

void internal::WriteValueWithSizeLimit(
    const StandardCodecSerializer& serializer, const EncodableValue& value,
    ByteStreamWriter* stream, uint64_t size_limit) {
  if (typeid(*stream) == typeid(ByteBufferStreamWriter)) {
    WriteValueTo(
        serializer, value, stream,
        BufferSink{static_cast<ByteBufferStreamWriter*>(stream), size_limit});
  } else {
    WriteValueTo(serializer, value, stream, VirtualSink{stream, size_limit});
  }
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void StandardCodecSerializer::WriteSize(uint64_t size,
                                        ByteStreamWriter* stream) const {
  WriteSizeTo(size, VirtualSink{stream});
}

}  // namespace flutter
