// Folder: a folder of this user's, held open, through which its files are
// reached.
//
// A path names whatever lies there when it is looked up; a folder whose
// parent another user may change (an XDG_DATA_HOME in a shared place) can be
// swapped for theirs between a check and a later open. A Folder checks the
// folder it opened, keeps it open, and reaches every file in it through that
// descriptor, by a single name, never following a symbolic link at that name
// and taking only regular files of this user's, looked at before they are
// opened (opening a FIFO may block for good; a file of another user's, left
// from a time when the folder was open to them, is theirs to read and
// change).
//
// Ownership: a Folder owns its descriptor (UniqueFd) and is move-only;
// share one as std::shared_ptr<const Folder>. Threads: every call may run on
// any thread, concurrently (the descriptor never changes); all of them block
// on small file operations.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace halvane::platform {

class Folder {
 public:
  // Creates `path` with its missing parents (each new one private to the
  // user, mode 0700), opens it without following a link at its last
  // component, and checks what it opened: a folder that belongs to this
  // user. One that others may write to is made private (their write access
  // is taken away, which the owner may do); a failure to do so is an error.
  // Errors name the folder, and for one of another user its owner.
  static Result<Folder> open_private(const std::filesystem::path& path);

  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

  // The path it was opened by: for showing it, and for programs that are
  // handed the folder by name.
  const std::filesystem::path& path() const { return path_; }
  // The descriptor, still owned by this Folder (for a child's working
  // folder).
  int native_handle() const { return fd_.get(); }
  // A path that leads to this very folder through the held descriptor, from
  // any process of this user that sees the same /proc, as long as this
  // Folder lives: for libraries and helper processes that take only paths.
  std::filesystem::path held_path() const;
  // held_path() joined with `name`.
  std::filesystem::path held_path(std::string_view name) const;

  // Whether an entry `name` (of any kind, a link included) exists; any
  // failure to look counts as absent.
  bool contains(std::string_view name) const;
  // An existing regular file of this user's, opened for reading.
  Result<File> open_read(std::string_view name) const;
  // The regular file `name` created new, or emptied when it is present and
  // this user's (anything else there is left as it is and refused), and
  // opened for writing only (mode 0666 before the umask).
  Result<File> create_file(std::string_view name) const;
  // As create_file, but opened for appending only: every write lands at the
  // end of the file as it is then. A writer that still holds an earlier
  // opening (a process left from an earlier run) so goes on at the end of
  // the emptied file, not at its old offset, which would leave a hole of NUL
  // bytes in front of its words.
  Result<File> create_log(std::string_view name) const;
  // The whole file as bytes; as UTF-8 text ("stream did not contain valid
  // UTF-8" otherwise).
  Result<std::string> read_file(std::string_view name) const;
  Result<std::string> read_to_string(std::string_view name) const;
  // Creates or truncates the file and writes all of `bytes` to it.
  Result<void> write_file(std::string_view name, std::string_view bytes) const;
  // As write_file, but when writing fails once the file is open the file is
  // removed, so that it is left whole or not at all.
  Result<void> write_whole_file(std::string_view name, std::string_view bytes) const;
  // Replaces the file with one that holds `bytes`, all at once: readers see
  // the old content or the new, never a part.
  Result<void> replace_file(std::string_view name, std::string_view bytes) const;
  // The folder `name` in this one, created private (0700) when missing, and
  // checked as open_private checks.
  Result<Folder> open_subfolder(std::string_view name) const;

 private:
  Folder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace halvane::platform
