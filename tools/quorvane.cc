// quorvane: drives the plugin library without an application, playing the
// engine and the application side of the "quorvane" channel.
//
//   quorvane get-certificate PATH [--password PW | --password-file FILE |
//                                  --password-stdin] [--json]
//                                  [--pem-dir DIR [--force]]
//   quorvane send --channel NAME --hex BYTES
//
// Exit status: 0 success, 1 the plugin answered with an error, 2 usage
// errors, unreadable files, PEM files not written or a plugin that does not
// load. Under --json every outcome of get-certificate past the command line
// is one JSON object on standard output, the tool's own errors included.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container_hint.h"
#include "host_platform.h"
#include "pem_files.h"
#include "plugin_host.h"
#include "terminal.h"

namespace {

constexpr char kVersion[] = "quorvane 0.1.0";
constexpr int kOk = 0;
constexpr int kErrorReply = 1;
constexpr int kUsage = 2;

// The codes of the tool's own errors under --json, apart from the plugin's
// (INVALID_ARGUMENTS, CERTIFICATE_ERROR, BAD_PASSWORD).
constexpr char kReadError[] = "READ_ERROR";    // container or password
constexpr char kLoadError[] = "LOAD_ERROR";    // the plugin library
constexpr char kWriteError[] = "WRITE_ERROR";  // the PEM files
constexpr char kNoAnswer[] = "NO_ANSWER";      // a reply without a map
// The plugin's reply to bytes that are no container at all.
constexpr char kNotAContainer[] = "Couldn't embed the certificate";

// A PKCS#12 file holds a key and a few certificates, a few KiB to tens of
// KiB; even the reader's 200 certificates of some KiB each stay far below.
// The bound stops a device or a wrong file from filling memory.
constexpr size_t kMaxContainerBytes = size_t{16} << 20;
// A password is typed or pasted. The bound stops a password file without
// line ends (or standard input from a device) from filling memory.
constexpr size_t kMaxPasswordBytes = size_t{64} << 10;

bool trace_engine = false;

// With --trace: every engine call the exchange made, on standard error.
void PrintEngineTrace() {
  if (!trace_engine) {
    return;
  }
  for (const std::string& call : quorvane_engine::CallLog()) {
    std::cerr << "engine: " << call << "\n";
  }
  std::cerr.flush();
}

int Fail(const std::string& line) {
  std::cerr << "quorvane: " << line << std::endl;
  return kUsage;
}

void PrintJson(const nlohmann::json& object) {
  std::cout << object.dump(2, ' ', false,
                           nlohmann::json::error_handler_t::replace)
            << std::endl;
}

struct CertificateOptions {
  std::string path;
  std::string password;
  std::string password_file;
  bool password_stdin = false;
  bool password_given = false;  // any of the three options
  bool json = false;
  std::string pem_dir;
  bool force = false;
};

const std::string& Text(const flutter::EncodableValueMap& map,
                        const char* key) {
  static const std::string kNone;
  const auto found = map.find(flutter::EncodableValue(key));
  if (found == map.end()) {
    return kNone;
  }
  const auto* text = found->second.TryGet<std::string>();
  return text == nullptr ? kNone : *text;
}

size_t CountPemBlocks(const std::string& pem) {
  size_t count = 0;
  for (size_t at = pem.find("-----BEGIN "); at != std::string::npos;
       at = pem.find("-----BEGIN ", at + 1)) {
    ++count;
  }
  return count;
}

struct Password {
  std::string text;
  // The file or standard input ended before its first byte: the empty
  // password is tried, and a failure says that nothing was read.
  bool nothing_read = false;
};

// The password from whichever source was given; none, with `error` set,
// when unreadable. A file or standard input gives its first line, without
// the line end; a terminal is asked, without echo.
std::optional<Password> ReadPassword(const CertificateOptions& options,
                                     std::string* error) {
  Password password;
  std::optional<std::string> text;
  if (!options.password_file.empty()) {
    text =
        quorvane_host::ReadFirstLine(options.password_file, kMaxPasswordBytes,
                                     error, &password.nothing_read);
  } else if (options.password_stdin && quorvane_host::StdinIsTerminal()) {
    text = quorvane_host::ReadSecretLine("Password for " + options.path + ": ",
                                         kMaxPasswordBytes, error);
  } else if (options.password_stdin) {
    text = quorvane_host::ReadFirstLine(std::cin, kMaxPasswordBytes,
                                        &password.nothing_read);
    if (!text) {
      *error = "cannot read standard input: its first line is longer than " +
               std::to_string(kMaxPasswordBytes) + " bytes (" +
               std::to_string(kMaxPasswordBytes >> 10) + " KiB)";
    }
  } else {
    text = options.password;
  }
  if (!text) {
    return std::nullopt;
  }
  password.text = std::move(*text);
  return password;
}

// What a person at a terminal is told after the plugin's own line, or "".
std::string Hint(const CertificateOptions& options, const Password& password,
                 const quorvane_host::Outcome& outcome,
                 const std::vector<uint8_t>& bytes) {
  if (outcome.code == "BAD_PASSWORD" && !options.password_given) {
    return " (no password was given, so the empty one was tried; give it "
           "with --password-file FILE, --password-stdin or --password PW)";
  }
  if (outcome.code == "BAD_PASSWORD" && password.nothing_read) {
    return " (nothing was read from " +
           (options.password_stdin ? std::string("standard input")
                                   : options.password_file) +
           ", so the empty password was tried)";
  }
  if (outcome.code == "CERTIFICATE_ERROR" &&
      outcome.message == kNotAContainer) {
    return "\nquorvane: " + options.path + " " +
           quorvane_host::WhatTheFileIs(bytes);
  }
  return "";
}

bool WritePemFiles(const std::string& dir,
                   const flutter::EncodableValueMap& reply, bool force,
                   std::string* error) {
  const std::vector<quorvane_host::OutputFile> files = {
      {"cert.pem", Text(reply, "rootCertBase64"), false},
      {"chain.pem", Text(reply, "chainCertBase64"), false},
      {"key.pem", Text(reply, "privateKeyCertBase64"), true}};
  return quorvane_host::WriteAllOrNothing(dir, files, force, error);
}

int GetCertificate(const std::string& plugin_path,
                   const CertificateOptions& options) {
  // The tool's own errors: one JSON object under --json, one line
  // otherwise.
  const auto fail = [&](const char* code, const std::string& message,
                        int status) {
    if (options.json) {
      PrintJson({{"code", code}, {"message", message}});
    } else {
      std::cerr << "quorvane: " << message << std::endl;
    }
    return status;
  };
  std::string error;
  const auto bytes =
      quorvane_host::ReadWholeFile(options.path, kMaxContainerBytes, &error);
  if (!bytes) {
    return fail(kReadError, error, kUsage);
  }
  const auto password = ReadPassword(options, &error);
  if (!password) {
    return fail(kReadError, error, kUsage);
  }
  const auto register_plugin = quorvane_host::LoadPlugin(plugin_path, &error);
  if (register_plugin == nullptr) {
    return fail(kLoadError, error, kUsage);
  }
  quorvane_host::PluginHost host(register_plugin);
  quorvane_engine::ClearCallLog();
  const auto outcome =
      host.Call("quorvane", "getCertificate",
                flutter::EncodableValueMap{{"certificate", *bytes},
                                           {"password", password->text}});

  PrintEngineTrace();
  using Kind = quorvane_host::Outcome::Kind;
  if (outcome.kind == Kind::kError) {
    if (options.json) {
      PrintJson({{"code", outcome.code}, {"message", outcome.message}});
    } else {
      std::cerr << "quorvane: " << outcome.code << ": " << outcome.message
                << Hint(options, *password, outcome, *bytes) << std::endl;
    }
    return kErrorReply;
  }
  const auto* reply = outcome.value.TryGet<flutter::EncodableValueMap>();
  if (outcome.kind != Kind::kSuccess || reply == nullptr) {
    return fail(kNoAnswer, "the plugin gave no certificate answer",
                kErrorReply);
  }
  if (!options.pem_dir.empty() &&
      !WritePemFiles(options.pem_dir, *reply, options.force, &error)) {
    return fail(kWriteError, error, kUsage);
  }
  if (options.json) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : *reply) {
      const auto* name = key.TryGet<std::string>();
      const auto* text = value.TryGet<std::string>();
      if (name != nullptr && text != nullptr) {
        object[*name] = *text;
      }
    }
    PrintJson(object);
    return kOk;
  }
  const std::string& expiry = Text(*reply, "expirationTime");
  int64_t seconds = 0;
  try {
    seconds = std::stoll(expiry);
  } catch (const std::exception&) {
  }
  const size_t certificates = CountPemBlocks(Text(*reply, "chainCertBase64"));
  std::cout << "subject:  "
            << (Text(*reply, "subject").empty() ? "(no common name)"
                                                : Text(*reply, "subject"))
            << "\nexpires:  " << quorvane_host::NotAfterUtc(seconds) << " ("
            << expiry << ")\nchain:    " << certificates
            << (certificates == 1 ? " certificate" : " certificates")
            << " (the certificate"
            << (certificates > 1
                    ? " and " + std::to_string(certificates - 1) + " authorit" +
                          (certificates == 2 ? "y" : "ies")
                    : std::string())
            << ")\nPEM:      "
            << (options.pem_dir.empty()
                    ? std::string("not written (--pem-dir DIR writes them)")
                    : "cert.pem, chain.pem, key.pem (owner only) in " +
                          options.pem_dir)
            << std::endl;
  return kOk;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      continue;
    }
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    const int nibble =
        std::isdigit(static_cast<unsigned char>(c)) != 0
            ? c - '0'
            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + nibble));
      high = -1;
    }
  }
  if (high >= 0) {
    return std::nullopt;
  }
  return bytes;
}

int Send(const std::string& plugin_path, const std::string& channel,
         const std::string& hex) {
  const auto message = ParseHex(hex);
  if (!message) {
    return Fail(
        "--hex takes pairs of hexadecimal digits, e.g. \"07 01 6D 00\"");
  }
  std::string error;
  const auto register_plugin = quorvane_host::LoadPlugin(plugin_path, &error);
  if (register_plugin == nullptr) {
    return Fail(error);
  }
  quorvane_host::PluginHost host(register_plugin);
  quorvane_engine::ClearCallLog();
  const auto response = host.Send(channel, *message);
  PrintEngineTrace();
  if (!response) {
    std::cout << "no response" << std::endl;
  } else if (response->empty()) {
    std::cout << "empty response" << std::endl;
  } else {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line;
    for (uint8_t byte : *response) {
      line += line.empty() ? "" : " ";
      line += kDigits[byte >> 4];
      line += kDigits[byte & 15];
    }
    std::cout << line << std::endl;
  }
  return kOk;
}

// What a command line without a known subcommand lacks: CLI11 would only
// say that one is required.
std::string WithoutSubcommand(const CLI::App& app) {
  std::string names;
  for (const CLI::App* command :
       app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  names += " (see --help)";
  for (const std::string& word : app.remaining()) {
    if (word.empty() || word[0] != '-') {
      std::string line = "unknown subcommand \"" + word;
      line += "\"; the subcommands are ";
      return line + names;
    }
  }
  return "a subcommand is required: one of " + names;
}

int Main(int argc, char** argv) {
  CLI::App app{"Drives the quorvane plugin library without an application.",
               "quorvane"};
  // CLI11 would read "/path" as an option on Windows.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  std::string plugin_path = QUORVANE_DEFAULT_PLUGIN;
  app.add_option("--plugin", plugin_path,
                 "The plugin library to load (a name without a folder is a "
                 "file in the current folder)");
  app.add_flag("--trace", trace_engine,
               "Print every engine call of the exchange on standard error");

  CertificateOptions certificate;
  auto* get = app.add_subcommand("get-certificate",
                                 "Open a PKCS#12 container through the plugin");
  get->add_option("PATH", certificate.path, "The container")->required();
  auto* password =
      get->add_option("--password", certificate.password,
                      "The password (visible to other users; prefer "
                      "--password-file or --password-stdin)");
  auto* password_file =
      get->add_option("--password-file", certificate.password_file,
                      "Read the password from a file's first line");
  auto* password_stdin =
      get->add_flag("--password-stdin", certificate.password_stdin,
                    "Read the password from standard input's first line (on "
                    "a terminal: asked for, without echo)");
  password->excludes(password_file)->excludes(password_stdin);
  password_file->excludes(password_stdin);
  get->add_flag("--json", certificate.json,
                "Print the answer as one JSON object");
  auto* pem_dir =
      get->add_option("--pem-dir", certificate.pem_dir,
                      "Write cert.pem, chain.pem and key.pem (owner only) "
                      "into this existing folder, all or none");
  get->add_flag("--force", certificate.force,
                "Replace existing PEM files (never links)")
      ->needs(pem_dir);

  std::string channel;
  std::string hex;
  auto* send = app.add_subcommand(
      "send", "Deliver raw message bytes on a channel and print the reply");
  send->add_option("--channel", channel, "The channel name")->required();
  send->add_option("--hex", hex, "The message, in hexadecimal")->required();

  try {
    std::vector<std::string> arguments =
        quorvane_host::Utf8Arguments(argc, argv);
    std::reverse(arguments.begin(), arguments.end());
    arguments.pop_back();  // the program's own name
    app.parse(arguments);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    if (!get->parsed() && !send->parsed()) {
      return Fail(WithoutSubcommand(app));
    }
    return Fail(std::string(error.what()) + " (see --help)");
  }
  certificate.password_given =
      password->count() + password_file->count() + password_stdin->count() > 0;
  try {
    if (get->parsed()) {
      return GetCertificate(plugin_path, certificate);
    }
    return Send(plugin_path, channel, hex);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (...) {
    std::cerr << "quorvane: internal error" << std::endl;
    return kUsage;
  }
}
