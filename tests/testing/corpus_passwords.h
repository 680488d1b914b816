#ifndef QUORVANE_TESTS_TESTING_CORPUS_PASSWORDS_H_
#define QUORVANE_TESTS_TESTING_CORPUS_PASSWORDS_H_

#include <filesystem>
#include <string>
#include <vector>

#include "openssl_tool.h"

namespace quorvane_testing {

// The password a keyfile-corpus container was written with. The corpus
// names it in the file name, "pass(ascii...)" or "pass-mac(ascii)" for
// the text of password-ascii.txt and "pass(unicode...)" for that of
// password-unicode.txt, both beside the containers in `corpus_dir`; any
// other name (pass(empty), no password at all) is the empty password.
inline std::string CorpusPassword(const std::filesystem::path& corpus_dir,
                                  const std::string& file_name) {
  const char* kind = nullptr;
  if (file_name.find("pass(ascii") != std::string::npos ||
      file_name.find("pass-mac(ascii)") != std::string::npos) {
    kind = "ascii";
  } else if (file_name.find("pass(unicode") != std::string::npos) {
    kind = "unicode";
  } else {
    return std::string();
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(
      (corpus_dir / (std::string("password-") + kind + ".txt")).string());
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_CORPUS_PASSWORDS_H_
