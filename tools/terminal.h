#ifndef QUORVANE_TOOLS_TERMINAL_H_
#define QUORVANE_TOOLS_TERMINAL_H_

// Reading a secret from a person at a terminal: a prompt, and the typed
// line without echo. Standard input that is a pipe or a file is not a
// terminal and is read as it comes, without a prompt.

#include <cstddef>
#include <optional>
#include <string>

namespace quorvane_host {

// True when standard input is a terminal (on Windows, a console).
bool StdinIsTerminal();

// Turns echo off, writes `prompt` on standard error (only then, so what is
// typed after the prompt is never shown), reads one line of at most
// `max_bytes` (UTF-8, without its line end), restores the terminal and ends
// the prompt's line. The terminal is restored too when the process is
// interrupted while it waits. None, with `error` set, when the line is
// longer or the terminal cannot be read.
std::optional<std::string> ReadSecretLine(const std::string& prompt,
                                          size_t max_bytes, std::string* error);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_TERMINAL_H_
