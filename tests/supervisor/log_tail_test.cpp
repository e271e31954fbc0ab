#include "supervisor/log_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "platform/text.h"
#include "support/text_cases.h"

namespace halvane::supervisor {
namespace {

using test::to_hex;

// The whole-file reading, written out plainly: lossy text of every byte,
// cut after each LF, keep the last 15 lines, join with LF.
std::string reference_tail(const std::string& bytes) {
  const std::string text = platform::utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::string piece;
  for (char c : text) {
    if (c == '\n') {
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
      lines.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) lines.push_back(piece);
  std::string out;
  const std::size_t first = lines.size() > 15 ? lines.size() - 15 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string numbered_lines(int from, int to, const char* end = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + end;
  return s;
}

platform::Folder folder_of(const test::TempDir& dir) {
  return platform::Folder::open_private(dir.path()).value();
}

std::string tail_of(const test::TempDir& dir, const std::string& content) {
  test::write_bytes(dir.path() / "engine.log", content);
  return read_log_tail(folder_of(dir));
}

TEST(ReadLogTail, MissingFileOrFolderGivesEmptyText) {
  test::TempDir dir;
  const auto folder = folder_of(dir);
  EXPECT_EQ(read_log_tail(folder), "");
  // A read error (here: engine.log is a folder) gives the empty text too.
  ASSERT_EQ(::mkdir((dir.path() / "engine.log").c_str(), 0755), 0);
  EXPECT_EQ(read_log_tail(folder), "");
  // The data folder itself gone since it was opened.
  test::TempDir gone;
  const auto gone_folder = folder_of(gone);
  std::filesystem::remove(gone.path());
  EXPECT_EQ(read_log_tail(gone_folder), "");
}

TEST(ReadLogTail, LinesAsTabled) {
  const std::string long_line(200000, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::string tail;
  } cases[] = {
      {"empty", "", ""},
      {"single LF", "\n", ""},
      {"three LFs", "\n\n\n", "\n\n"},
      {"final LF", "a\nb\n", "a\nb"},
      {"no final LF", "a\nb", "a\nb"},
      {"CRLF", "a\r\nb\r\n", "a\nb"},
      {"only one CR removed", "a\r\r\n", "a\r"},
      {"lone CR is content", "a\rb\n", "a\rb"},
      {"CR at the very end kept", "a\nb\r", "a\nb\r"},
      {"two final LFs", "a\r\nb\n\n", "a\nb\n"},
      {"14 lines", numbered_lines(1, 14), numbered_lines(1, 13) + "line 14"},
      {"15 lines", numbered_lines(1, 15), numbered_lines(1, 14) + "line 15"},
      {"16 lines", numbered_lines(1, 16), numbered_lines(2, 15) + "line 16"},
      {"1000 CRLF lines", numbered_lines(1, 1000, "\r\n"), numbered_lines(986, 999) + "line 1000"},
      {"empty lines count", "x\n" + std::string(15, '\n'), std::string(14, '\n')},
      {"long line whole", "a\n" + long_line + "\nb", "a\n" + long_line + "\nb"},
      {"FF", "\xFF", "\xEF\xBF\xBD"},
      {"cut sequence at end", "ok\n\xE2\x82", "ok\n\xEF\xBF\xBD"},
      {"bom kept", "\xEF\xBB\xBFstart\n", "\xEF\xBB\xBFstart"},
      {"controls pass", std::string("a\0\x1b\v\f\xC2\x85\n", 8),
       std::string("a\0\x1b\v\f\xC2\x85", 7)},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(tail_of(dir, c.content)), to_hex(c.tail)) << c.name;
  }
}

// The tail is read from the end of the file; what it finds there must be
// exactly what reading the whole file gives, also where a UTF-8 sequence or
// a CR LF straddles a read boundary and where lines outgrow a read chunk.
TEST(ReadLogTail, MatchesWholeFileReadingOnRandomFiles) {
  std::mt19937 rng(test::test_seed());
  const std::string pieces[] = {
      "\n",   "\r\n", "\r",   "\xE2\x82\xAC", "\xE2\x82",          "\xF0\x9F\x98",
      "\xFF", "\xC3", "\x80", "\xEF\xBB\xBF", std::string(1, '\0')};
  test::TempDir dir;
  for (int round = 0; round < 150; ++round) {
    std::string content;
    const int parts = static_cast<int>(rng() % 60);
    // A few files have lines longer than any read chunk.
    const std::size_t max_run = round % 10 == 0 ? 150000 : 200;
    for (int i = 0; i < parts; ++i) {
      if (rng() % 3 == 0) {
        content += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      } else {
        content += std::string(rng() % max_run, static_cast<char>('a' + rng() % 26));
      }
    }
    ASSERT_EQ(to_hex(tail_of(dir, content)), to_hex(reference_tail(content)))
        << "round " << round << ", " << content.size() << " bytes";
  }
}

TEST(ReadLogTail, SequenceAcrossReadBoundary) {
  test::TempDir dir;
  // Place a euro sign and a CR LF so that each straddles every 64 KiB
  // boundary from the end for a while, with one long line before the tail.
  for (std::size_t shift = 0; shift < 6; ++shift) {
    std::string content = std::string(70000 + shift, 'p') + "\xE2\x82\xAC\r\n" +
                          std::string(65536 - 3, 'q') + "\xE2\x82\xAC\r\n" + numbered_lines(1, 13);
    EXPECT_EQ(to_hex(tail_of(dir, content)), to_hex(reference_tail(content))) << shift;
  }
}

}  // namespace
}  // namespace halvane::supervisor
