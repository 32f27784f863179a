#include "app.hpp"
#include "application.hpp"
#include "gtk/gtk_application_builder.hpp"
#include "linux/linux_core_services.hpp"

// The process entry: the GTK shell's builder and the platform's services,
// handed to the start-up sequence.
int main(int argc, char** argv) {
  veyra::gtk::GtkApplicationBuilder builder(argc, argv);
  veyra::Platform platform;
  veyra::platform::LinuxCoreServices core_services;
  core_services.install(platform);
  return veyra::run(builder, platform);
}
