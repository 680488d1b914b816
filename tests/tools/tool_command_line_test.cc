// The tool's command line: subcommands, options and their errors, the
// plugin it loads, its trace and its JSON.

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
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using quorvane_testing::QuoteArgument;
using quorvane_tool_testing::Describe;
using quorvane_tool_testing::JsonOf;
using quorvane_tool_testing::Slurp;
using quorvane_tool_testing::ToolRun;
using quorvane_tool_testing::ToolTest;
// Changes the process's current folder for as long as the object lives, then puts back the folder
// that was current when it was made. The current folder is shared by the whole process, so every
// path resolved in that time is relative to `folder`.
class ScopedCurrentFolder {
 public:
  // The old folder is saved before the change. If `current_path(folder)` throws, the constructor
  // fails before anything changed, and no destructor runs to restore it.
  explicit ScopedCurrentFolder(const fs::path& folder)
      : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() { fs::current_path(saved_); }
  // Copying is deleted: a copy would restore the saved folder a second time when it is destroyed.
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  // The folder that was current at construction; the destructor restores it.
  fs::path saved_;
};

// The bytes a base64 text stands for; other characters (line ends, PEM's
// armour lines' dashes) are skipped, so pass the body alone.
std::string FromBase64(const std::string& text) {
  // The standard base64 alphabet, where a character's index is its 6-bit value. The padding '=' is
  // not in it, so it is skipped like a line end.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // The index 0..63 is the value of the character's six bits; `npos` marks a character outside
    // the alphabet.
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) {
      continue;
    }
    // Bits are appended at the low end. At most 13 bits are ever pending (count is below 8 before
    // each add of 6), so bits shifted out of the 32-bit word are ones already emitted.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    // A byte is emitted whenever eight bits are pending. For "TWFu", T=19 gives 6 bits and no
    // byte. W=22 makes bits=19*64+22=1238 and count 12, which drops to 4, and the byte is
    // 1238>>4=77 ('M'). Leftover bits fewer than 8 at the end are dropped.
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
  // The plugin's get-certificate handler opens the sample container with its password. `answer`
  // records the reply that `RecordingResult` passes on, and the root certificate's PEM is taken
  // from it.
  quorvane_testing::Answer answer;
  const flutter::EncodableValueMap arguments{
      {"certificate",
       quorvane_testing::ReadFileBytes(std::string(QUORVANE_FIXTURE_DIR) +
                                       "/modern-aes.p12")},
      {"password", std::string("secret")}};
  quorvane::HandleGetCertificate(
      &arguments, quorvane_testing::RecordingResult::Make(&answer));
  // `at` throws `std::out_of_range` when the reply has no rootCertBase64, so a failed open stops
  // the test here, not with a wrong file.
  const std::string pem = answer.Map()
                              .at(flutter::EncodableValue("rootCertBase64"))
                              .Get<std::string>();
  // The base64 body starts after the BEGIN armour line. Without any '\n', `npos + 1` wraps to 0
  // and the whole text is taken.
  const size_t body = pem.find('\n') + 1;
  std::ofstream(dir / "cert.pem", std::ios::binary) << pem;
  // The text between the first line and the END armour is decoded. Its line ends are skipped by
  // FromBase64, so cert.der holds the same certificate as cert.pem, in DER.
  std::ofstream(dir / "cert.der", std::ios::binary)
      << FromBase64(pem.substr(body, pem.find("-----END") - body));
  std::ofstream(dir / "notes.txt", std::ios::binary) << "my password is ...\n";
  // Constructing the stream creates each file, or truncates it, with length zero, and closes it at
  // the end of the loop body. big.bin is then grown below.
  for (const char* empty : {"empty.p12", "empty-password.txt", "big.bin"}) {
    const std::ofstream created(dir / empty, std::ios::binary);
  }
  // One byte over what the tool reads (12 MiB, the armour of the largest
  // container the plugin takes).
  fs::resize_file(dir / "big.bin", (uintmax_t{12} << 20) + 1);
}

// Each case runs the tool once. It checks the exit status and a piece of standard output, then a
// piece of standard error's first line and the exact text of the lines after it.
TEST_F(ToolTest, CommandLine) {
  // `out` and `err` are substrings, and `hint` is a whole line. An empty `out` matches any output,
  // because find("") returns 0.
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string out;        // contained in standard output
    std::string err;        // contained in standard error's first line
    std::string hint = {};  // standard error's second line, when any
  };
  // Puts the mistaken inputs (cert.pem, cert.der, notes.txt, empty files, big.bin) into this
  // test's own folder.
  WriteWrongFiles(dir_);
  // A get-certificate command line for one of the files made by WriteWrongFiles, its path quoted
  // as a shell word.
  const auto wrong = [&](const char* name) {
    return "get-certificate " + QuoteArgument((dir_ / name).string());
  };
  // A file the plugin rejects: status 1 and the plugin's CERTIFICATE_ERROR line, then a second
  // line from the tool that names the file and says what it is instead.
  const auto not_a_container = [&](const char* name, const std::string& what) {
    return Case{name,
                wrong(name),
                1,
                "",
                "quorvane: CERTIFICATE_ERROR: Couldn't embed the certificate",
                "quorvane: " + (dir_ / name).string() + " " + what};
  };
  // The sample container; "secret" opens it and the cases vary everything else.
  const std::string modern = "get-certificate " + Fixture("modern-aes.p12");
  // Status 0 means success, 1 a refusal reported by the plugin, and 2 the tool's own refusal
  // (usage, reading, writing, loading).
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
    // Failures inside the loop are labelled with the case's name.
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << Describe(run);
    // A case with an empty `err` does not look at standard error at all, so the success cases also
    // allow a trace or warnings there.
    if (!c.err.empty()) {
      // The first line is kept with its '\n'. If standard error has no line end, find gives npos,
      // npos + 1 wraps to 0, `first` is empty and any non-empty `err` fails.
      const std::string first = run.err.substr(0, run.err.find('\n') + 1);
      EXPECT_NE(first.find(c.err), std::string::npos) << Describe(run);
      // Whatever follows the first line must be exactly the hint and one line end, or nothing when
      // no hint is given.
      EXPECT_EQ(run.err.substr(first.size()),
                c.hint.empty() ? "" : c.hint + "\n")
          << Describe(run);
      // The wrong-password case passes "hunter2". No case may echo it on standard error, and every
      // case with an expected error checks this.
      EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
    }
  }
}

// --trace after the subcommand traces as it does before it.
TEST_F(ToolTest, TraceAfterTheSubcommand) {
  const std::string open =
      "get-certificate " + Fixture("modern-aes.p12") + " --password secret";
  // Tracing is turned on before the subcommand, which gives the reference to compare with.
  const ToolRun before = Tool("--trace " + open);
  ASSERT_EQ(before.status, 0) << Describe(before);
  // `rfind(x, 0) == 0` holds only when standard error starts with "engine: ", so tracing really is
  // on in the reference run.
  ASSERT_EQ(before.err.rfind("engine: ", 0), 0u) << Describe(before);
  const ToolRun after = Tool(open + " --trace");
  EXPECT_EQ(after.status, 0) << Describe(after);
  // Both streams must match byte for byte, so the option's place changes nothing.
  EXPECT_EQ(after.err, before.err);
  EXPECT_EQ(after.out, before.out);
}

// A library named without a folder is a file in the current folder, as
// every other path the tool takes; the loaders would search elsewhere.
TEST_F(ToolTest, PluginNamedWithoutAFolderIsInTheCurrentFolder) {
  // The built plugin's full path. Only its folder and file name are used below.
  const fs::path plugin = QUORVANE_PLUGIN;
  // Moves into the plugin's folder, so the bare file name given to --plugin names a file there.
  const ScopedCurrentFolder in_its_folder(plugin.parent_path());
  const ToolRun run = Tool(
      "--plugin " + QuoteArgument(plugin.filename().string()) +
      " get-certificate " + Fixture("modern-aes.p12") + " --password secret");
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_NE(run.out.find("subject:  Quorvane Test"), std::string::npos)
      << Describe(run);
}

TEST_F(ToolTest, JsonIsOneObject) {
  // The password comes from standard input with a trailing line end, and the test expects the
  // container to open.
  const ToolRun ok = Tool(
      "get-certificate " + Fixture("two-cas.p12") + " --password-stdin --json",
      "secret\n");
  ASSERT_EQ(ok.status, 0) << Describe(ok);
  auto object = JsonOf(ok);  // not const: [] on a missing key asserts
  // Exactly five keys: nothing is added to, or left out of, the success object.
  EXPECT_EQ(object.size(), 5u);
  EXPECT_EQ(object["subject"], "Quorvane Chained Leaf");
  // two-cas.p12 holds the leaf and two authorities, so the chain has three PEM blocks.
  EXPECT_EQ(quorvane_testing::PemBlocks(object["chainCertBase64"]).size(), 3u);

  // Every other outcome is one object too: the plugin's errors under their
  // codes, the tool's own under codes of its own, and nothing else on
  // either stream.
  WriteWrongFiles(dir_);
  // A PEM target folder whose key.pem already exists. Without --force the tool must refuse, and it
  // must leave the file as it was (checked after the loop).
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
  // `code` is compared exactly, and `message` only needs to appear inside the object's message.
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
    // --json goes last, after the subcommand's arguments, as in the success run.
    const ToolRun run = Tool(c.arguments + " --json");
    EXPECT_EQ(run.status, c.status) << Describe(run);
    // In JSON mode every outcome, error or not, is on standard output alone.
    EXPECT_EQ(run.err, "") << Describe(run);
    auto error = JsonOf(run);
    // An error object has exactly two keys, code and message.
    EXPECT_EQ(error.size(), 2u) << Describe(run);
    EXPECT_EQ(error["code"], c.code) << Describe(run);
    // A message that is missing or not a string becomes "", which fails the check below because
    // every case expects non-empty text.
    const std::string message =
        error["message"].is_string() ? error["message"].get<std::string>() : "";
    EXPECT_NE(message.find(c.message), std::string::npos) << Describe(run);
  }
  // The refused --pem-dir write did not touch the file that was already there.
  EXPECT_EQ(Slurp(dir_ / "out" / "key.pem"), "mine");
}

// One raw four-byte message sent to a channel traces every engine call the request makes, each on
// its own line.
TEST_F(ToolTest, TraceShowsEveryEngineCallOfTheRequest) {
  const ToolRun run = Tool("--trace send --channel quorvane --hex " +
                           QuoteArgument("07 01 6D 00"));
  EXPECT_EQ(run.status, 0);
  // The whole of standard error is compared, so the order is fixed. The messenger is referenced
  // and locked before it is checked and the empty response is sent, then it is unlocked and
  // released in the reverse order.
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
  // The same container is used in every case, so each line differs only in the word under test.
  const std::string modern = "get-certificate " + Fixture("modern-aes.p12");
  // The same line is expected wherever --bogus stands: it is the first wrong word, even before an
  // unknown subcommand.
  const std::string bogus = "quorvane: unknown option --bogus (see --help)";
  // A mistyped option gives a suggestion and never echoes its value, whether the value comes after
  // a space or after =.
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
    // Status 0 for the line that parses, and 2 for every usage error.
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 2) << Describe(run);
    // A usage error is the whole of standard error: exactly one line.
    EXPECT_EQ(run.err, c.err.empty() ? "" : c.err + "\n") << Describe(run);
    if (!c.err.empty()) {
      // A usage error writes nothing to standard output.
      EXPECT_EQ(run.out, "") << Describe(run);
    }
  }
}

// A plugin that does not load is named, and the loader's reason follows
// it; dlerror() begins with the file's name, which is not said twice.
TEST_F(ToolTest, APluginThatDoesNotLoadIsNamedWithTheReason) {
  // Makes notes.txt, the text file offered as a plugin below.
  WriteWrongFiles(dir_);
  struct Case {
    const char* name;
    std::string plugin;
    bool loads;
    std::string reason;  // after "PATH: "; "" for whatever the loader says
  };
  // The control runs with the plugin the build makes. QUORVANE_ENGINE is a library that loads but
  // lacks the registration function, so its reason comes from the tool and is known exactly.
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
    // A plugin that loads gives a normal run: status 0 and nothing on standard error.
    if (c.loads) {
      EXPECT_EQ(run.status, 0) << Describe(run);
      EXPECT_EQ(run.err, "") << Describe(run);
      continue;
    }
    EXPECT_EQ(run.status, 2) << Describe(run);
    const std::string named =
        "quorvane: cannot load the plugin " + c.plugin + ": ";
    // ASSERT returns from the whole test, so a case without the expected prefix also skips the
    // cases after it.
    ASSERT_EQ(run.err.substr(0, named.size()), named) << Describe(run);
    const std::string reason = run.err.substr(named.size());
    ASSERT_FALSE(reason.empty()) << Describe(run);
    // The reason is one line: its first '\n' is its last character.
    EXPECT_EQ(reason.find('\n'), reason.size() - 1) << Describe(run);
    // The path is given once, in the prefix. A loader message that repeats it fails here.
    EXPECT_EQ(reason.find(c.plugin), std::string::npos) << Describe(run);
    if (!c.reason.empty()) {
      // When a reason is known it is all of the line after the path, with nothing added.
      EXPECT_EQ(reason, c.reason + "\n");
    }
  }
}

}  // namespace
