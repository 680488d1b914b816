// The host tool as people run it: a separate process, its exit status, its
// standard output and standard error.

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "certificate_handler.h"
#include "corpus_passwords.h"
#include "openssl_tool.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12/outcome.h"
#include "pkcs8_der.h"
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

  // Runs `open` (a get-certificate command line) as it is and with --json,
  // `input` on stdin, and expects `status` and all of standard error `err`
  // ("" for none) from the first; from the second, on success the JSON of
  // `control`, and for the tool's own error (status 2) the same text under
  // READ_ERROR.
  void ExpectOpens(const std::string& open, const std::string& input,
                   int status, const std::string& err, const ToolRun& control) {
    const ToolRun human = Tool(open, input);
    EXPECT_EQ(human.status, status) << Describe(human);
    EXPECT_EQ(human.err, err.empty() ? "" : err + "\n") << Describe(human);
    const ToolRun json = Tool(open + " --json", input);
    EXPECT_EQ(json.status, status) << Describe(json);
    if (status == 0) {
      EXPECT_EQ(json.out, control.out);
    } else if (status == 2) {
      EXPECT_EQ(
          JsonOf(json),
          (nlohmann::json{{"code", "READ_ERROR"},
                          {"message", err.substr(strlen("quorvane: "))}}));
    }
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

// `bytes` in base64, a line end after every `columns` characters and after
// the last; one line without an end when `columns` is 0.
std::string ToBase64(const std::string& bytes, size_t columns,
                     const std::string& line_end) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      group |= at + k < bytes.size() ? static_cast<uint8_t>(bytes[at + k]) : 0;
    }
    const size_t present = std::min<size_t>(bytes.size() - at, 3);
    for (size_t k = 0; k < 4; ++k) {
      text += k <= present ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  if (columns == 0) {
    return text;
  }
  std::string lines;
  for (size_t at = 0; at < text.size(); at += columns) {
    lines += text.substr(at, columns) + line_end;
  }
  return lines;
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
  // One byte over what the tool reads (12 MiB, the armour of the largest
  // container the plugin takes).
  fs::resize_file(dir / "big.bin", (uintmax_t{12} << 20) + 1);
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
       modern + " --password secret", 0,
       "expires:  2036-12-31 23:59:59 UTC (expirationTime ", ""},
      // On Windows the narrow command line is in the ANSI code page.
      {"non-ASCII password on the command line",
       "get-certificate " + Fixture("non-ascii-password.p12") + " --password " +
           QuoteArgument("pässwörd-Łódź"),
       0, "subject:  Quorvane Test", ""},
      {"help names the program", "--help", 0,
       "Usage: quorvane [OPTIONS] SUBCOMMAND", ""},
      {"help lists the subcommands", "--help", 0, "get-certificate", ""},
      {"version", "--version", 0, "quorvane 0.1.0", ""},
      // The tool's own options, after the subcommand: where people add them.
      {"version after the subcommand", modern + " --version", 0,
       "quorvane 0.1.0", ""},
      {"--plugin after the subcommand",
       modern + " --password secret --plugin " +
           QuoteArgument((dir_ / "notes.txt").string()),
       2, "", "cannot load the plugin " + (dir_ / "notes.txt").string()},
      {"chain: the key's certificate alone", modern + " --password secret", 0,
       "chain:    1 certificate (the certificate)\n", ""},
      {"chain: two authorities",
       "get-certificate " + Fixture("two-cas.p12") + " --password secret", 0,
       "chain:    3 certificates (the certificate and 2 other certificates, "
       "both authorities)\n",
       ""},
      {"no subcommand", "", 2, "",
       "a subcommand is required: one of get-certificate, "
       "list-identities, send"},
      {"unknown subcommand", "--trace frobnicate x", 2, "",
       "unknown subcommand \"frobnicate\"; the subcommands are "
       "get-certificate, list-identities, send"},
      {"unknown option", "get-certificate x --frobnicate", 2, "",
       "--frobnicate"},
      {"two password sources", modern + " --password a --password-stdin", 2, "",
       "--password and --password-stdin cannot be used together"},
      {"unreadable file", "get-certificate /nonexistent/c.p12", 2, "",
       "cannot read /nonexistent/c.p12: "},
      {"a folder as the container",
       "get-certificate " + QuoteArgument(dir_.string()), 2, "",
       "cannot read " + dir_.string() + ": it is a directory"},
      // The plugin's own answer, the file unread.
      {"a container over 12 MiB", wrong("big.bin"), 1, "",
       "quorvane: CERTIFICATE_ERROR: The container is too large: 12582913 "
       "bytes, at most 8388608 (8 MiB)\n"},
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

// --trace after the subcommand traces as it does before it.
TEST_F(ToolTest, TraceAfterTheSubcommand) {
  const std::string open =
      "get-certificate " + Fixture("modern-aes.p12") + " --password secret";
  const ToolRun before = Tool("--trace " + open);
  ASSERT_EQ(before.status, 0) << Describe(before);
  ASSERT_EQ(before.err.rfind("engine: ", 0), 0u) << Describe(before);
  const ToolRun after = Tool(open + " --trace");
  EXPECT_EQ(after.status, 0) << Describe(after);
  EXPECT_EQ(after.err, before.err);
  EXPECT_EQ(after.out, before.out);
}

// Made with `constraints` ("CA:TRUE", "critical,CA:FALSE") when given,
// and signed again.
quorvane::X509Ptr OtherCertificate(EVP_PKEY* key, const char* constraints) {
  quorvane::X509Ptr certificate =
      quorvane_testing::pkcs8_der::SelfSigned(key, "Other");
  if (constraints != nullptr) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(
        nullptr, nullptr, NID_basic_constraints, constraints);
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
    X509_sign(certificate.get(), key, EVP_sha256());
  }
  return certificate;
}

// The chain line counts the container's other certificates and calls one
// an authority only when its basicConstraints says so: a container may
// carry another key's certificate or a stray leaf.
TEST_F(ToolTest, ChainLineCallsOnlyACaAnAuthority) {
  const quorvane::KeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(key, nullptr);
  const auto own = quorvane_testing::pkcs8_der::SelfSigned(key.get(), "Own");
  struct Case {
    const char* name;
    std::vector<const char*> others;  // each one's basicConstraints
    const char* line;
  };
  const Case cases[] = {
      {"control: the certificate alone", {}, "1 certificate (the certificate)"},
      {"a leaf without basicConstraints",
       {nullptr},
       "2 certificates (the certificate and 1 other certificate, not an "
       "authority)"},
      {"an authority",
       {"critical,CA:TRUE"},
       "2 certificates (the certificate and 1 other certificate, an "
       "authority)"},
      {"cA FALSE said outright",
       {"CA:FALSE"},
       "2 certificates (the certificate and 1 other certificate, not an "
       "authority)"},
      {"one of each",
       {nullptr, "CA:TRUE,pathlen:0"},
       "3 certificates (the certificate and 2 other certificates, 1 of them "
       "an authority)"},
      {"three leaves",
       {nullptr, "CA:FALSE", nullptr},
       "4 certificates (the certificate and 3 other certificates, none an "
       "authority)"},
  };
  const fs::path file = dir_ / "chain.p12";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    STACK_OF(X509)* cas = sk_X509_new_null();
    for (const char* constraints : c.others) {
      sk_X509_push(cas, OtherCertificate(key.get(), constraints).release());
    }
    const quorvane::Pkcs12Ptr container(PKCS12_create(
        "secret", nullptr, key.get(), own.get(), cas, 0, 0, 0, 0, 0));
    sk_X509_pop_free(cas, X509_free);
    ASSERT_NE(container, nullptr);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(container.get(), &der);
    ASSERT_GT(length, 0);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    const ToolRun run = Tool("get-certificate " + QuoteArgument(file.string()) +
                             " --password secret");
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(run.out.find(std::string("\nchain:    ") + c.line + "\n"),
              std::string::npos)
        << run.out;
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

// Nobody types a container: `-` on a terminal is refused at once, where
// reading would only wait.
TEST_F(ToolTest, DashOnATerminalIsRefused) {
  const std::string refusal =
      "quorvane: cannot read the container from standard input: it is a "
      "terminal (send the file in: quorvane get-certificate - < FILE)";
  const TerminalRun run =
      RunOnTerminal({"get-certificate", "-", "--password", "secret"}, refusal,
                    "", dir_ / "out.txt");
  EXPECT_EQ(run.status, 2) << run.screen;
  EXPECT_EQ(Slurp(dir_ / "out.txt"), "");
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
      {"a container over 12 MiB",
       "get-certificate " + QuoteArgument((dir_ / "big.bin").string()), 1,
       "CERTIFICATE_ERROR",
       "The container is too large: 12582913 bytes, at most 8388608 (8 MiB)"},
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

// A command line that does not parse gets one line in the tool's voice:
// the first word that is wrong, as it was typed, then where to look; not
// CLI11's sentences, nor its list of unexpected words run backwards.
TEST_F(ToolTest, UsageErrorsNameTheFirstWrongWord) {
  const std::string modern = "get-certificate " + Fixture("modern-aes.p12");
  const std::string bogus = "quorvane: unknown option --bogus (see --help)";
  const std::string pasword =
      "quorvane: unknown option --pasword; did you mean --password? (see "
      "--help)";
  struct Case {
    const char* name;
    std::string arguments;
    std::string err;  // all of standard error; "" for a line that parses
  };
  const Case cases[] = {
      {"control: a command line that parses", modern + " --password secret",
       ""},
      {"an unknown option alone", "--bogus", bogus},
      {"an unknown option before the subcommand", "--bogus " + modern, bogus},
      {"an unknown option before an unknown subcommand", "--bogus frobnicate",
       bogus},
      {"a mistyped option and its value", modern + " --pasword hunter2",
       pasword},
      {"a mistyped option with its value after =",
       modern + " --pasword=hunter2", pasword},
      {"a mistyped flag", modern + " --jsn",
       "quorvane: unknown option --jsn; did you mean --json? (see --help)"},
      {"a mistyped option of the tool's", "--trac " + modern,
       "quorvane: unknown option --trac; did you mean --trace? (see --help)"},
      {"a second file", modern + " other.p12",
       "quorvane: unexpected argument \"other.p12\" for get-certificate (see "
       "--help)"},
      {"no file", "get-certificate",
       "quorvane: get-certificate needs PATH (see --help)"},
      {"an option without its value", modern + " --password",
       "quorvane: --password needs a value (see --help)"},
      {"an option of the tool's without its value", "--plugin",
       "quorvane: --plugin needs a value (see --help)"},
      {"send without its channel", "send --hex 00",
       "quorvane: send needs --channel (see --help)"},
      {"two password sources", modern + " --password hunter2 --password-stdin",
       "quorvane: --password and --password-stdin cannot be used together "
       "(see --help)"},
      {"the container and the password both from standard input",
       "get-certificate - --password-stdin",
       "quorvane: - and --password-stdin both read standard input: give the "
       "password with --password-file FILE or --password PW (see --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 2) << Describe(run);
    EXPECT_EQ(run.err, c.err.empty() ? "" : c.err + "\n") << Describe(run);
    if (!c.err.empty()) {
      EXPECT_EQ(run.out, "") << Describe(run);
    }
  }
}

// A container in PEM armour, as `certtool --to-p12` writes it without
// --outder, answers as the DER inside it does, wherever a PEM reader finds
// the armour. An armour that does not decode is the tool's own error, with
// the line at fault, and never reaches the plugin.
TEST_F(ToolTest, PemArmouredContainers) {
  const std::string der =
      Slurp(std::string(QUORVANE_FIXTURE_DIR) + "/modern-aes.p12");
  const std::string lines = ToBase64(der, 64, "\n");
  const auto armour = [](const std::string& body,
                         const std::string& line_end = "\n") {
    return "-----BEGIN PKCS12-----" + line_end + body + "-----END PKCS12-----" +
           line_end;
  };
  const fs::path file = dir_ / "container.pem";
  const std::string path = file.string();
  const std::string broken =
      "quorvane: cannot decode the PEM armour of " + path + ": ";
  const std::string not_a_container =
      "quorvane: CERTIFICATE_ERROR: Couldn't embed the certificate\n"
      "quorvane: " +
      path;
  const std::string misplaced =
      " is a PKCS#12 container in PEM armour (-----BEGIN PKCS12-----) whose "
      "BEGIN line has more on it than the label: each armour line stands "
      "alone, ending in LF or CR LF";
  struct Case {
    const char* name;
    std::string content;
    bool from_stdin;
    int status;
    // All of standard error. On success the JSON answer must be the DER's;
    // the tool's own error is the same text under READ_ERROR.
    std::string err;
  };
  const Case cases[] = {
      {"control: the DER container", der, false, 0, ""},
      {"armour as certtool writes it", armour(lines), false, 0, ""},
      {"CR LF line ends, text before and after",
       "Bag Attributes\r\n    friendlyName: mine\r\n" +
           armour(ToBase64(der, 64, "\r\n"), "\r\n") + "trailing notes\r\n",
       false, 0, ""},
      {"another PEM block before it",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n" +
           armour(lines),
       false, 0, ""},
      {"a byte order mark, one long line, blanks around it",
       "\xEF\xBB\xBF" + armour("  " + ToBase64(der, 0, "") + " \t\n"), false, 0,
       ""},
      {"from standard input", armour(lines), true, 0, ""},
      {"no END line", "-----BEGIN PKCS12-----\n" + lines, false, 2,
       broken +
           "the armour that begins on line 1 has no -----END PKCS12----- line"},
      {"another END label",
       "-----BEGIN PKCS12-----\nQQ==\n-----END CERTIFICATE-----\n", false, 2,
       broken + "line 3 reads \"-----END CERTIFICATE-----\" where base64 or "
                "-----END PKCS12----- belongs"},
      {"a character that is not base64", "notes\n" + armour("QUJD\nQU*D\n"),
       false, 2, broken + "line 4 holds \"*\", which is not base64"},
      {"a control character", armour("QUJD\x01\n"), false, 2,
       broken + "line 2 holds the byte 0x01, which is not base64"},
      {"cut short", armour(lines.substr(0, 100) + "\n"), false, 2,
       broken +
           "its base64 stops part way through a group of four characters (99 "
           "in all): it was cut short or its padding is missing"},
      {"padding where data belongs", armour("Q===\n"), false, 2,
       broken + "line 2 has \"=\" where base64 data belongs"},
      {"data after the padding", armour("QQ==\nQUJD\n"), false, 2,
       broken + "line 3 has base64 after the padding \"=\""},
      {"stray bits in the last character", armour("QR==\n"), false, 2,
       broken + "the last base64 character, on line 2, carries bits beyond the "
                "data, which no encoder writes"},
      {"nothing inside", armour(""), false, 2,
       broken + "the armour that begins on line 1 holds no base64"},
      {"broken, from standard input", armour("QR==\n"), true, 2,
       "quorvane: cannot decode the PEM armour of standard input: the last "
       "base64 character, on line 2, carries bits beyond the data, which no "
       "encoder writes"},
      {"armour around text", armour(ToBase64("hello, world\n", 64, "\n")),
       false, 1,
       not_a_container +
           ", without its PEM armour, is text, not a PKCS#12 container (a "
           "binary file, usually .p12 or .pfx)"},
      // DER's length and tag bytes are no text: the armour is not looked for.
      {"DER before the armour",
       std::string("\x30\x03\x02\x01\x03\n", 6) + armour(lines), false, 1,
       not_a_container +
           " begins as a PKCS#12 container (version 3), but what it holds "
           "does not decode: it may be damaged"},
      {"more on the BEGIN line than the label",
       "-----BEGIN PKCS12----- (mine)\n" + lines + "-----END PKCS12-----\n",
       false, 1, not_a_container + misplaced},
      {"CR line ends alone", armour(ToBase64(der, 64, "\r"), "\r"), false, 1,
       not_a_container + misplaced},
  };
  const ToolRun control = Tool("get-certificate " + Fixture("modern-aes.p12") +
                               " --password secret --json");
  ASSERT_EQ(control.status, 0) << Describe(control);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    const std::string open = "get-certificate " +
                             (c.from_stdin ? "-" : QuoteArgument(path)) +
                             " --password secret";
    ExpectOpens(open, c.from_stdin ? c.content : "", c.status, c.err, control);
  }
}

// `-` reads the container from standard input, in binary, no further than
// the tool's bound and one byte: a device or an endless pipe costs no more
// than that. Past the reader's bound the answer is the plugin's.
TEST_F(ToolTest, DashReadsTheContainerFromStandardInput) {
  const std::string der =
      Slurp(std::string(QUORVANE_FIXTURE_DIR) + "/modern-aes.p12");
  const fs::path password = dir_ / "password.txt";
  std::ofstream(password, std::ios::binary) << "secret\n";
  const std::string from_stdin = "get-certificate - --password secret";
  const std::string refused =
      "quorvane: CERTIFICATE_ERROR: Couldn't embed the certificate\n"
      "quorvane: standard input ";
  const size_t bound = quorvane::kMaxContainerBytes;
  struct Case {
    const char* name;
    std::string arguments;
    std::string input;
    int status;
    // All of standard error. On success the JSON answer must be the file's;
    // the tool's own error is the same text under READ_ERROR.
    std::string err;
  };
  const Case cases[] = {
      {"control: the file itself",
       "get-certificate " + Fixture("modern-aes.p12") + " --password secret",
       "", 0, ""},
      {"the container on standard input", from_stdin, der, 0, ""},
      {"the password from a file",
       "get-certificate - --password-file " + QuoteArgument(password.string()),
       der, 0, ""},
      {"nothing on standard input", from_stdin, "", 1, refused + "is empty"},
      {"the reader's bound exactly: the plugin judges it", from_stdin,
       std::string(bound, '\0'), 1,
       refused +
           "is not a PKCS#12 container (which begins with its version, 3)"},
      {"one byte over the reader's bound: the plugin's answer", from_stdin,
       std::string(bound + 1, '\0'), 1,
       "quorvane: CERTIFICATE_ERROR: The container is too large: 8388609 "
       "bytes, at most 8388608 (8 MiB)"},
      // Read no further: its length is not known.
      {"one byte over what the tool reads", from_stdin,
       std::string((size_t{12} << 20) + 1, '\0'), 1,
       "quorvane: CERTIFICATE_ERROR: The container is too large: more than "
       "12582912 bytes, at most 8388608 (8 MiB)"},
  };
  const ToolRun control = Tool("get-certificate " + Fixture("modern-aes.p12") +
                               " --password secret --json");
  ASSERT_EQ(control.status, 0) << Describe(control);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOpens(c.arguments, c.input, c.status, c.err, control);
  }
}

// A plugin that does not load is named, and the loader's reason follows
// it; dlerror() begins with the file's name, which is not said twice.
TEST_F(ToolTest, APluginThatDoesNotLoadIsNamedWithTheReason) {
  WriteWrongFiles(dir_);
  struct Case {
    const char* name;
    std::string plugin;
    bool loads;
    std::string reason;  // after "PATH: "; "" for whatever the loader says
  };
  const Case cases[] = {
      {"control: the plugin", QUORVANE_PLUGIN, true, ""},
      {"a text file", (dir_ / "notes.txt").string(), false, ""},
      {"a missing file", (dir_ / "missing-plugin").string(), false, ""},
      {"a library without the registration function", QUORVANE_ENGINE, false,
       "it has no QuorvanePluginRegisterWithRegistrar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run =
        Tool("--plugin " + QuoteArgument(c.plugin) + " get-certificate " +
             Fixture("modern-aes.p12") + " --password secret");
    if (c.loads) {
      EXPECT_EQ(run.status, 0) << Describe(run);
      EXPECT_EQ(run.err, "") << Describe(run);
      continue;
    }
    EXPECT_EQ(run.status, 2) << Describe(run);
    const std::string named =
        "quorvane: cannot load the plugin " + c.plugin + ": ";
    ASSERT_EQ(run.err.substr(0, named.size()), named) << Describe(run);
    const std::string reason = run.err.substr(named.size());
    ASSERT_FALSE(reason.empty()) << Describe(run);
    EXPECT_EQ(reason.find('\n'), reason.size() - 1) << Describe(run);
    EXPECT_EQ(reason.find(c.plugin), std::string::npos) << Describe(run);
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason + "\n");
    }
  }
}

// DER: an element's header at `at` in `der`.
struct DerElement {
  size_t start = 0;
  size_t contents = 0;
  size_t length = 0;
  size_t end() const { return contents + length; }
};
DerElement DerElementAt(const std::string& der, size_t at) {
  DerElement element;
  element.start = at;
  size_t next = at + 2;
  const auto first = static_cast<uint8_t>(der.at(at + 1));
  if (first < 0x80) {
    element.length = first;
  } else {
    for (size_t k = 0; k < (first & 0x7Fu); ++k) {
      element.length =
          (element.length << 8) | static_cast<uint8_t>(der.at(next++));
    }
  }
  element.contents = next;
  return element;
}
std::string Der(uint8_t tag, const std::string& contents) {
  std::string length;
  for (size_t n = contents.size(); n > 0; n >>= 8) {
    length.insert(length.begin(), static_cast<char>(n & 0xFF));
  }
  const std::string header =
      contents.size() < 0x80
          ? std::string(1, static_cast<char>(contents.size()))
          : static_cast<char>(0x80 | length.size()) + length;
  return static_cast<char>(tag) + header + contents;
}

// The container with its MAC's iteration count replaced (under 2^31): the
// reader charges the MAC before it derives anything, so the container is
// cheap to make and cheap to refuse.
std::string WithMacIterations(const std::string& container,
                              uint32_t iterations) {
  const DerElement outer = DerElementAt(container, 0);
  const DerElement version = DerElementAt(container, outer.contents);
  const DerElement auth_safe = DerElementAt(container, version.end());
  const DerElement mac_data = DerElementAt(container, auth_safe.end());
  const DerElement digest = DerElementAt(container, mac_data.contents);
  const DerElement salt = DerElementAt(container, digest.end());
  std::string count;
  for (int shift = 24; shift >= 0; shift -= 8) {
    count += static_cast<char>((iterations >> shift) & 0xFF);
  }
  return Der(0x30,
             container.substr(outer.contents, mac_data.start - outer.contents) +
                 Der(0x30, container.substr(mac_data.contents,
                                            salt.end() - mac_data.contents) +
                               Der(0x02, count)));
}

// A container refused for what its key derivations cost gets, at a
// terminal, the way to one that opens: fewer iterations. A refusal that
// iterations do not cure (the container's size) gets no such advice, and
// JSON gets the plugin's answer alone.
TEST_F(ToolTest, TooMuchDerivationSuggestsFewerIterations) {
  const std::string der =
      Slurp(std::string(QUORVANE_FIXTURE_DIR) + "/modern-aes.p12");
  const std::string heavy = WithMacIterations(der, 100000000);
  const std::string refused =
      "quorvane: CERTIFICATE_ERROR: The container asks for more work than "
      "allowed: ";
  const std::string advice =
      "quorvane: re-export the container with fewer iterations, e.g. `openssl "
      "pkcs12 -in OLD.p12 -out all.pem` then `openssl pkcs12 -export -in "
      "all.pem -iter 2048 -out NEW.p12`\n";
  const size_t over = quorvane::kMaxContainerBytes + (size_t{1} << 20);
  struct Case {
    const char* name;
    std::string content;
    bool from_stdin;
    std::string refusal;  // in standard error's first line; "" opens
    std::string advice;   // the rest of standard error
  };
  const Case cases[] = {
      {"control: the container as it was made", der, false, "", ""},
      {"a MAC of 100,000,000 iterations", heavy, false,
       refused + "the MAC (the PKCS#12 KDF with ", advice},
      {"the same from standard input", heavy, true,
       refused + "the MAC (the PKCS#12 KDF with ", advice},
      // A size, which iterations do not cure: no advice.
      {"a container over the reader's bound", std::string(over, '\0'), false,
       "quorvane: CERTIFICATE_ERROR: The container is too large: " +
           std::to_string(over) + " bytes, at most 8388608 (8 MiB)\n",
       ""},
  };
  const fs::path file = dir_ / "container.p12";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    const std::string open =
        "get-certificate " +
        (c.from_stdin ? std::string("-") : QuoteArgument(file.string())) +
        " --password secret";
    const std::string input = c.from_stdin ? c.content : "";
    const ToolRun human = Tool(open, input);
    const ToolRun json = Tool(open + " --json", input);
    EXPECT_EQ(json.err, "") << Describe(json);
    if (c.refusal.empty()) {
      EXPECT_EQ(human.status, 0) << Describe(human);
      EXPECT_EQ(human.err, "") << Describe(human);
      continue;
    }
    EXPECT_EQ(human.status, 1) << Describe(human);
    const size_t first = human.err.find('\n') + 1;
    EXPECT_EQ(human.err.substr(0, c.refusal.size()), c.refusal)
        << Describe(human);
    EXPECT_EQ(human.err.substr(first), c.advice) << Describe(human);
    EXPECT_EQ(json.status, 1) << Describe(json);
    const std::string code = "quorvane: CERTIFICATE_ERROR: ";
    EXPECT_EQ(JsonOf(json)["message"],
              human.err.substr(code.size(), first - 1 - code.size()))
        << Describe(json);
  }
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
      {"modern-aes.p12", 2114380799, "2036-12-31 23:59:59 UTC"},
      {"gen-99991231235959.p12", 253402300799, "9999-12-31 23:59:59 UTC"},
      {"gen-19000101000000.p12", -2208988800, "1900-01-01 00:00:00 UTC"},
      {"gen-00000101000000.p12", -62167219200, "0000-01-01 00:00:00 UTC"},
      {"utc-690101000000.p12", -31536000, "1969-01-01 00:00:00 UTC"},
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
      EXPECT_NE(human.out.find(std::string("expires:  ") + c.utc_text +
                               " (expirationTime " + seconds +
                               ", local standard time)\n"),
                std::string::npos)
          << human.out;
    }
  }
}

// A CN with a NUL is the null-prefix spoof: "good.example\0.evil.test" must
// not pass for "good.example", nor for anything else, on a terminal (where a
// NUL shows as nothing) or in JSON. So are the terminal's other controls.
TEST_F(ToolTest, SubjectShowsEveryByteVisibly) {
  const quorvane::KeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(key, nullptr);
  const auto key_info = quorvane_testing::PrivateKeyInfoOf(key.get());
  struct Case {
    const char* name;
    std::string cn;
    const char* shown;      // on the human subject line
    const char* json_text;  // as the JSON output writes it
  };
  const Case cases[] = {
      {"control: plain", "good.example", "good.example", R"("good.example")"},
      {"a NUL", std::string("good.example\0.evil.test", 23),
       R"(good.example\0.evil.test)", R"("good.example\u0000.evil.test")"},
      {"a backslash and a zero, which is no NUL", R"(good.example\0.evil.test)",
       R"(good.example\\0.evil.test)", R"("good.example\\0.evil.test")"},
      {"an escape sequence", "a\x1B[2Jb", R"(a\x1B[2Jb)", R"("a\u001b[2Jb")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto certificate = quorvane_testing::SelfSignedWith(
        key.get(), c.cn, MBSTRING_UTF8, V_ASN1_UTCTIME, "361231235959Z");
    ASSERT_NE(certificate, nullptr);
    const fs::path container = dir_ / "cn.p12";
    const auto bytes = quorvane_testing::KeyBagContainer(
        key_info, certificate.get(), "secret");
    std::ofstream(container, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string arguments = "get-certificate " +
                                  QuoteArgument(container.string()) +
                                  " --password secret";

    const ToolRun human = Tool(arguments);
    ASSERT_EQ(human.status, 0) << Describe(human);
    EXPECT_EQ(human.out.substr(0, human.out.find('\n')),
              std::string("subject:  ") + c.shown);

    const ToolRun json = Tool(arguments + " --json");
    ASSERT_EQ(json.status, 0) << Describe(json);
    EXPECT_NE(json.out.find(std::string("\"subject\": ") + c.json_text),
              std::string::npos)
        << json.out;
    EXPECT_EQ(JsonOf(json)["subject"], c.cn);

    // list-identities reads the issuer's CN out of the RFC 2253 name, its
    // escapes undone, and shows it as visibly as the subject.
    const ToolRun list =
        Tool("list-identities " + QuoteArgument(container.string()) +
             " --password secret");
    ASSERT_EQ(list.status, 0) << Describe(list);
    EXPECT_NE(list.out.find(std::string("  subject: ") + c.shown +
                            "  issuer: " + c.shown + "  notAfter: "),
              std::string::npos)
        << list.out;
    const ToolRun list_json =
        Tool("list-identities " + QuoteArgument(container.string()) +
             " --password secret --json");
    ASSERT_EQ(list_json.status, 0) << Describe(list_json);
    EXPECT_NE(list_json.out.find(std::string("\"subject\": ") + c.json_text),
              std::string::npos)
        << list_json.out;
    EXPECT_EQ(JsonOf(list_json)[0]["subject"], c.cn);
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
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".p12") {
      continue;
    }
    SCOPED_TRACE(name);
    const std::string password = quorvane_testing::CorpusPassword(corpus, name);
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

// The reply as the handler gives it, for the tool's output to be held to.
std::vector<flutter::EncodableValueMap> HandlerIdentities(
    const std::string& fixture, const std::string& password) {
  quorvane_testing::Answer answer;
  quorvane::DispatchMethodCall(
      flutter::MethodCall<flutter::EncodableValue>(
          "getIdentities",
          std::make_unique<flutter::EncodableValue>(flutter::EncodableValueMap{
              {"certificate",
               quorvane_testing::ReadFileBytes(
                   std::string(QUORVANE_FIXTURE_DIR) + "/" + fixture)},
              {"password", password}})),
      quorvane_testing::RecordingResult::Make(&answer));
  std::vector<flutter::EncodableValueMap> identities;
  EXPECT_EQ(answer.kind, quorvane_testing::Answer::Kind::kSuccess)
      << answer.code << ": " << answer.message;
  const auto* list = answer.value
                         ? answer.value->TryGet<flutter::EncodableValueList>()
                         : nullptr;
  if (list != nullptr) {
    for (const auto& item : *list) {
      identities.push_back(item.Get<flutter::EncodableValueMap>());
    }
  }
  return identities;
}

std::string LowercaseHex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

TEST_F(ToolTest, ListIdentitiesJsonIsTheReply) {
  for (const auto& [fixture, password] :
       {std::pair<std::string, std::string>{"identities/keytool-three.p12",
                                            "changeit"},
        {"identities/keytool-from-jks.p12", "changeit"},
        {"identities/openssl-orphan-key.p12", "secret"}}) {
    SCOPED_TRACE(fixture);
    const ToolRun run =
        Tool("list-identities " + Fixture(fixture) + " --password-stdin --json",
             password + "\n");
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.err, "");
    const nlohmann::json array = JsonOf(run);
    const auto reply = HandlerIdentities(fixture, password);
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), reply.size());
    ASSERT_FALSE(reply.empty());
    for (size_t i = 0; i < reply.size(); ++i) {
      SCOPED_TRACE("identity " + std::to_string(i));
      EXPECT_EQ(array[i].size(), reply[i].size());  // every key, no other
      for (const auto& [key, value] : reply[i]) {
        const auto& name = key.Get<std::string>();
        SCOPED_TRACE(name);
        ASSERT_TRUE(array[i].contains(name));
        const nlohmann::json& written = array[i].at(name);
        if (value.IsNull()) {
          EXPECT_TRUE(written.is_null());
        } else if (const auto* text = value.TryGet<std::string>()) {
          EXPECT_EQ(written, *text);
        } else if (const auto* bytes = value.TryGet<std::vector<uint8_t>>()) {
          EXPECT_EQ(written, LowercaseHex(*bytes));
        } else if (const auto* small = value.TryGet<int32_t>()) {
          EXPECT_EQ(written, *small);
        } else {
          EXPECT_EQ(written, value.Get<int64_t>());
        }
      }
    }
  }
}

TEST_F(ToolTest, ListIdentitiesShowsALinePerIdentity) {
  const std::string three =
      "list-identities " + Fixture("identities/keytool-three.p12");
  const ToolRun json = Tool(three + " --password changeit --json");
  ASSERT_EQ(json.status, 0) << Describe(json);
  const nlohmann::json array = JsonOf(json);
  ASSERT_EQ(array.size(), 3u);
  const auto fingerprint = [&](size_t i) {
    return "  sha256: " + array[i]["sha256Fingerprint"].get<std::string>();
  };
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string out;  // all of standard output
    std::string err;  // contained in standard error
  };
  const Case cases[] = {
      {"control: keytool's three aliases, in container order",
       three + " --password changeit", 0,
       "0  \"rsa-2048\"  subject: Quorvane rsa-2048  issuer: Quorvane "
       "rsa-2048  notAfter: 2033-12-29 00:00:00 UTC  key: RSA 2048" +
           fingerprint(0) +
           "\n1  \"ec-p256\"  subject: Quorvane ec-p256  issuer: Quorvane "
           "ec-p256  notAfter: 2033-12-29 00:00:00 UTC  key: EC 256 "
           "(prime256v1)" +
           fingerprint(1) +
           "\n2  \"rsa-3072\"  subject: Quorvane rsa-3072  issuer: Quorvane "
           "rsa-3072  notAfter: 2033-12-29 00:00:00 UTC  key: RSA 3072" +
           fingerprint(2) + "\n",
       ""},
      {"a key without its certificate",
       "list-identities " + Fixture("identities/openssl-orphan-key.p12") +
           " --password secret",
       0,
       "0  \"orphan key\"  (no certificate in the container)  key: EC 256 "
       "(prime256v1)\n",
       ""},
      {"wrong password, with the hint", three, 1, "",
       "quorvane: BAD_PASSWORD: Invalid password (no password was given"},
      {"the password options of get-certificate",
       three + " --password a --password-file b", 2, "",
       "--password and --password-file cannot be used together"},
      {"no --identity here", three + " --identity 1", 2, "",
       "unknown option --identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.out, c.out) << Describe(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << Describe(run);
  }
}

TEST_F(ToolTest, GetCertificateForAnIdentity) {
  const std::string three = "get-certificate " +
                            Fixture("identities/keytool-three.p12") +
                            " --password changeit";
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string out;  // contained in standard output
    std::string err;  // contained in standard error
  };
  const Case cases[] = {
      {"control: the first without --identity", three, 0,
       "subject:  Quorvane rsa-2048\n", ""},
      {"0 is the first", three + " --identity 0", 0,
       "subject:  Quorvane rsa-2048\n", ""},
      {"the second", three + " --identity 1", 0, "subject:  Quorvane ec-p256\n",
       ""},
      {"under --json", three + " --identity 2 --json", 0,
       R"("subject": "Quorvane rsa-3072")", ""},
      {"past the last", three + " --identity 3", 1, "",
       "quorvane: CERTIFICATE_ERROR: The container holds 3 identities"},
      {"past the last, beyond 32 bits", three + " --identity 4294967296", 1, "",
       "quorvane: CERTIFICATE_ERROR: The container holds 3 identities"},
      {"negative", three + " --identity -1", 2, "", "--identity"},
      {"not a number", three + " --identity first", 2, "", "--identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << Describe(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << Describe(run);
  }
  // The identity's key is the one the container holds under that alias.
  const ToolRun second = Tool(three + " --identity 1 --json");
  ASSERT_EQ(second.status, 0) << Describe(second);
  const auto keys = quorvane_testing::PemBlocks(
      Slurp(fs::path(QUORVANE_FIXTURE_DIR) / "identities" /
            "keytool-three.keys.txt"));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(JsonOf(second)["privateKeyCertBase64"], keys[1]);
}

}  // namespace
