// A question with two answers, asked in a message dialog modal to a window.
// Internal to the backend.
//
// Threads: UI thread. The dialog goes with its window; `done` then is
// released unrun.
#pragma once

#include <gtk/gtk.h>

#include "framework/window.h"

namespace halvane::backend::gtk {

class GtkBackend;

// Shows the dialog over `parent` and returns at once; `done` runs at the
// edge of the loop (GtkBackend::guarded) with the answer: true for the
// accepting button, false for the refusing one (also the default, which
// Enter chooses), none when the dialog was closed without either.
void ask_in_dialog(GtkWindow* parent, GtkBackend* backend, const framework::Question& question,
                   framework::QuestionDone done);

}  // namespace halvane::backend::gtk
