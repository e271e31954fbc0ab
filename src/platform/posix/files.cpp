/*
 * POSIX file helpers on the raw system calls: path joining, existence checks, folder creation, and
 * File handles that are opened close-on-exec and read or written whole. read_file and write_file
 * pair open_read or create_file with read_all or write_all, and read_to_string adds a UTF-8 check
 * on top. Each read and write loop retries on EINTR and goes on until done; failures come back as
 * Result errors carrying errno.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/text.h"

namespace halvane::platform {

// Plain string concatenation, unlike path's operator/, so an absolute name is appended instead of
// replacing dir: "/a" and "/b" give "/a//b". An empty dir returns name unchanged.
std::filesystem::path join_path(const std::filesystem::path& dir,
                                const std::filesystem::path& name) {
  const std::string& d = dir.native();
  if (d.empty()) return name;
  if (d.back() == '/') return std::filesystem::path(d + name.native());
  return std::filesystem::path(d + '/' + name.native());
}

// Any stat failure, denied permission included, reads as absent; links are followed, so a dangling
// one is false.
bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> create_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::os(ec.value());
  return {};
}

// Each prefix is made with mode 0700; folders that already exist keep their mode. Example: /a/b
// tries "/", "/a", "/a/b", and the EEXIST from "/" just continues.
Result<void> create_private_dir_all(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Error::last_os();
  }
  // Something other than a folder in the way fails here.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::last_os();
  if (!S_ISDIR(st.st_mode)) return Error::os(ENOTDIR);
  return {};
}

namespace {

// Close-on-exec keeps the descriptor out of child processes.
Result<File> open_flags(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::last_os();
  return File(fd);
}

}  // namespace

Result<File> open_read(const std::filesystem::path& path) { return open_flags(path, O_RDONLY); }

Result<File> create_file(const std::filesystem::path& path) {
  // Mode 0666 is narrowed by the umask; an existing file is truncated.
  return open_flags(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

Result<File> duplicate_file(const File& file) {
  int fd = ::fcntl(file.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::last_os();
  return File(fd);
}

Result<uint64_t> file_size(const File& file) {
  struct stat st;
  if (::fstat(file.native_handle(), &st) != 0) return Error::last_os();
  return static_cast<uint64_t>(st.st_size);
}

// pread leaves the file position alone; a short file gives fewer bytes: 100 asked at offset 90 of
// a 120-byte file gives 30.
Result<std::string> read_at(const File& file, uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(file.native_handle(), out.data() + got, length - got,
                        static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// read starts at the file's current position and moves it, so this reads from there to the end.
Result<std::string> read_all(const File& file) {
  std::string out;
  // The size only sizes the buffer; the read goes on until the end it finds.
  if (auto size = file_size(file); size && *size > 0) out.reserve(*size + 1);
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(file.native_handle(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_read(path);
  if (!file) return file.error();
  return read_all(*file);
}

Result<std::string> read_to_string(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  // Invalid text returns an error, not the bytes.
  if (!is_utf8(*bytes)) return Error::message("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> write_all(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.native_handle(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n == 0) return Error::message("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The target is truncated first, so a failed write leaves it partial.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = create_file(path);
  if (!file) return file.error();
  return write_all(*file, bytes);
}

}  // namespace halvane::platform
