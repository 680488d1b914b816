/*
 * Tests StandardMethodCodec in four ways: method calls and success or error envelopes must encode
 * to exact bytes; calls and response envelopes must decode to the right values; decoding must
 * write the expected lines to stderr; and there must be one codec for each serializer. Each test
 * runs a table of cases under SCOPED_TRACE, so a failure names its case. StderrLines collects what
 * a decode writes to stderr while it runs, and RecordingResult stores in an Answer what the
 * decoder passed to it.
 */
#include "codec/standard_method_codec.h"

#include <gtest/gtest.h>

#include "bytes.h"
#include "recording_result.h"

namespace flutter {
namespace {

using quorvane_testing::Answer;
using quorvane_testing::Hex;
using quorvane_testing::RecordingResult;
using quorvane_testing::StderrLines;
using quorvane_testing::ToHex;

// The line written when the reader runs out of bytes in the middle of a value.
constexpr char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader";
constexpr char kNotAString[] =
    "Invalid method call; method name is not a string.";

// The codec for the default serializer, shared by every test here.
const StandardMethodCodec& Codec() {
  return StandardMethodCodec::GetInstance();
}

TEST(StandardMethodCodecTest, EncodesCallsAndEnvelopes) {
  const EncodableValue map_argument(EncodableValueMap{{"a", true}});
  const EncodableValue true_value(true);
  const EncodableValue one(int32_t{1});
  const EncodableValue double_value(1.0);
  struct Case {
    const char* name;
    std::unique_ptr<std::vector<uint8_t>> bytes;
    const char* hex;
  };
  // An empty error message is written as null (00), but an empty code is still a string of length
  // 0 (07 00). A double is aligned to 8 from the start of the whole message: the envelope byte and
  // the type byte take offsets 0 and 1, six zero bytes pad to offset 8, and the eight bytes of 1.0
  // follow.
  const Case cases[] = {
      {"call without arguments",
       Codec().EncodeMethodCall(MethodCall<EncodableValue>("m", nullptr)),
       "07 01 6D 00"},
      {"call with a map",
       Codec().EncodeMethodCall(MethodCall<EncodableValue>(
           "m", std::make_unique<EncodableValue>(map_argument))),
       "07 01 6D 0D 01 07 01 61 01"},
      {"success without value", Codec().EncodeSuccessEnvelope(), "00 00"},
      {"success true", Codec().EncodeSuccessEnvelope(&true_value), "00 01"},
      {"success double aligns from the envelope byte",
       Codec().EncodeSuccessEnvelope(&double_value),
       "00 06 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"error with empty message",
       Codec().EncodeErrorEnvelope("E", "", nullptr), "01 07 01 45 00 00"},
      {"error with details", Codec().EncodeErrorEnvelope("E", "bad", &one),
       "01 07 01 45 07 03 62 61 64 03 01 00 00 00"},
      {"error with empty code", Codec().EncodeErrorEnvelope("", "", nullptr),
       "01 07 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(*c.bytes), c.hex);
  }
}

TEST(StandardMethodCodecTest, DecodesMethodCalls) {
  struct Case {
    const char* name;
    const char* hex;
    const char* method;  // nullptr: no call
    EncodableValue arguments;
    std::vector<std::string> lines;
  };
  // A call can still decode when its arguments cannot. In "stops after the name", the reader logs
  // the short read and returns "m" with null arguments. With no bytes at all, both the short read
  // and the missing name are logged, and no call is returned.
  const Case cases[] = {
      {"control", "07 01 6D 03 05 00 00 00", "m", int32_t{5}, {}},
      {"null arguments are present", "07 01 6D 00", "m", nullptr, {}},
      {"trailing bytes ignored", "07 01 6D 00 FF", "m", nullptr, {}},
      {"name with type 5", "05 01 6D 00", "m", nullptr, {}},
      {"stops after the name", "07 01 6D", "m", nullptr, {kInvalidRead}},
      {"name not a string", "03 01 00 00 00", nullptr, nullptr, {kNotAString}},
      {"no bytes", "", nullptr, nullptr, {kInvalidRead, kNotAString}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Hex(c.hex);
    std::unique_ptr<MethodCall<EncodableValue>> call;
    EXPECT_EQ(StderrLines([&] {
                call = Codec().DecodeMethodCall(bytes.data(), bytes.size());
              }),
              c.lines);
    if (c.method == nullptr) {
      EXPECT_EQ(call, nullptr);
      continue;
    }
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->MethodName(), c.method);
    // Null arguments still come back as a value that holds null, never as a null pointer.
    ASSERT_NE(call->Arguments(), nullptr);
    EXPECT_EQ(*call->Arguments(), c.arguments);
  }
}

TEST(StandardMethodCodecTest, DecodesResponseEnvelopes) {
  struct Case {
    const char* name;
    const char* hex;
    bool recognised;
    Answer::Kind kind;
    std::optional<EncodableValue> value;
    std::string code;
    std::string message;
    std::optional<EncodableValue> details;
    // Only the number of stderr lines is compared here, not their text.
    size_t lines;
  };
  // An empty response still counts as recognised: it is a success with no value, and the failed
  // reads write two lines. A bad error code or message, or an unknown envelope byte, is refused,
  // and the result is never called.
  const Case cases[] = {
      {"control: success true", "00 01", true, Answer::Kind::kSuccess, true, "",
       "", std::nullopt, 0},
      {"success null", "00 00", true, Answer::Kind::kSuccess, std::nullopt, "",
       "", std::nullopt, 0},
      {"empty response", "", true, Answer::Kind::kSuccess, std::nullopt, "", "",
       std::nullopt, 2},
      {"error, empty message", "01 07 01 45 00 00", true, Answer::Kind::kError,
       std::nullopt, "E", "", std::nullopt, 0},
      {"error with details", "01 07 01 45 07 03 62 61 64 03 01 00 00 00", true,
       Answer::Kind::kError, std::nullopt, "E", "bad",
       EncodableValue(int32_t{1}), 0},
      {"unknown envelope", "02", false, Answer::Kind::kNone, std::nullopt, "",
       "", std::nullopt, 0},
      {"error code not a string", "01 03 01 00 00 00 00 00", false,
       Answer::Kind::kNone, std::nullopt, "", "", std::nullopt, 0},
      {"error code null", "01 00 00 00", false, Answer::Kind::kNone,
       std::nullopt, "", "", std::nullopt, 0},
      {"error message a list", "01 07 01 45 0C 00 00", false,
       Answer::Kind::kNone, std::nullopt, "", "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Hex(c.hex);
    Answer answer;
    RecordingResult result(&answer);
    bool recognised = false;
    EXPECT_EQ(StderrLines([&] {
                recognised = Codec().DecodeResponseEnvelope(
                    bytes.data(), bytes.size(), &result);
              }).size(),
              c.lines);
    EXPECT_EQ(recognised, c.recognised);
    // A recognised envelope answers the result exactly once.
    EXPECT_EQ(answer.answers, c.recognised ? 1 : 0);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.value, c.value);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
    EXPECT_EQ(answer.details, c.details);
  }
}

// A result that decodes a message of its own when it is answered, as a
// caller continuing on the reply might.
class DecodingResult : public RecordingResult {
 public:
  using RecordingResult::RecordingResult;
  void Success(const EncodableValue* result) override {
    RecordingResult::Success(result);
    DecodeEmptyCall();
  }
  void Error(const std::string& code, const std::string& message,
             const EncodableValue* details) override {
    RecordingResult::Error(code, message, details);
    DecodeEmptyCall();
  }

 private:
  // With no bytes, this writes kInvalidRead and then kNotAString, as the "no bytes" case above
  // shows.
  static void DecodeEmptyCall() { Codec().DecodeMethodCall(nullptr, 0); }
};

// The envelope's own lines, its closing count included, are all written
// before the result is called; what the result then decodes is its own.
TEST(StandardMethodCodecTest, EnvelopeLinesEndBeforeTheResultIsCalled) {
  const std::string unknown =
      "Unknown type in StandardCodecSerializer::ReadValueOfType: 15";
  const std::string two_not_shown =
      "Further decoding failures in this message not shown: 2";
  struct Case {
    const char* name;
    const char* hex;
    std::vector<std::string> lines;
  };
  // 0C 03 starts a list of three items, and each 0F is an unknown type. The first failure is
  // logged in full, and the other two are folded into the count line. The result's own two lines
  // must come after that count line.
  const Case cases[] = {
      {"control: a well-formed success", "00 01", {kInvalidRead, kNotAString}},
      {"success with three unknown types",
       "00 0C 03 0F 0F 0F",
       {unknown, two_not_shown, kInvalidRead, kNotAString}},
      {"error with three unknown types in its details",
       "01 07 01 45 00 0C 03 0F 0F 0F",
       {unknown, two_not_shown, kInvalidRead, kNotAString}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Hex(c.hex);
    Answer answer;
    DecodingResult result(&answer);
    EXPECT_EQ(StderrLines([&] {
                EXPECT_TRUE(Codec().DecodeResponseEnvelope(
                    bytes.data(), bytes.size(), &result));
              }),
              c.lines);
    EXPECT_EQ(answer.answers, 1);
  }
}

TEST(StandardMethodCodecTest, OneCodecPerSerializer) {
  // Calling GetInstance with no argument gives the same codec as calling it with the default
  // serializer.
  EXPECT_EQ(&StandardMethodCodec::GetInstance(),
            &StandardMethodCodec::GetInstance());
  EXPECT_EQ(&StandardMethodCodec::GetInstance(),
            &StandardMethodCodec::GetInstance(
                &StandardCodecSerializer::GetInstance()));
  // Static, so the serializer outlives every lookup made with its address.
  static const StandardCodecSerializer other;
  EXPECT_NE(&StandardMethodCodec::GetInstance(&other),
            &StandardMethodCodec::GetInstance());
  EXPECT_EQ(&StandardMethodCodec::GetInstance(&other),
            &StandardMethodCodec::GetInstance(&other));
}

}  // namespace
}  // namespace flutter
