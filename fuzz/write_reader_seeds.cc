// Writes the seeds of fuzz_open_container: every fixture container and
// every hostile container but the real ones that take honest work (under
// ASan, seconds for each run of every mutation), one file each.
//   write_reader_seeds FIXTURE_DIR OUT_DIR [MAX_BYTES]
// MAX_BYTES leaves out larger containers: the committed seeds in
// fuzz/seeds/fuzz_open_container are written with 131072; the build writes
// all of them, a few hundred KB each at most, into its own folder.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostile_containers.h"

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
      fs::copy_file(file.path(), out / file.path().filename(),
                    fs::copy_options::overwrite_existing);
      ++written;
    }
  }
  for (const auto& entry : quorvane_testing::MakeHostileContainers(
           quorvane_testing::Costly::kSkip)) {
    if (!entry.dear && entry.bytes.size() <= max_bytes) {
      Write(out / FileName(entry.name), entry.bytes);
      ++written;
    }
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
  try {
    return Run(argv[1], argv[2],
               argc == 4 ? std::strtoull(argv[3], nullptr, 10) : SIZE_MAX);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_reader_seeds: %s\n", error.what());
    return 1;
  }
}
