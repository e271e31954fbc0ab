// End to end: a small program on the framework (framework_probe_app) under
// an X server of each test's own, with the real GTK window and web view.
// Every test case runs in a network namespace of its own (in-netns.sh), so
// the engine port 8765 is free for the stand-in engine page.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "probe_fixture.h"
#include "support/files.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

// The test starts the probe with no flags, so the window shows the context's splash page; it waits
// for READY, which the probe prints on the ready event, before taking any screenshot.
TEST_F(ProbeTest, TheWindowShowsTheSplashPageAtItsSizeAndTitle) {
  auto app = start({});
  ASSERT_TRUE(app->wait_for_line("READY", kStart)) << stderr_text();

  // Wait for the first paint of the page: the background, then the accent.
  std::string shot = dir_.path().string() + "/shot.png";
  // Both strings keep the values from the last pass, so that the checks after the loop report what
  // the final screenshot showed, whether the loop broke early or ran out of time.
  std::string background, accent_pixels;
  auto deadline = std::chrono::steady_clock::now() + kStep;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass captures the whole root window again, because the page may paint after the window
    // is mapped; only the first six hex digits of the sampled pixel are compared, so any digits
    // the format adds after the RGB part do not matter.
    tool("import -window root " + shot);
    background = tool("convert " + shot + " -format '%[hex:p{20,20}]' info:");
    // Pixels of the accent colour #f25c05 (the word mark's second part and
    // the loader's arc), counted with a little tolerance for smoothing.
    accent_pixels = tool("convert " + shot +
                         " -fuzz 3% -fill black +opaque '#f25c05' -fill white -opaque "
                         "'#f25c05' -format '%[fx:round(mean*w*h)]' info:");
    // The loop stops only when both the background and the accent are seen, since the background
    // may paint before the accent. The pixel count is mean times width times height of the black
    // and white mask: on the 1600 by 1000 screen, a mean of 0.0002 gives 320 pixels, just over the
    // bar.
    if (background.rfind("1D242A", 0) == 0 && std::atoi(accent_pixels.c_str()) > 300) break;
    std::this_thread::sleep_for(250ms);
  }
  // These repeat the loop's conditions, so a timeout fails with the last values seen instead of
  // passing silently.
  EXPECT_EQ(background.substr(0, 6), "1D242A");
  EXPECT_GT(std::atoi(accent_pixels.c_str()), 300);

  int code = -1;
  // tool passes xwininfo's exit status back through code; a nonzero status means no window has
  // that name, and the ASSERT stops the test before the xprop queries, which also look the window
  // up by name.
  std::string info = tool("xwininfo -name Halvane", &code);
  ASSERT_EQ(code, 0) << "no window titled Halvane";
  // The trailing newline pins each value exactly, so that, for example, "Width: 12800" would not
  // match.
  EXPECT_NE(info.find("Width: 1280\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 860\n"), std::string::npos) << info;
  std::string name = tool("xprop -name Halvane _NET_WM_NAME WM_NAME");
  EXPECT_NE(name.find("_NET_WM_NAME(UTF8_STRING) = \"Halvane\""), std::string::npos) << name;
  std::string hints = tool("xprop -name Halvane WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified minimum size: 760 by 560"), std::string::npos) << hints;
  // The context's default icon, at the icon size of a system that names none.
  std::string icon = tool("xprop -name Halvane _NET_WM_ICON | head -n1");
  // head keeps the first line of the property dump, which gives the first icon's dimensions before
  // its pixel data.
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon;

  // The system asking the program to quit ends the loop with 0, through
  // exit_event.
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
  // The last line being "EXIT 0" shows the exit event was the final thing the probe printed.
  EXPECT_EQ(app->lines().back(), "EXIT 0");
}

// The probe evaluates the script every 200 ms; the __probe flag, the bridge check and readyState
// make it act once, and only after the page has fully loaded with the bridge present.
TEST_F(ProbeTest, ALocalPageCallsThroughTheBridge) {
  const std::string script = R"JS(
    if (!window.__probe && window.__HALVANE__ && document.readyState === 'complete') {
      window.__probe = 1;
      (async () => {
        const api = window.__HALVANE__;
        const out = {};
        try { await api.core.invoke('x'); out.unknown = 'answered'; }
        catch (e) { out.unknown = e; }
        try { await api.core.invoke('x\u0000y'); out.nul = 'answered'; }
        catch (e) { out.nul = e; }
        out.title = await api.window.title();
        // The local origin serves the embedded assets, with the page as the
        // answer for any path that names none.
        const logo = await fetch('/logo-icon.png');
        out.logo = [logo.status, logo.headers.get('Content-Type'),
                    (await logo.arrayBuffer()).byteLength];
        const other = await fetch('/no/such/page');
        out.other = [other.status, (await other.text()).includes('id="msg"')];
        out.url = location.href;
        // The page's dialogs and notifications are the web view's own.
        const native = (f) => /\[native code\]/.test(Function.prototype.toString.call(f));
        out.native = [alert, confirm, prompt, Notification, Notification.requestPermission]
            .map(native);
        out.permission = Notification.permission;
        out.granted = await api.notification.isPermissionGranted();
        // Only the exact local origin is served.
        out.otherPort = await fetch('halvane://localhost:99/index.html')
            .then((r) => r.status, (e) => String(e));
        // The start-at-login plug-in's own commands are granted to no page.
        out.autostart = await api.autostart.enable().then(() => 'ok', (e) => e);
        await api.core.invoke('report', new Uint8Array([0, 7, 255]));
        await api.core.invoke('report', out);
        await api.core.invoke('report', { exit: 0 });
      })();
    })JS";
  auto app = start({"--script", script});
  // The first report sends a Uint8Array, which the probe's report command prints as a "bytes"
  // array, so this checks that 0 and 255 cross the bridge unchanged.
  Json raw = report(app->wait_for_line("REPORT", kStart));
  EXPECT_EQ(raw, Json::parse(R"({"bytes":[0,7,255]})")) << stderr_text();
  // The page's third report carries exit 0, so the probe calls exit_app after replying, which is
  // why the wait below returns 0.
  Json out = report(app->wait_for_line("REPORT", kStep));
  ASSERT_TRUE(out.is_object()) << stderr_text();
  EXPECT_EQ(out["autostart"], "Command autostart.enable not allowed by ACL");
  EXPECT_EQ(out["unknown"], "Command x not found");
  // A refusal reaches the page whole, past a NUL of the name it echoes.
  EXPECT_EQ(out["nul"], std::string("Command x\0y not found", 21));
  EXPECT_EQ(out["title"], "Halvane");
  EXPECT_EQ(out["url"], "halvane://localhost/index.html");
  // The size is read from the file on disk, so the fetched body must be the embedded asset byte
  // for byte.
  auto logo_size = std::filesystem::file_size(SPLASH_DIR "/logo-icon.png");
  EXPECT_EQ(out["logo"], Json::array({200, "image/png", logo_size}));
  // An unknown path still answers 200 with the page, which is recognised by its id="msg" element.
  EXPECT_EQ(out["other"], Json::parse(R"([200, true])"));
  EXPECT_EQ(out["native"], Json::parse("[true, true, true, true, true]"));
  // Nobody granted it, and the plug-in says what the web view says.
  EXPECT_EQ(out["permission"], "default");
  EXPECT_EQ(out["granted"], false);
  // Another port on the same host is not the local origin, and the fetch gets a 404 rather than
  // the page.
  EXPECT_EQ(out["otherPort"], 404);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
  EXPECT_EQ(app->lines().back(), "EXIT 0");
}

// Both pages report back by fetching /result?name=value from PageServer, which records each value
// for wait_for_result.
TEST_F(ProbeTest, AnEnginePageMayReadTheTitleButNotNotifyAndItsFramesHaveNoBridge) {
  const std::string page = R"HTML(<!doctype html><title>engine</title>
<iframe src="/frame"></iframe>
<img id="local" src="halvane://localhost/logo-icon.png">
<script>
  const send = (k, v) => fetch('/result?' + k + '=' + encodeURIComponent(v));
  const api = window.__HALVANE__;
  (async () => {
    for (const [name, id, args] of [['notify', 'notification.notify', {options: {title: 't'}}],
                                     ['appnotify', 'notify', {title: 't', body: 'b'}],
                                     ['title', 'window.title', {}]]) {
      try { await send(name, 'ok ' + JSON.stringify(await api.core.invoke(id, args))); }
      catch (e) { await send(name, e); }
    }
    // Every read-only window query is answered.
    const queries = {};
    for (const q of ['activity_name', 'available_monitors', 'current_monitor', 'cursor_position',
                     'list', 'inner_position', 'inner_size', 'is_always_on_top', 'is_closable',
                     'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen',
                     'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized',
                     'is_resizable', 'is_visible', 'monitor_from_point', 'outer_position',
                     'outer_size', 'primary_monitor', 'scale_factor', 'scene_identifier',
                     'theme', 'title']) {
      try { queries[q] = await api.core.invoke('window.' + q, {x: 10, y: 10}); }
      catch (e) { queries[q] = 'error: ' + e; }
    }
    await send('queries', JSON.stringify(queries));
    // Our local pages are out of reach of pages from the network.
    const img = document.getElementById('local');
    await send('localimage', img.complete && img.naturalWidth > 0 ? 'loaded' : 'blocked');
  })();
</script>)HTML";
  const std::string frame = R"HTML(<!doctype html><script>
  const send = (k, v) => fetch('/result?' + k + '=' + encodeURIComponent(v));
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvane;
  send('frameapi', window.__HALVANE__ ? 'present' : 'absent');
  // The bridge's error texts come as JSON string literals.
  const text = (e) => JSON.parse(String(e && e.message !== undefined ? e.message : e));
  if (h) {
    const key = 'a'.repeat(64);
    h.postMessage(JSON.stringify({hello: key})).then(() => 'accepted', text)
      .then((r) => send('framehello', r));
    h.postMessage(JSON.stringify({key, cmd: 'window.title', args: {}}))
      .then((v) => 'answered ' + v, text).then((r) => send('framecall', r));
  } else {
    send('framehello', 'no handler');
  }
</script>)HTML";
  // The network namespace of each test leaves port 8765 free; the ASSERT stops the test if the
  // server could not listen.
  PageServer server(8765, {{"/", page}, {"/frame", frame}});
  ASSERT_TRUE(server.ok());
  auto app = start({"--navigate", "http://127.0.0.1:8765/?start=1700000000000"});
  auto result = [&](const char* name) {
    return server.wait_for_result(name, kStart).value_or("<none>");
  };
  EXPECT_EQ(result("notify"), "Command notification.notify not allowed by ACL") << stderr_text();
  EXPECT_EQ(result("appnotify"), "Command notify not allowed by ACL");
  EXPECT_EQ(result("title"), "ok \"Halvane\"");
  EXPECT_EQ(result("localimage"), "blocked");
  // Parsing without exceptions turns bad JSON into a discarded value rather than a throw, so a
  // broken payload fails the count check below, with its dump.
  Json queries = Json::parse(result("queries"), nullptr, false);
  // The page asks 27 window queries and stores either the answer or an "error: " text under each
  // name, so the object has exactly one key per query.
  ASSERT_EQ(queries.size(), 27u) << queries.dump();
  EXPECT_EQ(queries["inner_size"], Json::parse(R"({"width":1280,"height":860})"));
  EXPECT_EQ(queries["is_visible"], true);
  EXPECT_EQ(queries["list"], Json::parse(R"(["main"])"));
  EXPECT_EQ(queries["available_monitors"].size(), 1u) << queries.dump();
  // The point {x: 10, y: 10} falls on the only monitor, which is the fixture's 1600 by 1000 Xvfb
  // screen.
  EXPECT_EQ(queries["monitor_from_point"]["size"], Json::parse(R"({"width":1600,"height":1000})"));
  EXPECT_EQ(queries["current_monitor"], queries["primary_monitor"]);
  for (const char* mobile_only : {"activity_name", "scene_identifier"}) {
    EXPECT_EQ(queries[mobile_only], "error: Command window." + std::string(mobile_only) +
                                        " is not available on this platform");
  }
  // The frame gets no bridge global, and its raw messages to the handler are refused: the hello
  // because the page already bound the bridge, and the call because it does not come from the page
  // shown in the window.
  EXPECT_EQ(result("frameapi"), "absent");
  EXPECT_EQ(result("framehello"), "the page bridge is already bound to this page");
  EXPECT_EQ(result("framecall"),
            "Command window.title refused: the call does not come from the page shown in this "
            "window");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
}

// Where no GPU can be reached the web view draws on the CPU; what the page
// draws with WebGL must still be there, on the screen too.
TEST_F(ProbeTest, WebGlOfAnEnginePageShowsOnTheScreen) {
  // The clear colour 0x33, 0x66, 0xcc over 255 must read back as the bytes 51, 102, 204 and 255;
  // preserveDrawingBuffer keeps the cleared frame around, so it can also be seen on the screen.
  const std::string page = R"HTML(<!doctype html>
<style>html, body { margin: 0; background: #ffffff; }
canvas { position: fixed; left: 0; top: 0; width: 100vw; height: 100vh; }</style>
<canvas id="gl" width="64" height="64"></canvas>
<script>
  const send = (k, v) => fetch('/result?' + k + '=' + encodeURIComponent(v));
  const gl = document.getElementById('gl').getContext('webgl', {preserveDrawingBuffer: true});
  if (!gl) {
    send('webgl', 'no context');
  } else {
    gl.clearColor(0x33 / 255, 0x66 / 255, 0xcc / 255, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const px = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    send('webgl', Array.from(px).join(','));
  }
  send('webgl2', document.createElement('canvas').getContext('webgl2') ? 'yes' : 'no');
</script>)HTML";
  PageServer server(8765, {{"/", page}});
  ASSERT_TRUE(server.ok());
  auto app = start({"--navigate", "http://127.0.0.1:8765/"});
  EXPECT_EQ(server.wait_for_result("webgl", kStart).value_or("<none>"), "51,102,204,255")
      << stderr_text();
  EXPECT_EQ(server.wait_for_result("webgl2", kStep).value_or("<none>"), "yes");

  std::string shot = dir_.path().string() + "/shot.png", pixel;
  auto deadline = std::chrono::steady_clock::now() + kStep;
  while (std::chrono::steady_clock::now() < deadline) {
    tool("import -window root " + shot);
    // The sample point is half of the window's 1280 by 860 size; the canvas is stretched over the
    // whole viewport, so the cleared colour has to reach the screen there, not only show in
    // readPixels.
    pixel = tool("convert " + shot + " -format '%[hex:p{640,430}]' info:");
    if (pixel.rfind("3366CC", 0) == 0) break;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(pixel.substr(0, 6), "3366CC");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
}

TEST_F(ProbeTest, APageVisitedAgainThroughHistoryHasItsBridge) {
  // "/" goes on to "/next", which goes back; the second visit of "/" calls.
  const std::string first = R"HTML(<!doctype html><script>
  const visits = Number(sessionStorage.getItem('visits') || 0) + 1;
  sessionStorage.setItem('visits', visits);
  if (visits === 1) {
    addEventListener('load', () => setTimeout(() => { location.href = '/next'; }, 100));
  } else {
    window.__HALVANE__.core.invoke('window.title').then(
        (t) => 'ok ' + t, (e) => String(e))
      .then((r) => fetch('/result?again=' + encodeURIComponent(r)));
  }
</script>)HTML";
  const std::string next = R"HTML(<!doctype html><script>
  addEventListener('load', () => setTimeout(() => history.back(), 100));
</script>)HTML";
  PageServer server(8765, {{"/", first}, {"/next", next}});
  ASSERT_TRUE(server.ok());
  auto app = start({"--navigate", "http://127.0.0.1:8765/"});
  EXPECT_EQ(server.wait_for_result("again", kStart).value_or("<none>"), "ok Halvane")
      << stderr_text();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kStep), 0) << stderr_text();
}

// Each case starts a fresh probe with a single flag: the failure paths expect 101, and a plug-in
// that asks to end the process expects 0.
TEST_F(ProbeTest, FailuresEndTheProcessWithTheirCodes) {
  struct Case {
    const char* flag;
    int code;
    const char* stderr_part;
    bool ready;  // the ready event was delivered
  } cases[] = {
      {"--fail-setup", 101, "Failed to setup app: the probe was asked to fail", false},
      {"--panic-in-loop", 101, "the probe panicked in the loop", true},
      {"--fail-plugin", 101,
       "failed to set up plug-in \"probe\": the probe plug-in refuses to start", false},
      {"--end-in-plugin", 0, "", false},
      // A standard exception before the loop takes the panic path, not
      // std::terminate.
      {"--throw-in-plugin", 101, "thread 'main' panicked: the probe plug-in threw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    auto app = start({c.flag});
    EXPECT_EQ(app->wait(kStart), c.code) << stderr_text();
    // An empty expected part is found at position 0 of any text, so the --end-in-plugin case
    // checks only the exit code here.
    EXPECT_NE(stderr_text().find(c.stderr_part), std::string::npos) << stderr_text();
    const auto& lines = app->lines();
    // The loop panic is posted to the UI thread from the setup hook and so fires after READY;
    // every other case ends before the loop, so READY never prints.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "READY") != lines.end(), c.ready);
    // No exit_event on any of these paths.
    for (const auto& line : lines) EXPECT_EQ(line.rfind("EXIT", 0), std::string::npos);
  }
}

TEST_F(ProbeTest, TheFileOpenDialogAnswersTheChosenFile) {
  std::string clip = dir_.path().string() + "/clip.mp4";
  // The file is created empty, because the dialog only has to return its path.
  write_bytes(clip, "");
  ASSERT_TRUE(std::filesystem::exists(clip));
  const std::string script = R"JS(
    if (!window.__probe && window.__HALVANE__ && document.readyState === 'complete') {
      window.__probe = 1;
      window.__HALVANE__.dialog.open({ title: 'Pick a clip', defaultPath: ')JS" +
                             dir_.path().string() + R"JS(' })
        .then((path) => window.__HALVANE__.core.invoke('report', { path }),
              (e) => window.__HALVANE__.core.invoke('report', { error: e }));
    })JS";
  auto app = start({"--script", script});
  ASSERT_TRUE(app->wait_for_line("READY", kStart)) << stderr_text();
  // Find the dialog, type the file's path into its location field, accept.
  std::string window_id;
  auto deadline = std::chrono::steady_clock::now() + kStep;
  while (window_id.empty() && std::chrono::steady_clock::now() < deadline) {
    // The search is repeated every 250 ms until a window titled like the dialog exists; head keeps
    // the first match.
    window_id = tool("xdotool search --name 'Pick a clip' 2>/dev/null | head -n1");
    if (window_id.empty()) std::this_thread::sleep_for(250ms);
  }
  ASSERT_FALSE(window_id.empty()) << "no dialog appeared";
  // xdotool's output ends in a newline, which would split the commands the id is spliced into.
  window_id.erase(window_id.find_last_not_of("\n") + 1);
  // In GTK's file chooser, ctrl+l opens the location entry; --sync waits until focus has moved
  // before the keys are sent.
  tool("xdotool windowfocus --sync " + window_id + " key --delay 100 ctrl+l");
  tool("xdotool type --delay 20 '" + clip + "'");
  tool("xdotool key --delay 200 Return");
  // Return accepts the typed path; the dialog's promise resolves with it and the page reports it
  // as { path }.
  Json out = report(app->wait_for_line("REPORT", kStep));
  EXPECT_EQ(out["path"], clip) << out.dump();
}

}  // namespace
}  // namespace halvane::test
