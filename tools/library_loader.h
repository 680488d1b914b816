#ifndef QUORVANE_TOOLS_LIBRARY_LOADER_H_
#define QUORVANE_TOOLS_LIBRARY_LOADER_H_

#include <string>

namespace quorvane_host {

// The platform seam for loading a dynamic library: the address of `symbol`
// in the library at `path`, or null with `error` set to the reason alone,
// for the caller to put after the path: the loader's text ("invalid ELF
// header", "The specified module could not be found (Windows error 126)")
// or "it has no SYMBOL". `path` names a file, relative to the current
// folder (never a search of the library path). The library is never
// unloaded.
void* LoadLibrarySymbol(const std::string& path, const char* symbol,
                        std::string* error);

#if defined(_WIN32)
// The system's text for a Windows error code (FormatMessage), in UTF-8,
// without its closing full stop; "" when the system has none. (`code` is
// a DWORD, which is an unsigned long on every Windows compiler.)
std::string WindowsErrorText(unsigned long code);
#endif

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_LIBRARY_LOADER_H_
