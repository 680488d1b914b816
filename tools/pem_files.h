#ifndef QUORVANE_TOOLS_PEM_FILES_H_
#define QUORVANE_TOOLS_PEM_FILES_H_

// Writes a set of files into one folder all or nothing: every target is
// checked before any is written, each file is written beside its target
// under a hidden temporary name and renamed into place only once all are
// written, and a failure at any step puts back what was there. So a
// refused or failed write leaves the folder as it was (a crash part way can
// leave hidden temporaries, never a mix of old and new files).
//
// No link is ever followed or replaced: a target that is a symbolic link
// (or a folder, or anything but a regular file) is refused, with or without
// `replace`, and the link and what it points to stay as they are.

#include <string>
#include <vector>

namespace quorvane_host {

struct OutputFile {
  std::string name;  // within the folder, e.g. "key.pem"
  std::string content;
  bool owner_only = false;  // see CreateNewFile
};

// Writes `files` into `folder`, which must exist. Existing regular files are
// replaced only when `replace`. False with one line in `error` when nothing
// was written (or, should putting back fail too, naming what is left).
bool WriteAllOrNothing(const std::string& folder,
                       const std::vector<OutputFile>& files, bool replace,
                       std::string* error);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_PEM_FILES_H_
