// The splash page's contract with the rest of the program: one status
// element "msg" with its initial text, and the footer's year.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace halvane::manifest {
namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SplashPage, StatusElementAndYear) {
  auto bytes = test::read_bytes(test::source_path("splash/index.html"));
  std::string page(bytes.begin(), bytes.end());
  EXPECT_EQ(count(page, "id=\"msg\""), 1u);
  EXPECT_NE(page.find("<p id=\"msg\" role=\"status\">Starting\u2026 loading the AI models on this "
                      "computer.</p>"),
            std::string::npos);
  EXPECT_EQ(count(page, "id=\"year\""), 1u);
  EXPECT_NE(page.find("<span id=\"year\">2026</span>"), std::string::npos);
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_NE(page.find("@media (prefers-reduced-motion: reduce)"), std::string::npos);
  // Nothing but the logo is loaded.
  EXPECT_EQ(count(page, "src="), 1u);
  EXPECT_EQ(count(page, "href="), 1u);
  EXPECT_EQ(page.find("http"), std::string::npos);
}

}  // namespace
}  // namespace halvane::manifest
