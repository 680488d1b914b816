// list-identities, as lines and as the reply in JSON, and get-certificate
// --identity.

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
using quorvane_tool_testing::Describe;
using quorvane_tool_testing::JsonOf;
using quorvane_tool_testing::Slurp;
using quorvane_tool_testing::ToolRun;
using quorvane_tool_testing::ToolTest;

// The reply as the handler gives it, for the tool's output to be held to.
std::vector<flutter::EncodableValueMap> HandlerIdentities(
    const std::string& fixture, const std::string& password) {
  // The handler gets the same fixture bytes and password the tool gets, through the same dispatch
  // a "getIdentities" method call takes, so its reply is the reference the tool's JSON is held to.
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
  // A failed call still returns, with an empty vector; the caller's non-empty check then fails
  // instead of comparing nothing.
  EXPECT_EQ(answer.kind, quorvane_testing::Answer::Kind::kSuccess)
      << answer.code << ": " << answer.message;
  // A missing value, or one that is not a list, gives no identities; each list item is read as a
  // map.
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

// Two lowercase digits per byte with no separator, e.g. {0x0A, 0xFF} gives "0aff"; three chars
// leave room for snprintf's terminating NUL.
std::string LowercaseHex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// The orphan-key container holds a key without its certificate, so the comparison also covers the
// reply for an identity that has no certificate.
TEST_F(ToolTest, ListIdentitiesJsonIsTheReply) {
  for (const auto& [fixture, password] :
       {std::pair<std::string, std::string>{"identities/keytool-three.p12",
                                            "changeit"},
        {"identities/keytool-from-jks.p12", "changeit"},
        {"identities/openssl-orphan-key.p12", "secret"}}) {
    SCOPED_TRACE(fixture);
    // The password goes in on standard input with a line end, as a user would pipe it.
    const ToolRun run =
        Tool("list-identities " + Fixture(fixture) + " --password-stdin --json",
             password + "\n");
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.err, "");
    const nlohmann::json array = JsonOf(run);
    // The handler's reply, in its order, is what the tool's array must match index by index.
    const auto reply = HandlerIdentities(fixture, password);
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), reply.size());
    ASSERT_FALSE(reply.empty());
    for (size_t i = 0; i < reply.size(); ++i) {
      SCOPED_TRACE("identity " + std::to_string(i));
      // With every reply key found below, an equal count means the JSON carries no extra key.
      EXPECT_EQ(array[i].size(), reply[i].size());  // every key, no other
      for (const auto& [key, value] : reply[i]) {
        const auto& name = key.Get<std::string>();
        SCOPED_TRACE(name);
        ASSERT_TRUE(array[i].contains(name));
        const nlohmann::json& written = array[i].at(name);
        // Each kind of value has one JSON form: null stays null, text is equal, bytes become
        // lowercase hex, and an int32 or anything else read as int64 must be the same number.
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

// The fingerprints are taken from a JSON run first, so the expected lines need not spell them out.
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
  // `out` must be all of standard output, but `err` need only occur in standard error; an empty
  // `err` is found at 0 in any text, so those cases leave standard error unchecked.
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
  // Status 2 marks an option the tool refuses before opening anything; status 1 marks a container
  // that does not open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.out, c.out) << Describe(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << Describe(run);
  }
}

// --identity picks an identity by its index in container order, the order list-identities shows.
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
  // 4294967296 is 2^32, which is 0 once cut to 32 bits; it must still be refused as past the last
  // rather than open the first identity. A negative or non-numeric index is refused as an option,
  // with status 2.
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
  // Both `out` and `err` need only occur, so an empty one checks nothing on that stream.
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
  // The keys file holds one PEM block per alias, in container order, so block 1 belongs to
  // ec-p256, the identity at index 1.
  const auto keys = quorvane_testing::PemBlocks(
      Slurp(fs::path(QUORVANE_FIXTURE_DIR) / "identities" /
            "keytool-three.keys.txt"));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(JsonOf(second)["privateKeyCertBase64"], keys[1]);
}

}  // namespace
