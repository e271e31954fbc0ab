// Leaks on purpose, through GLib, so that the sanitizer build can show that
// LeakSanitizer still reports what our code forgets to free there: the leak
// suppressions may hide what the desktop libraries keep, never ours.
//
//   leak_probe copy      forgets a g_strdup result
//   leak_probe callback  forgets an object made in a main-loop callback
//   leak_probe jsc       forgets a text made by JavaScriptCore's API
//
// The leaked memory is held by hand here, against the rule that an owner type
// holds it, because being lost is the point.
#include <glib-object.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <cstring>

namespace {

// A slot the compiler cannot prove unread, so the allocations stay.
void* volatile last_made = nullptr;

[[gnu::noinline]] void leaked_copy() {
  last_made = g_strdup("a copy nobody frees");
  last_made = nullptr;
}

[[gnu::noinline]] gboolean object_leaked_in_callback(gpointer done) {
  last_made = g_object_new(G_TYPE_OBJECT, nullptr);
  last_made = nullptr;
  *static_cast<bool*>(done) = true;
  return G_SOURCE_REMOVE;
}

// The text is the caller's to free, like every string JavaScriptCore's API
// hands out.
[[gnu::noinline]] void text_leaked_through_javascriptcore() {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_value_new_number(context, 42);
  last_made = jsc_value_to_string(value);
  last_made = nullptr;
  g_object_unref(value);
  g_object_unref(context);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "copy") == 0) {
    leaked_copy();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "callback") == 0) {
    bool done = false;
    g_idle_add(object_leaked_in_callback, &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "jsc") == 0) {
    text_leaked_through_javascriptcore();
    return 0;
  }
  std::fprintf(stderr, "usage: leak_probe copy|callback|jsc\n");
  return 2;
}
