// The plugin library's threads, as a host sees them through the engine
// stand-in: answers come from the plugin's worker after the delivery has
// returned, in call order; an engine shutdown drops what waits and stops
// what runs; a process may exit with a call in flight; waiting is bounded.
//
// No assertion here measures time: each one is an ordering that only a
// wrong implementation can break, however loaded the machine. How long a
// delivery or a shutdown takes is the benchmark's to say.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "certificate_worker.h"
#include "codec/standard_method_codec.h"
#include "engine_control.h"
#include "hostile_containers.h"
#include "loaded_plugin.h"
#include "openssl_tool.h"
#include "platform.h"
#include "plugin_host.h"
#include "recording_result.h"

namespace {

namespace fs = std::filesystem;
using flutter::EncodableValue;
using flutter::EncodableValueMap;
using Bytes = std::vector<uint8_t>;

// Three derivations of this many iterations: about a third of a second
// each on the machines we know, so a call works for about one second,
// thousands of times what handing it over takes.
constexpr int kIterations = 1000000;
// How long a test waits for the worker to end after the shutdown: one
// derivation of those, on a slow machine under a sanitizer.
constexpr int kWorkerEndLimitMs = 120000;

Bytes CallBytes(const std::string& method, const EncodableValue& arguments) {
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<EncodableValue>(
          method, std::make_unique<EncodableValue>(arguments)));
}

Bytes CertificateCall(const Bytes& container, const std::string& password) {
  return CallBytes(
      "getCertificate",
      EncodableValueMap{{"certificate", container}, {"password", password}});
}

const Bytes& DearContainer() {
  static const Bytes container =
      quorvane_testing::ThreeDerivationContainer(kIterations);
  return container;
}

Bytes Fixture(const std::string& name) {
  return quorvane_testing::ReadFileBytes(std::string(QUORVANE_FIXTURE_DIR) +
                                         "/" + name);
}

// The code of an error envelope (and its message), "" for a success, "?"
// for anything else.
std::string CodeOf(const std::optional<Bytes>& response,
                   std::string* message = nullptr) {
  struct Recorder : flutter::MethodResult<EncodableValue> {
    std::string code = "?";
    std::string message;
    void Success(const EncodableValue* /*result*/) override { code = ""; }
    void Error(const std::string& c, const std::string& m,
               const EncodableValue* /*details*/) override {
      code = c;
      message = m;
    }
    void NotImplemented() override {}
  } recorder;
  if (response && !response->empty()) {
    flutter::StandardMethodCodec::GetInstance().DecodeResponseEnvelope(
        response->data(), response->size(), &recorder);
  }
  if (message != nullptr) {
    *message = recorder.message;
  }
  return recorder.code;
}

class PluginThreadingTest : public testing::Test {
 protected:
  void SetUp() override {
    quorvane_engine::ClearFailures();
    registrar_ = quorvane_engine::CreateRegistrar();
    messenger_ = quorvane_engine::MessengerOf(registrar_);
    quorvane_testing::LoadedPlugin()(registrar_);
  }
  void TearDown() override {
    if (registrar_ != nullptr) {
      quorvane_engine::DestroyRegistrar(registrar_);
    }
    EXPECT_TRUE(quorvane_engine::AwaitNoReferences(messenger_));
    // The worker, told to end, ends. The test waits for that: a test
    // program that exits while the thread is still ending races with it
    // (LeakSanitizer's scan at exit crashed on such a thread, and took the
    // OpenSSL state it was about to free for a leak).
    EXPECT_TRUE(quorvane_host::AwaitNoThreadNamed(quorvane::kWorkerThreadName,
                                                  kWorkerEndLimitMs));
    EXPECT_EQ(quorvane_engine::Failures(), std::vector<std::string>{});
  }

  uint64_t Deliver(const Bytes& message) {
    return quorvane_engine::Deliver(messenger_, "quorvane", message);
  }

  FlutterDesktopPluginRegistrarRef registrar_ = nullptr;
  FlutterDesktopMessengerRef messenger_ = nullptr;
};

TEST_F(PluginThreadingTest, AnswersAfterTheDeliveryReturned) {
  const Bytes& dear = DearContainer();
  const uint64_t id =
      Deliver(CertificateCall(dear, quorvane_testing::kHostilePassword));
  // A second of derivation cannot have run while the delivery handed over.
  EXPECT_FALSE(quorvane_engine::ResponseTo(id).has_value());
  EXPECT_EQ(CodeOf(quorvane_engine::AwaitResponse(id)), "");

  // What needs no work is still answered during the delivery.
  const uint64_t other =
      Deliver(CallBytes("getCertificates", EncodableValue()));
  EXPECT_EQ(quorvane_engine::ResponseTo(other), Bytes{});
  const uint64_t invalid =
      Deliver(CallBytes("getCertificate", EncodableValue()));
  EXPECT_EQ(CodeOf(quorvane_engine::ResponseTo(invalid)), "INVALID_ARGUMENTS");
}

TEST_F(PluginThreadingTest, AnswersInCallOrder) {
  quorvane_engine::ClearCallLog();
  const std::vector<uint64_t> ids = {
      Deliver(
          CertificateCall(DearContainer(), quorvane_testing::kHostilePassword)),
      Deliver(CertificateCall(Fixture("modern-aes.p12"), "wrong")),
      Deliver(CertificateCall(Fixture("modern-aes.p12"), "secret")),
  };
  // The cheap calls come last: answered out of order, they would be
  // answered long before the dear one.
  EXPECT_EQ(CodeOf(quorvane_engine::AwaitResponse(ids[2])), "");
  EXPECT_EQ(CodeOf(quorvane_engine::ResponseTo(ids[0])), "");
  EXPECT_EQ(CodeOf(quorvane_engine::ResponseTo(ids[1])), "BAD_PASSWORD");
  std::vector<std::string> responses;
  for (const std::string& line : quorvane_engine::CallLog()) {
    if (line.rfind("FlutterDesktopMessengerSendResponse", 0) == 0) {
      responses.push_back(line.substr(line.find("response#")));
    }
  }
  ASSERT_EQ(responses.size(), 3u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(responses[i].rfind("response#" + std::to_string(ids[i]) + ",", 0),
              0u)
        << responses[i];
  }
  // Three calls, one worker (where threads have names to count).
  const int workers = quorvane_host::ThreadsNamed(quorvane::kWorkerThreadName);
  if (workers != -1) {
    EXPECT_EQ(workers, 1);
  }
}

TEST_F(PluginThreadingTest, ShutdownDropsWaitingCallsAndStopsTheRunningOne) {
  const Bytes call =
      CertificateCall(DearContainer(), quorvane_testing::kHostilePassword);
  const std::vector<uint64_t> ids = {Deliver(call), Deliver(call),
                                     Deliver(call)};
  // Time for the first call to get into its first derivation, so that the
  // shutdown usually meets one under way. Nothing below depends on it: a
  // call stopped before its first derivation must behave the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  quorvane_engine::ClearCallLog();
  quorvane_engine::DestroyRegistrar(registrar_);
  registrar_ = nullptr;
  // The waiting calls went with the plugin; only the running one, if it
  // was under way, may still hold its reference.
  EXPECT_LE(quorvane_engine::OutstandingReferences(messenger_), 1);
  // It stops at its next derivation and gives its reference back.
  EXPECT_TRUE(quorvane_engine::AwaitNoReferences(messenger_));
  for (const uint64_t id : ids) {
    EXPECT_FALSE(quorvane_engine::ResponseTo(id).has_value()) << id;
  }
  for (const std::string& line : quorvane_engine::CallLog()) {
    EXPECT_EQ(line.find("SendResponse"), std::string::npos) << line;
  }
}

TEST_F(PluginThreadingTest, CallBeyondTheBoundIsRefusedAtOnce) {
  // 64 calls are taken (the first runs, and counts); the 65th is one too
  // many.
  const Bytes call =
      CertificateCall(DearContainer(), quorvane_testing::kHostilePassword);
  for (size_t i = 0; i < quorvane::kMaxWaitingCalls; ++i) {
    Deliver(call);
  }
  const uint64_t refused = Deliver(call);
  std::string message;
  EXPECT_EQ(CodeOf(quorvane_engine::ResponseTo(refused), &message), "BUSY");
  EXPECT_EQ(message,
            "Too many certificate calls are waiting (at most 64 calls and "
            "268435456 container bytes); try again once earlier calls are "
            "answered");
  // TearDown shuts the engine down: the 64 go unanswered.
}

// More container bytes than may wait, in one call: refused at once too.
// (Straight to the worker: a message of 256 MiB would spend most of the
// test in the codec.)
TEST(CertificateWorkerTest, ContainerBytesBeyondTheBoundAreRefusedAtOnce) {
  quorvane_testing::Answer answer;
  {
    quorvane::CertificateWorker worker;
    worker.Submit({Bytes(quorvane::kMaxWaitingBytes + 1), "secret"},
                  quorvane_testing::RecordingResult::Make(&answer));
    EXPECT_EQ(answer.answers, 1);
  }
  EXPECT_EQ(answer.code, "BUSY");
  EXPECT_NE(answer.message.find("at most 64 calls and 268435456 container "
                                "bytes"),
            std::string::npos)
      << answer.message;
}

// An application that quits while a call works: the process exits at once
// and cleanly (the plugin's thread is not waited for, and nothing it does
// afterwards crashes the exit).
TEST(PluginExitTest, ProcessExitsWithACallInFlight) {
  const fs::path container =
      fs::temp_directory_path() /
      ("quorvane-in-flight-" + std::to_string(quorvane_testing::ProcessId()) +
       ".p12");
  {
    const Bytes& bytes = DearContainer();
    std::ofstream(container, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  using quorvane_testing::QuoteArgument;
  std::string output;
  const int status = quorvane_testing::RunCommand(
      QuoteArgument(QUORVANE_EXIT_PROGRAM) + " " +
          QuoteArgument(QUORVANE_DEFAULT_PLUGIN) + " " +
          QuoteArgument(container.string()) + " " +
          QuoteArgument(quorvane_testing::kHostilePassword),
      &output);
  fs::remove(container);
  EXPECT_EQ(status, 0);
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  EXPECT_EQ(output, "in flight\n");
}

}  // namespace
