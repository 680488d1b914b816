// One "getCertificate" request through the whole stack (engine stand-in,
// messenger, codec, handler, reply) against the floor: the same container
// opened and written as PEM with OpenSSL directly, in memory, both in the
// process's default library context and in a private one with the
// "default" and "legacy" providers, as the reader has; and the reader alone
// (on this thread and on a thread of its own) and a call the reader refuses
// at once, to tell the reader's share from the thread's and the channel's. And
// the cost of the channel machinery per message, with the codec's share of it.
// And what the engine's platform thread (the application's window) pays per
// call now that the work runs on the plugin's worker: the delivery beside the
// whole call, for containers of 4 KiB, 1 MiB and 16 MiB; and how long an engine
// shutdown takes while a derivation runs.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/standard_method_codec.h"
#include "engine_control.h"
#include "hostile_containers.h"
#include "messaging/binary_messenger_impl.h"
#include "messaging/method_channel.h"
#include "pkcs12/reader.h"
#include "plugin_host.h"
#include "ratio_reporter.h"

namespace {

using flutter::EncodableValue;
using quorvane_bench::RoundRobin;

std::vector<uint8_t> Container() {
  std::ifstream in(QUORVANE_SAMPLE, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

quorvane_host::PluginHost& Host() {
  static auto* host = [] {
    std::string error;
    auto register_plugin =
        quorvane_host::LoadPlugin(QUORVANE_DEFAULT_PLUGIN, &error);
    if (register_plugin == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return new quorvane_host::PluginHost(register_plugin);
  }();
  return *host;
}

bool WholeStack() {
  static const auto* const arguments =
      new EncodableValue(flutter::EncodableValueMap{
          {"certificate", Container()}, {"password", "secret"}});
  auto outcome = Host().Call("quorvane", "getCertificate", *arguments);
  benchmark::DoNotOptimize(outcome);
  return outcome.kind == quorvane_host::Outcome::Kind::kSuccess;
}

// A call like the whole stack's with a container of the same size that the
// reader refuses at its first byte: what the channel, the handoff to the
// worker and back, and the answer cost per call, as a call that comes once
// in a while finds them (their code and data out of the caches), beside the
// reader's work.
bool ChannelAlone() {
  static const auto* const arguments =
      new EncodableValue(flutter::EncodableValueMap{
          {"certificate", std::vector<uint8_t>(Container().size(), 0)},
          {"password", "secret"}});
  auto outcome = Host().Call("quorvane", "getCertificate", *arguments);
  benchmark::DoNotOptimize(outcome);
  return outcome.kind == quorvane_host::Outcome::Kind::kError;
}

// Like the reader's own context: made once, kept for the process's life.
OSSL_LIB_CTX* PrivateContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made == nullptr || OSSL_PROVIDER_load(made, "default") == nullptr ||
        OSSL_PROVIDER_load(made, "legacy") == nullptr) {
      std::fprintf(stderr, "no private library context\n");
      std::abort();
    }
    return made;
  }();
  return context;
}

std::string Drain(BIO* sink) {
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink, &buffer);
  return std::string(buffer->data, buffer->length);
}

// OpenSSL alone on `bytes` (password kHostilePassword), in `context`
// (null: the default one).
bool FloorOf(const std::vector<uint8_t>* bytes, OSSL_LIB_CTX* context) {
  BIO* in = BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()));
  PKCS12* p12 = context == nullptr
                    ? nullptr
                    : PKCS12_init_ex(NID_pkcs7_data, context, nullptr);
  p12 = d2i_PKCS12_bio(in, context == nullptr ? nullptr : &p12);
  BIO_free(in);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const bool parsed = PKCS12_parse(p12, quorvane_testing::kHostilePassword,
                                   &key, &cert, &ca) == 1;
  BIO* sink = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(sink, cert);
  std::string cert_pem = Drain(sink);
  for (int i = 0; i < sk_X509_num(ca); ++i) {
    PEM_write_bio_X509(sink, sk_X509_value(ca, i));
  }
  std::string chain_pem = Drain(sink);
  BIO_free(sink);
  sink = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(sink, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::string key_pem = Drain(sink);
  BIO_free(sink);
  benchmark::DoNotOptimize(cert_pem);
  benchmark::DoNotOptimize(chain_pem);
  benchmark::DoNotOptimize(key_pem);
  X509_free(cert);
  EVP_PKEY_free(key);
  sk_X509_pop_free(ca, X509_free);
  PKCS12_free(p12);
  return parsed && !key_pem.empty();
}

// OpenSSL alone on the sample container.
bool Floor(OSSL_LIB_CTX* context) {
  static const auto* const bytes = new std::vector<uint8_t>(Container());
  return FloorOf(bytes, context);
}

// The certtool chain of ten of the hostile set (12 derivations of 600,000
// PBKDF2-HMAC-SHA256 iterations): the dearest real container we know,
// where derivation is nearly all of the work.
const std::vector<uint8_t>* CerttoolChain() {
  static const auto* const bytes = [] {
    for (auto& entry : quorvane_testing::MakeHostileContainers(
             quorvane_testing::Costly::kInclude)) {
      if (entry.name.rfind("certtool: 10 certificates", 0) == 0) {
        return new std::vector<uint8_t>(std::move(entry.bytes));
      }
    }
    return new std::vector<uint8_t>();
  }();
  return bytes;
}

bool CerttoolWholeStack() {
  static const auto* const arguments =
      new EncodableValue(flutter::EncodableValueMap{
          {"certificate", *CerttoolChain()},
          {"password", quorvane_testing::kHostilePassword}});
  auto outcome = Host().Call("quorvane", "getCertificate", *arguments);
  benchmark::DoNotOptimize(outcome);
  return outcome.kind == quorvane_host::Outcome::Kind::kSuccess;
}

RoundRobin& CerttoolRounds() {
  static auto* rounds = new RoundRobin(
      {CerttoolWholeStack, [] { return FloorOf(CerttoolChain(), nullptr); }});
  return *rounds;
}

// The certtool chain through the whole stack and through OpenSSL alone, in
// turn: seconds a round, so a few rounds.
void BM_CerttoolChainAndFloor(benchmark::State& state) {
  for (auto _ : state) {
    if (!CerttoolRounds().Round()) {
      state.SkipWithError("the certtool chain did not open");
      break;
    }
  }
}

// The reader called directly (a copy of its own, with its own context),
// without the channel: splits the whole stack's excess between the reader
// and the machinery around it.
bool ReaderAlone() {
  static const auto* const bytes = new std::vector<uint8_t>(Container());
  quorvane::CertificateTexts texts;
  std::string problem;
  return quorvane::OpenPkcs12(bytes->data(), bytes->size(), "secret", &texts,
                              &problem) == quorvane::OpenStatus::kOk;
}

// The reader alone again, handed to a thread of its own that waits for
// work as the plugin's worker does: tells the cost of running on another
// thread from that of the channel.
class ReaderThread {
 public:
  ReaderThread() : thread_([this] { Run(); }) { thread_.detach(); }

  bool Open() {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
    return opened_;
  }

 private:
  void Run() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "reader-thread");
#endif
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_; });
      lock.unlock();
      const bool opened = ReaderAlone();
      lock.lock();
      opened_ = opened;
      pending_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool opened_ = false;
  std::thread thread_;
};

bool ReaderOnAThread() {
  static auto* const thread = new ReaderThread();
  return thread->Open();
}

// The pieces, in this order.
enum Piece : size_t {
  kWholeStack,
  kFloor,
  kPrivateFloor,
  kReaderAlone,
  kReaderOnAThread,
  kChannelAlone
};

RoundRobin& StackAndFloors() {
  static auto* rounds =
      new RoundRobin({WholeStack, [] { return Floor(nullptr); },
                      [] { return Floor(PrivateContext()); }, ReaderAlone,
                      ReaderOnAThread, ChannelAlone});
  return *rounds;
}

// One round: one request through the whole stack, one run of each floor
// and one of the reader alone, timed one by one (see RoundRobin).
void BM_WholeStackAndFloors(benchmark::State& state) {
  for (auto _ : state) {
    if (!StackAndFloors().Round()) {
      state.SkipWithError("a request or a floor run failed");
      break;
    }
  }
}

// The channel machinery over its own stand-in registrar: a method "ping"
// answered with null.
struct Machinery {
  FlutterDesktopPluginRegistrarRef registrar =
      quorvane_engine::CreateRegistrar();
  FlutterDesktopMessengerRef messenger =
      quorvane_engine::MessengerOf(registrar);
  flutter::BinaryMessengerImpl binary_messenger{messenger};
  std::vector<uint8_t> call =
      *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
          flutter::MethodCall<EncodableValue>("ping", nullptr));
  Machinery() {
    flutter::MethodChannel(&binary_messenger, "bench",
                           &flutter::StandardMethodCodec::GetInstance())
        .SetMethodCallHandler(
            [](const flutter::MethodCall<EncodableValue>&,
               std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
              result->Success(nullptr);
            });
    // The stand-in's own cost: a C callback that answers at once.
    FlutterDesktopMessengerSetCallback(
        messenger, "raw",
        [](FlutterDesktopMessengerRef m, const FlutterDesktopMessage* message,
           void*) {
          static const uint8_t kNull[] = {0, 0};
          FlutterDesktopMessengerSendResponse(m, message->response_handle,
                                              kNull, 2);
        },
        nullptr);
  }
};

Machinery& Bench() {
  static auto* machinery = new Machinery();
  return *machinery;
}

// The call that the reader refuses at its first byte, back to back: its
// code and data stay in the caches, unlike once a round.
void BM_RefusedCallBackToBack(benchmark::State& state) {
  for (auto _ : state) {
    if (!ChannelAlone()) {
      state.SkipWithError("the call was not refused");
      break;
    }
  }
}

void BM_MessageThroughMachinery(benchmark::State& state) {
  Machinery& m = Bench();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quorvane_engine::Exchange(m.messenger, "bench", m.call));
  }
}

void BM_MessageStandInOnly(benchmark::State& state) {
  Machinery& m = Bench();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quorvane_engine::Exchange(m.messenger, "raw", m.call));
  }
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The sample container followed by zeros up to `size` bytes (the reader
// reads the one DER object at the start, so the call succeeds up to the
// reader's largest container): what the delivering thread pays grows with
// the bytes it copies.
std::vector<uint8_t> SizedCall(size_t size) {
  std::vector<uint8_t> container = Container();
  container.resize(std::max(size, container.size()), 0);
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<EncodableValue>(
          "getCertificate",
          std::make_unique<EncodableValue>(flutter::EncodableValueMap{
              {"certificate", std::move(container)}, {"password", "secret"}})));
}

// Time: the delivery's wall time (what the window waits). Counters: the
// delivering thread's CPU time in the delivery, and the whole call's wall
// time, both in microseconds per call.
void BM_DeliveringThread(benchmark::State& state) {
  const std::vector<uint8_t> message =
      SizedCall(static_cast<size_t>(state.range(0)));
  FlutterDesktopMessengerRef messenger =
      quorvane_engine::MessengerOf(Host().registrar());
  double delivery_cpu = 0;
  double whole = 0;
  bool answered = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    const uint64_t id =
        quorvane_engine::Deliver(messenger, "quorvane", message);
    delivery_cpu += ThreadCpuSeconds() - cpu;
    const auto delivered = std::chrono::steady_clock::now();
    const auto response = quorvane_engine::AwaitResponse(id);
    quorvane_engine::AwaitNoReferences(messenger);
    whole += Seconds(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(Seconds(delivered - start));
    // A call over the reader's largest container (8 MiB) is answered with
    // an error; its delivery copied the bytes all the same.
    answered = answered && response.has_value() && response->size() > 1;
  }
  if (!answered) {
    state.SkipWithError("a call was not answered");
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["delivery_cpu_us"] = 1e6 * delivery_cpu / calls;
  state.counters["whole_call_us"] = 1e6 * whole / calls;
}

// Wall time of the engine's destruction of a registrar whose plugin is
// working on a call: 50 ms after the delivery, well into the first of
// three derivations of 1,000,000 iterations (about a third of a second
// each). The derivation finishes in the background, outside the timing.
void BM_ShutdownWithDerivationRunning(benchmark::State& state) {
  static const auto* const call = new std::vector<uint8_t>(
      *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
          flutter::MethodCall<EncodableValue>(
              "getCertificate",
              std::make_unique<EncodableValue>(flutter::EncodableValueMap{
                  {"certificate",
                   quorvane_testing::ThreeDerivationContainer(1000000)},
                  {"password", quorvane_testing::kHostilePassword}}))));
  std::string error;
  const auto register_plugin =
      quorvane_host::LoadPlugin(QUORVANE_DEFAULT_PLUGIN, &error);
  for (auto _ : state) {
    FlutterDesktopPluginRegistrarRef registrar =
        quorvane_engine::CreateRegistrar();
    register_plugin(registrar);
    FlutterDesktopMessengerRef messenger =
        quorvane_engine::MessengerOf(registrar);
    quorvane_engine::Deliver(messenger, "quorvane", *call);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    quorvane_engine::DestroyRegistrar(registrar);
    state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
    quorvane_engine::AwaitNoReferences(messenger);
  }
}

void BM_MessageCodecOnly(benchmark::State& state) {
  Machinery& m = Bench();
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  for (auto _ : state) {
    auto call = codec.DecodeMethodCall(m.call.data(), m.call.size());
    auto reply = codec.EncodeSuccessEnvelope(nullptr);
    benchmark::DoNotOptimize(call);
    benchmark::DoNotOptimize(reply);
  }
}

}  // namespace

BENCHMARK(BM_WholeStackAndFloors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CerttoolChainAndFloor)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedCallBackToBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageThroughMachinery);
BENCHMARK(BM_MessageStandInOnly);
BENCHMARK(BM_MessageCodecOnly);
BENCHMARK(BM_DeliveringThread)
    ->Arg(4 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShutdownWithDerivationRunning)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  quorvane_engine::SetCallLogging(false);
  // Each piece once first, so that all run with their providers loaded.
  if (!WholeStack() || !Floor(nullptr) || !Floor(PrivateContext()) ||
      !ReaderAlone()) {
    std::fprintf(stderr, "a request or a floor run failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  quorvane_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const RoundRobin& rounds = StackAndFloors();
  if (rounds.Rounds() > 0) {
    using Clock = RoundRobin::Clock;
    std::printf(
        "\nwhole stack %.2f ms, OpenSSL floor %.2f ms of CPU time (medians "
        "of %zu rounds)\n",
        rounds.MedianTime(kWholeStack, Clock::kCpu) / 1e6,
        rounds.MedianTime(kFloor, Clock::kCpu) / 1e6, rounds.Rounds());
    const auto print = [&](const char* floor, Piece piece) {
      const double cpu = rounds.MedianRatio(kWholeStack, piece, Clock::kCpu);
      const double wall = rounds.MedianRatio(kWholeStack, piece, Clock::kWall);
      std::printf("whole stack / %s: %.4f (%+.2f %%; wall time %.4f)\n", floor,
                  cpu, 100 * (cpu - 1.0), wall);
    };
    print("OpenSSL floor", kFloor);
    const double modern =
        rounds.MedianRatio(kWholeStack, kFloor, RoundRobin::Clock::kCpu);
    std::printf("  with the reader's derivation kernel, goal at most 0.6: %s\n",
                modern <= 0.6 ? "met" : "MISSED");
    print("floor in a private context", kPrivateFloor);
    std::printf(
        "reader alone / OpenSSL floor: %.4f; whole stack / reader alone: "
        "%.4f (CPU time)\n",
        rounds.MedianRatio(kReaderAlone, kFloor, Clock::kCpu),
        rounds.MedianRatio(kWholeStack, kReaderAlone, Clock::kCpu));
    std::printf(
        "reader on a thread of its own / reader alone: %.4f; whole stack / "
        "reader on a thread of its own: %.4f (CPU time)\n",
        rounds.MedianRatio(kReaderOnAThread, kReaderAlone, Clock::kCpu),
        rounds.MedianRatio(kWholeStack, kReaderOnAThread, Clock::kCpu));
    const double channel = rounds.MedianTime(kChannelAlone, Clock::kCpu);
    std::printf(
        "a call refused at its first byte: %.1f us of CPU time (%.2f %% of "
        "the OpenSSL floor)\n",
        channel / 1e3, 100 * channel / rounds.MedianTime(kFloor, Clock::kCpu));
  }
  const RoundRobin& certtool = CerttoolRounds();
  if (certtool.Rounds() > 0) {
    using Clock = RoundRobin::Clock;
    const double cpu = certtool.MedianRatio(0, 1, Clock::kCpu);
    std::printf(
        "certtool chain of ten: whole stack %.1f ms, OpenSSL floor %.1f ms of "
        "CPU time; whole stack / floor %.4f (wall time %.4f; goal at most "
        "0.45: %s; medians of %zu rounds)\n",
        certtool.MedianTime(0, Clock::kCpu) / 1e6,
        certtool.MedianTime(1, Clock::kCpu) / 1e6, cpu,
        certtool.MedianRatio(0, 1, Clock::kWall),
        cpu <= 0.45 ? "met" : "MISSED", certtool.Rounds());
  }
  const double through = reporter.Time("BM_MessageThroughMachinery");
  const double stand_in = reporter.Time("BM_MessageStandInOnly");
  const double codec = reporter.Time("BM_MessageCodecOnly");
  if (through > 0 && stand_in > 0 && codec > 0) {
    const double machinery = through - stand_in;
    std::printf(
        "channel machinery per message: %.0f ns (%.0f ns through the "
        "stand-in, less its own %.0f ns); codec share %.0f ns = %.0f %%\n",
        machinery, through, stand_in, codec, 100 * codec / machinery);
  }
  return 0;
}
