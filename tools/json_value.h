#ifndef QUORVANE_TOOLS_JSON_VALUE_H_
#define QUORVANE_TOOLS_JSON_VALUE_H_

// A channel value as JSON, for the tool's --json output of a reply: what
// the application would see, in a form scripts read.

#include <nlohmann/json.hpp>

#include "values/encodable_value.h"

namespace quorvane_host {

// Null as null, booleans and numbers as themselves, strings as strings,
// byte arrays as lowercase hexadecimal strings ("0a1b"), the other typed
// arrays as arrays of numbers, lists as arrays and maps as objects. A map
// key that is not a string is written as its own JSON text, so no entry is
// lost. Strings are kept byte for byte here; they are not checked as UTF-8
// until they are written (dump with error_handler_t::replace makes bytes
// that are not UTF-8 U+FFFD, never invalid JSON).
nlohmann::json ToJson(const flutter::EncodableValue& value);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_JSON_VALUE_H_
