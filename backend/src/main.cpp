#include "app.hpp"
#include "gtk/automation.hpp"
#include "gtk/gtk_application_builder.hpp"
#include "linux/linux_platform.hpp"

// The process entry: the GTK shell's builder and this platform's services,
// handed to the start-up sequence.
int main(int argc, char** argv) {
  veyra::gtk::GtkApplicationBuilder builder(argc, argv);
  veyra::platform::LinuxPlatform platform(veyra::gtk::test_proxy_tool());
  return veyra::run(builder, platform.services());
}
