#include "app.hpp"
#include "gtk/automation.hpp"
#include "gtk/gtk_application_builder.hpp"
#include "linux/linux_platform.hpp"
#include "source_tree.hpp"

// The process entry: the GTK shell's builder and this platform's services,
// handed to the start-up sequence. Only a program of a development or test
// build's folder knows the source tree (source_tree.hpp).
int main(int argc, char** argv) {
  veyra::gtk::GtkApplicationBuilder builder(argc, argv);
  veyra::platform::LinuxPlatform platform(veyra::platform::built_in_source_tree(), veyra::gtk::test_proxy_tool());
  return veyra::run(builder, platform.services());
}
