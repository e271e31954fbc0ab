// site.yaml written once from the installed template.
#include "shell/site_config.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/files.h"

namespace halvane::shell {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// The rule is traced by these cases: in "../../models/a.onnx" the match starts at index 3, so the
// leading "../" stays and gives "..//R/models/a.onnx". In "aaa", the match at 0 uses two
// characters and the last "a" alone cannot match, so the result is "ba". Matching is exact in case
// and separator.
TEST(ReplaceText, ScansOnceFromTheLeft) {
  struct Case {
    std::string text, from, to, out;
  };
  const Case cases[] = {
      {"a: ../models/x.onnx", "../models/", "/R/models/", "a: /R/models/x.onnx"},
      {"../models/../models/", "../models/", "P/", "P/P/"},
      {"../../models/a.onnx", "../models/", "/R/models/", "..//R/models/a.onnx"},
      // Inserted text is not scanned again.
      {"xx", "x", "xx", "xxxx"},
      {"aaa", "aa", "b", "ba"},
      {"", "x", "y", ""},
      {"..\\models\\ ../Models/ ../models ./models/", "../models/", "P",
       "..\\models\\ ../Models/ ../models ./models/"},
  };
  // Streaming the input names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(replace_text(c.text, c.from, c.to), c.out) << c.text;
}

// The installation path holds a backslash, a space, a hash and both quote marks, so any quoting or
// escaping of it would break the byte-for-byte checks below.
class SiteYamlTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = platform::Folder::open_private(data()).value(); }
  // A backslash is an ordinary character of a Linux file name.
  std::filesystem::path resource() const { return scratch / "inst\\dir #'\""; }
  std::filesystem::path data() const { return scratch / "data"; }
  std::filesystem::path site() const { return data() / "site.yaml"; }
  void put_template(std::string_view text) const {
    write_bytes(resource() / std::string(kSiteTemplate), text);
  }
  TempDir scratch;
  // Held in an optional so that SetUp can fill it in.
  std::optional<platform::Folder> folder;
};

TEST_F(SiteYamlTest, FirstRunPointsModelsAtTheInstallationUnquoted) {
  // The byte order mark, CRLF line ends, the quoted value and the trailing comment must all pass
  // through unchanged. Only the exact "../models/" is replaced, inside the quotes and inside the
  // comment alike, while "../Models/" is kept.
  put_template(
      "\xEF\xBB\xBFmodels:\r\n  det: \"../models/det.onnx\"  # ../models/\r\n  x: ../Models/y\r\n");
  auto path = ensure_site_yaml(resource(), *folder);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, site());
  std::string prefix = resource().string() + "/models/";
  EXPECT_EQ(read_bytes(site()), "\xEF\xBB\xBFmodels:\r\n  det: \"" + prefix + "det.onnx\"  # " +
                                    prefix + "\r\n  x: ../Models/y\r\n");
}

// An empty file, a directory and a dangling link each count as present, so the template is not
// used.
TEST_F(SiteYamlTest, AnythingAlreadyThereIsLeftAlone) {
  put_template("new: ../models/");
  write_bytes(site(), "");
  EXPECT_EQ(ensure_site_yaml(resource(), *folder).value(), site());
  EXPECT_EQ(read_bytes(site()), "");

  std::filesystem::remove(site());
  std::filesystem::create_directory(site());  // a folder counts as present
  EXPECT_EQ(ensure_site_yaml(resource(), *folder).value(), site());
  EXPECT_TRUE(std::filesystem::is_directory(site()));

  // So does a link, even one that leads nowhere: it is never written through.
  std::filesystem::remove(site());
  std::filesystem::create_symlink(scratch / "elsewhere.yaml", site());
  EXPECT_EQ(ensure_site_yaml(resource(), *folder).value(), site());
  // The link target still being absent shows that nothing was written through the link.
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere.yaml"));
}

// A missing template, or one that is not valid UTF-8, fails before site.yaml exists.
TEST_F(SiteYamlTest, TemplateFailuresWriteNothing) {
  auto missing = ensure_site_yaml(resource(), *folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(site()));

  put_template("caf\xe9: ../models/");  // Latin-1, not UTF-8
  ASSERT_FALSE(ensure_site_yaml(resource(), *folder));
  EXPECT_FALSE(std::filesystem::exists(site()));

  put_template("");  // an empty template gives an empty file
  ASSERT_TRUE(ensure_site_yaml(resource(), *folder));
  EXPECT_EQ(read_bytes(site()), "");
}

TEST_F(SiteYamlTest, UnwritableDataFolderFails) {
  // Permission bits do not stop root, so removing the opened data folder makes the write fail
  // instead.
  if (::geteuid() == 0) {
    // Root writes anywhere; a data folder removed since it was opened
    // stands in.
    put_template("x");
    std::filesystem::remove(data());
    auto r = ensure_site_yaml(resource(), *folder);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("(os error"), std::string::npos);
    return;
  }
  put_template("x");
  // Read and search without write lets the folder be listed but not written to.
  std::filesystem::permissions(
      data(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(ensure_site_yaml(resource(), *folder));
}

}  // namespace
}  // namespace halvane::shell
