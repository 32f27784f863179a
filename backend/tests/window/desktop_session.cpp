/*
 * Sets up an isolated X desktop for window tests. It makes a temporary root with its own home, XDG
 * folders and runtime directory, then starts an Xvfb server, a session bus and a trayer system
 * tray, each as a ChildProcess. The constructor starts them in order, because each later one needs
 * env_ as built from the earlier ones: DISPLAY first, then the bus address. The destructor stops
 * them in reverse order and then deletes the root. xdotool and gsettings run as short programs
 * inside env_.
 */
#include "desktop_session.hpp"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace veyra::window_testing {

namespace {

std::filesystem::path make_temp_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veyra-desktop-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the directory, so pattern then holds a fresh
  // unique path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

DesktopSession::DesktopSession() : root_(make_temp_root()) {
  config_home_ = root_ / "config";
  data_home_ = root_ / "data";
  const auto runtime = root_ / "runtime";
  for (const auto& dir : {config_home_, data_home_, runtime, root_ / "home", root_ / "cache"})
    std::filesystem::create_directories(dir);
  // The runtime directory is made owner-only, as XDG runtime directories require.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

  // Xvfb picks a free display number itself and writes it to this pipe.
  int display_pipe[2];
  if (pipe(display_pipe) != 0) throw std::runtime_error("pipe failed");
  xvfb_ = ChildProcess({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x800x24",
                        "-nolisten", "tcp", "-noreset"},
                       SpawnOptions{{}, false, false, display_pipe[1]});
  // The parent closes its write end. If Xvfb exits without writing, the read below then sees end
  // of file and leaves display empty.
  close(display_pipe[1]);
  std::string display;
  char c = 0;
  while (read(display_pipe[0], &c, 1) == 1 && c != '\n') display += c;
  close(display_pipe[0]);
  if (display.empty()) throw std::runtime_error("Xvfb did not start");

  // The empty WAYLAND_DISPLAY removes that variable from children's environment, and GDK_BACKEND
  // keeps GTK on X11.
  env_ = {
      {"DISPLAY", ":" + display},
      {"GDK_BACKEND", "x11"},
      {"HOME", (root_ / "home").string()},
      {"XDG_CONFIG_HOME", config_home_.string()},
      {"XDG_DATA_HOME", data_home_.string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"GSETTINGS_BACKEND", "keyfile"},
      {"NO_AT_BRIDGE", "1"},
      {"WAYLAND_DISPLAY", ""},
  };

  bus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--print-address"}, SpawnOptions{env_, true, false, -1});
  // --print-address writes the bus address as the daemon's first line of output.
  const auto address = bus_.read_line(10s);
  if (!address || address->empty()) throw std::runtime_error("the session bus did not start");
  env_["DBUS_SESSION_BUS_ADDRESS"] = *address;

  tray_ = ChildProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                        "--transparent", "false", "--SetDockType", "true"},
                       SpawnOptions{env_, false, false, -1});
  // trayer owns the tray selection once its window exists.
  if (!eventually([this] { return !visible_windows("trayer").empty(); }, 10s))
    throw std::runtime_error("the system tray did not start");
}

DesktopSession::~DesktopSession() {
  // Stopped in reverse order of starting, so the tray and bus end before the display they use.
  tray_.stop();
  bus_.stop();
  xvfb_.stop();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

RunResult DesktopSession::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env_);
}

bool DesktopSession::click(const std::string& xid, int button, int x, int y) const {
  // Moves the pointer relative to the window, then clicks. Answers whether xdotool exited with
  // status 0.
  return xdotool({"mousemove", "--window", xid, std::to_string(x), std::to_string(y), "click", std::to_string(button)})
             .status == 0;
}

std::vector<std::string> DesktopSession::visible_windows(const std::string& wm_class) const {
  const auto found = xdotool({"search", "--onlyvisible", "--class", wm_class});
  std::vector<std::string> ids;
  std::istringstream lines(found.out);
  // xdotool prints one window id per line, and blank lines are skipped.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

RunResult DesktopSession::gsettings(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"gsettings"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env_);
}

}  // namespace veyra::window_testing
