// The plugin library as a host loads it: by path, through its one export,
// on stand-in registrars, with messages in the standard codec.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "bytes.h"
#include "engine_fixture.h"
#include "loaded_plugin.h"
#include "openssl_tool.h"
#include "platform.h"
#include "plugin_host.h"

namespace {

using flutter::EncodableValue;
using flutter::EncodableValueMap;
using quorvane_host::Outcome;
using quorvane_host::PluginHost;

// Builds the argument map that getCertificate and getIdentities take: the named fixture's file
// bytes under "certificate" and the password under "password". The file is read from
// QUORVANE_FIXTURE_DIR on each call.
EncodableValue Arguments(const std::string& fixture,
                         const std::string& password) {
  return EncodableValueMap{
      {"certificate", quorvane_testing::ReadFileBytes(
                          std::string(QUORVANE_FIXTURE_DIR) + "/" + fixture)},
      {"password", password}};
}

class PluginTest : public testing::Test {
 protected:
  void TearDown() override {
    // Comparing against an empty vector makes gtest print each recorded failure when the check
    // fails.
    EXPECT_EQ(quorvane_engine::Failures(), std::vector<std::string>{});
    quorvane_engine::ClearFailures();
  }
};

// The plugin binary must export exactly one name, the registration function a host looks up.
TEST_F(PluginTest, ExportsOnlyItsRegistrationFunction) {
  std::string error;
  const auto exported =
      quorvane_testing::ExportedNames(QUORVANE_DEFAULT_PLUGIN, &error);
  // If the exports could not be read, the test stops here instead of comparing an empty set.
  ASSERT_EQ(error, "");
  EXPECT_EQ(exported,
            std::set<std::string>{"QuorvanePluginRegisterWithRegistrar"});
}

// An application ships quorvane_plugin.dll beside flutter_windows.dll and
// nothing else: no compiler runtime, no libcrypto DLL.
TEST_F(PluginTest, NeedsNoDllBeyondTheSystemAndTheEngine) {
  std::string error;
  const auto imported =
      quorvane_testing::ImportedLibraries(QUORVANE_DEFAULT_PLUGIN, &error);
  // When the import table cannot be read, the test is skipped, with the reason as its message,
  // rather than failed.
  if (!error.empty()) {
    GTEST_SKIP() << error;
  }
  const std::set<std::string> allowed = {
      "flutter_windows.dll", "kernel32.dll", "msvcrt.dll",  "advapi32.dll",
      "user32.dll",          "ws2_32.dll",   "crypt32.dll", "bcrypt.dll"};
  // flutter_windows.dll must be among the imports. Each import must also be in the allowed set, so
  // any extra DLL fails with its name.
  EXPECT_NE(std::find(imported.begin(), imported.end(), "flutter_windows.dll"),
            imported.end());
  for (const auto& name : imported) {
    EXPECT_EQ(allowed.count(name), 1u) << name << " is not a system DLL";
  }
}

TEST_F(PluginTest, AnswersOnItsChannel) {
  PluginHost host(quorvane_testing::LoadedPlugin());
  // One channel call and the outcome it should produce. A null message means the message is not
  // checked; "" for code and message is what success and not-implemented carry.
  struct Case {
    const char* name;
    const char* method;
    EncodableValue arguments;
    Outcome::Kind kind;
    const char* code;
    const char* message;
  };
  // "identity past the last" asks for index 1 of modern-aes.p12, which holds one identity, so only
  // index 0 exists. "other method" differs from getCertificate by one letter and must be answered
  // as not implemented.
  const Case cases[] = {
      {"control: opens", "getCertificate",
       Arguments("modern-aes.p12", "secret"), Outcome::Kind::kSuccess, "", ""},
      {"legacy container", "getCertificate",
       Arguments("legacy-rc2-40.p12", "secret"), Outcome::Kind::kSuccess, "",
       ""},
      {"wrong password", "getCertificate", Arguments("modern-aes.p12", "nope"),
       Outcome::Kind::kError, "BAD_PASSWORD", "Invalid password"},
      {"not a container", "getCertificate",
       EncodableValueMap{{"certificate", std::vector<uint8_t>{1, 2}},
                         {"password", ""}},
       Outcome::Kind::kError, "CERTIFICATE_ERROR",
       "Couldn't embed the certificate"},
      {"no arguments", "getCertificate", EncodableValue(),
       Outcome::Kind::kError, "INVALID_ARGUMENTS", nullptr},
      {"other method", "getCertificates", EncodableValue(),
       Outcome::Kind::kNotImplemented, "", ""},
      {"listing", "getIdentities", Arguments("two-cas.p12", "secret"),
       Outcome::Kind::kSuccess, "", ""},
      {"listing, wrong password", "getIdentities",
       Arguments("modern-aes.p12", "nope"), Outcome::Kind::kError,
       "BAD_PASSWORD", "Invalid password"},
      {"identity past the last", "getCertificate",
       EncodableValueMap{{"certificate", quorvane_testing::ReadFileBytes(
                                             std::string(QUORVANE_FIXTURE_DIR) +
                                             "/modern-aes.p12")},
                         {"password", "secret"},
                         {"identity", int32_t{1}}},
       Outcome::Kind::kError, "CERTIFICATE_ERROR",
       "The container holds 1 identity; there is no identity 1"},
  };
  // Every case runs on the same host, one after another. SCOPED_TRACE tags each failure with the
  // case's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = host.Call("quorvane", c.method, c.arguments);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(outcome.message, c.message);
    }
  }
  // The reference count is read from the messenger behind the host's own registrar.
  EXPECT_EQ(quorvane_engine::OutstandingReferences(
                quorvane_engine::MessengerOf(host.registrar())),
            0);  // each Call waited for the plugin to let go of its reply
}

// Searches the raw reply bytes for each key as the codec writes it, a one-byte size followed by
// the text. For example, "subject" is 7 characters, so the search is for byte 7 followed by
// "subject". Each key must appear after the previous one, which fixes the alphabetical order
// listed here.
TEST_F(PluginTest, ReplyListsItsKeysInOrder) {
  PluginHost host(quorvane_testing::LoadedPlugin());
  const Outcome outcome = host.Call("quorvane", "getCertificate",
                                    Arguments("two-cas.p12", "secret"));
  ASSERT_EQ(outcome.kind, Outcome::Kind::kSuccess);
  const std::string bytes(outcome.bytes.begin(), outcome.bytes.end());
  size_t last = 0;
  for (const char* key :
       {"chainCertBase64", "expirationTime", "privateKeyCertBase64",
        "rootCertBase64", "subject"}) {
    SCOPED_TRACE(key);
    // The size fits in one byte because every key here is far shorter than the codec's one-byte
    // limit.
    const size_t at =
        bytes.find(std::string(1, static_cast<char>(strlen(key))) + key);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }
}

// The listing as the engine delivers it: a list of maps whose integers,
// texts and nulls keep their types through the codec.
TEST_F(PluginTest, ListingCrossesTheChannelWithItsTypes) {
  PluginHost host(quorvane_testing::LoadedPlugin());
  const Outcome outcome = host.Call("quorvane", "getIdentities",
                                    Arguments("two-cas.p12", "secret"));
  ASSERT_EQ(outcome.kind, Outcome::Kind::kSuccess);
  // Get throws if the reply is not a list, and map.at below throws if a key is missing, so a
  // malformed listing fails the test.
  const auto& list = outcome.value.Get<flutter::EncodableValueList>();
  // two-cas.p12 yields exactly one identity, at index 0.
  ASSERT_EQ(list.size(), 1u);
  const auto& map = list[0].Get<EncodableValueMap>();
  const auto at = [&map](const char* key) -> const EncodableValue& {
    return map.at(EncodableValue(key));
  };
  EXPECT_EQ(at("index"), EncodableValue(int32_t{0}));
  EXPECT_EQ(at("subject"), EncodableValue("Quorvane Chained Leaf"));
  EXPECT_NE(at("notAfter").TryGet<int64_t>(), nullptr);
  EXPECT_NE(at("keyBits").TryGet<int32_t>(), nullptr);
  // friendlyName may be null or text, but never any other type.
  EXPECT_TRUE(at("friendlyName").IsNull() ||
              at("friendlyName").TryGet<std::string>() != nullptr);
  // The leaf and the two authorities above it.
  EXPECT_EQ(quorvane_testing::PemBlocks(at("issuerChainPem").Get<std::string>())
                .size(),
            3u);
}

// The first message is built so that its method name is not a string, as the expected stderr lines
// state. The plugin must answer it with an empty reply and log both lines.
TEST_F(PluginTest, UndecodableMessageIsAnsweredEmpty) {
  PluginHost host(quorvane_testing::LoadedPlugin());
  std::optional<std::vector<uint8_t>> response;
  // Collects the lines written to stderr while the lambda runs.
  const auto lines = quorvane_testing::StderrLines([&] {
    response = host.Send("quorvane", quorvane_testing::Hex("03 01 00 00 00"));
  });
  EXPECT_EQ(response, std::vector<uint8_t>{});
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Invalid method call; method name is not a string.",
                "Unable to construct method call from message on channel "
                "quorvane"}));
  // An empty message also gets an empty reply.
  EXPECT_EQ(host.Send("quorvane", {}), std::vector<uint8_t>{});
}

TEST_F(PluginTest, RegistersTwiceOnOneHandleAndOnTwoHandles) {
  PluginHost first(quorvane_testing::LoadedPlugin());
  // Registering a second time on the same registrar must leave the channel working.
  quorvane_testing::LoadedPlugin()(
      first.registrar());  // again on the same handle: replaces the handler
  PluginHost second(quorvane_testing::LoadedPlugin());
  // Both the re-registered host and a separately loaded one must answer.
  for (PluginHost* host : {&first, &second}) {
    EXPECT_EQ(host->Call("quorvane", "getCertificate",
                         Arguments("modern-aes.p12", "secret"))
                  .kind,
              Outcome::Kind::kSuccess);
  }
  // Different user_data on the two messengers' callbacks shows that each registrar got its own
  // plugin state, not a shared one.
  EXPECT_NE(quorvane_engine::CallbackFor(
                quorvane_engine::MessengerOf(first.registrar()), "quorvane")
                ->user_data,
            quorvane_engine::CallbackFor(
                quorvane_engine::MessengerOf(second.registrar()), "quorvane")
                ->user_data);
}

TEST_F(PluginTest, RegistersAgainAfterItsRegistrarIsDestroyed) {
  FlutterDesktopMessengerRef old_messenger = nullptr;
  {
    PluginHost host(quorvane_testing::LoadedPlugin());
    old_messenger = quorvane_engine::MessengerOf(host.registrar());
  }  // the engine destroys the registrar; the plugin goes with it
  // Once the old registrar is gone, a message sent on its messenger gets an empty reply and
  // nothing crashes.
  EXPECT_EQ(
      quorvane_engine::Exchange(old_messenger, "quorvane", {1}),
      std::vector<uint8_t>{});  // nobody listens: the engine answers empty
  // Loading and registering again after that must give a working plugin.
  PluginHost again(quorvane_testing::LoadedPlugin());
  EXPECT_EQ(again
                .Call("quorvane", "getCertificate",
                      Arguments("modern-aes.p12", "secret"))
                .kind,
            Outcome::Kind::kSuccess);
}

}  // namespace
