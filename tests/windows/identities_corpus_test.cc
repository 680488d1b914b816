// Over the shared real-world corpus (made by OpenSSL, GnuTLS and NSS),
// getIdentities' first identity must be what getCertificate answers, and
// getCertificate with identity 0 byte for byte what it answers without it:
// listing is additive, and never a second opinion on the same container.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corpus_passwords.h"
#include "openssl_tool.h"
#include "plugin_host.h"

namespace {

namespace fs = std::filesystem;
using flutter::EncodableValue;
using flutter::EncodableValueList;
using flutter::EncodableValueMap;
using quorvane_host::Outcome;
using quorvane_host::PluginHost;

constexpr char kCorpus[] = QUORVANE_CORPUS_DIR;

// Gives the string stored under `key`, or null both when the key is absent and when its value is
// not a string, so a caller cannot tell those two cases apart.
const std::string* Text(const EncodableValueMap& map, const char* key) {
  const auto found = map.find(EncodableValue(key));
  return found == map.end() ? nullptr : found->second.TryGet<std::string>();
}

// True only when the key is present and holds null; a missing key gives false, so a listing entry
// must carry each field explicitly even when it has no value.
bool Null(const EncodableValueMap& map, const char* key) {
  const auto found = map.find(EncodableValue(key));
  return found != map.end() && found->second.IsNull();
}

// Checks the list against getCertificate's success `reply`.
void ExpectFirstIdentityIs(const EncodableValueMap& reply,
                           const EncodableValueList& identities) {
  // As in any gtest helper, a failed ASSERT here returns from this function only; the calling loop
  // goes on with the next container.
  ASSERT_FALSE(identities.empty());
  const auto* first = identities[0].TryGet<EncodableValueMap>();
  ASSERT_NE(first, nullptr);
  const auto* pem = Text(*first, "certificatePem");
  const auto* chain = Text(*first, "issuerChainPem");
  ASSERT_TRUE(pem != nullptr && chain != nullptr);
  // The first identity's certificate is the leaf that getCertificate answers as rootCertBase64.
  EXPECT_EQ(*pem, *Text(reply, "rootCertBase64"));
  const auto* subject = Text(*first, "subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(*subject, *Text(reply, "subject"));
  // The issuer chain starts at the certificate and draws only on the
  // container's certificates, which getCertificate's chain lists.
  const auto blocks = quorvane_testing::PemBlocks(*chain);
  // An empty issuer chain would make the loop below pass vacuously, so at least one block is
  // required and the first must be the certificate itself.
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0], *pem);
  // Each block only has to occur somewhere in getCertificate's chain text; order is not compared,
  // because that chain follows container order while the issuer chain follows issuers.
  for (const std::string& block : blocks) {
    EXPECT_NE(Text(reply, "chainCertBase64")->find(block), std::string::npos);
  }
}

TEST(IdentitiesCorpusTest, FirstIdentityIsWhatGetCertificateAnswers) {
  if (!fs::is_directory(kCorpus)) {
    GTEST_SKIP() << "no corpus at " << kCorpus;
  }
  std::string error;
  // Calls go through the loaded plugin and its channel rather than the handler directly, so the
  // method names and codec are exercised too.
  const auto plugin =
      quorvane_host::LoadPlugin(QUORVANE_DEFAULT_PLUGIN, &error);
  ASSERT_NE(plugin, nullptr) << error;
  PluginHost host(plugin);
  int containers = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() != ".p12") {
      continue;
    }
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++containers;
    // Not const: the identity argument is added to it after both plain calls have been made.
    EncodableValueMap arguments{
        {"certificate", quorvane_testing::ReadFileBytes(entry.path().string())},
        {"password", quorvane_testing::CorpusPassword(kCorpus, name)}};
    const Outcome certificate =
        host.Call("quorvane", "getCertificate", arguments);
    const Outcome identities =
        host.Call("quorvane", "getIdentities", arguments);
    // Null when getIdentities failed or answered something other than a list; it is checked only
    // on the branches that use it.
    const auto* list = identities.value.TryGet<EncodableValueList>();
    if (certificate.kind == Outcome::Kind::kSuccess) {
      ASSERT_EQ(identities.kind, Outcome::Kind::kSuccess)
          << identities.code << ": " << identities.message;
      ASSERT_NE(list, nullptr);
      const auto* reply = certificate.value.TryGet<EncodableValueMap>();
      ASSERT_NE(reply, nullptr);
      ExpectFirstIdentityIs(*reply, *list);
      // Compares encoded reply bytes, so identity 0 must change nothing at all, not just the PEM
      // texts.
      arguments[EncodableValue("identity")] = EncodableValue(0);
      EXPECT_EQ(host.Call("quorvane", "getCertificate", arguments).bytes,
                certificate.bytes);
      continue;
    }
    ASSERT_EQ(certificate.kind, Outcome::Kind::kError);
    if (certificate.message ==
        "The container holds no certificate for its private key") {
      // Listed all the same, its certificate entries null.
      ASSERT_EQ(identities.kind, Outcome::Kind::kSuccess);
      ASSERT_TRUE(list != nullptr && !list->empty());
      const auto* first = (*list)[0].TryGet<EncodableValueMap>();
      ASSERT_NE(first, nullptr);
      EXPECT_TRUE(Null(*first, "certificatePem"));
      continue;
    }
    // A container without a private key may either list no identities or refuse; a refusal falls
    // through to the comparison below.
    if (certificate.message == "The container holds no private key" &&
        identities.kind == Outcome::Kind::kSuccess) {
      ASSERT_NE(list, nullptr);
      EXPECT_TRUE(list->empty());  // nothing to choose from
      continue;
    }
    // Every other refusal must carry the same code and message as getCertificate's.
    EXPECT_EQ(identities.kind, Outcome::Kind::kError);
    EXPECT_EQ(identities.code + ": " + identities.message,
              certificate.code + ": " + certificate.message);
  }
  // Guards against a corpus directory holding no .p12 files, where every check above would pass
  // unrun.
  EXPECT_GT(containers, 0);
}

}  // namespace
