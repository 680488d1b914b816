// Writes the seeds of fuzz_open_container, one file each: every fixture
// container and every hostile container but the real ones that take honest
// work, and a few containers of one refused parameter each
// (refusal_seeds.h). Every derivation that a seed runs honestly runs once: the
// fixtures are made again as the openssl tool made them (PKCS12_create: the
// same certificates, key, password and algorithms) with one iteration each, and
// the hostile set is made with one. A mutation then starts from a cheap
// input, and the fuzzer's time goes to the decoding, not to a hash.
//   write_reader_seeds FIXTURE_DIR OUT_DIR [MAX_BYTES]
// MAX_BYTES leaves out larger containers: the committed seeds (packed into
// fuzz/seeds/fuzz_open_container_seed_corpus.zip) are written with 131072;
// the build writes all of them, a few hundred KB each at most, into its own
// folder.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostile_containers.h"
#include "pkcs12/openssl_ptr.h"
#include "pkcs12_builder.h"
#include "refusal_seeds.h"

namespace {

namespace fs = std::filesystem;

// "DSA key, p of 32,768 bits" -> "hostile-dsa-key-p-of-32-768-bits.p12".
std::string FileName(const std::string& name) {
  std::string file = "hostile-";
  for (const char c : name) {
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (alnum) {
      file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (file.back() != '-') {
      file += '-';
    }
  }
  while (file.back() == '-') {
    file.pop_back();
  }
  return file + ".p12";
}

using Bytes = std::vector<uint8_t>;

// The fixtures' passwords (tests/windows/fixtures/make_fixtures.sh).
const char* const kFixturePasswords[] = {quorvane_testing::kHostilePassword, "",
                                         "pässwörd-Łódź"};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)),
              std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

// The algorithm that seals the container's certificates and its key, as
// PKCS12_create takes them: a PBE's own NID, or AES-256-CBC for PBES2 (the
// openssl tool's default). 0 when there is nothing to seal.
struct Sealing {
  int certificates = 0;
  int key = 0;
};

int CreateNid(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  const int nid = OBJ_obj2nid(object);
  return nid == NID_pbes2 ? NID_aes_256_cbc : nid;
}

Sealing SealingOf(const PKCS12* container) {
  Sealing sealing;
  const quorvane::Pkcs7StackPtr sections(
      PKCS12_unpack_authsafes(const_cast<PKCS12*>(container)));
  for (int i = 0; sections && i < sk_PKCS7_num(sections.get()); ++i) {
    PKCS7* section = sk_PKCS7_value(sections.get(), i);
    if (PKCS7_type_is_encrypted(section)) {
      sealing.certificates =
          CreateNid(section->d.encrypted->enc_data->algorithm);
      continue;
    }
    const quorvane::SafeBagStackPtr bags(PKCS12_unpack_p7data(section));
    for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
        sealing.key = CreateNid(algorithm);
      }
    }
  }
  return sealing;
}

// The fixture made again with one iteration for every derivation; the
// fixture as it is when it does not open with a known password.
Bytes Cheapened(const Bytes& fixture) {
  const unsigned char* cursor = fixture.data();
  const quorvane::Pkcs12Ptr container(
      d2i_PKCS12(nullptr, &cursor, static_cast<long>(fixture.size())));
  if (!container) {
    return fixture;
  }
  for (const char* password : kFixturePasswords) {
    if (PKCS12_verify_mac(container.get(), password, -1) != 1) {
      continue;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    if (PKCS12_parse(container.get(), password, &key, &certificate,
                     &authorities) != 1) {
      return fixture;
    }
    const quorvane::KeyPtr key_owner(key);
    const quorvane::X509Ptr certificate_owner(certificate);
    const quorvane::X509StackPtr authorities_owner(authorities);
    const Sealing sealing = SealingOf(container.get());
    const quorvane::Pkcs12Ptr remade(PKCS12_create(
        password, nullptr, key, certificate, authorities, sealing.key,
        sealing.certificates == 0 ? -1 : sealing.certificates, 1, -1, 0));
    // The MAC's own digest (the legacy fixture's is SHA-1).
    const X509_ALGOR* mac_algorithm = nullptr;
    PKCS12_get0_mac(nullptr, &mac_algorithm, nullptr, nullptr, container.get());
    const ASN1_OBJECT* mac_digest = nullptr;
    X509_ALGOR_get0(&mac_digest, nullptr, nullptr, mac_algorithm);
    unsigned char* der = nullptr;
    const int length =
        remade && PKCS12_set_mac(remade.get(), password, -1, nullptr, 0, 1,
                                 EVP_get_digestbyobj(mac_digest)) == 1
            ? i2d_PKCS12(remade.get(), &der)
            : -1;
    const quorvane::OpensslBuffer der_owner(der);
    if (length <= 0) {
      throw std::runtime_error("cannot make a fixture again");
    }
    return Bytes(der, der + length);
  }
  return fixture;
}

// A key, its certificate and a secret bag, a kind of bag the reader passes
// over, in one plain section under a MAC of one iteration.
Bytes WithSecretBag() {
  const quorvane_testing::Identity identity =
      quorvane_testing::NewIdentity("Quorvane Secret Bag");
  STACK_OF(PKCS12_SAFEBAG)* raw_bags = nullptr;
  const unsigned char secret[] = {'s', 'e', 'c'};
  const bool filled =
      PKCS12_add_cert(&raw_bags, identity.certificate.get()) != nullptr &&
      PKCS12_add_key(&raw_bags, identity.key.get(), 0, 1, -1, nullptr) !=
          nullptr &&
      PKCS12_add_secret(&raw_bags, NID_pkcs7_data, secret, sizeof secret) !=
          nullptr;
  const quorvane::SafeBagStackPtr bags(raw_bags);
  STACK_OF(PKCS7)* raw_sections = nullptr;
  const bool added =
      filled && PKCS12_add_safe(&raw_sections, bags.get(), -1, 0, nullptr) == 1;
  const quorvane::Pkcs7StackPtr sections(raw_sections);
  const quorvane::Pkcs12Ptr container(
      added ? PKCS12_add_safes(sections.get(), 0) : nullptr);
  unsigned char* der = nullptr;
  const int length = container && PKCS12_set_mac(container.get(), "secret", -1,
                                                 nullptr, 0, 1, nullptr) == 1
                         ? i2d_PKCS12(container.get(), &der)
                         : -1;
  const quorvane::OpensslBuffer der_owner(der);
  if (length <= 0) {
    throw std::runtime_error("cannot make the secret bag's container");
  }
  return Bytes(der, der + length);
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

int Run(const fs::path& fixtures, const fs::path& out, size_t max_bytes) {
  fs::create_directories(out);
  // The folder is ours: containers of an earlier set do not linger.
  for (const auto& file : fs::directory_iterator(out)) {
    if (file.path().extension() == ".p12") {
      fs::remove(file.path());
    }
  }
  int written = 0;
  for (const auto& file : fs::directory_iterator(fixtures)) {
    if (file.path().extension() == ".p12" && file.file_size() <= max_bytes) {
      const Bytes fixture = ReadFile(file.path());
      const Bytes seed = Cheapened(fixture);
      if (seed == fixture) {
        std::printf("%s: kept as it is\n", file.path().c_str());
      }
      Write(out / file.path().filename(), seed);
      ++written;
    }
  }
  for (const auto& entry : quorvane_testing::MakeHostileContainers(
           quorvane_testing::Costly::kSkip, 1)) {
    if (!entry.dear && entry.bytes.size() <= max_bytes) {
      Write(out / FileName(entry.name), entry.bytes);
      ++written;
    }
  }
  Write(out / "secret-bag.p12", WithSecretBag());
  ++written;
  for (const auto& [name, bytes] : quorvane_fuzz::MakeRefusalSeeds()) {
    Write(out / name, bytes);
    ++written;
  }
  std::printf("%d seeds in %s\n", written, out.string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: write_reader_seeds FIXTURE_DIR OUT_DIR [MAX_BYTES]\n");
    return 2;
  }
  // The legacy fixture's RC2 comes from the legacy provider. Both are given
  // back before the end, or the leak checker of the sanitized builds finds
  // what they hold.
  using ProviderPtr =
      std::unique_ptr<OSSL_PROVIDER,
                      quorvane::OpensslDeleter<OSSL_PROVIDER_unload>>;
  const ProviderPtr legacy(OSSL_PROVIDER_load(nullptr, "legacy"));
  const ProviderPtr defaults(OSSL_PROVIDER_load(nullptr, "default"));
  if (!legacy || !defaults) {
    std::fprintf(stderr, "write_reader_seeds: no legacy provider\n");
    return 1;
  }
  try {
    return Run(argv[1], argv[2],
               argc == 4 ? std::strtoull(argv[3], nullptr, 10) : SIZE_MAX);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_reader_seeds: %s\n", error.what());
    return 1;
  }
}
