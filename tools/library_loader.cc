#include "library_loader.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quorvane_host {
namespace {

// The loaders search their library paths for a name without a folder
// (dlopen: LD_LIBRARY_PATH and the system's; LoadLibrary: the program's
// folder, the system's, PATH). Like every other path the tool takes, the
// library's is a file: relative to the current folder, made absolute here.
std::filesystem::path AsFile(const std::string& path) {
  const std::filesystem::path native = std::filesystem::u8path(path);
  std::error_code failed;
  auto absolute = std::filesystem::absolute(native, failed);
  return failed ? native : absolute;
}

#if defined(_WIN32)
struct LocalFreer {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

// The system's text for a loader error, with the number beside it. Some
// texts have an insert for the file's name ("%1 is not a valid Win32
// application"), which is not filled in here.
std::string SystemText(DWORD code) {
  std::string result = WindowsErrorText(code);
  const size_t insert = result.find("%1");
  if (insert != std::string::npos) {
    result.replace(insert, 2, "the file");
  }
  const std::string number = "Windows error " + std::to_string(code);
  return result.empty() ? number : result + " (" + number + ")";
}
#else
// dlerror() begins with the file's name ("/abs/libx.so: invalid ELF
// header"), which the caller names already.
std::string WithoutPath(const std::string& reason,
                        const std::filesystem::path& file) {
  const std::string prefix = file.string() + ": ";
  return reason.compare(0, prefix.size(), prefix) == 0
             ? reason.substr(prefix.size())
             : reason;
}
#endif

}  // namespace

#if defined(_WIN32)
std::string WindowsErrorText(unsigned long code) {
  wchar_t* raw = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> text(raw);
  std::string result;
  const int size =
      n > 0 ? WideCharToMultiByte(CP_UTF8, 0, text.get(), static_cast<int>(n),
                                  nullptr, 0, nullptr, nullptr)
            : 0;
  if (size > 0) {
    result.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.get(), static_cast<int>(n),
                        result.data(), size, nullptr, nullptr);
  }
  while (!result.empty() && std::string_view(" .\r\n").find(result.back()) !=
                                std::string_view::npos) {
    result.pop_back();
  }
  return result;
}
#endif

void* LoadLibrarySymbol(const std::string& path, const char* symbol,
                        std::string* error) {
  const std::filesystem::path file = AsFile(path);
#if defined(_WIN32)
  HMODULE library = LoadLibraryW(file.wstring().c_str());
  if (library == nullptr) {
    *error = SystemText(GetLastError());
    return nullptr;
  }
  void* address = reinterpret_cast<void*>(GetProcAddress(library, symbol));
#else
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    *error = WithoutPath(reason != nullptr ? reason : "dlopen failed", file);
    return nullptr;
  }
  void* address = dlsym(library, symbol);
#endif
  if (address == nullptr) {
    *error = std::string("it has no ") + symbol;
  }
  return address;
}

}  // namespace quorvane_host
