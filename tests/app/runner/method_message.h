#ifndef APP_RUNNER_METHOD_MESSAGE_H_
#define APP_RUNNER_METHOD_MESSAGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The UI side of one method call in the standard method codec, as an
// application's Dart code sends it: a call whose arguments map strings to
// a byte array or a string, and a reply envelope whose success value is a
// map of strings. Written apart from the plugin's codec, so that the two
// check each other. A reply of any other shape is reported as malformed,
// never read past its end.

struct Argument {
  std::string key;
  bool is_bytes = false;
  std::vector<uint8_t> bytes;
  std::string text;
};

std::vector<uint8_t> EncodeMethodCall(const std::string& method,
                                      const std::vector<Argument>& arguments);

struct Reply {
  enum class Kind { kSuccess, kError, kMalformed };
  Kind kind = Kind::kMalformed;
  // kSuccess: the map's entries, in the reply's order.
  std::vector<std::pair<std::string, std::string>> values;
  // kError: the code and message; kMalformed: what was wrong.
  std::string code;
  std::string message;
};

Reply DecodeReply(const std::vector<uint8_t>& envelope);

#endif  // APP_RUNNER_METHOD_MESSAGE_H_
