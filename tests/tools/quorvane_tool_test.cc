// The host tool as people run it: a separate process, its exit status, its
// standard output and standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "certificate_handler.h"
#include "openssl_tool.h"
#include "platform.h"
#include "recording_result.h"
#include "time_zones.h"

namespace {

namespace fs = std::filesystem;
using quorvane_testing::QuoteArgument;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Everything a run left, for the message of a failed expectation. A tool
// that never started (its loader failed, say) shows here as -1 with both
// streams empty; whatever the loader said went to the test's own stderr.
std::string Describe(const ToolRun& run) {
  return (run.status == -1 ? std::string("the tool did not run or did not "
                                         "exit normally (status -1)")
                           : "exit status " + std::to_string(run.status)) +
         "\n--- standard output (" + std::to_string(run.out.size()) +
         " bytes):\n" + run.out + "\n--- standard error (" +
         std::to_string(run.err.size()) + " bytes):\n" + run.err + "\n---";
}

// The run's standard output as JSON; null (and a failure that shows the
// whole run) when it is not.
nlohmann::json JsonOf(const ToolRun& run) {
  auto object = nlohmann::json::parse(run.out, nullptr, false);
  if (object.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << Describe(run);
    return nullptr;
  }
  return object;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Windows writes text streams with CR LF; the tests compare lines.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("quorvane-tool-" + std::to_string(quorvane_testing::ProcessId()) +
         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool with `arguments` (already shell words), `input` on stdin,
  // after the shell words of `launcher` (say, "ulimit -f 1; exec").
  ToolRun Tool(const std::string& arguments, const std::string& input = "",
               const std::string& launcher = "") {
    const fs::path in = dir_ / ".stdin";
    const fs::path err = dir_ / ".stderr";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = launcher + (launcher.empty() ? "" : " ") +
                                QuoteArgument(QUORVANE_TOOL) + " " + arguments +
                                " <" + QuoteArgument(in.string()) + " 2>" +
                                QuoteArgument(err.string());
    ToolRun run;
    run.status = quorvane_testing::RunCommand(command, &run.out);
    run.out = WithoutCarriageReturns(run.out);
    run.err = WithoutCarriageReturns(Slurp(err));
    return run;
  }

  static std::string Fixture(const std::string& name) {
    return QuoteArgument(std::string(QUORVANE_FIXTURE_DIR) + "/" + name);
  }

  fs::path dir_;
};

// Runs the tool, and the test's own code, in another current folder.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder)
      : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() { fs::current_path(saved_); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  fs::path saved_;
};

// The bytes a base64 text stands for; other characters (line ends, PEM's
// armour lines' dashes) are skipped, so pass the body alone.
std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// Files that are not PKCS#12 containers, as people pick them by mistake:
// the sample container's certificate in PEM and in DER, text, nothing.
void WriteWrongFiles(const fs::path& dir) {
  quorvane_testing::Answer answer;
  const flutter::EncodableValueMap arguments{
      {"certificate",
       quorvane_testing::ReadFileBytes(std::string(QUORVANE_FIXTURE_DIR) +
                                       "/modern-aes.p12")},
      {"password", std::string("secret")}};
  quorvane::HandleGetCertificate(
      &arguments, quorvane_testing::RecordingResult::Make(&answer));
  const std::string pem = answer.Map()
                              .at(flutter::EncodableValue("rootCertBase64"))
                              .Get<std::string>();
  const size_t body = pem.find('\n') + 1;
  std::ofstream(dir / "cert.pem", std::ios::binary) << pem;
  std::ofstream(dir / "cert.der", std::ios::binary)
      << FromBase64(pem.substr(body, pem.find("-----END") - body));
  std::ofstream(dir / "notes.txt", std::ios::binary) << "my password is ...\n";
  for (const char* empty : {"empty.p12", "empty-password.txt", "big.bin"}) {
    const std::ofstream created(dir / empty, std::ios::binary);
  }
  // One byte over the tool's 16 MiB bound.
  fs::resize_file(dir / "big.bin", (uintmax_t{16} << 20) + 1);
}

TEST_F(ToolTest, CommandLine) {
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string out;        // contained in standard output
    std::string err;        // contained in standard error's first line
    std::string hint = {};  // standard error's second line, when any
  };
  WriteWrongFiles(dir_);
  const auto wrong = [&](const char* name) {
    return "get-certificate " + QuoteArgument((dir_ / name).string());
  };
  const auto not_a_container = [&](const char* name, const std::string& what) {
    return Case{name,
                wrong(name),
                1,
                "",
                "quorvane: CERTIFICATE_ERROR: Couldn't embed the certificate",
                "quorvane: " + (dir_ / name).string() + " " + what};
  };
  const std::string modern = "get-certificate " + Fixture("modern-aes.p12");
  const Case cases[] = {
      {"control: opens", modern + " --password secret", 0,
       "subject:  Quorvane Test", ""},
      {"expiry named as the certificate's notAfter, in UTC",
       modern + " --password secret", 0, "expires:  2036-12-31T23:59:59Z (",
       ""},
      // On Windows the narrow command line is in the ANSI code page.
      {"non-ASCII password on the command line",
       "get-certificate " + Fixture("non-ascii-password.p12") + " --password " +
           QuoteArgument("pässwörd-Łódź"),
       0, "subject:  Quorvane Test", ""},
      {"help names the program", "--help", 0,
       "Usage: quorvane [OPTIONS] SUBCOMMAND", ""},
      {"help lists the subcommands", "--help", 0, "get-certificate", ""},
      {"version", "--version", 0, "quorvane 0.1.0", ""},
      {"no subcommand", "", 2, "",
       "a subcommand is required: one of get-certificate, send"},
      {"unknown subcommand", "--trace frobnicate x", 2, "",
       "unknown subcommand \"frobnicate\"; the subcommands are "
       "get-certificate, send"},
      {"unknown option", "get-certificate x --frobnicate", 2, "",
       "--frobnicate"},
      {"two password sources", modern + " --password a --password-stdin", 2, "",
       "excludes"},
      {"unreadable file", "get-certificate /nonexistent/c.p12", 2, "",
       "cannot read /nonexistent/c.p12: "},
      {"a folder as the container",
       "get-certificate " + QuoteArgument(dir_.string()), 2, "",
       "cannot read " + dir_.string() + ": it is a directory"},
      {"a container over 16 MiB", wrong("big.bin"), 2, "",
       "quorvane: cannot read " + (dir_ / "big.bin").string() +
           ": it is longer than 16777216 bytes (16 MiB)\n"},
      not_a_container("empty.p12", "is empty"),
      not_a_container("notes.txt",
                      "is text, not a PKCS#12 container (a binary file, "
                      "usually .p12 or .pfx)"),
      not_a_container("cert.pem",
                      "is PEM text (-----BEGIN CERTIFICATE-----), not a "
                      "PKCS#12 container; `openssl pkcs12 -export` makes one "
                      "from a key and its certificates in PEM"),
      not_a_container("cert.der",
                      "is a certificate in DER (X.509), not a PKCS#12 "
                      "container: it holds no private key"),
      {"--force without --pem-dir", modern + " --password secret --force", 2,
       "", "--force requires --pem-dir"},
      {"unreadable password file", modern + " --password-file /nonexistent/pw",
       2, "", "cannot read /nonexistent/pw: "},
      {"PEM folder that does not exist",
       modern + " --password secret --pem-dir " +
           QuoteArgument((dir_ / "missing").string()),
       2, "",
       "cannot write the PEM files to " + (dir_ / "missing").string() +
           ": the folder does not exist"},
      {"bad hex", "send --channel quorvane --hex 0G", 2, "", "--hex"},
      {"wrong password", modern + " --password hunter2", 1, "",
       "quorvane: BAD_PASSWORD: Invalid password\n"},
      {"no password given: the empty one is tried, and the user told", modern,
       1, "",
       "BAD_PASSWORD: Invalid password (no password was given, so the empty "
       "one was tried; give it with --password-file FILE, --password-stdin "
       "or --password PW)"},
      {"an empty password file",
       modern + " --password-file " +
           QuoteArgument((dir_ / "empty-password.txt").string()),
       1, "",
       "BAD_PASSWORD: Invalid password (nothing was read from " +
           (dir_ / "empty-password.txt").string() +
           ", so the empty password was tried)"},
      {"empty standard input", modern + " --password-stdin", 1, "",
       "BAD_PASSWORD: Invalid password (nothing was read from standard input, "
       "so the empty password was tried)"},
      {"raw bytes",
       "send --channel quorvane --hex " + QuoteArgument("07 01 6D 00"), 0,
       "empty response", ""},
      {"raw getCertificate without arguments",
       "send --channel quorvane --hex " +
           QuoteArgument("07 0E 67 65 74 43 65 72 74 69 66 69 63 61 74 65 00"),
       0, "01 07 11 49 4E 56 41 4C 49 44", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << Describe(run);
    if (!c.err.empty()) {
      const std::string first = run.err.substr(0, run.err.find('\n') + 1);
      EXPECT_NE(first.find(c.err), std::string::npos) << Describe(run);
      EXPECT_EQ(run.err.substr(first.size()),
                c.hint.empty() ? "" : c.hint + "\n")
          << Describe(run);
      EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
    }
  }
}

// A library named without a folder is a file in the current folder, as
// every other path the tool takes; the loaders would search elsewhere.
TEST_F(ToolTest, PluginNamedWithoutAFolderIsInTheCurrentFolder) {
  const fs::path plugin = QUORVANE_PLUGIN;
  const ScopedCurrentFolder in_its_folder(plugin.parent_path());
  const ToolRun run = Tool(
      "--plugin " + QuoteArgument(plugin.filename().string()) +
      " get-certificate " + Fixture("modern-aes.p12") + " --password secret");
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_NE(run.out.find("subject:  Quorvane Test"), std::string::npos)
      << Describe(run);
}

// --password-file and --password-stdin take the first line, without its
// line end; the rest is not read as part of the password.
TEST_F(ToolTest, PasswordIsTheFirstLine) {
  const fs::path password = dir_ / "password.txt";
  const std::string open = "get-certificate " + Fixture("modern-aes.p12");
  for (const char* text :
       {"secret", "secret\n", "secret\r\n", "secret\r\nsecond line\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    std::ofstream(password, std::ios::binary | std::ios::trunc) << text;
    const ToolRun file =
        Tool(open + " --password-file " + QuoteArgument(password.string()));
    EXPECT_EQ(file.status, 0) << Describe(file);
    const ToolRun in = Tool(open + " --password-stdin", text);
    EXPECT_EQ(in.status, 0) << Describe(in);
  }
}

#if !defined(_WIN32)
// What a terminal showed while the tool ran on it, and how the tool ended.
struct TerminalRun {
  std::string screen;  // everything written to the terminal
  int status = -1;
};

// Reads what the terminal shows into `screen` until `until` appears or the
// tool closes it; false after 60 s without either, which no run comes near.
bool ReadScreen(int master, std::string* screen, const std::string& until) {
  while (until.empty() || screen->find(until) == std::string::npos) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 60000) != 1) {
      return false;
    }
    char chunk[256];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) {  // EIO: every copy of the terminal's other end is closed
      return until.empty();
    }
    screen->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Runs the tool with standard input and standard error on a new terminal
// (standard output to `out`), waits for `prompt` and only then types
// `typed`: what the terminal shows afterwards is the tool's doing alone.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments,
                          const std::string& prompt, const std::string& typed,
                          const fs::path& out) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no terminal: " << std::strerror(errno);
    return run;
  }
  const std::string follower = ptsname(master);
  std::vector<char*> argv = {const_cast<char*>(QUORVANE_TOOL)};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // the new terminal becomes the controlling one
    const int tty = open(follower.c_str(), O_RDWR);
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (tty < 0 || file < 0 || dup2(tty, 0) < 0 || dup2(file, 1) < 0 ||
        dup2(tty, 2) < 0) {
      _exit(127);
    }
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const bool prompted = ReadScreen(master, &run.screen, prompt);
  EXPECT_TRUE(prompted) << "no prompt; the terminal showed: " << run.screen;
  if (prompted && write(master, typed.data(), typed.size()) < 0) {
    ADD_FAILURE() << "cannot type: " << std::strerror(errno);
  }
  EXPECT_TRUE(ReadScreen(master, &run.screen, ""))
      << "the tool did not end; the terminal showed: " << run.screen;
  close(master);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

// On a terminal --password-stdin asks, and what is typed is not shown:
// a password echoed to the screen is as good as one on the command line.
TEST_F(ToolTest, PasswordStdinOnATerminalAsksWithoutEcho) {
  const std::string path =
      std::string(QUORVANE_FIXTURE_DIR) + "/modern-aes.p12";
  const std::string prompt = "Password for " + path + ": ";
  const TerminalRun run =
      RunOnTerminal({"get-certificate", path, "--password-stdin"}, prompt,
                    "secret\n", dir_ / "out.txt");
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(run.screen.find("secret"), std::string::npos) << run.screen;
  EXPECT_NE(Slurp(dir_ / "out.txt").find("subject:  Quorvane Test"),
            std::string::npos);
}
#endif

TEST_F(ToolTest, JsonIsOneObject) {
  const ToolRun ok = Tool(
      "get-certificate " + Fixture("two-cas.p12") + " --password-stdin --json",
      "secret\n");
  ASSERT_EQ(ok.status, 0) << Describe(ok);
  auto object = JsonOf(ok);  // not const: [] on a missing key asserts
  EXPECT_EQ(object.size(), 5u);
  EXPECT_EQ(object["subject"], "Quorvane Chained Leaf");
  EXPECT_EQ(quorvane_testing::PemBlocks(object["chainCertBase64"]).size(), 3u);

  // Every other outcome is one object too: the plugin's errors under their
  // codes, the tool's own under codes of its own, and nothing else on
  // either stream.
  WriteWrongFiles(dir_);
  fs::create_directory(dir_ / "out");
  std::ofstream(dir_ / "out" / "key.pem") << "mine";
  const std::string two_cas = "get-certificate " + Fixture("two-cas.p12");
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    const char* code;
    std::string message;  // contained in the message
  };
  const Case cases[] = {
      {"wrong password", two_cas + " --password wrong", 1, "BAD_PASSWORD",
       "Invalid password"},
      {"not a container",
       "get-certificate " + QuoteArgument((dir_ / "cert.der").string()), 1,
       "CERTIFICATE_ERROR", "Couldn't embed the certificate"},
      {"a missing file", "get-certificate /nonexistent/c.p12", 2, "READ_ERROR",
       "cannot read /nonexistent/c.p12: "},
      {"a folder", "get-certificate " + QuoteArgument(dir_.string()), 2,
       "READ_ERROR", "it is a directory"},
      {"a container over 16 MiB",
       "get-certificate " + QuoteArgument((dir_ / "big.bin").string()), 2,
       "READ_ERROR", "it is longer than 16777216 bytes (16 MiB)"},
      {"a missing password file", two_cas + " --password-file /nonexistent/pw",
       2, "READ_ERROR", "cannot read /nonexistent/pw: "},
      {"an existing PEM target",
       two_cas + " --password secret --pem-dir " +
           QuoteArgument((dir_ / "out").string()),
       2, "WRITE_ERROR", "key.pem exists (--force replaces it)"},
      {"a plugin that does not load",
       "--plugin " + QuoteArgument((dir_ / "notes.txt").string()) + " " +
           two_cas,
       2, "LOAD_ERROR", (dir_ / "notes.txt").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments + " --json");
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
    auto error = JsonOf(run);
    EXPECT_EQ(error.size(), 2u) << Describe(run);
    EXPECT_EQ(error["code"], c.code) << Describe(run);
    const std::string message =
        error["message"].is_string() ? error["message"].get<std::string>() : "";
    EXPECT_NE(message.find(c.message), std::string::npos) << Describe(run);
  }
  EXPECT_EQ(Slurp(dir_ / "out" / "key.pem"), "mine");
}

TEST_F(ToolTest, TraceShowsEveryEngineCallOfTheRequest) {
  const ToolRun run = Tool("--trace send --channel quorvane --hex " +
                           QuoteArgument("07 01 6D 00"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "engine: message#1 on \"quorvane\" (4 bytes) -> callback\n"
            "engine: FlutterDesktopMessengerAddRef(messenger#1)\n"
            "engine: FlutterDesktopMessengerLock(messenger#1)\n"
            "engine: FlutterDesktopMessengerIsAvailable(messenger#1)\n"
            "engine: FlutterDesktopMessengerSendResponse(messenger#1, "
            "response#1, 0 bytes)\n"
            "engine: FlutterDesktopMessengerUnlock(messenger#1)\n"
            "engine: FlutterDesktopMessengerRelease(messenger#1)\n");
}

// Each run is a fresh process, so the C runtime meets the zone first in the
// conversion itself: this is where a runtime that has not read TZ yet
// shows. The number must be the same on every platform, from year 0 to
// 9999, and the human line must name the notAfter in UTC whatever the zone.
TEST_F(ToolTest, ExpiryInAFreshProcessInEveryZone) {
  struct Case {
    const char* file;
    int64_t utc_seconds;  // the notAfter digits read as UTC
    const char* utc_text;
  };
  const Case cases[] = {
      {"modern-aes.p12", 2114380799, "2036-12-31T23:59:59Z"},
      {"gen-99991231235959.p12", 253402300799, "9999-12-31T23:59:59Z"},
      {"gen-19000101000000.p12", -2208988800, "1900-01-01T00:00:00Z"},
      {"gen-00000101000000.p12", -62167219200, "0000-01-01T00:00:00Z"},
      {"utc-690101000000.p12", 3124224000, "2069-01-01T00:00:00Z"},
  };
  for (const auto& zone : quorvane_testing::kTimeZones) {
    SCOPED_TRACE(zone.tz);
    const quorvane_testing::ScopedTimeZone scoped(zone.tz);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string arguments =
          "get-certificate " + Fixture(c.file) + " --password secret";
      const ToolRun json = Tool(arguments + " --json");
      ASSERT_EQ(json.status, 0) << Describe(json);
      const std::string seconds =
          std::to_string(c.utc_seconds + zone.standard_west_of_utc);
      EXPECT_EQ(JsonOf(json)["expirationTime"], seconds);
      const ToolRun human = Tool(arguments);
      EXPECT_NE(human.out.find(std::string("expires:  ") + c.utc_text + " (" +
                               seconds + ")"),
                std::string::npos)
          << human.out;
    }
  }
}

// Awkward names, a password file, PEM files that are never silently replaced,
// and a key that only its owner can read.
TEST_F(ToolTest, WritesPemFilesCarefully) {
  const fs::path awkward = dir_ / "my certs (2024), a & b";
  fs::create_directories(awkward);
  const fs::path container = awkward / "key store (1), copy & paste.p12";
  fs::copy_file(std::string(QUORVANE_FIXTURE_DIR) + "/non-ascii-password.p12",
                container);
  const fs::path password = awkward / "pass word.txt";
  std::ofstream(password) << "pässwörd-Łódź\n";
  const std::string arguments =
      "get-certificate " + QuoteArgument(container.string()) +
      " --password-file " + QuoteArgument(password.string()) + " --pem-dir " +
      QuoteArgument(awkward.string());

  const ToolRun first = Tool(arguments);
  ASSERT_EQ(first.status, 0) << Describe(first);
  EXPECT_NE(first.out.find("cert.pem, chain.pem, key.pem (owner only)"),
            std::string::npos);
  auto reply = JsonOf(
      Tool(arguments.substr(0, arguments.find(" --pem-dir")) + " --json"));
  EXPECT_EQ(Slurp(awkward / "cert.pem"), reply["rootCertBase64"]);
  EXPECT_EQ(Slurp(awkward / "chain.pem"), reply["chainCertBase64"]);
  EXPECT_EQ(Slurp(awkward / "key.pem"), reply["privateKeyCertBase64"]);
  std::string found;
  EXPECT_TRUE(quorvane_testing::OnlyTheOwnerMayAccess(
      (awkward / "key.pem").string(), &found))
      << found;

  std::ofstream(awkward / "key.pem", std::ios::trunc) << "mine";
  EXPECT_EQ(Tool(arguments).status, 2);
  EXPECT_EQ(Slurp(awkward / "key.pem"), "mine");

  const ToolRun forced = Tool(arguments + " --force");
  EXPECT_EQ(forced.status, 0) << Describe(forced);
  EXPECT_EQ(Slurp(awkward / "key.pem"), reply["privateKeyCertBase64"]);
  EXPECT_TRUE(quorvane_testing::OnlyTheOwnerMayAccess(
      (awkward / "key.pem").string(), &found))
      << "replaced: " << found;
}

// Every entry of a folder: a file's content, a link's target, a folder.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "a folder";
    } else {
      entries[name] = Slurp(entry.path());
    }
  }
  return entries;
}

// A refused or failed write leaves the folder exactly as it was: no new
// file beside old ones, no replaced file, no temporary left behind, and no
// link followed.
TEST_F(ToolTest, RefusedWritesLeaveTheFolderAsItWas) {
  const fs::path out = dir_ / "out";
  const auto file = [&](const char* name, const char* text) {
    std::ofstream(out / name, std::ios::binary) << text;
  };
  struct Case {
    const char* name;
    // Fills the folder; returns why the case cannot be checked, or "".
    std::function<std::string()> prepare;
    const char* options;
    const char* launcher;  // shell words before the tool
    const char* error;     // in standard error; none for success
    bool posix_only;
  };
  const Case cases[] = {
      {"control: an empty folder gets the three files",
       [] { return std::string(); }, "", "", nullptr, false},
      {"key.pem exists",
       [&] {
         file("key.pem", "old key");
         return std::string();
       },
       "", "", "key.pem exists (--force replaces it)", false},
      {"chain.pem is a folder, with --force",
       [&] {
         file("cert.pem", "old cert");
         fs::create_directory(out / "chain.pem");
         return std::string();
       },
       " --force", "", "chain.pem is not a regular file", false},
      {"key.pem is a symbolic link, with --force",
       [&] {
         file("cert.pem", "old cert");
         file("elsewhere.txt", "the link's target");
         fs::create_symlink("elsewhere.txt", out / "key.pem");
         return std::string();
       },
       " --force", "",
       "key.pem is a symbolic link: it is neither followed nor replaced", true},
      // At most 512 bytes per file: cert.pem fits, chain.pem (three
      // certificates) does not, so the write fails part way.
      {"the disk fills part way, with --force",
       [&] {
         file("cert.pem", "old cert");
         file("key.pem", "old key");
         return std::string();
       },
       " --force", "trap '' XFSZ; ulimit -f 1; exec",
       "chain.pem: File too large", true},
      {"an unwritable folder",
       [&] {
         file("cert.pem", "old cert");
         fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
         std::error_code ignored;
         return std::ofstream(out / "probe") &&
                        fs::remove(out / "probe", ignored)
                    ? "this user writes there all the same"
                    : "";
       },
       " --force", "", "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string no_posix_files;
    if (c.posix_only && !quorvane_testing::HasPosixFiles(&no_posix_files)) {
      std::cout << c.name << ": not checked: " << no_posix_files << "\n";
      continue;
    }
    fs::create_directories(out);
    const std::string unchecked = c.prepare();
    const auto before = FolderContents(out);
    if (!unchecked.empty()) {
      std::cout << c.name << ": not checked: " << unchecked << "\n";
    } else {
      const ToolRun run = Tool("get-certificate " + Fixture("two-cas.p12") +
                                   " --password secret --pem-dir " +
                                   QuoteArgument(out.string()) + c.options,
                               "", c.launcher);
      const auto after = FolderContents(out);
      if (c.error == nullptr) {
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(after.size(), 3u);
        EXPECT_EQ(after.count("key.pem"), 1u);
      } else {
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << Describe(run);
        EXPECT_EQ(after, before);
      }
    }
    fs::permissions(out, fs::perms::owner_all);
    fs::remove_all(out);
  }
}

// The tool answers every corpus container exactly as the handler does.
// About 23 s here (35 to 65 s under wine, which starts two programs per
// container): 158 tool processes, ten of them deriving keys with 1,000,000
// iterations.
TEST_F(ToolTest, AgreesWithTheHandlerOnTheCorpus) {
  const fs::path corpus = QUORVANE_CORPUS_DIR;
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus;
  }
  const auto password_text = [&](const char* kind) {
    const auto bytes = quorvane_testing::ReadFileBytes(
        (corpus / (std::string("password-") + kind + ".txt")).string());
    return std::string(bytes.begin(), bytes.end());
  };
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".p12") {
      continue;
    }
    SCOPED_TRACE(name);
    std::string password;
    if (name.find("pass(ascii") != std::string::npos ||
        name.find("pass-mac(ascii)") != std::string::npos) {
      password = password_text("ascii");
    } else if (name.find("pass(unicode") != std::string::npos) {
      password = password_text("unicode");
    }
    const ToolRun run =
        Tool("get-certificate " + QuoteArgument(entry.path().string()) +
                 " --password-stdin --json",
             password + "\n");
    ++checked;
    const auto object = JsonOf(run);  // a failure here shows the whole run
    if (object.is_null()) {
      continue;
    }

    quorvane_testing::Answer answer;
    const flutter::EncodableValueMap arguments{
        {"certificate", quorvane_testing::ReadFileBytes(entry.path().string())},
        {"password", password}};
    quorvane::HandleGetCertificate(
        &arguments, quorvane_testing::RecordingResult::Make(&answer));
    if (answer.kind == quorvane_testing::Answer::Kind::kError) {
      EXPECT_EQ(run.status, 1) << Describe(run);
      EXPECT_EQ(object, (nlohmann::json{{"code", answer.code},
                                        {"message", answer.message}}))
          << Describe(run);
    } else {
      EXPECT_EQ(run.status, 0) << Describe(run);
      nlohmann::json expected = nlohmann::json::object();
      for (const auto& [key, value] : answer.Map()) {
        expected[key.Get<std::string>()] = value.Get<std::string>();
      }
      EXPECT_EQ(object, expected) << Describe(run);
    }
  }
  EXPECT_EQ(checked, 158);
}

}  // namespace
