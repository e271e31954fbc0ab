// Files and paths: whole-file reads and writes, reads from the end of a file,
// and owned descriptors for handing files to child processes.
//
// A File owns one open descriptor and closes it exactly once (when destroyed,
// on move-assignment over it, or on close()). Every descriptor opened here is
// close-on-exec: a child process gets a file only when it is handed over
// explicitly. Files are opened without any lock, so other openers may read,
// write, rename or delete them meanwhile.
//
// All calls block the calling thread; any thread may call them. Nothing here
// keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace halvane::platform {

class File {
 public:
  File() = default;                   // holds no descriptor
  explicit File(int fd) : fd_(fd) {}  // takes ownership of `fd`

  bool is_open() const { return fd_.valid(); }
  // The descriptor, still owned by this File. POSIX backends only.
  int native_handle() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// `dir` followed by `name`, with one '/' between them unless `dir` is empty
// or already ends with '/'. Nothing else is touched: no component is resolved
// and no separator merged.
std::filesystem::path join_path(const std::filesystem::path& dir,
                                const std::filesystem::path& name);

// Whether anything (file, folder, ...) exists at `path`, following symbolic
// links; an error while looking counts as "no".
bool path_exists(const std::filesystem::path& path);

// Creates `path` and every missing parent folder; an existing folder is fine.
Result<void> create_dir_all(const std::filesystem::path& path);

// As create_dir_all, but every folder it creates is private to the user
// (mode 0700, as the XDG rules ask for missing base folders). Folders that
// exist already keep their mode.
Result<void> create_private_dir_all(const std::filesystem::path& path);

// An existing file opened for reading. Never creates a file.
Result<File> open_read(const std::filesystem::path& path);

// The file at `path` created, or truncated when present, and opened for
// writing only (mode 0666 before the umask).
Result<File> create_file(const std::filesystem::path& path);

// A second descriptor of the same open file (same offset and access), also
// close-on-exec.
Result<File> duplicate_file(const File& file);

// The file's size in bytes as it is now.
Result<uint64_t> file_size(const File& file);

// Up to `length` bytes of the file from `offset`, without moving the file's
// own offset. Shorter only where the file ends; an interrupted read is made
// again, any other read error is an error.
Result<std::string> read_at(const File& file, uint64_t offset, std::size_t length);

// The rest of an open file, from its current offset until a read finds its
// end (bytes appended while it is read are taken).
Result<std::string> read_all(const File& file);

// All of `bytes` written at the file's offset, however many writes it takes.
Result<void> write_all(const File& file, std::string_view bytes);

// The whole file as bytes, read from its start until a read finds its end
// (bytes appended while it is read are taken). Never creates the file.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; content that is not valid UTF-8 is an error
// ("stream did not contain valid UTF-8"), with no error code.
Result<std::string> read_to_string(const std::filesystem::path& path);

// Creates or truncates the file and writes all of `bytes` to it: a plain
// write, no temporary file, no flush to disk.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace halvane::platform
