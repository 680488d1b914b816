// What the tool reads: the password from its options, a file or a
// terminal; the container as DER, in PEM armour or from standard input.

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
using quorvane_tool_testing::Slurp;
using quorvane_tool_testing::ToolRun;
using quorvane_tool_testing::ToolTest;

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

}  // namespace
