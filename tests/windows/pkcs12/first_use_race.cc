// Many threads making the reader's first calls at the same moment, in a
// process that has not opened a container before: the reader's library
// context, its key decoders and its derivation provider all meet their
// first concurrent use here. Each process is one round; a fault that
// shows only on first use shows only in a fresh process, so a stress run
// (scripts/stress-first-use) starts many.
//
//   first_use_race make DIR        one container per key type the reader
//                                  admits, written to DIR (slow: key
//                                  generation), password kRacePassword
//   first_use_race race DIR [N]    N threads (default kDefaultThreads),
//                                  held at a gate and released together,
//                                  thread i opening container i mod count
//
// `race` exits 0 only when every call opened its container; otherwise it
// prints each call that did not, and exits 1. Exit 2: could not start.

#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkcs12/reader.h"
#include "pkcs12_builder.h"

namespace {

namespace fs = std::filesystem;
using quorvane::KeyPtr;
using quorvane::OpenStatus;
using quorvane_testing::Bytes;

constexpr char kRacePassword[] = "first use";
// As many as the application with many windows that first met the fault
// started at once; every key type is asked for by several threads.
constexpr int kDefaultThreads = 40;
// A sane bound on the threads one round may start.
constexpr int kMaxThreads = 256;
// Cheap derivations: the round is about the first decodes, not the KDF.
constexpr int kIterations = 16;

KeyPtr Generated(const char* type, const char* parameter = nullptr,
                 const char* value = nullptr) {
  const std::unique_ptr<EVP_PKEY_CTX,
                        quorvane::OpensslDeleter<EVP_PKEY_CTX_free>>
      context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  quorvane_testing::Check(context && EVP_PKEY_keygen_init(context.get()) == 1,
                          type);
  if (parameter != nullptr) {
    quorvane_testing::Check(
        EVP_PKEY_CTX_ctrl_str(context.get(), parameter, value) == 1, value);
  }
  quorvane_testing::Check(EVP_PKEY_keygen(context.get(), &key) == 1, type);
  return KeyPtr(key);
}

// A key whose parameters must be generated first (DSA).
KeyPtr GeneratedWithParameters(const char* type, const char* bits) {
  const std::unique_ptr<EVP_PKEY_CTX,
                        quorvane::OpensslDeleter<EVP_PKEY_CTX_free>>
      context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* parameters = nullptr;
  quorvane_testing::Check(
      context && EVP_PKEY_paramgen_init(context.get()) == 1 &&
          EVP_PKEY_CTX_ctrl_str(context.get(), "dsa_paramgen_bits", bits) ==
              1 &&
          EVP_PKEY_paramgen(context.get(), &parameters) == 1,
      type);
  const KeyPtr owner(parameters);
  const std::unique_ptr<EVP_PKEY_CTX,
                        quorvane::OpensslDeleter<EVP_PKEY_CTX_free>>
      keygen(EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr));
  EVP_PKEY* key = nullptr;
  quorvane_testing::Check(keygen && EVP_PKEY_keygen_init(keygen.get()) == 1 &&
                              EVP_PKEY_keygen(keygen.get(), &key) == 1,
                          type);
  return KeyPtr(key);
}

// Every key type the reader's admission takes, under the identifier its
// generator writes.
std::vector<std::pair<std::string, KeyPtr>> EveryKeyType() {
  std::vector<std::pair<std::string, KeyPtr>> keys;
  // Small keys where the size is a choice: the round is about the types.
  keys.emplace_back("rsa", Generated("RSA", "rsa_keygen_bits", "1024"));
  keys.emplace_back("rsa-pss", Generated("RSA-PSS", "rsa_keygen_bits", "1024"));
  keys.emplace_back("rsa-pss-sha256",
                    Generated("RSA-PSS", "rsa_pss_keygen_md", "SHA256"));
  keys.emplace_back("ec-p256", Generated("EC", "group", "P-256"));
  keys.emplace_back("ec-p384", Generated("EC", "group", "P-384"));
  keys.emplace_back("dsa", GeneratedWithParameters("DSA", "1024"));
  keys.emplace_back("dh", Generated("DH", "group", "ffdhe2048"));
  keys.emplace_back("dhx", Generated("DHX", "dh_rfc5114", "3"));
  keys.emplace_back("ed25519", Generated("ED25519"));
  keys.emplace_back("ed448", Generated("ED448"));
  keys.emplace_back("x25519", Generated("X25519"));
  keys.emplace_back("x448", Generated("X448"));
  return keys;
}

// The key in a shrouded bag and its certificate in an encrypted section,
// under a SHA-256 MAC, as the openssl tool writes containers. Half of the
// types are sealed with PBES2 (AES-256-CBC), half with PKCS#12's own PBE
// (3DES), so that first use reaches both. The certificate is written by
// hand around the key's public key: X25519 and X448 cannot sign one.
Bytes ContainerFor(EVP_PKEY* key, bool pbes2) {
  using namespace quorvane_testing;  // NOLINT(google-build-using-namespace)
  unsigned char* spki = nullptr;
  const int spki_length = i2d_PUBKEY(key, &spki);
  Check(spki_length > 0, "a public key");
  const Bytes public_key(spki, spki + spki_length);
  OPENSSL_free(spki);
  const Bytes der = HandMadeCertificate(Name("first use"), public_key);
  const unsigned char* cursor = der.data();
  const auto length = static_cast<long>(  // NOLINT(google-runtime-int)
      der.size());
  const quorvane::X509Ptr certificate(d2i_X509(nullptr, &cursor, length));
  Check(certificate != nullptr, "a certificate");
  const auto seal = [pbes2] {
    return pbes2 ? Pbkdf2Seal(kRacePassword, EVP_sha256(), NID_hmacWithSHA256,
                              kIterations, EVP_aes_256_cbc())
                 : Pkcs12PbeSeal(kRacePassword, kIterations);
  };
  Bags certificates;
  certificates.AddCertificate(certificate.get());
  Bags keys;
  keys.AddShroudedKey(seal(), Pkcs8Of(key));
  std::vector<Pkcs7Ptr> sections;
  sections.push_back(EncryptedSection(seal(), certificates));
  sections.push_back(DataSection(keys));
  const quorvane::Pkcs12Ptr container = NewContainer(
      std::move(sections), Mac{EVP_sha256(), kIterations, kRacePassword});
  return DerOf(container.get());
}

int Make(const fs::path& directory) {
  fs::create_directories(directory);
  bool pbes2 = true;
  for (auto& [name, key] : EveryKeyType()) {
    const Bytes bytes = ContainerFor(key.get(), pbes2);
    pbes2 = !pbes2;
    std::ofstream(directory / (name + ".p12"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}

struct Container {
  std::string name;
  Bytes bytes;
};

std::vector<Container> Load(const fs::path& directory) {
  std::vector<Container> loaded;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() != ".p12") {
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    loaded.push_back({entry.path().stem().string(),
                      Bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>())});
  }
  return loaded;
}

// Holds every thread until all are started, then lets them go together.
class Gate {
 public:
  explicit Gate(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      released_.notify_all();
      return;
    }
    released_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int waiting_;
};

int Race(const fs::path& directory, int threads) {
  const std::vector<Container> containers = Load(directory);
  if (containers.empty()) {
    std::cerr << "no containers in " << directory << "\n";
    return 2;
  }
  Gate gate(threads);
  std::vector<OpenStatus> statuses(static_cast<size_t>(threads));
  std::vector<std::string> problems(statuses.size());
  std::vector<std::thread> running;
  for (size_t i = 0; i < statuses.size(); ++i) {
    running.emplace_back([&, i] {
      const Container& mine = containers[i % containers.size()];
      quorvane::CertificateTexts texts;
      gate.ArriveAndWait();
      statuses[i] = quorvane::OpenPkcs12(mine.bytes.data(), mine.bytes.size(),
                                         kRacePassword, &texts, &problems[i]);
      if (statuses[i] == OpenStatus::kOk && texts.key_pem.empty()) {
        problems[i] = "opened without a key";
        statuses[i] = OpenStatus::kMalformed;
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  int failed = 0;
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i] != OpenStatus::kOk) {
      ++failed;
      std::cout << containers[i % containers.size()].name << ": status "
                << static_cast<int>(statuses[i]) << " " << problems[i] << "\n";
    }
  }
  std::cout << failed << " of " << threads << " calls failed\n";
  return failed == 0 ? 0 : 1;
}

int Main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode == "make" && argc == 3) {
    return Make(argv[2]);
  }
  if (mode == "race" && (argc == 3 || argc == 4)) {
    const int threads = argc == 4 ? std::atoi(argv[3]) : kDefaultThreads;
    if (threads >= 1 && threads <= kMaxThreads) {
      return Race(argv[2], threads);
    }
  }
  std::cerr << "usage: first_use_race make DIR | race DIR [THREADS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "cannot start: " << error.what() << "\n";
    return 2;
  }
}
