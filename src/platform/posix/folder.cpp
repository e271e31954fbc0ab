#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/owner_text.h"
#include "platform/text.h"

namespace halvane::platform {
namespace {

// A name of one component: no separator, not "." or "..", not empty.
Result<void> check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    // Appended piece by piece: GCC 12 sees a false overlap in "'" + name.
    std::string text = "'";
    text.append(name).append("' is not a file name");
    return Error::message(std::move(text));
  }
  return {};
}

int open_at(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// `name` opened with `flags` (O_RDONLY or O_WRONLY, maybe O_TRUNC or
// O_APPEND) when it is a regular file of this user's: looked at first without
// being opened (O_PATH; a link is looked at itself, never followed), then
// opened through what was looked at, which nothing can swap meanwhile. So a
// FIFO or device is never opened (opening one may block or act), and a file
// that another user left in the folder while it was open to them (theirs to
// read and change) gets none of our data and gives none of theirs. With
// `create`, a missing file is made, new and empty, never through a link, and
// opened with the same `flags`.
Result<File> open_own_file(int dir, std::string_view name, int flags, bool create) {
  if (auto ok = check_name(name); !ok) return ok.error();
  const std::string n(name);
  // A second look only when the file appeared between the two steps.
  for (int attempt = 0;; ++attempt) {
    UniqueFd looked(open_at(dir, n, O_PATH));
    if (!looked) {
      if (errno != ENOENT || !create) return Error::last_os();
      UniqueFd made(open_at(dir, n, flags | O_CREAT | O_EXCL, 0666));
      if (made) return File(made.release());
      if (errno == EEXIST && attempt == 0) continue;
      return Error::last_os();
    }
    struct stat st;
    if (::fstat(looked.get(), &st) != 0) return Error::last_os();
    if (S_ISLNK(st.st_mode)) return Error::message(n + " is a symbolic link, not a file");
    if (!S_ISREG(st.st_mode)) return Error::message(n + " is not a regular file");
    if (st.st_uid != ::geteuid()) {
      return Error::message(n + " belongs to " + owner_text(st.st_uid) + ", not to this user");
    }
    const std::string through = "/proc/self/fd/" + std::to_string(looked.get());
    int fd;
    do {
      fd = ::open(through.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::last_os();
    return File(fd);
  }
}

// The checks of a folder just opened: ours, and no one else may write there.
Result<void> check_opened(int fd, const std::filesystem::path& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::last_os();
  if (!S_ISDIR(st.st_mode)) return Error::message(path.native() + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    return Error::message("the folder " + path.native() + " belongs to " + owner_text(st.st_uid) +
                          ", not to this user");
  }
  // Whoever may write there may put a link or a file of theirs in place of
  // any of ours; the owner can take that right away.
  if ((st.st_mode & 022) != 0 && ::fchmod(fd, st.st_mode & 07755) != 0) {
    // Taken at once: building the message below may change errno.
    const Error cause = Error::last_os();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error::message("the folder " + path.native() + " may be changed by other users (mode " +
                          mode + ") and could not be made private: " + cause.text);
  }
  return {};
}

Result<UniqueFd> open_folder_at(int dir, const std::string& name,
                                const std::filesystem::path& shown) {
  UniqueFd fd(open_at(dir, name, O_RDONLY | O_DIRECTORY));
  if (!fd) {
    // A link there fails as ELOOP or, being no folder itself, ENOTDIR.
    const Error error = Error::last_os();
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return Error::message("the folder " + shown.native() + " is a symbolic link, not a folder");
    }
    if (error.code == ENOTDIR) return Error::message(shown.native() + " is not a folder");
    return error;
  }
  if (auto ok = check_opened(fd.get(), shown); !ok) return ok.error();
  return fd;
}

}  // namespace

Result<Folder> Folder::open_private(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) {
    return Error::message("'" + path.native() + "' is not an absolute path");
  }
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Error::last_os();
  }
  std::filesystem::path parent = path.parent_path();
  std::string last = path.filename().native();
  if (last.empty()) {
    // "/data/" names its last folder by the part before the slash.
    parent = path.parent_path().parent_path();
    last = path.parent_path().filename().native();
  }
  UniqueFd dir(::open(parent.empty() ? "/" : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error::last_os();
  if (last.empty()) {
    // The root folder itself.
    auto fd = open_folder_at(AT_FDCWD, "/", path);
    if (!fd) return fd.error();
    return Folder(std::move(*fd), path);
  }
  auto fd = open_folder_at(dir.get(), last, path);
  if (!fd) return fd.error();
  return Folder(std::move(*fd), path);
}

std::filesystem::path Folder::held_path() const {
  // /proc/self would name whichever process resolves it; helper processes
  // (a web engine's) reach this one's descriptor by its process id, as the
  // mounted /proc numbers it (not getpid() where /proc belongs to another
  // PID namespace).
  char self[32];
  ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
  std::string pid =
      n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::to_string(::getpid());
  return std::filesystem::path("/proc") / pid / "fd" / std::to_string(fd_.get());
}

std::filesystem::path Folder::held_path(std::string_view name) const {
  return held_path() / std::string(name);
}

bool Folder::contains(std::string_view name) const {
  if (!check_name(name)) return false;
  struct stat st;
  return ::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<File> Folder::open_read(std::string_view name) const {
  return open_own_file(fd_.get(), name, O_RDONLY, /*create=*/false);
}

Result<File> Folder::create_file(std::string_view name) const {
  return open_own_file(fd_.get(), name, O_WRONLY | O_TRUNC, /*create=*/true);
}

Result<File> Folder::create_log(std::string_view name) const {
  return open_own_file(fd_.get(), name, O_WRONLY | O_TRUNC | O_APPEND, /*create=*/true);
}

Result<std::string> Folder::read_file(std::string_view name) const {
  auto file = open_read(name);
  if (!file) return file.error();
  return read_all(*file);
}

Result<std::string> Folder::read_to_string(std::string_view name) const {
  auto bytes = read_file(name);
  if (!bytes) return bytes;
  if (!is_utf8(*bytes)) return Error::message("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> Folder::write_file(std::string_view name, std::string_view bytes) const {
  auto file = create_file(name);
  if (!file) return file.error();
  return write_all(*file, bytes);
}

Result<void> Folder::write_whole_file(std::string_view name, std::string_view bytes) const {
  auto file = create_file(name);
  if (!file) return file.error();
  auto written = write_all(*file, bytes);
  if (!written) (void)::unlinkat(fd_.get(), std::string(name).c_str(), 0);
  return written;
}

Result<void> Folder::replace_file(std::string_view name, std::string_view bytes) const {
  if (auto ok = check_name(name); !ok) return ok.error();
  static std::atomic<unsigned> counter{0};
  // Appended piece by piece, as in check_name.
  std::string temp = ".";
  temp.append(name).append(".new-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  UniqueFd fd(open_at(fd_.get(), temp, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd) return Error::last_os();
  File file(fd.release());
  auto written = write_all(file, bytes);
  if (written && ::fsync(file.native_handle()) != 0) written = Error::last_os();
  if (written && ::renameat(fd_.get(), temp.c_str(), fd_.get(), std::string(name).c_str()) != 0) {
    written = Error::last_os();
  }
  if (!written) (void)::unlinkat(fd_.get(), temp.c_str(), 0);
  return written;
}

Result<Folder> Folder::open_subfolder(std::string_view name) const {
  if (auto ok = check_name(name); !ok) return ok.error();
  std::string n(name);
  if (::mkdirat(fd_.get(), n.c_str(), 0700) != 0 && errno != EEXIST) return Error::last_os();
  auto fd = open_folder_at(fd_.get(), n, path_ / n);
  if (!fd) return fd.error();
  return Folder(std::move(*fd), path_ / n);
}

}  // namespace halvane::platform
