// What the tool shows and writes: the chain line, the hint for too much
// work, the expiry in every zone, the subject made visible, the PEM files,
// and its agreement with the handler over the corpus.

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

}  // namespace
