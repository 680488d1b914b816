// The derivation kernel against published vectors and against OpenSSL's
// own derivations, bit for bit; and the provider that puts it under the
// reader, against the default provider on the same parameters, refusals
// included.

#include "pkcs12/kdf_kernel.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkcs12/kdf_provider.h"
#include "pkcs12/openssl_ptr.h"

namespace quorvane {
namespace {

using Bytes = std::vector<uint8_t>;
using KdfCtxPtr =
    std::unique_ptr<EVP_KDF_CTX, OpensslDeleter<EVP_KDF_CTX_free>>;
using LibraryPtr =
    std::unique_ptr<OSSL_LIB_CTX, OpensslDeleter<OSSL_LIB_CTX_free>>;

// A library context with the default provider and, for the kernel's, the
// reader's provider preferred, as the reader makes its own. It unloads
// what it loaded before it frees the context: a context freed with a
// provider still loaded keeps that provider after its end (a leak).
class Library {
 public:
  explicit Library(bool kernel) : context_(OSSL_LIB_CTX_new()) {
    if (OSSL_PROVIDER* loaded = OSSL_PROVIDER_load(get(), "default")) {
      loaded_.push_back(loaded);
    }
    OSSL_PROVIDER* own = nullptr;
    if (kernel) {
      EXPECT_TRUE(InstallKdfProvider(get(), &own));
    }
    if (own != nullptr) {
      loaded_.push_back(own);
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    for (OSSL_PROVIDER* loaded : loaded_) {
      OSSL_PROVIDER_unload(loaded);
    }
  }
  OSSL_LIB_CTX* get() const { return context_.get(); }

 private:
  LibraryPtr context_;
  std::vector<OSSL_PROVIDER*> loaded_;
};

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes FromText(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct DigestCase {
  KernelDigest kernel;
  const char* name;
  size_t size;
  size_t block;
};

const DigestCase kDigests[] = {
    {KernelDigest::kSha1, "SHA1", 20, 64},
    {KernelDigest::kSha224, "SHA224", 28, 64},
    {KernelDigest::kSha256, "SHA256", 32, 64},
    {KernelDigest::kSha384, "SHA384", 48, 128},
    {KernelDigest::kSha512, "SHA512", 64, 128},
};

// A derivation as OpenSSL's callers ask for it, each parameter optional.
struct Request {
  const char* kdf = "PBKDF2";
  const char* digest = "SHA256";
  bool has_password = true;
  Bytes password;
  bool has_salt = true;
  Bytes salt;
  bool has_iterations = true;
  uint64_t iterations = 1;
  int pkcs5 = -1;  // PBKDF2 only; -1: not passed
  int id = 1;      // PKCS12KDF only; -1: not passed
  size_t length = 32;
};

struct Answer {
  bool derived = false;
  Bytes out;
  std::string provider;
};

Answer Derive(OSSL_LIB_CTX* library, const Request& r) {
  Answer answer;
  const KdfPtr kdf(EVP_KDF_fetch(library, r.kdf, nullptr));
  if (!kdf) {
    return answer;
  }
  answer.provider = OSSL_PROVIDER_get0_name(EVP_KDF_get0_provider(kdf.get()));
  const KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
  std::vector<OSSL_PARAM> params;
  if (r.digest != nullptr) {
    params.push_back(OSSL_PARAM_construct_utf8_string(
        OSSL_KDF_PARAM_DIGEST, const_cast<char*>(r.digest), 0));
  }
  Bytes password = r.password;
  Bytes salt = r.salt;
  if (r.has_password) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_PASSWORD, password.data(), password.size()));
  }
  if (r.has_salt) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, salt.data(), salt.size()));
  }
  uint64_t iterations = r.iterations;
  if (r.has_iterations) {
    params.push_back(
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations));
  }
  int pkcs5 = r.pkcs5;
  int id = r.id;
  if (std::string(r.kdf) == "PBKDF2") {
    if (pkcs5 >= 0) {
      params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5));
    }
  } else if (id >= 0) {
    params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &id));
  }
  params.push_back(OSSL_PARAM_construct_end());
  answer.out.assign(r.length, 0);
  answer.derived =
      context && EVP_KDF_derive(context.get(), answer.out.data(),
                                answer.out.size(), params.data()) == 1;
  if (!answer.derived) {
    answer.out.clear();
  }
  return answer;
}

Bytes KernelPbkdf2Of(KernelDigest digest, const Bytes& password,
                     const Bytes& salt, uint64_t iterations, size_t length) {
  Bytes out(length);
  if (!KernelPbkdf2(digest, password.data(), password.size(), salt.data(),
                    salt.size(), iterations, out.data(), out.size())) {
    out.clear();
  }
  return out;
}

Bytes KernelPkcs12Of(KernelDigest digest, const Bytes& password,
                     const Bytes& salt, uint8_t id, uint64_t iterations,
                     size_t length) {
  Bytes out(length);
  if (!KernelPkcs12Kdf(digest, password.data(), password.size(), salt.data(),
                       salt.size(), id, iterations, out.data(), out.size())) {
    out.clear();
  }
  return out;
}

class KdfKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KdfKernelAvailable()) {
      GTEST_SKIP() << "this libcrypto has no SHA*_Transform: OpenSSL derives";
    }
  }
};

struct Vector {
  const char* name;
  bool pkcs12;
  KernelDigest digest;
  const char* digest_name;
  Bytes password;  // the PKCS#12 KDF's: the BMPString with its terminator
  Bytes salt;
  uint8_t id;
  uint64_t iterations;
  std::string expected;  // hex
};

// RFC 6070 (PBKDF2-HMAC-SHA1), RFC 7914 section 11 (PBKDF2-HMAC-SHA256),
// and PKCS#12 KDF vectors long used to test implementations (the
// passwords "smeg" and "queeg"), each checked against OpenSSL as well.
TEST_F(KdfKernelTest, PublishedVectors) {
  const Bytes smeg = FromHex("0073006d006500670000");
  const Bytes queeg = FromHex("007100750065006500670000");
  const Vector vectors[] = {
      // The control: RFC 6070's first.
      {"RFC 6070, c=1", false, KernelDigest::kSha1, "SHA1",
       FromText("password"), FromText("salt"), 0, 1,
       "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"RFC 6070, c=2", false, KernelDigest::kSha1, "SHA1",
       FromText("password"), FromText("salt"), 0, 2,
       "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"RFC 6070, c=4096", false, KernelDigest::kSha1, "SHA1",
       FromText("password"), FromText("salt"), 0, 4096,
       "4b007901b765489abead49d926f721d065a429c1"},
      {"RFC 6070, long password and salt, 25 bytes", false, KernelDigest::kSha1,
       "SHA1", FromText("passwordPASSWORDpassword"),
       FromText("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 0, 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"RFC 6070, NUL bytes", false, KernelDigest::kSha1, "SHA1",
       FromText(std::string("pass\0word", 9)),
       FromText(std::string("sa\0lt", 5)), 0, 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {"RFC 7914, c=1, 64 bytes", false, KernelDigest::kSha256, "SHA256",
       FromText("passwd"), FromText("salt"), 0, 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"RFC 7914, c=80000, 64 bytes", false, KernelDigest::kSha256, "SHA256",
       FromText("Password"), FromText("NaCl"), 0, 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      {"PKCS#12 KDF, smeg, key", true, KernelDigest::kSha1, "SHA1", smeg,
       FromHex("0a58cf64530d823f"), 1, 1,
       "8aaae6297b6cb04642ab5b077851284eb7128f1a2a7fbca3"},
      {"PKCS#12 KDF, smeg, IV", true, KernelDigest::kSha1, "SHA1", smeg,
       FromHex("0a58cf64530d823f"), 2, 1, "79993dfe048d3b76"},
      {"PKCS#12 KDF, queeg, key, 1000 iterations", true, KernelDigest::kSha1,
       "SHA1", queeg, FromHex("05dec959acff72f7"), 1, 1000,
       "ed2034e36328830ff09df1e1a07dd357185dac0d4f9eb3d4"},
      {"PKCS#12 KDF, queeg, IV, 1000 iterations", true, KernelDigest::kSha1,
       "SHA1", queeg, FromHex("05dec959acff72f7"), 2, 1000, "11dedad7758d4860"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    const Bytes expected = FromHex(v.expected);
    Request request;
    request.kdf = v.pkcs12 ? "PKCS12KDF" : "PBKDF2";
    request.digest = v.digest_name;
    request.password = v.password;
    request.salt = v.salt;
    request.iterations = v.iterations;
    request.pkcs5 = 1;
    request.id = v.id;
    request.length = expected.size();
    const Answer openssl = Derive(nullptr, request);
    EXPECT_EQ(openssl.out, expected) << "OpenSSL itself";
    const Bytes kernel =
        v.pkcs12 ? KernelPkcs12Of(v.digest, v.password, v.salt, v.id,
                                  v.iterations, expected.size())
                 : KernelPbkdf2Of(v.digest, v.password, v.salt, v.iterations,
                                  expected.size());
    EXPECT_EQ(kernel, expected);
  }
}

// Bytes of every kind: ASCII, UTF-8 of Latin and non-Latin letters, NUL.
Bytes Password(size_t length) {
  static const char kText[] = "pa\xC3\xA9ss\0w\xE2\x82\xACrd\xF0\x9F\x94\x91";
  static const std::string kPattern(kText, sizeof kText - 1);
  Bytes password(length);
  // Each round of the pattern shifted, so that no block repeats another.
  for (size_t i = 0; i < length; ++i) {
    password[i] = static_cast<uint8_t>(
        static_cast<uint8_t>(kPattern[i % kPattern.size()]) +
        i / kPattern.size());
  }
  return password;
}

Bytes Salt(size_t length) {
  Bytes salt(length);
  for (size_t i = 0; i < length; ++i) {
    salt[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
  }
  return salt;
}

// Every digest, passwords from none to beyond two blocks (around each
// block's edge, where HMAC hashes the key first and the PKCS#12 KDF pads;
// 119 and 120 put a hashed key's last bytes either side of where its
// length no longer fits the block), salts around a block (with the 4-byte
// block index, 51 and 52 bytes fall either side of that edge for a 64-byte
// block, 107 and 108 for a 128-byte one), 1 to 3 iterations, and outputs
// from one byte to several blocks: the kernel gives what OpenSSL's default
// provider gives.
// The PKCS#12 KDF gets the bytes as they are: to it a password is bytes
// (PKCS12_key_gen_utf8 makes the BMPString first; the seam test below
// derives through it).
TEST_F(KdfKernelTest, MatchesOpenSslAcrossLengths) {
  const size_t kPasswords[] = {0,  1,   2,   19,  20,  55,  56,  63,  64,
                               65, 111, 112, 119, 120, 127, 128, 129, 200};
  const size_t kSalts[] = {0, 1, 8, 16, 51, 52, 55, 56, 63, 64, 107, 108};
  int compared = 0;
  for (const DigestCase& digest : kDigests) {
    const size_t kLengths[] = {1, digest.size - 1, digest.size, digest.size + 1,
                               3 * digest.size + 5};
    bool failed = false;
    for (const size_t password_length : kPasswords) {
      for (const size_t salt_length : kSalts) {
        for (uint64_t iterations = 1; iterations <= 3 && !failed;
             ++iterations) {
          for (const size_t length : kLengths) {
            for (const bool pkcs12 : {false, true}) {
              Request request;
              request.kdf = pkcs12 ? "PKCS12KDF" : "PBKDF2";
              request.digest = digest.name;
              request.password = Password(password_length);
              request.salt = Salt(salt_length);
              request.iterations = iterations;
              request.pkcs5 = 1;
              request.id = 3;
              request.length = length;
              const Answer openssl = Derive(nullptr, request);
              const Bytes kernel =
                  pkcs12 ? KernelPkcs12Of(digest.kernel, request.password,
                                          request.salt, 3, iterations, length)
                         : KernelPbkdf2Of(digest.kernel, request.password,
                                          request.salt, iterations, length);
              ++compared;
              if (!openssl.derived) {
                // OpenSSL refuses the PKCS#12 KDF an input of no bytes at
                // all (its buffer of 0 bytes is a failed allocation), and
                // nothing else here; the provider hands that case to it.
                EXPECT_TRUE(pkcs12 && password_length == 0 && salt_length == 0)
                    << request.kdf << " " << digest.name << " password "
                    << password_length << " salt " << salt_length;
                continue;
              }
              if (kernel != openssl.out) {
                ADD_FAILURE()
                    << request.kdf << " " << digest.name << " password "
                    << password_length << " salt " << salt_length
                    << " iterations " << iterations << " length " << length;
                failed = true;
              }
            }
          }
        }
      }
    }
  }
  std::cout << "[ compared ] " << compared
            << " derivations, kernel against OpenSSL\n";
}

// The provider is what a context that installs it fetches, and the
// application's default context still fetches OpenSSL's own.
TEST_F(KdfKernelTest, PreferredInItsContextOnly) {
  const Library library(/*kernel=*/true);
  const Library plain(/*kernel=*/false);
  struct Case {
    const char* name;
    OSSL_LIB_CTX* library;
    const char* kdf;
    const char* provider;
  };
  const Case cases[] = {
      {"control: a context of the default provider alone", plain.get(),
       "PBKDF2", "default"},
      {"the process's default context", nullptr, "PBKDF2", "default"},
      {"the process's default context, PKCS12KDF", nullptr, "PKCS12KDF",
       "default"},
      {"the kernel's context, PBKDF2", library.get(), "PBKDF2",
       kKdfProviderName},
      {"the kernel's context, by OID", library.get(), "1.2.840.113549.1.5.12",
       kKdfProviderName},
      {"the kernel's context, PKCS12KDF", library.get(), "PKCS12KDF",
       kKdfProviderName},
      {"the kernel's context, scrypt stays OpenSSL's", library.get(), "SCRYPT",
       "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KdfPtr kdf(EVP_KDF_fetch(c.library, c.kdf, nullptr));
    ASSERT_TRUE(kdf);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_KDF_get0_provider(kdf.get())),
                 c.provider);
  }
}

// Through the provider, every request gives what the default provider
// gives - output, or refusal - whether the kernel runs it or hands it on.
TEST_F(KdfKernelTest, ProviderAnswersAsOpenSsl) {
  const Library library(/*kernel=*/true);
  const Library plain(/*kernel=*/false);

  Request pbkdf2;
  pbkdf2.password = FromText("secret");
  pbkdf2.salt = Salt(16);
  pbkdf2.iterations = 2048;
  pbkdf2.pkcs5 = 1;
  Request pkcs12 = pbkdf2;
  pkcs12.kdf = "PKCS12KDF";
  pkcs12.password = FromHex("0073006500630072006500740000");

  struct Case {
    const char* name;
    Request request;
  };
  std::vector<Case> cases = {
      {"control: PBKDF2-HMAC-SHA256 as PBES2 asks", pbkdf2}};
  const auto add = [&cases](const char* name, Request request,
                            const auto& change) {
    change(&request);
    cases.push_back({name, std::move(request)});
  };
  add("PBKDF2-HMAC-SHA512, 3 blocks", pbkdf2, [](Request* r) {
    r->digest = "SHA2-512";
    r->length = 150;
  });
  add("pkcs5=0, within SP 800-132's bounds", pbkdf2,
      [](Request* r) { r->pkcs5 = 0; });
  add("pkcs5 not passed: the bounds apply", pbkdf2, [](Request* r) {
    r->pkcs5 = -1;
    r->iterations = 999;
  });
  add("pkcs5=0, salt of 15 bytes", pbkdf2, [](Request* r) {
    r->pkcs5 = 0;
    r->salt = Salt(15);
  });
  add("pkcs5=0, 999 iterations", pbkdf2, [](Request* r) {
    r->pkcs5 = 0;
    r->iterations = 999;
  });
  add("pkcs5=0, 13-byte key", pbkdf2, [](Request* r) {
    r->pkcs5 = 0;
    r->length = 13;
  });
  add("pkcs5=1, 1 iteration, empty salt", pbkdf2, [](Request* r) {
    r->iterations = 1;
    r->salt.clear();
  });
  add("no password", pbkdf2, [](Request* r) { r->has_password = false; });
  add("empty password", pbkdf2, [](Request* r) { r->password.clear(); });
  add("no salt", pbkdf2, [](Request* r) { r->has_salt = false; });
  add("no iteration count: OpenSSL's default", pbkdf2,
      [](Request* r) { r->has_iterations = false; });
  add("0 iterations", pbkdf2, [](Request* r) { r->iterations = 0; });
  add("no digest: OpenSSL's default", pbkdf2,
      [](Request* r) { r->digest = nullptr; });
  add("MD5, not the kernel's", pbkdf2, [](Request* r) { r->digest = "MD5"; });
  add("SHA512-256, not the kernel's", pbkdf2,
      [](Request* r) { r->digest = "SHA512-256"; });
  add("a digest that does not exist", pbkdf2,
      [](Request* r) { r->digest = "NO-SUCH-DIGEST"; });
  add("an XOF", pbkdf2, [](Request* r) { r->digest = "SHAKE256"; });
  add("no output", pbkdf2, [](Request* r) { r->length = 0; });
  add("PKCS#12 KDF, SHA-256 MAC key", pkcs12, [](Request* r) { r->id = 3; });
  add("PKCS#12 KDF, SHA-384, 100 bytes", pkcs12, [](Request* r) {
    r->digest = "SHA384";
    r->length = 100;
  });
  add("PKCS#12 KDF, no id", pkcs12, [](Request* r) { r->id = -1; });
  add("PKCS#12 KDF, no password", pkcs12,
      [](Request* r) { r->has_password = false; });
  add("PKCS#12 KDF, empty password", pkcs12,
      [](Request* r) { r->password.clear(); });
  add("PKCS#12 KDF, no salt", pkcs12, [](Request* r) { r->has_salt = false; });
  add("PKCS#12 KDF, empty salt", pkcs12, [](Request* r) { r->salt.clear(); });
  add("PKCS#12 KDF, empty password and salt: OpenSSL refuses", pkcs12,
      [](Request* r) {
        r->password.clear();
        r->salt.clear();
      });
  add("PKCS#12 KDF, 0 iterations", pkcs12,
      [](Request* r) { r->iterations = 0; });
  add("PKCS#12 KDF, no iteration count", pkcs12,
      [](Request* r) { r->has_iterations = false; });
  add("PKCS#12 KDF, no digest", pkcs12,
      [](Request* r) { r->digest = nullptr; });
  add("PKCS#12 KDF, MD5", pkcs12, [](Request* r) { r->digest = "MD5"; });
  add("PKCS#12 KDF, SHA3-256", pkcs12,
      [](Request* r) { r->digest = "SHA3-256"; });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer expected = Derive(plain.get(), c.request);
    const Answer ours = Derive(library.get(), c.request);
    EXPECT_EQ(ours.provider, kKdfProviderName);
    EXPECT_EQ(ours.derived, expected.derived);
    EXPECT_EQ(ours.out, expected.out);
  }
  // The control must have derived, or the table compares only refusals.
  EXPECT_TRUE(Derive(plain.get(), pbkdf2).derived);
}

// PKCS12_key_gen_utf8_ex, as the MAC and PKCS#12's PBEs call it: the
// password made a BMPString by OpenSSL, then derived by the kernel.
TEST_F(KdfKernelTest, Pkcs12KeyGenThroughTheProvider) {
  const Library library(/*kernel=*/true);
  const Library plain(/*kernel=*/false);
  const char* const kPasswords[] = {
      "secret", "", "p\xC3\xA4ssw\xC3\xB6rd",
      ("\xE2\x82\xAC\xE2\x82\xAC long enough that its "
       "BMPString passes a block of SHA-512, "
       "and then some more of it")};
  Bytes salt = Salt(8);
  for (const DigestCase& digest : kDigests) {
    const MdPtr md(EVP_MD_fetch(plain.get(), digest.name, nullptr));
    for (const char* password : kPasswords) {
      SCOPED_TRACE(std::string(digest.name) + " \"" + password + "\"");
      const int length = static_cast<int>(std::string(password).size());
      Bytes ours(70);
      Bytes theirs(70);
      ASSERT_EQ(
          PKCS12_key_gen_utf8_ex(password, length, salt.data(), 8, 1, 3, 70,
                                 theirs.data(), md.get(), plain.get(), nullptr),
          1);
      ASSERT_EQ(
          PKCS12_key_gen_utf8_ex(password, length, salt.data(), 8, 1, 3, 70,
                                 ours.data(), md.get(), library.get(), nullptr),
          1);
      EXPECT_EQ(ours, theirs);
    }
  }
}

}  // namespace
}  // namespace quorvane
