/*
 * Asks a two-button question in a modal message dialog and hands the answer to the caller's
 * callback through the backend's guarded. The backend and callback travel in a heap Asked bound to
 * the dialog's response signal; the signal's destroy notify frees it when the handler goes, which
 * includes the dialog's destruction, so a dialog destroyed with its window releases the callback
 * unrun.
 */
#include "backend/gtk/question_dialog.h"

#include <memory>
#include <optional>
#include <utility>

#include "backend/gtk/gtk_backend.h"

namespace halvane::backend::gtk {
namespace {

struct Asked {
  GtkBackend* backend;
  framework::QuestionDone done;
};

// Destroy notify of the response handler: runs once when the handler is disconnected or the dialog
// is finalized.
void forget_asked(gpointer data, GClosure*) { delete static_cast<Asked*>(data); }

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  // Taken out first: destroying the dialog releases what it was given.
  GtkBackend* backend = asked->backend;
  // The callback is taken out before the dialog is destroyed, since that frees asked; emptying it
  // also makes any later response return early.
  framework::QuestionDone done = std::exchange(asked->done, nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!done) return;
  // Any other response, such as GTK_RESPONSE_DELETE_EVENT when the dialog is closed, leaves the
  // answer empty.
  std::optional<bool> answer;
  if (response == GTK_RESPONSE_ACCEPT) answer = true;
  if (response == GTK_RESPONSE_REJECT) answer = false;
  backend->guarded([&] { done(answer); });
}

}  // namespace

void ask_in_dialog(GtkWindow* parent, GtkBackend* backend, const framework::Question& question,
                   framework::QuestionDone done) {
  // The toolkit keeps the dialog, a toplevel, until it is destroyed: at the
  // answer, or with its window.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           question.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.refuse.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter picks the refusing button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new Asked{backend, std::move(done)}, &forget_asked, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace halvane::backend::gtk
