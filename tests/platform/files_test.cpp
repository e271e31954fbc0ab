/*
 * Tests the file helpers against a temporary folder: joining paths, reading exact bytes, refusing
 * invalid UTF-8, truncating writes, descriptors that are close-on-exec and owned by one File,
 * reads at an offset, and folder creation that makes parents and keeps created folders private.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/text_cases.h"

namespace halvane::platform {
namespace {

// Reads the descriptor flags and tests the close-on-exec bit.
bool cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Only a trailing '/' counts as a separator, nothing is normalised, and an empty folder yields the
// name alone.
TEST(JoinPath, OneSeparatorUnlessAlreadyThere) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/data", "engine.log", "/data/engine.log"},
      {"/data/", "engine.log", "/data/engine.log"},
      {"/", "engine.log", "/engine.log"},
      {"/data//", "x", "/data//x"},
      {"rel/./..", "x", "rel/./../x"},
      {"", "x", "x"},
      {"C:\\data\\", "x", "C:\\data\\/x"},  // a backslash is no separator here
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, c.name).native(), c.joined);
}

TEST(Files, ReadFileReturnsExactBytesAndNeverCreates) {
  test::TempDir dir;
  const auto path = dir.path() / "f";
  // Built with an explicit length of 6 so the embedded NUL survives, along with 0xFF and CR LF.
  const std::string bytes("a\0b\xFF\r\n", 6);
  test::write_bytes(path, bytes);
  auto read = read_file(path);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, bytes);

  test::write_bytes(path, "");
  EXPECT_EQ(read_file(path).value(), "");

  auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  // The error equals Error::os(ENOENT) in code and text, and the check below shows read_file made
  // no file.
  EXPECT_EQ(missing.error(), Error::os(ENOENT));
  EXPECT_FALSE(path_exists(dir.path() / "missing"));

  EXPECT_FALSE(read_file(dir.path()));  // a folder cannot be read as a file
}

TEST(Files, ReadToStringRefusesInvalidUtf8) {
  test::TempDir dir;
  // A BOM and a valid two-byte sequence are kept as they are; "bad" ends in a lone lead byte C3
  // before the newline.
  test::write_bytes(dir.path() / "good", "\xEF\xBB\xBFsite: \xC3\xA9\n");
  test::write_bytes(dir.path() / "bad", "site: \xC3\n");
  EXPECT_EQ(read_to_string(dir.path() / "good").value(), "\xEF\xBB\xBFsite: \xC3\xA9\n");
  auto bad = read_to_string(dir.path() / "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Error::message("stream did not contain valid UTF-8"));
  EXPECT_EQ(read_to_string(dir.path() / "none").error().code, ENOENT);
}

TEST(Files, WriteFileCreatesAndTruncates) {
  test::TempDir dir;
  const auto path = dir.path() / "engine_port";
  ASSERT_TRUE(write_file(path, "87650000"));
  // The shorter second write leaves "8770" and none of the old tail, so writing truncates.
  ASSERT_TRUE(write_file(path, "8770"));
  EXPECT_EQ(test::read_bytes(path), "8770");
  // A missing parent folder is not created and gives ENOENT.
  auto failed = write_file(dir.path() / "no" / "such", "1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOENT);
}

TEST(Files, DescriptorsAreCloseOnExecAndOwned) {
  test::TempDir dir;
  const auto path = dir.path() / "engine.log";
  test::write_bytes(path, "old content");
  auto log = create_file(path);
  ASSERT_TRUE(log) << log.error().text;
  EXPECT_TRUE(cloexec(log->native_handle()));
  EXPECT_EQ(test::read_bytes(path), "");  // truncated

  // The duplicate has a new descriptor number but shares the open file and its offset, which is
  // why "out " and "err" land one after the other.
  auto second = duplicate_file(*log);
  ASSERT_TRUE(second);
  EXPECT_NE(second->native_handle(), log->native_handle());
  EXPECT_TRUE(cloexec(second->native_handle()));
  // Both share one open file: writes through either follow each other.
  ASSERT_EQ(::write(log->native_handle(), "out ", 4), 4);
  ASSERT_EQ(::write(second->native_handle(), "err", 3), 3);
  EXPECT_EQ(test::read_bytes(path), "out err");

  auto reader = open_read(path);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(cloexec(reader->native_handle()));

  const int fd = second->native_handle();
  File moved = std::move(*second);
  // A moved-from File no longer owns the descriptor, so only moved can close it.
  EXPECT_FALSE(second->is_open());
  moved.close();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed exactly by its last owner
}

TEST(Files, ReadAtReadsWithinTheFile) {
  test::TempDir dir;
  const auto path = dir.path() / "f";
  test::write_bytes(path, "0123456789");
  auto file = open_read(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file_size(*file).value(), 10u);
  EXPECT_EQ(read_at(*file, 2, 3).value(), "234");
  // A read running past the end returns what remains, "89" from offset 8 of 10 bytes; an offset
  // past the end gives an empty string, not an error.
  EXPECT_EQ(read_at(*file, 8, 100).value(), "89");
  EXPECT_EQ(read_at(*file, 50, 4).value(), "");
}

TEST(Files, CreateDirAllMakesParentsAndAcceptsExisting) {
  test::TempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all(deep));
  ASSERT_TRUE(create_dir_all(deep));
  EXPECT_TRUE(path_exists(deep));
  test::write_bytes(dir.path() / "file", "x");
  // A path through a regular file cannot be created.
  EXPECT_FALSE(create_dir_all(dir.path() / "file" / "sub"));
}

TEST(Files, PrivateFoldersAreCreatedPrivateAndExistingOnesKeepTheirMode) {
  test::TempDir dir;
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // A permissive umask must not open what is created.
  mode_t old_mask = ::umask(0);
  const auto shared = dir.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  const auto deep = shared / "share" / "com.halvane.desktop";
  ASSERT_TRUE(create_private_dir_all(deep));
  ASSERT_TRUE(create_private_dir_all(deep));
  ::chmod(deep.c_str(), 0750);
  ASSERT_TRUE(create_private_dir_all(deep));
  ::umask(old_mask);
  EXPECT_EQ(mode(shared), 0755u);
  // Both folders created beneath the existing one get 0700 despite the zero umask; the folder that
  // existed before keeps its 0755.
  EXPECT_EQ(mode(shared / "share"), 0700u);
  EXPECT_EQ(mode(deep), 0750u);  // existing: left as it is

  test::write_bytes(dir.path() / "file", "x");
  // A regular file at the path itself, or on the way to it, makes the call fail.
  EXPECT_FALSE(create_private_dir_all(dir.path() / "file"));
  EXPECT_FALSE(create_private_dir_all(dir.path() / "file" / "sub"));
}

}  // namespace
}  // namespace halvane::platform
