#include "codec/standard_codec_serializer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "codec/byte_buffer_streams.h"
#include "codec/write_size_limit.h"
#include "values/log_line.h"

namespace flutter {
namespace {

enum Type : uint8_t {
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

constexpr char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader";

// A map entry once decoded: key, value and a tree node's links and colour.
constexpr uint64_t kMapEntryMemory =
    sizeof(EncodableValueMap::value_type) + 4 * sizeof(void*);

// Per-thread decoding state: the nesting depth, whether a value nested too
// deep has ended the current message, and the list slots reserved and not
// yet reached. The serializer itself is shared and stateless, and nested
// reads pass through virtual calls that may belong to a derived serializer,
// so this cannot travel as a parameter.
//
// A list reserves room for its whole claimed count at once (growing by
// doubling would cost up to twice the elements again, and a copy of each
// while it grows), but nested lists each make their claim before any
// element is read. So a list reserves only what the bytes left can back
// after the slots that the lists around it still have to fill, one byte
// per element: true claims reserve exactly, and the slots reserved and not
// yet reached never outnumber the bytes left, so a decode holds room for at
// most two elements per message byte, however deep the lies nest.
//
// A reader that cannot tell its length backs no claim by its bytes, so
// each top-level value from it spends a budget of decoded memory instead.
struct DecodeState {
  int depth = 0;
  bool abandoned = false;
  uint64_t reserved_slots = 0;
  uint64_t unsized_spent = 0;
};
thread_local DecodeState decode_state;

class NestingScope {
 public:
  NestingScope() { ++decode_state.depth; }
  ~NestingScope() {
    if (--decode_state.depth == 0) {
      decode_state = DecodeState();  // the next message starts afresh
    }
  }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

  // True when this container is one level too deep; logs once per message.
  static bool TooDeep() {
    if (decode_state.depth <= StandardCodecSerializer::kMaxNestingDepth) {
      return false;
    }
    if (!decode_state.abandoned) {
      internal::LogDecodeFailure(
          "Value nested too deeply in StandardCodecSerializer::ReadValueOfType"
          "; the rest of the message is ignored.");
      decode_state.abandoned = true;
    }
    return true;
  }
  static bool Abandoned() { return decode_state.abandoned; }
};

// Whether the message can back a claim of `count` items, each taking at
// least `wire_bytes` of the message and `memory` bytes once decoded. A
// reader that knows its length backs what it holds. One that cannot tell
// backs what is left of the budget, and the claim is charged to it here: a
// container charges its whole count before its first element, so claims
// nested inside it cannot spend the same bytes again.
bool Backed(const ByteStreamReader& stream, uint64_t count, uint64_t wire_bytes,
            uint64_t memory) {
  if (const std::optional<uint64_t> left = stream.BytesRemaining()) {
    return count * wire_bytes <= *left;  // at most 2^32 * 8: no overflow
  }
  constexpr uint64_t kBudget = StandardCodecSerializer::kUnsizedReaderBudget;
  const uint64_t cost = count * memory;
  if (cost > kBudget - decode_state.unsized_spent) {
    return false;
  }
  // A value outside any container (depth 0) ends with this claim, and no
  // scope would reset the charge for the next one.
  if (decode_state.depth > 0) {
    decode_state.unsized_spent += cost;
  }
  return true;
}

// True only when the reader knows it has nothing left: one that cannot tell
// is bounded by the count it was charged for instead.
bool AtEnd(const ByteStreamReader& stream) {
  return stream.BytesRemaining() == uint64_t{0};
}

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
        out[at++] = kNull;
        break;
      case 1:
        out[at++] = *std::get_if<bool>(&variant) ? kTrue : kFalse;
        break;
      case 2:
        put(kInt32, std::get_if<int32_t>(&variant), sizeof(int32_t), 1);
        break;
      case 3:
        put(kInt64, std::get_if<int64_t>(&variant), sizeof(int64_t), 1);
        break;
      default:
        put(kFloat64, std::get_if<double>(&variant), sizeof(double), 8);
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
  sink.Byte(kNull);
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
          sink.Byte(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          sink.Byte(payload ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          sink.AlignedScalar(kInt32, 1, &payload, sizeof payload);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          sink.AlignedScalar(kInt64, 1, &payload, sizeof payload);
        } else if constexpr (std::is_same_v<T, double>) {
          sink.AlignedScalar(kFloat64, 8, &payload, sizeof payload);
        } else if constexpr (std::is_same_v<T, std::string> ||
                             std::is_same_v<T, std::vector<uint8_t>>) {
          if (WriteNullIfTooLarge(payload.size(), sink)) {
            return;
          }
          sink.Byte(std::is_same_v<T, std::string> ? kString : kUInt8List);
          WriteSizeTo(payload.size(), sink);
          sink.Bytes(payload.data(), payload.size());
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          WriteTypedVector(kInt32List, payload, 4, sink);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          WriteTypedVector(kInt64List, payload, 8, sink);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          WriteTypedVector(kFloat64List, payload, 8, sink);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          WriteTypedVector(kFloat32List, payload, 4, sink);
        } else if constexpr (std::is_same_v<T, EncodableValueList>) {
          if (WriteNullIfTooLarge(payload.size(), sink)) {
            return;
          }
          uint64_t hint = 5;
          for (const EncodableValue& element : payload) {
            hint += SizeHint(element);
          }
          sink.Reserve(hint);
          sink.Byte(kList);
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
          sink.Byte(kMap);
          WriteSizeTo(payload.size(), sink);
          const bool plain =
              typeid(serializer) == typeid(StandardCodecSerializer);
          for (const auto& [key, mapped] : payload) {
            WriteNested(serializer, key, stream, sink, plain);
            WriteNested(serializer, mapped, stream, sink, plain);
          }
        } else {
          static_assert(std::is_same_v<T, EncodableCustomValue>);
          sink.Byte(kNull);
          internal::LogLine(
              "Unhandled custom type in StandardCodecSerializer::WriteValue. ",
              "Custom types require codec extensions.");
        }
      },
      static_cast<const EncodableValue::Variant&>(value));
}

template <typename T>
T ReadScalar(ByteStreamReader* stream) {
  T scalar{};  // a failed read leaves zero
  stream->ReadBytes(reinterpret_cast<uint8_t*>(&scalar), sizeof(T));
  return scalar;
}

// Strings and vectors: the claimed count is checked against the bytes left
// before anything is allocated for it.
template <typename Container>
Container ReadContiguous(uint32_t count, ByteStreamReader* stream) {
  using Element = typename Container::value_type;
  const uint64_t bytes = uint64_t{count} * sizeof(Element);
  if (!Backed(*stream, count, sizeof(Element), sizeof(Element))) {
    internal::LogDecodeFailure(kInvalidRead);
    return Container();
  }
  // In place only from the buffer reader itself: a reader derived from it
  // may override ReadBytes, and must see it called.
  if constexpr (sizeof(Element) == 1) {
    const uint8_t* bytes_in_place =
        typeid(*stream) == typeid(ByteBufferStreamReader)
            ? stream->ReadInPlace(bytes)
            : nullptr;
    if (bytes_in_place != nullptr) {
      const auto* first = reinterpret_cast<const Element*>(bytes_in_place);
      return Container(first, first + count);  // one pass, no zero fill
    }
  }
  Container elements(count, Element{});
  // Also when empty: after an alignment past the end, this read is the one
  // that reports it.
  stream->ReadBytes(reinterpret_cast<uint8_t*>(elements.data()), bytes);
  return elements;
}

template <typename Element>
std::vector<Element> ReadTypedVector(const StandardCodecSerializer& serializer,
                                     uint8_t alignment,
                                     ByteStreamReader* stream) {
  const uint32_t count = serializer.ReadSize(stream);
  stream->ReadAlignment(alignment);
  return ReadContiguous<std::vector<Element>>(count, stream);
}

}  // namespace

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Leaked on purpose, like the method codecs that point to it: a worker
  // thread may still encode an answer while the process's static objects
  // are destroyed at exit.
  static const auto* const instance = new StandardCodecSerializer();
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(
    ByteStreamReader* stream) const {
  const internal::DecodeLogScope log_scope;
  const uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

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

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type, ByteStreamReader* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(ReadScalar<int32_t>(stream));
    case kInt64:
      return EncodableValue(ReadScalar<int64_t>(stream));
    case kFloat64:
      stream->ReadAlignment(8);
      return EncodableValue(ReadScalar<double>(stream));
    case kLargeInt:
    case kString:
      return EncodableValue(
          ReadContiguous<std::string>(ReadSize(stream), stream));
    case kUInt8List:
      return EncodableValue(
          ReadContiguous<std::vector<uint8_t>>(ReadSize(stream), stream));
    case kInt32List:
      return EncodableValue(ReadTypedVector<int32_t>(*this, 4, stream));
    case kInt64List:
      return EncodableValue(ReadTypedVector<int64_t>(*this, 8, stream));
    case kFloat64List:
      return EncodableValue(ReadTypedVector<double>(*this, 8, stream));
    case kFloat32List:
      return EncodableValue(ReadTypedVector<float>(*this, 4, stream));
    case kList: {
      // One decode for the whole container, also when a caller reads it
      // with ReadValueOfType rather than ReadValue.
      const internal::DecodeLogScope log_scope;
      const NestingScope scope;
      if (NestingScope::TooDeep()) {
        return EncodableValue();
      }
      const uint32_t count = ReadSize(stream);
      EncodableValueList list;
      if (!Backed(*stream, count, 1, sizeof(EncodableValue))) {
        internal::LogDecodeFailure(kInvalidRead);
        return EncodableValue(std::move(list));
      }
      // A reader that cannot tell its length has already been charged for
      // the whole count.
      const uint64_t left = stream->BytesRemaining().value_or(count);
      const uint64_t backed =
          left - (std::min)(left, decode_state.reserved_slots);
      const auto reserved =
          static_cast<uint32_t>(std::min<uint64_t>(count, backed));
      list.reserve(reserved);
      decode_state.reserved_slots += reserved;
      uint32_t i = 0;
      for (; i < count && !NestingScope::Abandoned(); ++i) {
        if (AtEnd(*stream)) {
          internal::LogDecodeFailure(kInvalidRead);
          break;
        }
        if (i < reserved) {
          --decode_state.reserved_slots;  // this slot is being filled
        }
        list.push_back(ReadValue(stream));
      }
      decode_state.reserved_slots -= reserved - (std::min)(i, reserved);
      return EncodableValue(std::move(list));
    }
    case kMap: {
      const internal::DecodeLogScope log_scope;  // as for a list
      const NestingScope scope;
      if (NestingScope::TooDeep()) {
        return EncodableValue();
      }
      const uint32_t count = ReadSize(stream);
      EncodableValueMap map;
      if (!Backed(*stream, count, 2, kMapEntryMemory)) {
        internal::LogDecodeFailure(kInvalidRead);
        return EncodableValue(std::move(map));
      }
      for (uint32_t i = 0; i < count && !NestingScope::Abandoned(); ++i) {
        if (AtEnd(*stream)) {
          internal::LogDecodeFailure(kInvalidRead);
          break;
        }
        EncodableValue key = ReadValue(stream);
        EncodableValue mapped = ReadValue(stream);
        // Keys usually arrive in ascending order, so the end is the right
        // hint; a duplicate key leaves the first entry in place.
        map.emplace_hint(map.end(), std::move(key), std::move(mapped));
      }
      return EncodableValue(std::move(map));
    }
    default:
      internal::LogDecodeFailure(
          "Unknown type in StandardCodecSerializer::ReadValueOfType: ",
          std::to_string(type));
      return EncodableValue();
  }
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void StandardCodecSerializer::WriteSize(uint64_t size,
                                        ByteStreamWriter* stream) const {
  WriteSizeTo(size, VirtualSink{stream});
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
uint32_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  const uint8_t first = stream->ReadByte();
  if (first < 254) {
    return first;
  }
  if (first == 254) {
    return ReadScalar<uint16_t>(stream);
  }
  return ReadScalar<uint32_t>(stream);
}

}  // namespace flutter
