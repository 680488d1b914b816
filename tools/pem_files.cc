#include "pem_files.h"

#include <filesystem>
#include <system_error>

#include "host_platform.h"

namespace quorvane_host {
namespace {

// Another run of the tool, or a crashed one whose process id came back, may
// hold a hidden name; a few more names are tried before giving up.
constexpr int kHiddenNameAttempts = 16;

// One target's way through the write.
struct Slot {
  std::string target;
  std::string staged;  // the new content, hidden beside the target
  std::string kept;    // the replaced file, hidden until all are in place
  bool existed = false;
  bool staged_written = false;
  bool kept_aside = false;
  bool placed = false;
};

std::string Join(const std::string& folder, const std::string& name) {
  const char last = folder.empty() ? '/' : folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// A hidden name beside `name` that nothing holds now.
std::string HiddenName(const std::string& folder, const std::string& name,
                       const char* suffix) {
  std::string path;
  for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
    path =
        Join(folder, "." + name + ".quorvane-" + std::to_string(ProcessId()) +
                         "-" + std::to_string(attempt) + suffix);
    if (KindOf(path) == EntryKind::kNone) {
      break;
    }
  }
  return path;  // when all are taken, creating the last one says so
}

bool CheckFolder(const std::string& folder, std::string* error) {
  std::error_code ignored;
  const auto status =
      std::filesystem::status(std::filesystem::u8path(folder), ignored);
  if (status.type() == std::filesystem::file_type::directory) {
    return true;
  }
  *error = "cannot write the PEM files to " + folder +
           (status.type() == std::filesystem::file_type::not_found
                ? ": the folder does not exist"
                : ": it is not a folder");
  return false;
}

bool CheckTarget(Slot* slot, bool replace, std::string* error) {
  switch (KindOf(slot->target)) {
    case EntryKind::kNone:
      return true;
    case EntryKind::kFile:
      slot->existed = true;
      if (!replace) {
        *error = slot->target + " exists (--force replaces it)";
      }
      return replace;
    case EntryKind::kLink:
      *error = slot->target +
               " is a symbolic link: it is neither followed nor replaced, "
               "even with --force (remove it first)";
      return false;
    case EntryKind::kFolder:
    case EntryKind::kOther:
      break;
  }
  *error = slot->target +
           " is not a regular file: it is not replaced, even with --force "
           "(remove it first)";
  return false;
}

// The user asked for the target; a hidden name in a message would puzzle.
void NameTheTarget(const Slot& slot, std::string* error) {
  const size_t at = error->find(slot.staged);
  if (at != std::string::npos) {
    error->replace(at, slot.staged.size(), slot.target);
  }
}

// Undoes every step taken so far, the latest first. Appends to `error`
// whatever could not be put back.
void PutBack(std::vector<Slot>* slots, std::string* error) {
  for (auto slot = slots->rbegin(); slot != slots->rend(); ++slot) {
    if (slot->placed) {
      RemoveFile(slot->target);
    } else if (slot->staged_written) {
      RemoveFile(slot->staged);
    }
    std::string ignored;
    if (slot->kept_aside &&
        !MoveWithoutReplacing(slot->kept, slot->target, &ignored)) {
      *error += "; the old " + slot->target + " is kept as " + slot->kept;
    }
  }
}

bool Commit(std::vector<Slot>* slots, const std::string& folder,
            const std::vector<OutputFile>& files, std::string* error) {
  for (size_t i = 0; i < slots->size(); ++i) {
    Slot& slot = (*slots)[i];
    if (slot.existed) {
      slot.kept = HiddenName(folder, files[i].name, ".old");
      if (!MoveWithoutReplacing(slot.target, slot.kept, error)) {
        return false;
      }
      slot.kept_aside = true;
    }
    // Never replaces: a file that appeared meanwhile is not overwritten.
    if (!MoveWithoutReplacing(slot.staged, slot.target, error)) {
      return false;
    }
    slot.placed = true;
  }
  return true;
}

}  // namespace

bool WriteAllOrNothing(const std::string& folder,
                       const std::vector<OutputFile>& files, bool replace,
                       std::string* error) {
  if (!CheckFolder(folder, error)) {
    return false;
  }
  std::vector<Slot> slots(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    slots[i].target = Join(folder, files[i].name);
    if (!CheckTarget(&slots[i], replace, error)) {
      return false;
    }
  }
  bool ok = true;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    slots[i].staged = HiddenName(folder, files[i].name, ".new");
    ok = CreateNewFile(slots[i].staged, files[i].content, files[i].owner_only,
                       error);
    slots[i].staged_written = ok;
    if (!ok) {
      NameTheTarget(slots[i], error);
    }
  }
  ok = ok && Commit(&slots, folder, files, error);
  if (!ok) {
    PutBack(&slots, error);
    return false;
  }
  for (const Slot& slot : slots) {
    if (slot.kept_aside) {
      RemoveFile(slot.kept);
    }
  }
  return true;
}

}  // namespace quorvane_host
