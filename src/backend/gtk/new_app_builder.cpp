// The program's builder comes with the GTK backend.
#include "framework/app.h"
#include "platform/gtk/gtk_backend.h"

namespace halvane::framework {

AppBuilder new_app_builder() { return AppBuilder(&platform::gtk::GtkBackend::create); }

}  // namespace halvane::framework
