#include "library_loader.h"

#include <filesystem>
#include <string>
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

}  // namespace

void* LoadLibrarySymbol(const std::string& path, const char* symbol,
                        std::string* error) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryW(AsFile(path).wstring().c_str());
  if (library == nullptr) {
    *error = "cannot load " + path + ": Windows error " +
             std::to_string(GetLastError());
    return nullptr;
  }
  void* address = reinterpret_cast<void*>(GetProcAddress(library, symbol));
  if (address == nullptr) {
    *error = path + " has no " + symbol;
  }
  return address;
#else
  void* library = dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + path;
    return nullptr;
  }
  void* address = dlsym(library, symbol);
  if (address == nullptr) {
    *error = path + " has no " + symbol;
  }
  return address;
#endif
}

}  // namespace quorvane_host
