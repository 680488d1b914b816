// StandardCodecSerializer's reading half: ReadValue, ReadValueOfType and
// ReadSize, with the guards that hold a decode of untrusted bytes to what
// the message can back. What a malformed message reads as is the contract
// in standard_codec_serializer.h; here is how each claim is checked before
// anything is allocated for it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "codec/byte_buffer_streams.h"
#include "codec/standard_codec_serializer.h"
#include "codec/standard_codec_type_bytes.h"
#include "values/log_line.h"

namespace flutter {
namespace {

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

EncodableValue StandardCodecSerializer::ReadValue(
    ByteStreamReader* stream) const {
  const internal::DecodeLogScope log_scope;
  const uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type, ByteStreamReader* stream) const {
  switch (type) {
    case internal::kNull:
      return EncodableValue();
    case internal::kTrue:
      return EncodableValue(true);
    case internal::kFalse:
      return EncodableValue(false);
    case internal::kInt32:
      return EncodableValue(ReadScalar<int32_t>(stream));
    case internal::kInt64:
      return EncodableValue(ReadScalar<int64_t>(stream));
    case internal::kFloat64:
      stream->ReadAlignment(8);
      return EncodableValue(ReadScalar<double>(stream));
    case internal::kLargeInt:
    case internal::kString:
      return EncodableValue(
          ReadContiguous<std::string>(ReadSize(stream), stream));
    case internal::kUInt8List:
      return EncodableValue(
          ReadContiguous<std::vector<uint8_t>>(ReadSize(stream), stream));
    case internal::kInt32List:
      return EncodableValue(ReadTypedVector<int32_t>(*this, 4, stream));
    case internal::kInt64List:
      return EncodableValue(ReadTypedVector<int64_t>(*this, 8, stream));
    case internal::kFloat64List:
      return EncodableValue(ReadTypedVector<double>(*this, 8, stream));
    case internal::kFloat32List:
      return EncodableValue(ReadTypedVector<float>(*this, 4, stream));
    case internal::kList: {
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
    case internal::kMap: {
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
