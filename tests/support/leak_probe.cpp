// Leaks on purpose, through GLib, so that the sanitizer build can show that
// LeakSanitizer still reports what our code forgets to free there: the leak
// suppressions may hide what the desktop libraries keep, never ours.
//
//   leak_probe copy      forgets a g_strdup result
//   leak_probe callback  forgets an object made in a main-loop callback
//
// The leaked memory is held by hand here, against the rule that an owner type
// holds it, because being lost is the point.
#include <glib-object.h>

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
  std::fprintf(stderr, "usage: leak_probe copy|callback\n");
  return 2;
}
