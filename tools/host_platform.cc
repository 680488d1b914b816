#include "host_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// windows.h first.
#include <sddl.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "library_loader.h"
#include "local_time.h"

namespace quorvane_host {
namespace {

namespace fs = std::filesystem;

// A stream over a folder opens on POSIX and fails at the first read with a
// C++ library text that names no path, so folders are refused by name.
bool OpenForReading(const std::string& path, std::ifstream* in,
                    std::string* error) {
  const fs::path native = fs::u8path(path);
  std::error_code ignored;
  if (fs::is_directory(native, ignored)) {
    *error = "cannot read " + path + ": it is a directory";
    return false;
  }
  errno = 0;
  in->open(native, std::ios::binary);
  if (!*in) {
    *error = "cannot read " + path + ": " +
             (errno != 0 ? std::strerror(errno) : "it cannot be opened");
    return false;
  }
  return true;
}

// "65536 bytes (64 KiB)": the exact bound, and one a person reads at once.
std::string Size(size_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) {
    text += " (" + std::to_string(bytes >> 20) + " MiB)";
  } else if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) {
    text += " (" + std::to_string(bytes >> 10) + " KiB)";
  }
  return text;
}

}  // namespace

std::optional<WholeInput> ReadWholeFile(const std::string& path,
                                        size_t max_bytes, std::string* error) {
  std::ifstream in;
  if (!OpenForReading(path, &in, error)) {
    return std::nullopt;
  }
  WholeInput input;
  char chunk[1 << 16];
  try {
    // libstdc++ throws on a failed read(2) whatever the exception mask.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      const auto n = static_cast<size_t>(in.gcount());
      if (n > max_bytes - input.bytes.size()) {
        input.too_long = true;
        break;
      }
      input.bytes.insert(input.bytes.end(), chunk, chunk + n);
    }
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (input.too_long) {
    input.bytes.clear();
    // Only a regular file says its size without being read to its end (a
    // device may have none).
    const fs::path native = fs::u8path(path);
    std::error_code failed;
    if (fs::is_regular_file(native, failed)) {
      const uintmax_t size = fs::file_size(native, failed);
      input.size =
          failed || size <= max_bytes ? 0 : static_cast<uint64_t>(size);
    }
  }
  return input;
}

std::optional<WholeInput> ReadStandardInput(size_t max_bytes,
                                            std::string* error) {
#if defined(_WIN32)
  // Text mode would turn CR LF into LF and stop at the first Ctrl-Z (0x1A),
  // both common bytes in DER.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  WholeInput input;
  uint8_t chunk[1 << 16];
  while (input.bytes.size() <= max_bytes) {
    const size_t want =
        std::min<size_t>(sizeof chunk, max_bytes + 1 - input.bytes.size());
    const size_t n = std::fread(chunk, 1, want, stdin);
    input.bytes.insert(input.bytes.end(), chunk, chunk + n);
    if (n < want) {
      break;
    }
  }
  if (std::ferror(stdin) != 0) {
    *error = std::string("cannot read standard input: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (input.bytes.size() > max_bytes) {
    input.bytes.clear();
    input.too_long = true;
  }
  return input;
}

std::optional<std::string> ReadFirstLine(std::istream& in, size_t max_bytes,
                                         bool* nothing_read) {
  std::string line;
  char c = 0;
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') {
      break;
    }
    if (line.size() > max_bytes) {  // one more for a CR before the LF
      return std::nullopt;
    }
    line += c;
  }
  if (nothing_read != nullptr) {
    *nothing_read = !any;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  if (line.size() > max_bytes) {
    return std::nullopt;
  }
  return line;
}

std::optional<std::string> ReadFirstLine(const std::string& path,
                                         size_t max_bytes, std::string* error,
                                         bool* nothing_read) {
  std::ifstream in;
  if (!OpenForReading(path, &in, error)) {
    return std::nullopt;
  }
  std::optional<std::string> line;
  try {
    line = ReadFirstLine(in, max_bytes, nothing_read);
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!line) {
    *error = "cannot read " + path + ": its first line is longer than " +
             Size(max_bytes);
  }
  return line;
}

#if defined(_WIN32)

namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring Native(const std::string& path) {
  return fs::u8path(path).wstring();
}

std::string Utf8(const wchar_t* wide) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::string();
  }
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// The system's text for an error code, without its closing full stop.
std::string ErrorText(DWORD code) {
  const std::string text = WindowsErrorText(code);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

// The current user's SID as text ("S-1-5-21-..."); none with `error` set.
std::optional<std::wstring> CurrentUserSid(std::string* error) {
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
    *error = "cannot read the current user: " + ErrorText(GetLastError());
    return std::nullopt;
  }
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);  // a size the system gave, never the input
  LPWSTR text = nullptr;
  if (size == 0 ||
      GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ==
          0 ||
      ConvertSidToStringSidW(
          reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text) == 0) {
    *error = "cannot read the current user: " + ErrorText(GetLastError());
    return std::nullopt;
  }
  const LocalMemory owned(text);
  return std::wstring(text);
}

// A security descriptor whose DACL grants the current user alone: "P"
// protects it from the folder's inheritable entries, and the one entry
// allows ("A") all file access ("FA") to the user's SID. Everybody else,
// administrators and SYSTEM included, has no entry and so no access.
LocalMemory OwnerOnlyDescriptor(std::string* error) {
  const auto sid = CurrentUserSid(error);
  if (!sid) {
    return nullptr;
  }
  const std::wstring sddl = L"D:P(A;;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    *error = "cannot make an owner-only security descriptor: " +
             ErrorText(GetLastError());
    return nullptr;
  }
  return LocalMemory(descriptor);
}

bool WriteAll(HANDLE file, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(content.size() - written, 1 << 20));
    DWORD n = 0;
    if (WriteFile(file, content.data() + written, chunk, &n, nullptr) == 0 ||
        n == 0) {
      return false;
    }
    written += n;
  }
  return FlushFileBuffers(file) != 0;
}

}  // namespace

EntryKind KindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Native(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return EntryKind::kNone;  // creating it will tell why, if it matters
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return EntryKind::kLink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder
                                                      : EntryKind::kFile;
}

bool CreateNewFile(const std::string& path, const std::string& content,
                   bool owner_only, std::string* error) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  LocalMemory descriptor;
  if (owner_only) {
    descriptor = OwnerOnlyDescriptor(error);
    if (descriptor == nullptr) {
      return false;
    }
    attributes.lpSecurityDescriptor = descriptor.get();
  }
  const std::wstring native = Native(path);
  // CREATE_NEW fails on any existing entry, a link included.
  HANDLE raw = CreateFileW(native.c_str(), GENERIC_WRITE, 0, &attributes,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + path + ": " + ErrorText(GetLastError());
    return false;
  }
  Handle file(raw);
  if (!WriteAll(file.get(), content)) {
    *error = "cannot write " + path + ": " + ErrorText(GetLastError());
    file.reset();
    DeleteFileW(native.c_str());
    return false;
  }
  return true;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to,
                          std::string* error) {
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing `to`.
  if (MoveFileExW(Native(from).c_str(), Native(to).c_str(), 0) == 0) {
    const DWORD code = GetLastError();
    *error = "cannot rename " + from + " to " + to + ": " +
             (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                  ? std::string("it exists")
                  : ErrorText(code));
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(Native(path).c_str()) != 0 ||
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

int ProcessId() { return _getpid(); }

#else

namespace {

bool WriteAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n =
        write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

}  // namespace

EntryKind KindOf(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) {
    return EntryKind::kNone;  // creating it will tell why, if it matters
  }
  if (S_ISLNK(entry.st_mode)) {
    return EntryKind::kLink;
  }
  if (S_ISDIR(entry.st_mode)) {
    return EntryKind::kFolder;
  }
  return S_ISREG(entry.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

bool CreateNewFile(const std::string& path, const std::string& content,
                   bool owner_only, std::string* error) {
  // O_EXCL fails on any existing entry, a dangling link included; the mode
  // (less the umask) applies from the start.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      owner_only ? 0600 : 0644);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = (!owner_only || fchmod(fd, 0600) == 0) && WriteAll(fd, content);
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    *error = "cannot write " + path + ": " + std::strerror(saved);
    unlink(path.c_str());
  }
  return ok;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to,
                          std::string* error) {
  // A hard link is created only where no entry exists, atomically.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  int reason = errno;
  // File systems without hard links (FAT, some network shares): look, then
  // rename, which leaves a moment for a file to appear in between.
  if (reason == EPERM || reason == ENOTSUP || reason == EMLINK) {
    struct stat entry {};
    if (lstat(to.c_str(), &entry) == 0) {
      reason = EEXIST;
    } else if (rename(from.c_str(), to.c_str()) == 0) {
      return true;
    } else {
      reason = errno;
    }
  }
  *error = "cannot rename " + from + " to " + to + ": " +
           (reason == EEXIST ? "it exists" : std::strerror(reason));
  return false;
}

bool RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

int ProcessId() { return static_cast<int>(getpid()); }

#endif

namespace {

// Proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's
// civil_from_days), valid far beyond years 0 to 9999.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::string NotAfterUtc(int64_t reply_seconds) {
  const int64_t utc = reply_seconds - quorvane::StandardWestOfUtc();
  const int64_t days = FloorDiv(utc, 86400);
  const int64_t in_day = utc - days * 86400;
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  if (year < 0 || year > 9999) {
    return "(not representable)";
  }
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC",
      static_cast<int>(year), month, day, static_cast<int>(in_day / 3600),
      static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    arguments.push_back(Utf8(wide[i]));
  }
  LocalFree(wide);
  if (static_cast<int>(arguments.size()) == argc) {
    return arguments;
  }
#endif
  std::vector<std::string> narrow;
  narrow.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    narrow.emplace_back(argv[i]);
  }
  return narrow;
}

}  // namespace quorvane_host
