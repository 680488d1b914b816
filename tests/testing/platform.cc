/*
 * Gives the test suite one set of process, environment, file-permission and library-inspection
 * calls, with a Windows body and a POSIX body chosen at compile time. RunCommand passes the line
 * on as it is, so callers wrap each argument with QuoteArgument, and both bodies collect the
 * child's output through ReadAll. On Windows the library calls map the file with LoadLibraryExW
 * and walk its PE directories in memory; on POSIX exports come from parsing the output of nm -D,
 * and imports are refused with an error.
 */
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvane_testing {
namespace {

// Everything the command writes to its standard output.
std::string ReadAll(FILE* pipe) {
  std::string output;
  char buffer[4096];
  size_t n = 0;
  // Reads until fread returns 0, at end of file or on error; append takes an explicit length, so
  // NUL bytes in the output are kept.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  return output;
}

}  // namespace

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& utf8) {
  // The first call, with no buffer, returns the needed count of wide characters and the second
  // fills it; an empty input gives 0 and an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

// The mapped image of a library loaded for inspection only.
const BYTE* MappedImage(const std::string& path, std::string* error) {
  // DONT_RESOLVE_DLL_REFERENCES maps the file without loading its dependencies or running its
  // entry point; the handle is the image's base address, which every RVA below is added to.
  HMODULE module =
      LoadLibraryExW(Wide(path).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr) {
    *error = "cannot load " + path;
  }
  return reinterpret_cast<const BYTE*>(module);
}

const IMAGE_DATA_DIRECTORY& Directory(const BYTE* image, int index) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  // e_lfanew is the offset of the NT headers from the DOS header; they are read with the 64-bit
  // layout.
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[index];
}

}  // namespace

std::string QuoteArgument(const std::string& text) {
  // The C runtime's rules: backslashes are literal unless they precede a
  // quote, so those before a quote (and before the closing one) double.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Only backslashes that end in a quote double, plus one more to escape the quote: a\"b becomes
    // "a\\\"b", while a\b stays "a\b".
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

int RunCommand(const std::string& command, std::string* output) {
  // cmd /c drops the first and last quote of a line that starts with one,
  // so the whole line goes in one more pair.
  FILE* pipe = _wpopen(Wide("\"" + command + "\"").c_str(), L"rb");
  if (pipe == nullptr) {
    return -1;
  }
  *output = ReadAll(pipe);
  return _pclose(pipe);  // the exit code itself
}

const char* NullDevice() { return "NUL"; }

void SetEnvironment(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());
}

void UnsetEnvironment(const char* name) { _putenv_s(name, ""); }

void ReloadTimeZone() { _tzset(); }

int ProcessId() { return _getpid(); }

bool HasPosixFiles(std::string* reason) {
  *reason =
      "Windows: symbolic links need a privilege, and POSIX permission bits "
      "do not exist (access is governed by ACLs)";
  return false;
}

namespace {

// Wine keeps no security descriptor for a file: at creation it maps the
// DACL to the Unix mode (an entry for the current user gives the owner's
// bits, and the group's too), and it reads back a DACL made from the mode:
// LocalSystem's full access, the owner's bits, Everyone's for the others'.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  // The first GetTokenInformation call fails but sets `size`, which sizes the buffer for the
  // second.
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                         &text);
  // When the conversion fails the SID is empty, and no DACL read back can then equal the expected
  // string.
  std::wstring sid = text == nullptr ? L"" : text;
  LocalFree(text);
  return sid;
}

}  // namespace

bool OnlyTheOwnerMayAccess(const std::string& path, std::string* found) {
  // Read back through the file's own handle, as GetSecurityInfo sees it.
  HANDLE file = CreateFileW(Wide(path).c_str(), READ_CONTROL, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *found =
        "cannot open " + path + ": error " + std::to_string(GetLastError());
    return false;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &descriptor);
  CloseHandle(file);
  LPWSTR text = nullptr;
  if (read != ERROR_SUCCESS ||
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr) == 0) {
    *found = "the DACL cannot be read: error " + std::to_string(read);
    LocalFree(descriptor);
    return false;
  }
  const std::wstring dacl = text;
  LocalFree(text);
  LocalFree(descriptor);
  const std::wstring sid = CurrentUserSid();
  // Protected (no inherited entries), one entry: all access for the user.
  const std::wstring expected = UnderWine()
                                    ? L"D:(A;;FA;;;SY)(A;;FA;;;" + sid + L")"
                                    : L"D:P(A;;FA;;;" + sid + L")";
  // Passing -1 makes the count include the terminating NUL, so the string holds n - 1 characters
  // and the NUL lands in its own terminator slot.
  const int n = WideCharToMultiByte(CP_UTF8, 0, dacl.c_str(), -1, nullptr, 0,
                                    nullptr, nullptr);
  found->assign(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, dacl.c_str(), -1, found->data(), n, nullptr,
                      nullptr);
  *found = "the DACL read back: " + *found;
  // `found` holds the DACL read back whether or not it matches.
  return dacl == expected;
}

std::set<std::string> ExportedNames(const std::string& path,
                                    std::string* error) {
  std::set<std::string> names;
  const BYTE* image = MappedImage(path, error);
  if (image == nullptr) {
    return names;
  }
  const auto& entry = Directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT);
  // A Size of 0 means the library exports nothing, and an empty set is returned with no error.
  if (entry.Size == 0) {
    return names;
  }
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      image + entry.VirtualAddress);
  // AddressOfNames is the RVA of an array of RVAs, one per NUL-terminated name; the image is
  // mapped, so each RVA is an offset from its base.
  const auto* rvas =
      reinterpret_cast<const DWORD*>(image + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(image + rvas[i]));
  }
  return names;
}

std::vector<std::string> ImportedLibraries(const std::string& path,
                                           std::string* error) {
  std::vector<std::string> names;
  const BYTE* image = MappedImage(path, error);
  if (image == nullptr) {
    return names;
  }
  const auto& entry = Directory(image, IMAGE_DIRECTORY_ENTRY_IMPORT);
  // The descriptor array ends with an all-zero entry, so the loop stops at Name 0; the Size check
  // keeps it from reading at the image base when there is no import directory.
  for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
           image + entry.VirtualAddress);
       entry.Size != 0 && import->Name != 0; ++import) {
    std::string name(reinterpret_cast<const char*>(image + import->Name));
    // Lower-cased so DLL names compare without regard to case.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    names.push_back(name);
  }
  return names;
}

#else

std::string QuoteArgument(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote closes the single-quoted run, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  *output = ReadAll(pipe);
  const int status = pclose(pipe);
  // pclose returns a wait status; a child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* NullDevice() { return "/dev/null"; }

void SetEnvironment(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

void UnsetEnvironment(const char* name) { unsetenv(name); }

void ReloadTimeZone() { tzset(); }

int ProcessId() { return static_cast<int>(getpid()); }

bool HasPosixFiles(std::string* reason) {
  reason->clear();
  return true;
}

bool OnlyTheOwnerMayAccess(const std::string& path, std::string* found) {
  struct stat entry {};
  if (stat(path.c_str(), &entry) != 0) {
    *found = "cannot stat " + path;
    return false;
  }
  char mode[8];
  // The mask keeps the permission bits plus setuid, setgid and sticky, so any of those also fails
  // the 0600 test; 0644 gives "mode 0644" and false.
  std::snprintf(mode, sizeof mode, "%04o", entry.st_mode & 07777u);
  *found = std::string("mode ") + mode;
  return (entry.st_mode & 07777u) == 0600;
}

std::set<std::string> ExportedNames(const std::string& path,
                                    std::string* error) {
  std::set<std::string> names;
  std::string listing;
  // --defined-only leaves out undefined symbols, which the library takes from others rather than
  // exports.
  if (RunCommand("nm -D --defined-only " + QuoteArgument(path), &listing) !=
      0) {
    *error = "nm failed on " + path;
    return names;
  }
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    end = end == std::string::npos ? listing.size() : end;
    const std::string line = listing.substr(at, end - at);
    if (!line.empty()) {
      // The name is the last space-separated word, as in "0000000000001139 T f" giving "f"; a line
      // with no space gives npos + 1, which is 0, and so the whole line.
      names.insert(line.substr(line.rfind(' ') + 1));
    }
    // Steps past the newline; after the last line `at` passes the end and the loop stops.
    at = end + 1;
  }
  return names;
}

std::vector<std::string> ImportedLibraries(const std::string& path,
                                           std::string* error) {
  *error = "import directories are a Windows notion; " + path + " is not a DLL";
  return {};
}

#endif

}  // namespace quorvane_testing
