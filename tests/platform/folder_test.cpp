// A folder held open, against real files, links, FIFOs, owners and child
// processes: what it opens, what it refuses, and that it keeps to the folder
// it checked whatever later lies at its path.
#include "platform/folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/files.h"
#include "support/namespaces.h"

namespace halvane::platform {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

constexpr uid_t kOtherUser = 12345;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(done)") : result.error().text;
}

bool is_root() { return ::geteuid() == 0; }

TEST(Folder, OpenPrivateCreatesWhatIsMissingPrivate) {
  TempDir dir;
  const mode_t old_mask = ::umask(0);  // a permissive umask must not open them
  const auto deep = dir.path() / "a" / "b" / "com.halvane.desktop";
  auto folder = Folder::open_private(deep);
  ::umask(old_mask);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(folder->path(), deep);
  for (const auto& made : {dir.path() / "a", dir.path() / "a" / "b", deep}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  // Opening it again finds it as it is.
  EXPECT_TRUE(Folder::open_private(deep));

  EXPECT_EQ(error_of(Folder::open_private("relative/data")),
            "'relative/data' is not an absolute path");
  EXPECT_EQ(error_of(Folder::open_private("")), "'' is not an absolute path");
  write_bytes(dir.path() / "file", "x");
  EXPECT_EQ(error_of(Folder::open_private(dir.path() / "file")),
            (dir.path() / "file").string() + " is not a folder");
  EXPECT_EQ(error_of(Folder::open_private(dir.path() / "file" / "sub")),
            "Not a directory (os error 20)");
  std::filesystem::create_directory_symlink(deep, dir.path() / "link");
  EXPECT_EQ(error_of(Folder::open_private(dir.path() / "link")),
            "the folder " + (dir.path() / "link").string() + " is a symbolic link, not a folder");
}

// Whoever else may write to the folder loses that right; a folder of
// another user is refused and left as it is.
TEST(Folder, OpenPrivateTakesWriteAccessFromOthersAndRefusesTheirFolders) {
  if (!is_root()) GTEST_SKIP() << "needs root to give folders to another user";
  TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    unsigned mode_after;
    const char* refused;  // the error's end, or nullptr when opened
  } cases[] = {
      {"private", 0700, 0, 0, 0700, nullptr},
      {"readable", 0755, 0, 0, 0755, nullptr},
      // The user's own group is written to by every account whose primary
      // group it is, listed as a member or not.
      {"own-group-writable", 0775, 0, 0, 0755, nullptr},
      {"shared-group-writable", 02770, 0, kOtherUser, 02750, nullptr},
      {"world-writable-sticky", 01777, 0, 0, 01755, nullptr},
      {"theirs", 0777, kOtherUser, 0, 0777, "belongs to user id 12345, not to this user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    std::filesystem::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto folder = Folder::open_private(path);
    if (c.refused) {
      EXPECT_EQ(error_of(folder), "the folder " + path.string() + " " + c.refused);
    } else {
      EXPECT_TRUE(folder) << folder.error().text;
    }
    EXPECT_EQ(mode_of(path), c.mode_after);
  }
}

// A folder others may write to that cannot be made private is refused, and
// the words say why the change was refused.
TEST(Folder, OpenPrivateNamesWhyAFolderCouldNotBeMadePrivate) {
  TempDir dir;
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_TRUE(test::own_mount_namespace()) << std::strerror(errno);
  ASSERT_EQ(::mount(shared.c_str(), shared.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, shared.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  EXPECT_EQ(error_of(Folder::open_private(shared)),
            "the folder " + shared.string() +
                " may be changed by other users (mode 0777) and could not be made private: "
                "Read-only file system (os error 30)");
  EXPECT_EQ(mode_of(shared), 0777u);
  EXPECT_EQ(::umount2(shared.c_str(), MNT_DETACH), 0) << std::strerror(errno);
}

// A file reached by a name that is a link, a FIFO, a folder or no single
// name at all is refused: nothing is followed, truncated or waited for.
TEST(Folder, FilesAreOnlyThisUsersRegularFilesByOneName) {
  TempDir dir;
  const auto outside = dir.path() / "ours";
  write_bytes(outside, "precious\n");
  const auto data = dir.path() / "data";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    bool present;
    const char* read_error;
    const char* create_error;
    bool needs_root = false;
  } cases[] = {
      {"link", [&](const auto& at) { std::filesystem::create_symlink(outside, at); }, true,
       "link is a symbolic link, not a file", "link is a symbolic link, not a file"},
      {"dangling", [&](const auto& at) { std::filesystem::create_symlink(dir.path() / "no", at); },
       true, "dangling is a symbolic link, not a file", "dangling is a symbolic link, not a file"},
      // No one at its other end: opened, it would hold the test for good.
      {"fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true,
       "fifo is not a regular file", "fifo is not a regular file"},
      {"folder", [](const auto& at) { std::filesystem::create_directory(at); }, true,
       "folder is not a regular file", "folder is not a regular file"},
      {"theirs",
       [](const auto& at) {
         write_bytes(at, "their words\n");
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       true, "theirs belongs to user id 12345, not to this user",
       "theirs belongs to user id 12345, not to this user", true},
      {"missing", nullptr, false, "No such file or directory (os error 2)", nullptr},
      {"a/b", nullptr, false, "'a/b' is not a file name", "'a/b' is not a file name"},
      {"..", nullptr, false, "'..' is not a file name", "'..' is not a file name"},
      {".", nullptr, false, "'.' is not a file name", "'.' is not a file name"},
      {"", nullptr, false, "'' is not a file name", "'' is not a file name"},
  };
  auto folder = Folder::open_private(data);
  ASSERT_TRUE(folder) << folder.error().text;
  std::filesystem::create_directory(data / "a");
  for (const auto& c : cases) {
    if (c.needs_root && !is_root()) continue;
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare(data / c.name);
    EXPECT_EQ(folder->contains(c.name), c.present);
    EXPECT_EQ(error_of(folder->open_read(c.name)), c.read_error);
    EXPECT_EQ(error_of(folder->read_file(c.name)), c.read_error);
    EXPECT_EQ(error_of(folder->create_file(c.name)), c.create_error ? c.create_error : "(done)");
    EXPECT_EQ(error_of(folder->create_log(c.name)), c.create_error ? c.create_error : "(done)");
  }
  EXPECT_EQ(read_bytes(outside), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
  if (is_root()) {
    EXPECT_EQ(read_bytes(data / "theirs"), "their words\n");
  }
  // The one created: a new, empty file of ours.
  EXPECT_EQ(read_bytes(data / "missing"), "");
}

TEST(Folder, ReadsAndWritesGoThroughTheFolder) {
  TempDir dir;
  auto folder = Folder::open_private(dir.path() / "data");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->write_file("engine_port", "87650000"));
  ASSERT_TRUE(folder->write_file("engine_port", "8770"));
  EXPECT_EQ(folder->read_file("engine_port").value(), "8770");
  ASSERT_TRUE(folder->write_file("site.yaml", "caf\xe9\n"));  // Latin-1, not UTF-8
  EXPECT_EQ(error_of(folder->read_to_string("site.yaml")), "stream did not contain valid UTF-8");
  ASSERT_TRUE(folder->write_file("site.yaml", "caf\xc3\xa9\n"));
  EXPECT_EQ(folder->read_to_string("site.yaml").value(), "caf\xc3\xa9\n");
}

// The bytes with each run of NUL bytes shown as "<n NUL bytes>".
std::string with_holes_shown(const std::string& bytes) {
  std::string shown;
  for (size_t i = 0; i < bytes.size();) {
    const size_t end = std::min(bytes.find_first_not_of('\0', i), bytes.size());
    if (end == i) {
      shown += bytes[i++];
      continue;
    }
    shown.append("<").append(std::to_string(end - i)).append(" NUL bytes>");
    i = end;
  }
  return shown;
}

// Each opening of a log empties it, and every opening appends, the first
// one, which creates the file, too: a writer left holding an earlier opening
// goes on at the end of what the file holds now, not at its old offset past
// that end, which would leave a hole of NUL bytes in front of its words.
TEST(Folder, ALogOpenedAgainIsEmptiedAndAnEarlierWriterAppendsToIt) {
  TempDir dir;
  auto folder = Folder::open_private(dir.path() / "data");
  ASSERT_TRUE(folder);
  const auto log = folder->path() / "engine.log";
  auto earlier = folder->create_log("engine.log");
  ASSERT_TRUE(earlier) << earlier.error().text;
  ASSERT_TRUE(write_all(*earlier, std::string(100000, 'x')));

  auto later = folder->create_log("engine.log");
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_EQ(read_bytes(log), "");
  ASSERT_TRUE(write_all(*later, "later\n"));
  ASSERT_TRUE(write_all(*earlier, "earlier, still running\n"));
  ASSERT_TRUE(write_all(*later, "later again\n"));
  EXPECT_EQ(with_holes_shown(read_bytes(log)), "later\nearlier, still running\nlater again\n");
}

// A file-size limit makes writes fail part-way as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_{};
};

TEST(Folder, AWholeFileIsWrittenWholeOrRemoved) {
  TempDir dir;
  auto folder = Folder::open_private(dir.path() / "data");
  ASSERT_TRUE(folder);
  {
    FileSizeLimit limit(4);
    auto written = folder->write_whole_file("site.yaml", "models: /opt/models/\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EFBIG);
    // A plain write keeps what it wrote.
    EXPECT_FALSE(folder->write_file("engine_port", "87654"));
  }
  EXPECT_FALSE(folder->contains("site.yaml"));
  EXPECT_EQ(read_bytes(folder->path() / "engine_port"), "8765");
  ASSERT_TRUE(folder->write_whole_file("site.yaml", "whole\n"));
  EXPECT_EQ(read_bytes(folder->path() / "site.yaml"), "whole\n");
}

// Readers see the old content or the new; a link at the name is replaced,
// never followed; a failure leaves the old file and no stray file.
TEST(Folder, ReplaceFileIsAllAtOnce) {
  TempDir dir;
  auto folder = Folder::open_private(dir.path() / "data");
  ASSERT_TRUE(folder);
  const auto data = folder->path();
  ASSERT_TRUE(folder->write_file("answers", "old"));
  auto reader = folder->open_read("answers");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(folder->replace_file("answers", "new"));
  EXPECT_EQ(read_all(*reader).value(), "old");
  EXPECT_EQ(read_bytes(data / "answers"), "new");

  write_bytes(dir.path() / "ours", "precious\n");
  std::filesystem::create_symlink(dir.path() / "ours", data / "link");
  ASSERT_TRUE(folder->replace_file("link", "mine"));
  EXPECT_FALSE(std::filesystem::is_symlink(data / "link"));
  EXPECT_EQ(read_bytes(data / "link"), "mine");
  EXPECT_EQ(read_bytes(dir.path() / "ours"), "precious\n");

  {
    FileSizeLimit limit(2);
    EXPECT_EQ(folder->replace_file("answers", "too long").error().code, EFBIG);
  }
  std::filesystem::create_directory(data / "folder");
  EXPECT_FALSE(folder->replace_file("folder", "x"));
  EXPECT_EQ(error_of(folder->replace_file("a/b", "x")), "'a/b' is not a file name");
  EXPECT_EQ(read_bytes(data / "answers"), "new");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"answers", "folder", "link"}));
}

TEST(Folder, SubfoldersAreOpenedAsTheFolderIs) {
  TempDir dir;
  auto folder = Folder::open_private(dir.path() / "data");
  ASSERT_TRUE(folder);
  const auto data = folder->path();
  const mode_t old_mask = ::umask(0);
  auto sub = folder->open_subfolder("webview");
  ::umask(old_mask);
  ASSERT_TRUE(sub) << sub.error().text;
  EXPECT_EQ(sub->path(), data / "webview");
  EXPECT_EQ(mode_of(data / "webview"), 0700u);
  ASSERT_TRUE(sub->write_file("f", "in the subfolder"));
  EXPECT_EQ(read_bytes(data / "webview" / "f"), "in the subfolder");

  ::chmod((data / "webview").c_str(), 0777);
  EXPECT_TRUE(folder->open_subfolder("webview"));
  EXPECT_EQ(mode_of(data / "webview"), 0755u);

  std::filesystem::create_directory_symlink(dir.path(), data / "link");
  EXPECT_EQ(error_of(folder->open_subfolder("link")),
            "the folder " + (data / "link").string() + " is a symbolic link, not a folder");
  write_bytes(data / "file", "x");
  EXPECT_EQ(error_of(folder->open_subfolder("file")),
            (data / "file").string() + " is not a folder");
  EXPECT_EQ(error_of(folder->open_subfolder("..")), "'..' is not a file name");
}

// The folder checked stays the one used, and the one that other processes
// reach through held_path(), when another folder is put in its place.
TEST(Folder, KeepsToTheFolderItOpenedWhateverLiesAtItsPathLater) {
  TempDir dir;
  const auto path = dir.path() / "com.halvane.desktop";
  auto folder = Folder::open_private(path);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->write_file("marker", "the checked folder"));
  std::filesystem::rename(path, dir.path() / "moved");
  std::filesystem::create_directory(path);
  write_bytes(path / "marker", "another folder");
  write_bytes(dir.path() / "ours", "precious\n");
  std::filesystem::create_symlink(dir.path() / "ours", path / "engine.log");

  ASSERT_TRUE(folder->write_file("engine.log", "log"));
  EXPECT_EQ(read_bytes(dir.path() / "moved" / "engine.log"), "log");
  EXPECT_EQ(read_bytes(dir.path() / "ours"), "precious\n");
  EXPECT_EQ(folder->read_file("marker").value(), "the checked folder");

  const std::string held = folder->held_path("marker").string();
  EXPECT_EQ(held.rfind("/proc/" + std::to_string(::getpid()) + "/fd/", 0), 0u) << held;
  auto command = new_command("/bin/cat");
  command_arg(command, held);
  auto output = run_command_output(command);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->stdout_bytes, "the checked folder") << output->stderr_bytes;
}

}  // namespace
}  // namespace halvane::platform
