// The program's builder comes with the GTK backend.
#include "backend/gtk/gtk_backend.h"
#include "framework/app.h"

namespace halvane::framework {

AppBuilder new_app_builder() { return AppBuilder(&backend::gtk::GtkBackend::create); }

}  // namespace halvane::framework
