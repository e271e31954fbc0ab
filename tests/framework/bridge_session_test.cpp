// The bridge's protocol without a web view: sequences of what the backend
// reports (commits, same-document address changes, the page's messages) and
// what the session answers to each message.
#include "framework/bridge_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvane::framework {
namespace {

// Two distinct 64-character keys made only of lowercase hex digits, so the tests can tell which
// document's key a call carries.
const std::string kKey1(64, 'a');
const std::string kKey2 = std::string(32, '0') + std::string(32, 'f');
constexpr const char* kLocal = "halvane://localhost/index.html";
constexpr const char* kEngine = "http://127.0.0.1:8765/?start=1";
constexpr const char* kForeign = "http://127.0.0.2:8765/";

// Builds the page's binding message {"hello":"<key>"}. Call builds a call message whose default
// rest asks for window.title with no arguments.
std::string hello(const std::string& key) { return R"({"hello":")" + key + R"("})"; }
std::string call(const std::string& key, const std::string& rest = R"("cmd":"window.title")") {
  return R"({"key":")" + key + R"(",)" + rest + "}";
}

// One report of the backend: a commit ("commit"), a same-document change
// ("same") or a message ("message"), with what the session must answer to a
// message.
struct Step {
  std::string kind;
  std::string text;
  std::string expected;  // for messages
};

// Flattens an outcome into one comparable string: "bound", "refused: <text>", or "call <id> from
// <url> with <args>". Raw bytes are listed as decimal numbers after "bytes", so [0,7,255] gives
// "bytes 0 7 255" and an empty array gives just "bytes". JSON arguments are dumped compactly.
std::string outcome_text(const BridgeSession::Outcome& outcome) {
  if (std::holds_alternative<BridgeSession::Bound>(outcome)) return "bound";
  if (const auto* r = std::get_if<BridgeSession::Refusal>(&outcome)) return "refused: " + r->text;
  const auto& c = std::get<BridgeSession::Call>(outcome);
  std::string args;
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&c.args)) {
    args = "bytes";
    // Appended piece by piece: GCC 12 at -O3 takes `" " + std::to_string(b)`
    // for an overlapping copy (-Wrestrict).
    for (uint8_t b : *bytes) {
      args += ' ';
      args += std::to_string(b);
    }
  } else {
    args = std::get<Json>(c.args).dump();
  }
  return "call " + c.identifier + " from " + c.page_url + " with " + args;
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

// Googletest uses this to print a parameter in failure messages, so it shows the sequence's name
// instead of its raw bytes.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class BridgeSessionSequence : public ::testing::TestWithParam<Sequence> {};

// All steps of a sequence go to one session in order. Commit and same-document steps only change
// its state; each message step checks the answer, and a failure names the step's number and
// message.
TEST_P(BridgeSessionSequence, AnswersEachMessage) {
  BridgeSession session;
  int n = 0;
  for (const Step& step : GetParam().steps) {
    ++n;
    if (step.kind == "commit") {
      session.top_frame_committed(step.text);
    } else if (step.kind == "same") {
      session.same_document_url(step.text);
    } else {
      EXPECT_EQ(outcome_text(session.receive(step.text)), step.expected)
          << "step " << n << ": " << step.text;
    }
  }
}

// The answer to any call whose key is missing, malformed or not the one bound for the current
// document. It names the command that was refused.
const std::string kNotFromPage =
    "refused: Command window.title refused: the call does not come from the page shown in this "
    "window";
// This text also answers every hello that cannot bind, including those before the first commit and
// those with a malformed key.
const std::string kBoundAlready = "refused: the page bridge is already bound to this page";
const std::string kTitleFromEngine = std::string("call window.title from ") + kEngine + " with {}";

// Binding: nothing binds before the first commit, the first valid hello after a commit binds,
// later hellos are refused, a commit voids the old key, and a same-document change keeps the key
// while updating the caller URL. Malformed messages: non-objects fail, bad keys cannot bind, a
// call needs a string "cmd", and a call needs the bound key. Raw bytes: every value must be an
// integer from 0 to 255. The last argument names each instance after its sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeSessionSequence,
    ::testing::Values(
        Sequence{
            "NothingBeforeTheFirstCommit",
            {{"message", hello(kKey1), kBoundAlready}, {"message", call(kKey1), kNotFromPage}}},
        Sequence{"TheFirstHelloBindsAndCallsCarryTheCommittedUrl",
                 {{"commit", kLocal, ""},
                  {"message", call(kKey1), kNotFromPage},
                  {"message", hello(kKey1), "bound"},
                  {"message", call(kKey1, R"("cmd":"notify","args":{"title":"t"})"),
                   std::string("call notify from ") + kLocal + R"( with {"title":"t"})"}}},
        Sequence{"ALaterHelloOfTheSameDocumentIsRefused",
                 {{"commit", kEngine, ""},
                  {"message", hello(kKey1), "bound"},
                  {"message", hello(kKey2), kBoundAlready},
                  {"message", call(kKey2), kNotFromPage},
                  {"message", call(kKey1), kTitleFromEngine}}},
        Sequence{"ACommitVoidsTheKeyOfTheOldDocument",
                 {{"commit", kEngine, ""},
                  {"message", hello(kKey1), "bound"},
                  {"commit", kForeign, ""},
                  {"message", call(kKey1), kNotFromPage},
                  {"message", hello(kKey2), "bound"},
                  {"message", call(kKey2),
                   std::string("call window.title from ") + kForeign + " with {}"}}},
        // The web view shows the failed address before its error page
        // commits; the foreign document still runs and keeps its own URL.
        Sequence{"AFailedNavigationGivesTheOldDocumentNoRights",
                 {{"commit", kForeign, ""},
                  {"message", hello(kKey1), "bound"},
                  {"same", "http://127.0.0.1:8766/", ""},
                  {"message", call(kKey1),
                   std::string("call window.title from ") + kForeign + " with {}"},
                  {"same", "halvane://localhost/index.html", ""},
                  {"message", call(kKey1),
                   std::string("call window.title from ") + kForeign + " with {}"}}},
        Sequence{"ASameDocumentChangeKeepsTheKeyAndUpdatesTheUrl",
                 {{"commit", kEngine, ""},
                  {"message", hello(kKey1), "bound"},
                  {"same", "http://127.0.0.1:8765/cameras#top", ""},
                  {"message", call(kKey1),
                   "call window.title from http://127.0.0.1:8765/cameras#top with {}"}}},
        // Between two engine pages the old document keeps its rights until
        // the next one commits.
        Sequence{"TheOldEngineDocumentKeepsItsRightsUntilReplaced",
                 {{"commit", kEngine, ""},
                  {"message", hello(kKey1), "bound"},
                  {"message", call(kKey1), kTitleFromEngine},
                  {"commit", "http://127.0.0.1:8766/", ""},
                  {"message", call(kKey1), kNotFromPage}}},
        Sequence{"MalformedMessages",
                 {{"commit", kEngine, ""},
                  {"message", "not json", "refused: the page bridge got a malformed message"},
                  {"message", "[1]", "refused: the page bridge got a malformed message"},
                  {"message", "", "refused: the page bridge got a malformed message"},
                  {"message", R"({"hello":"abc"})", kBoundAlready},
                  {"message", hello(std::string(64, 'A')), kBoundAlready},
                  {"message", R"({"hello":7})", kBoundAlready},
                  {"message", hello(kKey1), "bound"},
                  {"message", "{}", "refused: the page bridge got a call without a command"},
                  {"message", call(kKey1, R"("cmd":5)"),
                   "refused: the page bridge got a call without a command"},
                  {"message", R"({"cmd":"window.title"})", kNotFromPage},
                  {"message", R"({"key":5,"cmd":"window.title"})", kNotFromPage},
                  {"message", call(kKey1.substr(1) + "b"), kNotFromPage}}},
        Sequence{"RawBytesAreCheckedByteByByte",
                 {{"commit", kLocal, ""},
                  {"message", hello(kKey1), "bound"},
                  {"message", call(kKey1, R"("cmd":"report","bytes":[0,7,255])"),
                   std::string("call report from ") + kLocal + " with bytes 0 7 255"},
                  {"message", call(kKey1, R"("cmd":"report","bytes":[])"),
                   std::string("call report from ") + kLocal + " with bytes"},
                  {"message", call(kKey1, R"("cmd":"report","bytes":[256])"),
                   "refused: the page bridge got malformed raw arguments"},
                  {"message", call(kKey1, R"("cmd":"report","bytes":[-1])"),
                   "refused: the page bridge got malformed raw arguments"},
                  {"message", call(kKey1, R"("cmd":"report","bytes":[1.5])"),
                   "refused: the page bridge got malformed raw arguments"},
                  {"message", call(kKey1, R"("cmd":"report","bytes":"AAE=")"),
                   "refused: the page bridge got malformed raw arguments"},
                  {"message", call(kKey1, R"("cmd":"report","args":[1,"x"])"),
                   std::string("call report from ") + kLocal + R"( with [1,"x"])"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvane::framework
