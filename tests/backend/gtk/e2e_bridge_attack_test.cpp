// End to end, the bridge against hostile pages in the real web view: a
// foreign page that navigates to a free engine port and keeps calling, a
// page that hooks the builtins the bridge uses, and the web view's own
// confirm on an engine page. Each case has its own network namespace, X
// server and folders (probe_fixture.h).
#include <gtest/gtest.h>

#include "probe_fixture.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

class BridgeAttackTest : public ProbeTest {
 protected:
  std::string window_named(const std::string& name) {
    return tool("xdotool search --name '" + name + "' 2>/dev/null | head -n1");
  }
};

// The web view shows a failed address some milliseconds before its error
// page commits, while the old document still runs. A foreign page sets its
// location to a free port of the engine range and calls without pause; the
// error page sends the window back to it, round after round.
TEST_F(BridgeAttackTest, AForeignPageNeverGetsEngineRightsWhileItsNavigationFails) {
  constexpr int kRounds = 25;
  const std::string page = R"HTML(<!doctype html><title>foreign</title><script>
  const store = sessionStorage;
  const count = (k) => Number(store.getItem(k) || 0);
  const round = count('round') + 1;
  store.setItem('round', round);
  fetch('/result?round=' + round);
  const api = window.__HALVANE__;
  if (round > )HTML" + std::to_string(kRounds) +
                           R"HTML() {
    fetch('/result?done=' + JSON.stringify({rounds: round - 1, refused: count('refused'),
                                            answered: count('answered')}));
  } else if (api) {
    // Counted synchronously: the document may be gone before a request could
    // carry it.
    const settle = (k) => () => store.setItem(k, count(k) + 1);
    let last = 0;
    const fire = () => {
      const now = performance.now();
      if (now - last < 0.5) return;
      last = now;
      api.core.invoke('window.title').then(settle('answered'), settle('refused'));
      api.dialog.open({title: 'attack'}).then(settle('answered'), settle('refused'));
    };
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { fire(); channel.port2.postMessage(0); };
    addEventListener('load', () => setTimeout(() => {
      location.href = 'http://127.0.0.1:8766/';
      channel.port2.postMessage(0);
    }, 50));
  }
</script>)HTML";
  PageServer foreign(8765, {{"/", page}}, "127.0.0.2");
  ASSERT_TRUE(foreign.ok());
  // On the error page of the free port (a document of its own, about:blank
  // to scripts): back to the foreign page.
  const std::string back = R"JS(
    if (location.host !== '127.0.0.2:8765' && !window.__back) {
      window.__back = 1;
      location.replace('http://127.0.0.2:8765/');
    })JS";
  auto app = start({"--navigate", "http://127.0.0.2:8765/", "--script", back});
  auto done = foreign.wait_for_result("done", kStart + kStep);
  EXPECT_EQ(window_named("attack"), "") << "a file chooser opened for the foreign page";
  ASSERT_TRUE(done) << "rounds: " << foreign.wait_for_result("round", 0ms).value_or("none") << "\n"
                    << stderr_text();
  Json totals = Json::parse(*done);
  EXPECT_EQ(totals["rounds"], kRounds);
  EXPECT_EQ(totals["answered"], 0) << totals.dump();
  EXPECT_GT(totals["refused"].get<int>(), 0) << totals.dump();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
}

// Page code that runs while the bridge builds a message could see the key:
// getters on the prototypes, a replaced JSON.stringify, hooks on arrays,
// promises and the message handler. None of them ever holds the key, and the
// bridge still works.
TEST_F(BridgeAttackTest, PageHooksNeverSeeTheBridgeKey) {
  const std::string page = R"HTML(<!doctype html><title>engine</title><script>
  const send = (k, v) => fetch('/result?' + k + '=' + encodeURIComponent(v));
  const api = window.__HALVANE__;
  // A Set: its methods are not among the hooked ones.
  const seen = new Set();
  let hooked = true;
  const keep = (v) => { if (hooked) seen.add(v); };
  const keepAll = (list) => { for (let i = 0; i < list.length; i++) keep(list[i]); };
  const restore = [];
  const original = JSON.stringify;
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true, get() { keep(this); return undefined; } });
  JSON.stringify = function (v, r, s) { keep(v); return original(v, r, s); };
  const hook = (owner, name) => {
    const f = owner[name];
    restore.push(() => { owner[name] = f; });
    owner[name] = function (...args) { keep(this); keepAll(args); return f.apply(this, args); };
  };
  for (const name of ['join', 'map', 'slice', 'concat', 'push', 'forEach', 'toString']) {
    hook(Array.prototype, name);
  }
  hook(Promise.prototype, 'then');
  hook(String.prototype, 'concat');
  hook(String, 'fromCharCode');
  const handler = window.webkit.messageHandlers.halvane;
  try { hook(handler, 'postMessage'); } catch (e) {}
  Object.defineProperty(Array.prototype, '0', {
    configurable: true,
    set(v) {
      keep(v);
      Object.defineProperty(this, '0', {value: v, writable: true, enumerable: true, configurable: true});
    } });

  // Any string of the page-key form, however deep.
  const keyLike = /[0-9a-f]{64}/;
  const leaks = (v, depth) => {
    if (typeof v === 'string') return keyLike.test(v);
    if (v === null || typeof v !== 'object' || depth > 3) return false;
    return Object.getOwnPropertyNames(v).some((k) => {
      const d = Object.getOwnPropertyDescriptor(v, k);
      return d && 'value' in d && leaks(d.value, depth + 1);
    });
  };
  (async () => {
    const answers = [];
    for (const args of [{a: [1, {b: 'c'}]}, [1, 2], new Uint8Array([1, 2]), undefined, 'text']) {
      answers.push(await api.core.invoke('window.title', args).then((v) => v, (e) => 'error ' + e));
    }
    hooked = false;
    for (const undo of restore) undo();
    JSON.stringify = original;
    delete Object.prototype.toJSON;
    delete Array.prototype[0];
    const all = [...seen];
    send('answers', original(answers));
    send('seen', String(all.length));
    send('leaked', String(all.filter((v) => leaks(v, 0)).length));
  })();
</script>)HTML";
  PageServer server(8765, {{"/", page}});
  ASSERT_TRUE(server.ok());
  auto app = start({"--navigate", "http://127.0.0.1:8765/"});
  auto result = [&](const char* name) {
    return server.wait_for_result(name, kStart).value_or("<none>");
  };
  EXPECT_EQ(result("answers"), R"(["Halvane","Halvane","Halvane","Halvane","Halvane"])")
      << stderr_text();
  EXPECT_GT(std::atoi(result("seen").c_str()), 0) << "the hooks never ran";
  EXPECT_EQ(result("leaked"), "0");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
}

// confirm on an engine page is the web view's own dialog: it blocks the page
// and answers what the user chose.
TEST_F(BridgeAttackTest, ConfirmOnAnEnginePageAsksAndAnswersTheChoice) {
  const std::string page = R"HTML(<!doctype html><title>engine</title><script>
  const send = (k, v) => fetch('/result?' + k + '=' + encodeURIComponent(v));
  addEventListener('load', () => setTimeout(async () => {
    await send('asking', 'first');
    const first = confirm('Delete every camera?');
    await send('first', typeof first + ' ' + first);
    await new Promise((r) => setTimeout(r, 1500));
    await send('asking2', 'second');
    const second = confirm('Keep the recordings?');
    await send('second', typeof second + ' ' + second);
  }, 100));
</script>)HTML";
  PageServer server(8765, {{"/", page}});
  ASSERT_TRUE(server.ok());
  auto app = start({"--navigate", "http://127.0.0.1:8765/"});
  ASSERT_TRUE(server.wait_for_result("asking", kStart)) << stderr_text();
  std::string window = window_named("Halvane");
  ASSERT_FALSE(window.empty());
  window.erase(window.find_last_not_of('\n') + 1);
  // A key that reaches the page before the dialog shows does nothing; the
  // test presses again until the page has its answer.
  auto answer_with = [&](const char* key, const char* name) {
    std::optional<std::string> answer;
    for (int i = 0; i < 40 && !answer; ++i) {
      tool("xdotool windowfocus --sync " + window + " key " + key);
      answer = server.wait_for_result(name, 1500ms);
    }
    return answer.value_or("<none>");
  };
  EXPECT_EQ(answer_with("Return", "first"), "boolean true");
  ASSERT_TRUE(server.wait_for_result("asking2", kStep));
  EXPECT_EQ(answer_with("Escape", "second"), "boolean false");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
}

}  // namespace
}  // namespace halvane::test
