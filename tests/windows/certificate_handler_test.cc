#include "certificate_handler.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "openssl_tool.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs8_der.h"
#include "platform.h"
#include "recording_result.h"
#include "time_zones.h"

namespace quorvane {
namespace {

using flutter::EncodableValue;
using flutter::EncodableValueList;
using flutter::EncodableValueMap;
using quorvane_testing::Answer;
using quorvane_testing::RecordingResult;

std::string FixturePath(const std::string& name) {
  return std::string(QUORVANE_FIXTURE_DIR) + "/" + name;
}

EncodableValueMap Arguments(const std::vector<uint8_t>& bytes,
                            const std::string& password) {
  return EncodableValueMap{{"certificate", bytes}, {"password", password}};
}

Answer Handle(const EncodableValueMap* arguments) {
  Answer answer;
  HandleGetCertificate(arguments, RecordingResult::Make(&answer));
  EXPECT_EQ(answer.answers, 1);
  EXPECT_TRUE(answer.destroyed);
  return answer;
}

Answer OpenFixture(const std::string& name, const std::string& password) {
  const auto arguments =
      Arguments(quorvane_testing::ReadFileBytes(FixturePath(name)), password);
  return Handle(&arguments);
}

TEST(CertificateHandlerTest, OpensFixturesExactlyAsTheOpensslToolPrintsThem) {
  struct Case {
    const char* file;
    const char* password;
    const char* subject;
  };
  const Case cases[] = {
      {"modern-aes.p12", "secret", "Quorvane Test"},
      {"legacy-rc2-40.p12", "secret", "Quorvane Test"},
      {"empty-password.p12", "", "Quorvane Test"},
      {"non-ascii-password.p12", "pässwörd-Łódź", "Quorvane Test"},
      {"two-cas.p12", "secret", "Quorvane Chained Leaf"},
      {"no-cn.p12", "secret", ""},
      {"two-cn.p12", "secret", "Second Name"},
      {"bmp-cn.p12", "secret", "Zoë Ünïcode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto tool =
        quorvane_testing::ReadWithOpensslTool(FixturePath(c.file), c.password);
    ASSERT_TRUE(tool.opened);
    const Answer answer = OpenFixture(c.file, c.password);
    ASSERT_EQ(answer.kind, Answer::Kind::kSuccess) << answer.message;

    std::vector<std::string> keys;
    for (const auto& entry : answer.Map()) {
      keys.push_back(entry.first.Get<std::string>());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "chainCertBase64", "expirationTime",
                        "privateKeyCertBase64", "rootCertBase64", "subject"}));
    EXPECT_EQ(answer.Text("subject"), c.subject);
    EXPECT_EQ(answer.Text("rootCertBase64"), tool.cert_pem);
    EXPECT_EQ(answer.Text("privateKeyCertBase64"), tool.key_pem);
    std::string chain = tool.cert_pem;
    for (const auto& ca : tool.ca_pems) {
      chain += ca;
    }
    EXPECT_EQ(answer.Text("chainCertBase64"), chain);
  }
}

TEST(CertificateHandlerTest, ChainListsLeafThenEveryAuthority) {
  const Answer alone = OpenFixture("modern-aes.p12", "secret");
  ASSERT_EQ(alone.kind, Answer::Kind::kSuccess);
  EXPECT_EQ(alone.Text("chainCertBase64"), alone.Text("rootCertBase64"));

  const Answer chained = OpenFixture("two-cas.p12", "secret");
  ASSERT_EQ(chained.kind, Answer::Kind::kSuccess);
  const auto blocks =
      quorvane_testing::PemBlocks(chained.Text("chainCertBase64"));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], chained.Text("rootCertBase64"));
}

// notAfter digits are read as local standard time (no daylight saving), and
// UTCTime years as RFC 5280 has them: 50-99 are 1950-1999.
TEST(CertificateHandlerTest, ExpirationIsLocalStandardTime) {
  struct Case {
    const char* file;
    int64_t utc_seconds;  // the digits read as UTC
  };
  const Case cases[] = {
      {"modern-aes.p12", 2114380799},            // 2036-12-31 23:59:59
      {"utc-491231235959.p12", 2524607999},      // 2049-12-31 23:59:59
      {"utc-700101120000.p12", 43200},           // 1970-01-01 12:00:00
      {"utc-690101000000.p12", -31536000},       // 1969, not 2069
      {"gen-20501231235959.p12", 2556143999},    // 2050-12-31 23:59:59
      {"gen-99991231235959.p12", 253402300799},  // "no expiry", not -1
      {"gen-20300701120000.p12", 1909137600},    // in summer time
      {"gen-19000101000000.p12", -2208988800},   // before 1970
      {"gen-00000101000000.p12", -62167219200},  // year 0
  };
  for (const auto& zone : quorvane_testing::kTimeZones) {
    SCOPED_TRACE(zone.tz);
    const quorvane_testing::ScopedTimeZone scoped(zone.tz);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      const Answer answer = OpenFixture(c.file, "secret");
      ASSERT_EQ(answer.kind, Answer::Kind::kSuccess);
      EXPECT_EQ(answer.Text("expirationTime"),
                std::to_string(c.utc_seconds + zone.standard_west_of_utc));
    }
  }
}

// The certificate as PEM, as the reply writes it.
std::string PemOf(X509* certificate) {
  const BioPtr sink(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(sink.get(), certificate);
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(sink.get(), &buffer);
  return buffer == nullptr ? std::string()
                           : std::string(buffer->data, buffer->length);
}

// notAfter as OpenSSL reads it (ASN1_TIME_to_tm), its UTC date and time
// then counted as local standard time. Every form OpenSSL reads, its
// offsets applied; every string it refuses answers -1, and the reply is
// still the certificate's and the key's.
TEST(CertificateHandlerTest, ExpirationReadsTheNotAfterAsOpensslDoes) {
  constexpr int kUtc = V_ASN1_UTCTIME;
  constexpr int kGeneralized = V_ASN1_GENERALIZEDTIME;
  struct Case {
    const char* name;
    int type;
    const char* not_after;
    std::optional<int64_t> utc_seconds;  // the instant; none: not a time
  };
  const Case cases[] = {
      {"control: the README's example", kUtc, "361231235959Z", 2114380799},
      {"UTCTime 69 is 1969", kUtc, "691231235959Z", -1},
      {"UTCTime 49 is 2049", kUtc, "491231235959Z", 2524607999},
      {"UTCTime 50 is 1950", kUtc, "500101000000Z", -631152000},
      {"UTCTime 70 is 1970", kUtc, "700101000000Z", 0},
      {"GeneralizedTime 2050", kGeneralized, "20500101000000Z", 2524608000},
      {"GeneralizedTime before 1970", kGeneralized, "19000101000000Z",
       -2208988800},
      {"one second past 2038's 32 bits", kGeneralized, "20380119031408Z",
       2147483648},
      {"no expiry", kGeneralized, "99991231235959Z", 253402300799},
      {"a leap day", kGeneralized, "20240229000000Z", 1709164800},
      {"UTCTime without seconds", kUtc, "3001010000Z", 1893456000},
      {"UTCTime east of UTC", kUtc, "300101000000+0100", 1893452400},
      {"UTCTime without seconds, east of UTC", kUtc, "3001010000+0100",
       1893452400},
      {"UTCTime, an offset into 1969", kUtc, "700101000000+0100", -3600},
      {"GeneralizedTime west of UTC", kGeneralized, "20500101000000-0530",
       2524627800},
      {"GeneralizedTime with a fraction", kGeneralized, "20300101000000.5Z",
       1893456000},
      {"GeneralizedTime with a fraction and an offset", kGeneralized,
       "20300101000000.123+0100", 1893452400},
      {"GeneralizedTime without seconds", kGeneralized, "203001010000Z",
       1893456000},
      {"30 February", kGeneralized, "20500230000000Z", std::nullopt},
      {"29 February of 2100", kGeneralized, "21000229000000Z", std::nullopt},
      {"an empty UTCTime", kUtc, "", std::nullopt},
      {"a 60th second", kUtc, "300101000060Z", std::nullopt},
      {"a letter among the digits", kUtc, "3O0101000000Z", std::nullopt},
      {"no zone", kGeneralized, "20300101000000", std::nullopt},
      {"something after the zone", kGeneralized, "20300101000000Zx",
       std::nullopt},
      {"a fraction without digits", kGeneralized, "20300101000000.Z",
       std::nullopt},
      {"an offset past 9999", kGeneralized, "99991231235959-0100",
       std::nullopt},
  };
  const KeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(key, nullptr);
  const auto key_info = quorvane_testing::PrivateKeyInfoOf(key.get());
  std::vector<std::vector<uint8_t>> containers;
  std::vector<std::string> pems;
  for (const Case& c : cases) {
    const X509Ptr certificate = quorvane_testing::SelfSignedWith(
        key.get(), "Forms", MBSTRING_UTF8, c.type, c.not_after);
    ASSERT_NE(certificate, nullptr) << c.name;
    containers.push_back(quorvane_testing::KeyBagContainer(
        key_info, certificate.get(), "secret"));
    pems.push_back(PemOf(certificate.get()));
  }
  for (const auto& zone : quorvane_testing::kTimeZones) {
    SCOPED_TRACE(zone.tz);
    const quorvane_testing::ScopedTimeZone scoped(zone.tz);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.name) + ": \"" + c.not_after + "\"");
      const auto arguments = Arguments(containers[i], "secret");
      const Answer answer = Handle(&arguments);
      ASSERT_EQ(answer.kind, Answer::Kind::kSuccess) << answer.message;
      EXPECT_EQ(answer.Text("expirationTime"),
                c.utc_seconds
                    ? std::to_string(*c.utc_seconds + zone.standard_west_of_utc)
                    : "-1");
      EXPECT_EQ(answer.Text("subject"), "Forms");
      EXPECT_EQ(answer.Text("rootCertBase64"), pems[i]);
      EXPECT_EQ(answer.Text("chainCertBase64"), pems[i]);
      EXPECT_EQ(answer.Text("privateKeyCertBase64")
                    .rfind("-----BEGIN PRIVATE KEY-----\n", 0),
                0u);
    }
  }
}

// The subject's last CN whole: a reader that stops at a NUL answers the
// null-prefix spoof "good.example\0.evil.test" as "good.example".
TEST(CertificateHandlerTest, SubjectKeepsEveryByteOfItsCommonName) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    int type;
    std::string cn;       // as held
    std::string subject;  // as answered
  };
  const Case cases[] = {
      {"control: no NUL", MBSTRING_UTF8, "good.example", "good.example"},
      {"a NUL inside", MBSTRING_UTF8, "good.example\0.evil.test"s,
       "good.example\0.evil.test"s},
      {"a NUL first", MBSTRING_UTF8, "\0good.example"s, "\0good.example"s},
      {"a NUL last", MBSTRING_UTF8, "good.example\0"s, "good.example\0"s},
      {"a BMPString with U+0000", V_ASN1_BMPSTRING, "\0a\0\0\0b"s, "a\0b"s},
  };
  const KeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(key, nullptr);
  const auto key_info = quorvane_testing::PrivateKeyInfoOf(key.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const X509Ptr certificate = quorvane_testing::SelfSignedWith(
        key.get(), c.cn, c.type, V_ASN1_UTCTIME, "361231235959Z");
    ASSERT_NE(certificate, nullptr);
    const auto arguments = Arguments(quorvane_testing::KeyBagContainer(
                                         key_info, certificate.get(), "secret"),
                                     "secret");
    const Answer answer = Handle(&arguments);
    ASSERT_EQ(answer.kind, Answer::Kind::kSuccess) << answer.message;
    EXPECT_EQ(answer.Text("subject"), c.subject);
    EXPECT_EQ(answer.Text("rootCertBase64"), PemOf(certificate.get()));
  }
}

TEST(CertificateHandlerTest, ErrorsForContainersThatDoNotOpen) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string password;
    const char* code;
    const char* message;
  };
  const auto modern =
      quorvane_testing::ReadFileBytes(FixturePath("modern-aes.p12"));
  const auto legacy =
      quorvane_testing::ReadFileBytes(FixturePath("legacy-rc2-40.p12"));
  auto truncated = modern;
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {
      {"control: right password", modern, "secret", "", ""},
      {"wrong password", modern, "Secret", "BAD_PASSWORD", "Invalid password"},
      {"legacy, wrong password", legacy, "wrong", "BAD_PASSWORD",
       "Invalid password"},
      {"password cut at its first NUL", modern, std::string("secret\0x", 8), "",
       ""},
      {"empty bytes",
       {},
       "secret",
       "CERTIFICATE_ERROR",
       "Couldn't embed the certificate"},
      {"not a container",
       {0x30, 0x03, 0x02, 0x01, 0x03},
       "secret",
       "CERTIFICATE_ERROR",
       "Couldn't embed the certificate"},
      {"truncated container", truncated, "secret", "CERTIFICATE_ERROR",
       "Couldn't embed the certificate"},
      // The right password: "Invalid password" here was a right password
      // reported as wrong.
      {"certificate without its key",
       quorvane_testing::ReadFileBytes(FixturePath("no-key.p12")), "secret",
       "CERTIFICATE_ERROR", "The container holds no private key"},
      {"certificate without its key, wrong password",
       quorvane_testing::ReadFileBytes(FixturePath("no-key.p12")), "Secret",
       "BAD_PASSWORD", "Invalid password"},
      // A size, said as one: no "more work than allowed".
      {"10 MiB, over the largest container",
       std::vector<uint8_t>(size_t{10} << 20), "secret", "CERTIFICATE_ERROR",
       "The container is too large: 10485760 bytes, at most 8388608 (8 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto arguments = Arguments(c.bytes, c.password);
    const Answer answer = Handle(&arguments);
    if (*c.code == '\0') {
      EXPECT_EQ(answer.kind, Answer::Kind::kSuccess) << answer.message;
      continue;
    }
    EXPECT_EQ(answer.kind, Answer::Kind::kError);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
    EXPECT_FALSE(answer.details.has_value());
  }
}

TEST(CertificateHandlerTest, RejectsArgumentsThatAreNotTheExpectedMap) {
  const std::vector<uint8_t> bytes{1, 2, 3};
  struct Case {
    const char* name;
    EncodableValue arguments;
  };
  const Case cases[] = {
      {"null", EncodableValue()},
      {"a list", EncodableValueList{bytes, "secret"}},
      {"certificate missing", EncodableValueMap{{"password", "secret"}}},
      {"certificate as text",
       EncodableValueMap{{"certificate", "MIIB"}, {"password", "secret"}}},
      {"certificate as int32 vector",
       EncodableValueMap{{"certificate", std::vector<int32_t>{1}},
                         {"password", "secret"}}},
      {"password missing", EncodableValueMap{{"certificate", bytes}}},
      {"password as bytes",
       EncodableValueMap{{"certificate", bytes},
                         {"password", std::vector<uint8_t>{'s'}}}},
      {"keys as byte vectors",
       EncodableValueMap{{std::vector<uint8_t>{'c'}, bytes}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    DispatchMethodCall(
        flutter::MethodCall<EncodableValue>(
            "getCertificate", std::make_unique<EncodableValue>(c.arguments)),
        RecordingResult::Make(&answer));
    EXPECT_EQ(answer.answers, 1);
    EXPECT_TRUE(answer.destroyed);
    EXPECT_EQ(answer.kind, Answer::Kind::kError);
    EXPECT_EQ(answer.code, "INVALID_ARGUMENTS");
    EXPECT_NE(answer.message.find("\"certificate\""), std::string::npos);
  }

  Answer absent;
  DispatchMethodCall(
      flutter::MethodCall<EncodableValue>("getCertificate", nullptr),
      RecordingResult::Make(&absent));
  EXPECT_EQ(absent.code, "INVALID_ARGUMENTS");
}

TEST(CertificateHandlerTest, OtherMethodNamesAreNotImplemented) {
  const char* names[] = {"GetCertificate", "getCertificate ", "getcertificate",
                         "", "getCertificat"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Answer answer;
    DispatchMethodCall(flutter::MethodCall<EncodableValue>(
                           name, std::make_unique<EncodableValue>()),
                       RecordingResult::Make(&answer));
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(answer.kind, Answer::Kind::kNotImplemented);
    EXPECT_TRUE(answer.destroyed);
  }
}

// The container never goes through a file: an installed application's
// working directory is usually read-only, and a fixed file name there could
// be someone else's file or a planted link.
TEST(CertificateHandlerTest, LeavesTheWorkingDirectoryAlone) {
  namespace fs = std::filesystem;
  std::string no_posix_files;
  const bool posix_files = quorvane_testing::HasPosixFiles(&no_posix_files);
  if (!posix_files) {
    std::cout << "no planted link, no read-only folder: " << no_posix_files
              << "\n";
  }
  const fs::path dir =
      fs::temp_directory_path() /
      ("quorvane-readonly-" + std::to_string(quorvane_testing::ProcessId()));
  fs::create_directories(dir);
  const fs::path existing = dir / "cert_temp.pfx";
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "do not touch"; }
  { std::ofstream(existing) << "a user's own file"; }
  const auto stamp = fs::last_write_time(existing);
  std::vector<fs::path> folders{dir};
  if (posix_files) {
    const fs::path link_dir = dir / "linked";
    fs::create_directories(link_dir);
    fs::create_symlink(victim, link_dir / "cert_temp.pfx");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    folders.push_back(link_dir);
  }

  const fs::path previous = fs::current_path();
  for (const fs::path& cwd : folders) {
    SCOPED_TRACE(cwd.string());
    fs::current_path(cwd);
    const auto arguments = Arguments(
        quorvane_testing::ReadFileBytes(FixturePath("modern-aes.p12")),
        "secret");
    const Answer answer = Handle(&arguments);
    fs::current_path(previous);
    EXPECT_EQ(answer.kind, Answer::Kind::kSuccess);
  }
  std::string content;
  std::getline(std::ifstream(existing), content);
  EXPECT_EQ(content, "a user's own file");
  EXPECT_EQ(fs::last_write_time(existing), stamp);
  std::getline(std::ifstream(victim), content);
  EXPECT_EQ(content, "do not touch");

  fs::permissions(dir, fs::perms::owner_all);
  fs::remove_all(dir);
}

// First calls on several threads at once share one provider set-up.
TEST(CertificateHandlerTest, ConcurrentCallsAllSucceed) {
  const auto arguments = Arguments(
      quorvane_testing::ReadFileBytes(FixturePath("legacy-rc2-40.p12")),
      "secret");
  std::vector<Answer> answers(4);
  std::vector<std::thread> threads;
  threads.reserve(answers.size());
  for (Answer& answer : answers) {
    threads.emplace_back([&arguments, &answer] {
      HandleGetCertificate(&arguments, RecordingResult::Make(&answer));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const Answer& answer : answers) {
    EXPECT_EQ(answer.kind, Answer::Kind::kSuccess) << answer.message;
    EXPECT_EQ(answer.Text("rootCertBase64"), answers[0].Text("rootCertBase64"));
  }
}

}  // namespace
}  // namespace quorvane
