/*
 * Encodes one method call in the standard method codec and decodes the reply envelope that comes
 * back. EncodeMethodCall writes the method name as a string, then a map from argument keys to byte
 * arrays or strings; each value is a type byte, a size and the raw bytes. DecodeReply reads the
 * envelope through a Reader that checks the bytes left before every read, so a short or lying
 * reply comes back as Malformed instead of being read past its end. A reply is accepted only if it
 * uses up the envelope exactly.
 */
#include "method_message.h"

#include <cstddef>
#include <optional>

namespace {

// Type bytes of the values this side writes or reads.
constexpr uint8_t kNull = 0;
constexpr uint8_t kString = 7;
constexpr uint8_t kUint8List = 8;
constexpr uint8_t kMap = 13;
// The success and error envelopes' first byte.
constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;
// Sizes below this are one byte; 254 and 255 announce 2 and 4 more.
constexpr uint32_t kOneByteSizeLimit = 254;

// For example, 300 is not below 254 and fits 16 bits, so this writes 254, then 0x2C and 0x01,
// lowest byte first.
void WriteSize(size_t size, std::vector<uint8_t>* out) {
  if (size < kOneByteSizeLimit) {
    out->push_back(static_cast<uint8_t>(size));
    return;
  }
  const bool short_size = size <= 0xFFFF;
  out->push_back(short_size ? 254 : 255);
  for (int i = 0; i < (short_size ? 2 : 4); ++i) {
    out->push_back(static_cast<uint8_t>(size >> (8 * i)));
  }
}

void WriteBytes(uint8_t type, const uint8_t* data, size_t size,
                std::vector<uint8_t>* out) {
  out->push_back(type);
  WriteSize(size, out);
  out->insert(out->end(), data, data + size);
}

void WriteString(const std::string& text, std::vector<uint8_t>* out) {
  WriteBytes(kString, reinterpret_cast<const uint8_t*>(text.data()),
             text.size(), out);
}

// Reads the reply front to back; every read checks what is left.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  std::optional<uint8_t> Byte() {
    if (at_ >= bytes_.size()) {
      return std::nullopt;
    }
    return bytes_[at_++];
  }

  // A first byte below 254 is the size itself. Otherwise 2 or 4 more bytes follow, lowest first,
  // so FE 2C 01 reads as 300. A missing byte gives nothing.
  std::optional<size_t> Size() {
    const auto first = Byte();
    if (!first || *first < kOneByteSizeLimit) {
      return first;
    }
    size_t size = 0;
    const int count = *first == 254 ? 2 : 4;
    for (int i = 0; i < count; ++i) {
      const auto byte = Byte();
      if (!byte) {
        return std::nullopt;
      }
      size |= static_cast<size_t>(*byte) << (8 * i);
    }
    return size;
  }

  // A string value; a null value reads as empty when `null_is_empty`.
  std::optional<std::string> String(bool null_is_empty = false) {
    const auto type = Byte();
    // The null check comes before the string check, so the error envelope's message may be either.
    if (type && *type == kNull && null_is_empty) {
      return std::string();
    }
    if (!type || *type != kString) {
      return std::nullopt;
    }
    const auto size = Size();
    // Byte only moves at_ while it is below the end, so this subtraction cannot wrap. A claimed
    // length longer than what is left fails before anything is copied.
    if (!size || *size > bytes_.size() - at_) {
      return std::nullopt;
    }
    std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + *size));
    at_ += *size;
    return text;
  }

  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  // Only a reference is held, so the vector must outlive the reader.
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// The kind stays at its default, kMalformed.
Reply Malformed(const std::string& what) {
  Reply reply;
  reply.message = what;
  return reply;
}

Reply DecodeSuccess(Reader* reader) {
  const auto type = reader->Byte();
  const auto count = reader->Size();
  if (!type || *type != kMap || !count) {
    return Malformed("the success value is not a map");
  }
  Reply reply;
  reply.kind = Reply::Kind::kSuccess;
  // The count comes from the message and nothing is reserved for it. A count that lies runs into a
  // failed String read and returns Malformed.
  for (size_t i = 0; i < *count; ++i) {
    auto key = reader->String();
    auto value = reader->String();
    if (!key || !value) {
      return Malformed("the map holds a value that is not a string");
    }
    reply.values.emplace_back(std::move(*key), std::move(*value));
  }
  return reply;
}

}  // namespace

std::vector<uint8_t> EncodeMethodCall(const std::string& method,
                                      const std::vector<Argument>& arguments) {
  std::vector<uint8_t> out;
  WriteString(method, &out);
  out.push_back(kMap);
  WriteSize(arguments.size(), &out);
  for (const Argument& argument : arguments) {
    WriteString(argument.key, &out);
    if (argument.is_bytes) {
      WriteBytes(kUint8List, argument.bytes.data(), argument.bytes.size(),
                 &out);
    } else {
      WriteString(argument.text, &out);
    }
  }
  return out;
}

Reply DecodeReply(const std::vector<uint8_t>& envelope) {
  Reader reader(envelope);
  const auto kind = reader.Byte();
  Reply reply;
  // An empty envelope gives no byte, which matches neither kind and falls to the last branch.
  if (kind == kSuccessEnvelope) {
    reply = DecodeSuccess(&reader);
  } else if (kind == kErrorEnvelope) {
    auto code = reader.String();
    auto message = reader.String(/*null_is_empty=*/true);
    const auto details = reader.Byte();
    // A missing details byte fails here as well.
    if (!code || !message || details != kNull) {
      return Malformed("the error envelope is not code, message, null");
    }
    reply.kind = Reply::Kind::kError;
    reply.code = std::move(*code);
    reply.message = std::move(*message);
  } else {
    return Malformed("the reply is empty or not an envelope");
  }
  // A Malformed reply from DecodeSuccess keeps its own message instead of this one.
  if (reply.kind != Reply::Kind::kMalformed && !reader.AtEnd()) {
    return Malformed("bytes follow the envelope");
  }
  return reply;
}
