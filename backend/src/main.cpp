#include "app.hpp"
#include "application.hpp"
#include "gtk/gtk_application_builder.hpp"

// The process entry: the GTK shell's builder and the platform's services,
// handed to the start-up sequence.
int main(int argc, char** argv) {
  veyra::gtk::GtkApplicationBuilder builder(argc, argv);
  veyra::Platform platform;
  return veyra::run(builder, platform);
}
