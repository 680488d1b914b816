#ifndef QUORVANE_TOOLS_HOST_PLATFORM_H_
#define QUORVANE_TOOLS_HOST_PLATFORM_H_

// The host tool's platform seam: the command line, files and time. Paths
// are UTF-8 on every platform; error texts name the path and the reason,
// ready for one line on standard error.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace quorvane_host {

// A whole input read to a bound: all of it, or the news that it is longer.
struct WholeInput {
  std::vector<uint8_t> bytes;  // empty when `too_long`
  bool too_long = false;       // more than the bound; read no further
  // When `too_long`: the whole size where the file system tells it without
  // a read (a regular file); otherwise 0, unknown.
  uint64_t size = 0;
};

// The whole file, reading at most one chunk past `max_bytes`. A folder and
// a missing or unreadable file are errors that name the path: "cannot read
// PATH: it is a directory".
std::optional<WholeInput> ReadWholeFile(const std::string& path,
                                        size_t max_bytes, std::string* error);

// All of standard input as bytes (on Windows in binary mode: no CR LF
// translation, no end at a Ctrl-Z). Reads at most one byte past
// `max_bytes`, so a device or an endless pipe costs no more than the bound.
std::optional<WholeInput> ReadStandardInput(size_t max_bytes,
                                            std::string* error);

// The first line, without its line end (LF or CR LF), reading no further
// than that line; text without line ends is one line. A line of more than
// `max_bytes` is none (for a file: an error that names it). `nothing_read`,
// when given, tells an input that ended before its first byte (an empty
// file) from one whose first line is empty (a line end alone).
std::optional<std::string> ReadFirstLine(std::istream& in, size_t max_bytes,
                                         bool* nothing_read = nullptr);
std::optional<std::string> ReadFirstLine(const std::string& path,
                                         size_t max_bytes, std::string* error,
                                         bool* nothing_read = nullptr);

// What a path names itself: a symbolic link (on Windows, any reparse
// point) is reported as such, not followed.
enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };
EntryKind KindOf(const std::string& path);

// Creates the file `path`, which must not exist, with `content`, and
// flushes it to the disk before returning. An `owner_only` file is born
// accessible by the current user alone, never wider for an instant: mode
// 0600 on POSIX; on Windows a protected DACL (no inherited entries) whose
// one entry grants the current user full access.
bool CreateNewFile(const std::string& path, const std::string& content,
                   bool owner_only, std::string* error);

// Renames `from` to `to` in the same folder, never replacing an existing
// `to`, not even one that appears after the caller last looked.
bool MoveWithoutReplacing(const std::string& from, const std::string& to,
                          std::string* error);

// Removes the file (or the link itself); true when it is gone.
bool RemoveFile(const std::string& path);

// The command line's arguments as UTF-8. On Windows the narrow arguments
// are in the ANSI code page, which cannot hold every password or path, so
// they are read again from the wide command line.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

int ProcessId();

// The plugin's "expirationTime" counts the certificate's notAfter digits as
// local standard time in this process's zone, by the plugin's own rule
// (quorvane::StandardWestOfUtc). This undoes that and names
// the notAfter itself in UTC: "2036-12-31 23:59:59 UTC", for years 0 to
// 9999.
std::string NotAfterUtc(int64_t reply_seconds);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_HOST_PLATFORM_H_
