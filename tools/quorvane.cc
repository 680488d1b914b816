// quorvane: drives the plugin library without an application, playing the
// engine and the application side of the "quorvane" channel.
//
//   quorvane get-certificate PATH [--password PW | --password-file FILE |
//                                  --password-stdin] [--json]
//                                  [--pem-dir DIR [--force]] [--identity N]
//   quorvane list-identities PATH [the password options] [--json]
//   quorvane send --channel NAME --hex BYTES
//
// The tool's own options, --plugin PATH, --trace and --version, go before
// or after the subcommand.
//
// PATH is the container in DER or in PEM armour; - reads it from standard
// input.
//
// Exit status: 0 success, 1 the plugin answered with an error, 2 usage
// errors, unreadable files, PEM files not written or a plugin that does not
// load. Under --json every outcome of get-certificate past the command line
// is one JSON object on standard output, the tool's own errors included.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain_summary.h"
#include "container_armour.h"
#include "container_hint.h"
#include "host_platform.h"
#include "identities_command.h"
#include "json_value.h"
#include "pem_files.h"
#include "pkcs12/outcome.h"
#include "plugin_host.h"
#include "terminal.h"
#include "visible_text.h"

namespace {

constexpr char kVersion[] = "quorvane 0.1.0";
constexpr int kOk = 0;
constexpr int kErrorReply = 1;
constexpr int kUsage = 2;

// The codes of the tool's own errors under --json, apart from the plugin's
// (INVALID_ARGUMENTS, CERTIFICATE_ERROR, BAD_PASSWORD, BUSY).
constexpr char kReadError[] = "READ_ERROR";    // container or password
constexpr char kLoadError[] = "LOAD_ERROR";    // the plugin library
constexpr char kWriteError[] = "WRITE_ERROR";  // the PEM files
constexpr char kNoAnswer[] = "NO_ANSWER";      // a reply without a map
// The plugin's reply to bytes that are no container at all.
constexpr char kNotAContainer[] = "Couldn't embed the certificate";
// How the plugin's refusals for too much work begin; the rest names the
// limit.
constexpr char kTooMuchWork[] =
    "The container asks for more work than allowed: ";
// The file name that stands for standard input.
constexpr char kStandardInput[] = "-";

// How much of a file or of standard input (`-`) is read: the PEM armour
// of the largest container the plugin takes fits (8 MiB in base64, lines
// of 64 characters with CR LF, BEGIN and END lines: 11,534,384 bytes).
// What is longer holds more than the plugin would take, and gets the
// plugin's own size answer unread; the bound stops a device or an endless
// pipe from filling memory.
constexpr size_t kMaxInputBytes = size_t{12} << 20;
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
  // get-certificate --identity: the key, by its index from list-identities.
  std::optional<int64_t> identity;
  bool list_identities = false;  // list-identities rather than get-certificate
};

// The container's name in messages.
std::string SourceName(const CertificateOptions& options) {
  return options.path == kStandardInput ? "standard input" : options.path;
}

// The bytes for the plugin: the file's, or what its PEM armour holds; or,
// for a source longer than kMaxInputBytes, none and the plugin's answer to
// a container that large.
struct Container {
  std::vector<uint8_t> bytes;
  bool armoured = false;
  std::string too_large;  // the refusal, when the source was not read
};

// The container from the file or standard input, its PEM armour removed;
// none, with `error` set, when it cannot be read or its armour is broken.
std::optional<Container> ReadContainer(const CertificateOptions& options,
                                       std::string* error) {
  std::optional<quorvane_host::WholeInput> input;
  if (options.path != kStandardInput) {
    input = quorvane_host::ReadWholeFile(options.path, kMaxInputBytes, error);
  } else if (quorvane_host::StdinIsTerminal()) {
    // Nobody types a container: the tool would only wait.
    *error =
        "cannot read the container from standard input: it is a terminal "
        "(send the file in: quorvane get-certificate - < FILE)";
  } else {
    input = quorvane_host::ReadStandardInput(kMaxInputBytes, error);
  }
  if (!input) {
    return std::nullopt;
  }
  if (input->too_long) {
    return Container{
        {},
        false,
        quorvane::TooLargeMessage(
            input->size != 0 ? std::to_string(input->size)
                             : "more than " + std::to_string(kMaxInputBytes))};
  }
  quorvane_host::Unarmoured unarmoured =
      quorvane_host::RemovePkcs12Armour(input->bytes);
  switch (unarmoured.kind) {
    case quorvane_host::Unarmoured::Kind::kNone:
      return Container{std::move(input->bytes), false, {}};
    case quorvane_host::Unarmoured::Kind::kDecoded:
      return Container{std::move(unarmoured.bytes), true, {}};
    case quorvane_host::Unarmoured::Kind::kBroken:
      break;
  }
  *error = "cannot decode the PEM armour of " + SourceName(options) + ": " +
           unarmoured.problem;
  return std::nullopt;
}

// A refusal for the cost of key derivation, which fewer iterations cure.
// The plugin names a derivation as "WHERE (KDF of N iterations) costs ..."
// or "WHERE (scrypt with N=...) needs ... bytes of memory"; decoding is
// "decoding ...", and sizes and counts, which iterations do not change,
// are named otherwise.
bool RefusedForDerivation(const std::string& message) {
  const std::string prefix = kTooMuchWork;
  if (message.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string problem = message.substr(prefix.size());
  const std::string decoding = "decoding ";
  return problem.compare(0, decoding.size(), decoding) != 0 &&
         (problem.find(") costs ") != std::string::npos ||
          problem.find("(scrypt with ") != std::string::npos);
}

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
                 const Container& container) {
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
    return "\nquorvane: " + SourceName(options) +
           (container.armoured ? ", without its PEM armour, " : " ") +
           quorvane_host::WhatTheFileIs(container.bytes);
  }
  if (outcome.code == "CERTIFICATE_ERROR" &&
      RefusedForDerivation(outcome.message)) {
    // Two steps: `openssl pkcs12 -export` reads its input twice (the
    // certificates, then the key), so it cannot take it from a pipe; the
    // key in between stays encrypted under a PEM pass phrase.
    return "\nquorvane: re-export the container with fewer iterations, e.g. "
           "`openssl pkcs12 -in OLD.p12 -out all.pem` then "
           "`openssl pkcs12 -export -in all.pem -iter 2048 -out NEW.p12`";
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

// The call's arguments: the container, the password and, when asked for,
// the identity. The standard codec writes an int that fits in 32 bits as
// int32 (as Dart sends it), a larger one as int64.
flutter::EncodableValueMap ContainerArguments(const CertificateOptions& options,
                                              const std::vector<uint8_t>& bytes,
                                              const std::string& password) {
  flutter::EncodableValueMap arguments{{"certificate", bytes},
                                       {"password", password}};
  if (options.identity) {
    const int64_t identity = *options.identity;
    arguments[flutter::EncodableValue("identity")] =
        identity <= INT32_MAX
            ? flutter::EncodableValue(static_cast<int32_t>(identity))
            : flutter::EncodableValue(identity);
  }
  return arguments;
}

// list-identities' answer: the reply as JSON, or a line per identity.
int PrintIdentities(const quorvane_host::Outcome& outcome, bool json) {
  const auto* identities = outcome.value.TryGet<flutter::EncodableValueList>();
  if (outcome.kind != quorvane_host::Outcome::Kind::kSuccess ||
      identities == nullptr) {
    const std::string message = "the plugin gave no list of identities";
    if (json) {
      PrintJson({{"code", kNoAnswer}, {"message", message}});
    } else {
      std::cerr << "quorvane: " << message << std::endl;
    }
    return kErrorReply;
  }
  if (json) {
    PrintJson(quorvane_host::ToJson(outcome.value));
  } else if (identities->empty()) {
    std::cout << "no identities: the container holds no private key"
              << std::endl;
  } else {
    std::cout << quorvane_host::IdentityLines(*identities) << std::flush;
  }
  return kOk;
}

// The plugin's error: one JSON object under --json, otherwise its code and
// message on standard error with what a person is told after them.
int ReportError(const CertificateOptions& options, const std::string& code,
                const std::string& message, const std::string& hint) {
  if (options.json) {
    PrintJson({{"code", code}, {"message", message}});
  } else {
    std::cerr << "quorvane: " << code << ": " << message << hint << std::endl;
  }
  return kErrorReply;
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
  const auto container = ReadContainer(options, &error);
  if (!container) {
    return fail(kReadError, error, kUsage);
  }
  if (!container->too_large.empty()) {
    // What the plugin answers to these bytes, without reading them all.
    return ReportError(options, "CERTIFICATE_ERROR", container->too_large, "");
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
  const auto outcome = host.Call(
      "quorvane", options.list_identities ? "getIdentities" : "getCertificate",
      ContainerArguments(options, container->bytes, password->text));

  PrintEngineTrace();
  using Kind = quorvane_host::Outcome::Kind;
  if (outcome.kind == Kind::kError) {
    return ReportError(options, outcome.code, outcome.message,
                       options.json
                           ? std::string()
                           : Hint(options, *password, outcome, *container));
  }
  if (options.list_identities) {
    return PrintIdentities(outcome, options.json);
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
  std::cout << "subject:  "
            << (Text(*reply, "subject").empty()
                    ? "(no common name)"
                    : quorvane_host::Visible(Text(*reply, "subject")))
            << "\nexpires:  " << quorvane_host::NotAfterUtc(seconds)
            << " (expirationTime " << expiry
            << ", local standard time)\nchain:    "
            << quorvane_host::ChainSummary(Text(*reply, "chainCertBase64"))
            << "\nPEM:      "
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

constexpr char kSeeHelp[] = " (see --help)";

// Why --identity's value is no index, or "". Digits only, within int64:
// CLI11's own conversion would let "-1" reach the plugin and make a larger
// number the largest int64 without a word.
std::string IdentityProblem(const std::string& text) {
  const std::string largest = std::to_string(INT64_MAX);
  const bool digits =
      !text.empty() && std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
  const std::string significant =
      digits
          ? text.substr(std::min(text.find_first_not_of('0'), text.size() - 1))
          : std::string();
  if (digits &&
      (significant.size() < largest.size() ||
       (significant.size() == largest.size() && significant <= largest))) {
    return "";
  }
  return "it takes an index from list-identities: 0, 1, 2 ...";
}

// The three ways of giving a password, as options of one command.
struct PasswordOptions {
  CLI::Option* password = nullptr;
  CLI::Option* file = nullptr;
  CLI::Option* standard_input = nullptr;

  bool Given() const {
    return password->count() + file->count() + standard_input->count() > 0;
  }
};

// PATH and the password options, alike for every command that opens a
// container.
PasswordOptions AddContainerOptions(CLI::App* command,
                                    CertificateOptions* options) {
  command
      ->add_option("PATH", options->path,
                   "The container: PKCS#12 in DER or in PEM armour (BEGIN "
                   "PKCS12); - reads it from standard input")
      ->required();
  PasswordOptions added;
  added.password =
      command->add_option("--password", options->password,
                          "The password (visible to other users; prefer "
                          "--password-file or --password-stdin)");
  added.file =
      command->add_option("--password-file", options->password_file,
                          "Read the password from a file's first line");
  added.standard_input = command->add_flag(
      "--password-stdin", options->password_stdin,
      "Read the password from standard input's first line (on a terminal: "
      "asked for, without echo)");
  added.password->excludes(added.file)->excludes(added.standard_input);
  added.file->excludes(added.standard_input);
  return added;
}

// Single-character edits from `a` to `b`, to tell a mistyped option.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min<size_t>({row[j] + 1, row[j - 1] + 1,
                                 diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "; did you mean --password?" when exactly one option of `commands` is
// closest to `name`, within two edits; otherwise "".
std::string Suggestion(const std::string& name,
                       const std::vector<const CLI::App*>& commands) {
  std::string best;
  size_t best_distance = 3;
  bool tie = false;
  std::vector<const CLI::Option*> options;
  for (const CLI::App* command : commands) {
    const auto own = command->get_options();
    options.insert(options.end(), own.begin(), own.end());
  }
  for (const CLI::Option* option : options) {
    for (const std::string& long_name : option->get_lnames()) {
      const std::string candidate = "--" + long_name;
      const size_t distance = EditDistance(name, candidate);
      if (distance < best_distance) {
        best = candidate;
        best_distance = distance;
        tie = false;
      } else if (distance == best_distance) {
        tie = true;
      }
    }
  }
  return best.empty() || tie ? "" : "; did you mean " + best + "?";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A command line that does not parse, in the tool's words: the first thing
// wrong as it was typed, then where to look. CLI11's own texts are
// sentences in its voice, and its list of unexpected words runs backwards
// ("The following arguments were not expected: secret --pasword").
std::string UsageError(const CLI::App& app, const CLI::ParseError& error) {
  std::string subcommands;
  for (const CLI::App* command :
       app.get_subcommands([](const CLI::App*) { return true; })) {
    subcommands += (subcommands.empty() ? "" : ", ") + command->get_name();
  }
  const std::vector<CLI::App*> parsed = app.get_subcommands();
  // The words nothing took, in command-line order: those before the
  // subcommand are the tool's, those after it the subcommand's.
  std::vector<std::pair<std::string, const CLI::App*>> unexpected;
  for (const std::string& word : app.remaining()) {
    unexpected.emplace_back(word, &app);
  }
  for (const CLI::App* command : parsed) {
    for (const std::string& word : command->remaining()) {
      unexpected.emplace_back(word, command);
    }
  }
  if (!unexpected.empty()) {
    const auto& [word, owner] = unexpected.front();
    if (word.size() > 1 && word[0] == '-') {
      // Without a value given with "=", which may be a password. An option
      // after the subcommand that neither it nor the tool takes falls
      // through to the tool: either may have been meant.
      const std::string name = word.substr(0, word.find('='));
      std::vector<const CLI::App*> owners = {owner};
      if (owner == &app && !parsed.empty()) {
        owners.push_back(parsed.front());
      }
      return "unknown option " + name + Suggestion(name, owners) + kSeeHelp;
    }
    if (parsed.empty()) {
      return "unknown subcommand \"" + word + "\"; the subcommands are " +
             subcommands + kSeeHelp;
    }
    return "unexpected argument \"" + word + "\" for " +
           parsed.front()->get_name() + kSeeHelp;
  }
  std::string text = error.what();
  // "--password: 1 required TEXT missing"
  const size_t colon = text.find(':');
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      colon != std::string::npos && EndsWith(text, " missing")) {
    return text.substr(0, colon) + " needs a value" + kSeeHelp;
  }
  if (parsed.empty()) {
    return "a subcommand is required: one of " + subcommands + kSeeHelp;
  }
  // "PATH is required", "--channel is required"
  const std::string required = " is required";
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
      EndsWith(text, required)) {
    return parsed.front()->get_name() + " needs " +
           text.substr(0, text.size() - required.size()) + kSeeHelp;
  }
  // "--password excludes --password-stdin"
  const size_t excludes = text.find(" excludes ");
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr &&
      excludes != std::string::npos) {
    return text.substr(0, excludes) + " and " + text.substr(excludes + 10) +
           " cannot be used together" + kSeeHelp;
  }
  if (!text.empty()) {
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text + kSeeHelp;
}

int Main(int argc, char** argv) {
  CLI::App app{"Drives the quorvane plugin library without an application.",
               "quorvane"};
  // CLI11 would read "/path" as an option on Windows.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  // The tool's own options (--plugin, --trace, --version) are taken after
  // the subcommand too: people add them at the end of a command they
  // already typed. Subcommands made below inherit this.
  app.fallthrough();
  std::string plugin_path = QUORVANE_DEFAULT_PLUGIN;
  app.add_option("--plugin", plugin_path,
                 "The plugin library to load (a name without a folder is a "
                 "file in the current folder)");
  app.add_flag("--trace", trace_engine,
               "Print every engine call of the exchange on standard error");

  CertificateOptions certificate;
  auto* get = app.add_subcommand("get-certificate",
                                 "Open a PKCS#12 container through the plugin");
  const auto get_passwords = AddContainerOptions(get, &certificate);
  get->add_flag("--json", certificate.json,
                "Print the answer as one JSON object");
  auto* pem_dir =
      get->add_option("--pem-dir", certificate.pem_dir,
                      "Write cert.pem, chain.pem and key.pem (owner only) "
                      "into this existing folder, all or none");
  get->add_flag("--force", certificate.force,
                "Replace existing PEM files (never links)")
      ->needs(pem_dir);
  get->add_option("--identity", certificate.identity,
                  "The key to answer for, by its index from list-identities "
                  "(0, the first, without it)")
      ->check(CLI::Validator(IdentityProblem, "INDEX"));

  auto* list = app.add_subcommand(
      "list-identities",
      "List every private key of a PKCS#12 container with its certificate");
  const auto list_passwords = AddContainerOptions(list, &certificate);
  list->add_flag("--json", certificate.json,
                 "Print the reply itself: a JSON array of one object per "
                 "identity (bytes as lowercase hex)");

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
    return Fail(UsageError(app, error));
  }
  const bool opens = get->parsed() || list->parsed();
  certificate.list_identities = list->parsed();
  if (opens && certificate.path == kStandardInput &&
      certificate.password_stdin) {
    return Fail(
        "- and --password-stdin both read standard input: give the "
        "password with --password-file FILE or --password PW" +
        std::string(kSeeHelp));
  }
  certificate.password_given =
      (list->parsed() ? list_passwords : get_passwords).Given();
  try {
    if (opens) {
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
