/*
 * Converts a decoded channel value into nlohmann::json by visiting its variant alternative and
 * recursing through lists and map values. Byte arrays go through LowercaseHex, and a map key that
 * is not a string is named by the dumped JSON text of its own conversion.
 */
#include "json_value.h"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvane_host {
namespace {

// Two digits per byte, high nibble first: bytes 0x0a and 0x1b give "0a1b", and an empty vector
// gives "".
std::string LowercaseHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

// Recursion follows the value's nesting, which the codec that decoded the
// reply bounds (StandardCodecSerializer::kMaxNestingDepth).
nlohmann::json ToJson(const flutter::EncodableValue& value) {
  return std::visit(
      [](const auto& payload) -> nlohmann::json {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::monostate> ||
                      std::is_same_v<T, flutter::EncodableCustomValue>) {
          return nullptr;  // null; no channel reply carries a custom value
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          return LowercaseHex(payload);
        } else if constexpr (std::is_same_v<T, flutter::EncodableValueList>) {
          nlohmann::json array = nlohmann::json::array();
          for (const flutter::EncodableValue& item : payload) {
            array.push_back(ToJson(item));
          }
          return array;
        } else if constexpr (std::is_same_v<T, flutter::EncodableValueMap>) {
          nlohmann::json object = nlohmann::json::object();
          for (const auto& [key, item] : payload) {
            // `template` is required because the type of `key` depends on the lambda's auto
            // parameter.
            const auto* name = key.template TryGet<std::string>();
            // An integer key 5 gets the name "5", the same as a string key "5"; when two keys give
            // one name, the later entry in map order replaces the earlier one.
            object[name != nullptr
                       ? *name
                       : ToJson(key).dump(
                             -1, ' ', false,
                             nlohmann::json::error_handler_t::replace)] =
                ToJson(item);
          }
          return object;
        } else {
          // nlohmann::json builds these through its own conversions, and typed vectors become
          // arrays of numbers.
          return payload;  // bool, numbers, text, typed number arrays
        }
      },
      static_cast<const flutter::EncodableValue::Variant&>(value));
}

}  // namespace quorvane_host
