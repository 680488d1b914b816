// Untrusted bytes as a method-call message: whatever comes in, decoding ends
// with a call or none, within the fuzzer's memory limits; and a call that
// decodes encodes to bytes that decode to the same call, which encodes to
// the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/standard_method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  const auto call = codec.DecodeMethodCall(data, size);
  if (call == nullptr) {
    return 0;
  }
  if (call->Arguments() == nullptr) {
    std::abort();  // a decoded call always carries its arguments
  }
  // Compared as bytes: a NaN in the arguments is unequal to itself.
  const auto bytes = codec.EncodeMethodCall(*call);
  const auto again = codec.DecodeMethodCall(bytes->data(), bytes->size());
  if (again == nullptr || again->MethodName() != call->MethodName() ||
      *codec.EncodeMethodCall(*again) != *bytes) {
    std::abort();
  }
  return 0;
}
