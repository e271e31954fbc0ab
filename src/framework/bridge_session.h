// The framework's side of one web view's page bridge: which document holds
// the bridge key, the address that document was committed with, and what
// each message of the page asks for.
//
// The backend feeds it three things, as strings, in the order the web view
// reports them: a document committed in the top frame (with its URL), a
// same-document change of that URL (history.pushState, a fragment), and the
// text of every message the page posted to the bridge's handler. For a
// message it answers what to do: answer the hello with null, hand a call to
// the framework (with the URL of the document that holds the key), or
// answer the page with a refusal text.
//
// A call is judged with the URL recorded at the commit of the document that
// bound the key, never with what the web view shows at the moment of the
// call: while a navigation is under way the web view may already show the
// next address although the old document still runs.
//
// Ownership and threads: owned by the backend's window, one per web view;
// made on the UI thread, and every call there (checked: "<operation> called
// off the UI thread"). Pure: no toolkit code.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/ui_thread.h"
#include "framework/command.h"

namespace halvane::framework {

class BridgeSession {
 public:
  // The page's hello bound the key: answer it with null.
  struct Bound {};
  // A call of the page holding the key.
  struct Call {
    std::string identifier;
    CommandArgs args;
    std::string page_url;  // the committed URL of the calling document
  };
  // Answer the page with this error text.
  struct Refusal {
    std::string text;
  };
  using Outcome = std::variant<Bound, Call, Refusal>;

  // A new document is in the top frame: the old key is void, and the next
  // hello binds the new one.
  void top_frame_committed(std::string_view url);
  // The document's own URL changed without a new document. A change of
  // origin cannot be one (such a change is always a new document), so it is
  // ignored.
  void same_document_url(std::string_view url);
  Outcome receive(std::string_view text);

  // The URL of the document in the top frame as committed; empty before the
  // first commit.
  const std::string& page_url() const {
    ui_thread_.check("BridgeSession::page_url");
    return url_;
  }

 private:
  UiThread ui_thread_;
  std::string url_;
  std::string key_;
  bool awaiting_hello_ = false;  // no document before the first commit
};

// The refusal of a call that does not carry the bound key.
std::string call_not_from_page(std::string_view identifier);

}  // namespace halvane::framework
