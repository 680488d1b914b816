/*
 * Turns method calls and reply envelopes into bytes and back, writing and reading every value
 * through one StandardCodecSerializer held by the codec. GetInstance hands out one codec per
 * serializer from a table guarded by a mutex. Decoding opens a DecodeLogScope so that all failures
 * in one message share a single log budget. DecodeResponseEnvelope first reads the whole envelope
 * through ReadEnvelope, which closes that scope on return. Only then does it pass the values to
 * the MethodResult.
 */
#include "codec/standard_method_codec.h"

#include <map>
#include <mutex>

#include "codec/byte_buffer_streams.h"
#include "values/log_line.h"

namespace flutter {
namespace {

// The value to write, by reference: `p == nullptr ? EncodableValue() : *p`
// would copy *p (the conditional's result is a new object), once per encode.
const EncodableValue& OrNull(const EncodableValue* value) {
  // Allocated once and never freed, so the reference returned here stays valid for every caller.
  static const EncodableValue* const null_value = new EncodableValue();
  return value == nullptr ? *null_value : *value;
}

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  // A null argument selects the shared serializer, so GetInstance() and
  // GetInstance(&StandardCodecSerializer::GetInstance()) return the same codec.
  if (serializer == nullptr) {
    serializer = &StandardCodecSerializer::GetInstance();
  }
  // Leaked on purpose: channels keep references to these codecs, and may
  // still use them while static objects are destroyed at exit.
  static auto* const table =
      new std::map<const StandardCodecSerializer*,
                   std::unique_ptr<StandardMethodCodec>>();
  static auto* const table_mutex = new std::mutex();
  const std::lock_guard<std::mutex> lock(*table_mutex);
  // For a new key, operator[] inserts an empty unique_ptr, which the check below fills; each
  // serializer therefore gets one codec, and later calls return that same object.
  auto& codec = (*table)[serializer];
  if (!codec) {
    codec.reset(new StandardMethodCodec(serializer));
  }
  return *codec;
}

std::unique_ptr<MethodCall<EncodableValue>>
StandardMethodCodec::DecodeMethodCall(const uint8_t* message,
                                      uint64_t message_size) const {
  // The scope covers the reads of both the name and the arguments, and it closes when this
  // function returns.
  const internal::DecodeLogScope log_scope;
  ByteBufferStreamReader stream(message, message_size);
  EncodableValue name = serializer_->ReadValue(&stream);
  auto* name_text = name.TryGet<std::string>();
  // With a non-string name, the arguments are never read and no call is produced.
  if (name_text == nullptr) {
    internal::LogLine("Invalid method call; method name is not a string.");
    return nullptr;
  }
  // The arguments are always allocated, even when the value read is null.
  auto arguments =
      std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
  return std::make_unique<MethodCall<EncodableValue>>(std::move(*name_text),
                                                      std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCall(
    const MethodCall<EncodableValue>& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  serializer_->WriteValue(EncodableValue(method_call.MethodName()), &stream);
  const EncodableValue* arguments = method_call.Arguments();
  serializer_->WriteValue(OrNull(arguments), &stream);
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>>
StandardMethodCodec::EncodeSuccessEnvelope(const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  // The envelope byte 0 marks success, and ReadEnvelope branches on it.
  stream.WriteByte(0);
  serializer_->WriteValue(OrNull(result), &stream);
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelope(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  stream.WriteByte(1);
  serializer_->WriteValue(EncodableValue(error_code), &stream);
  // An empty message is sent as null, and DecodeResponseEnvelope turns null back into an empty
  // string, so both round-trip the same way.
  serializer_->WriteValue(
      error_message.empty() ? EncodableValue() : EncodableValue(error_message),
      &stream);
  serializer_->WriteValue(OrNull(error_details), &stream);
  return encoded;
}

bool StandardMethodCodec::DecodeResponseEnvelope(
    const uint8_t* response, uint64_t response_size,
    MethodResult<EncodableValue>* result) const {
  const Envelope envelope = ReadEnvelope(response, response_size);
  if (envelope.kind == 0) {
    // A null result is reported as nullptr, so a success carrying an explicit null looks the same
    // as one carrying nothing.
    result->Success(envelope.payload.IsNull() ? nullptr : &envelope.payload);
    return true;
  }
  // Any envelope byte other than 0 or 1 yields false and leaves result untouched.
  if (envelope.kind != 1) {
    return false;
  }
  const auto* code_text = envelope.code.TryGet<std::string>();
  const auto* message_text = envelope.message.TryGet<std::string>();
  // A null message is accepted because EncodeErrorEnvelope writes empty messages as null; any
  // other non-string type is rejected.
  if (code_text == nullptr ||
      (message_text == nullptr && !envelope.message.IsNull())) {
    return false;
  }
  result->Error(*code_text,
                message_text == nullptr ? std::string() : *message_text,
                envelope.payload.IsNull() ? nullptr : &envelope.payload);
  return true;
}

StandardMethodCodec::Envelope StandardMethodCodec::ReadEnvelope(
    const uint8_t* response, uint64_t response_size) const {
  const internal::DecodeLogScope log_scope;
  ByteBufferStreamReader stream(response, response_size);
  Envelope envelope;
  // For example, byte 01 leads to reading the code, message and details; 00 reads only the result;
  // 02 reads nothing further.
  envelope.kind = stream.ReadByte();
  if (envelope.kind == 1) {
    envelope.code = serializer_->ReadValue(&stream);
    envelope.message = serializer_->ReadValue(&stream);
  }
  // The single read below takes the success result for kind 0 and the error details for kind 1,
  // after the code and message.
  if (envelope.kind <= 1) {
    envelope.payload = serializer_->ReadValue(&stream);
  }
  return envelope;
}

}  // namespace flutter
