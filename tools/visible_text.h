#ifndef QUORVANE_TOOLS_VISIBLE_TEXT_H_
#define QUORVANE_TOOLS_VISIBLE_TEXT_H_

// Text from a container as it may be shown on a terminal.

#include <string>

namespace quorvane_host {

// A NUL shows as nothing, so "good.example\0.evil.test" would pass for
// another name: it is written "\0", a backslash "\\" (so that "\0" always
// means a NUL), and any other control character, which a terminal may obey
// instead of showing, "\xHH". Everything else, UTF-8 included, as it is.
std::string Visible(const std::string& text);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_VISIBLE_TEXT_H_
