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

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_LIBRARY_LOADER_H_
