/*
 * Starts helper programs, runs a private X display and drives the program's web view, all for
 * window tests. A Process forks a child into a process group of its own, sends its standard error
 * to a numbered log and its standard output to a matching ".out" file, and stops the whole group
 * when it ends. A Desktop owns a temporary root with home, runtime and logs folders and an Xvfb
 * display. It hands each program an environment pointing into that root and reads windows,
 * pictures and stacking order straight from the display. A WebDriver starts WebKitWebDriver
 * through Desktop::start and talks to it over HTTP with libcurl, so the Desktop must outlive it.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

extern char** environ;

namespace veyra::window_testing {
namespace {

// Gives a shell-style code: a normal exit gives its own status, and a signal gives 128 plus its
// number, so SIGKILL (9) becomes 137; anything else gives -1.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Builds the KEY=VALUE strings execve expects, in the Env's own iteration order.
std::vector<std::string> environment_of(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// Splits each entry at its first '=', so "A=b=c" becomes key A with value "b=c"; entries with no
// '=' are dropped.
Env inherited_environment() {
  Env env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return env;
}

// The program's path as the shell would find it on PATH.
std::string find_program(const std::string& name) {
  // A name that holds a slash is used as given and not checked, as a shell would.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  // With PATH unset, /usr/bin:/bin is searched; the first executable candidate in order wins.
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Runs in the parent before fork, so a missing program throws without leaving a child behind.
  throw std::runtime_error("cannot find " + name + " on PATH");
}

// Keeps only the last `lines` lines: 100 lines with lines set to 60 start at index 40. A missing
// file gives an empty string.
std::string tail_of(const std::filesystem::path& path, std::size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
  return out;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the legacy WM_NAME; a window with neither gives
// "". The length of 1024 is counted in 32-bit units, so titles are read up to 4096 bytes.
std::string window_title(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type{};
  int format = 0;
  unsigned long items = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &rest, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), items);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return {};
}

// Windows come and go while a test looks at them; a request about one that
// just went fails on its own instead of ending the test program, as Xlib's
// default handler would.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Opens one short-lived connection for each query and closes it when it goes out of scope; it
// throws when the display cannot be opened.
struct XConnection {
  Display* display;
  explicit XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    XSetErrorHandler(ignore_x_error);
    if (display == nullptr) throw std::runtime_error("cannot open display " + name);
    // A window listed by XQueryTree may be gone by the time it is asked for
    // its title; Xlib's default handler would end the whole test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XConnection() { XCloseDisplay(display); }
};

// _NET_WM_ICON holds width, height and then width*height ARGB pixels. Only the first icon is read;
// for a 16x16 icon, 256 pixels follow the two sizes. A property that is missing or unreadable
// leaves `info` untouched.
void read_icon(Display* display, Window window, XWindow& info) {
  Atom type{};
  int format = 0;
  unsigned long items = 0, rest = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &items, &rest, &data) != Success ||
      data == nullptr)
    return;
  // Format 32 properties come as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // With fewer than two items there is no size to read. A short property yields fewer pixels than
  // width*height, because the loop also stops at `items`.
  if (items >= 2) {
    info.icon_width = static_cast<int>(values[0]);
    info.icon_height = static_cast<int>(values[1]);
    const auto count = static_cast<unsigned long>(info.icon_width) * static_cast<unsigned long>(info.icon_height);
    for (unsigned long i = 0; i < count && 2 + i < items; ++i) info.icon.push_back(static_cast<std::uint32_t>(values[2 + i]));
  }
  XFree(data);
}

// XQueryTree lists the root's children from the bottom of the stack to the top; a failed query
// gives an empty list.
std::vector<Window> top_level(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

// libcurl write callback: returning the full byte count tells curl that every byte was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// The condition is checked before the deadline, so it always runs at least once. With a timeout of
// 0ms it is a single check, which is how Process::running probes without waiting.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// --- Process ---------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& log) {
  // Everything that allocates happens before fork, so the child only indexes arrays that are
  // already built.
  const std::string program = find_program(argv[0]);
  // Standard output goes to "<log>.out" and standard error to the log itself; the toolkit checks
  // read only the latter.
  const std::string out_log = log.string() + ".out";
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto variables = environment_of(env);
  std::vector<char*> envp;
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  // Taken before fork so the child can tell whether its parent died before the death signal was
  // armed.
  const pid_t parent = getpid();
  pid_ = fork();
  // A failed fork leaves pid_ negative, so the destructor's stop does nothing.
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec: the test program has threads.
    setpgid(0, 0);
    // A test program that dies without its destructors (a crash, a killed
    // test) still takes its helpers with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, no death signal would ever come, so the child
    // gives up at once.
    if (getppid() != parent) _exit(127);
    // Standard input is /dev/null so no helper ever waits on the terminal.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 127 is what wait_for then reports, as a shell does for a program that could not start.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The explicit envp means only the given Env reaches the child, not this process's
    // environment.
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
}

// Ends the whole process group, not just its leader.
Process::~Process() { stop(); }

// The moved-from object gets pid_ -1, so its destructor leaves the child alone.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

// Stops any child this object already held before taking the other's; Desktop and WebDriver rely
// on this when they assign a freshly started Process.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

// A zero-timeout wait_for, which also reaps a child that has ended; after stop, pid_ is -1 and
// this is false.
bool Process::running() { return pid_ > 0 && !wait_for(0ms).has_value(); }

// The status is cached once known, because a reaped pid cannot be waited on again. The result is
// nullopt if the child still runs at the timeout.
std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = exit_status(status);
        return status_.has_value();
      },
      timeout);
  return status_;
}

// A negative pid signals the whole group: SIGTERM with up to 5s to end, then SIGKILL with 5s more.
// Worst case is about 12s including the final 2s group check.
void Process::stop() {
  if (pid_ <= 0) return;
  // The group may outlive its leader (helpers the program started).
  kill(-pid_, SIGTERM);
  if (!wait_for(5s)) {
    kill(-pid_, SIGKILL);
    wait_for(5s);
  }
  // kill with signal 0 only probes; it fails once no member of the group is left, and any survivor
  // after 2s is killed.
  if (!wait_until([&] { return kill(-pid_, 0) != 0; }, 2s)) kill(-pid_, SIGKILL);
  // Later calls and the destructor become no-ops; status_ stays readable.
  pid_ = -1;
}

// --- Desktop ---------------------------------------------------------------

Desktop::Desktop() {
  // mkdtemp replaces the Xs and creates the folder readable by its owner only.
  char pattern[] = "/tmp/veyra-window-test-XXXXXX";
  root_ = mkdtemp(pattern);
  home_ = root_ / "home";
  for (const char* folder : {"home/.config", "home/.local/share", "home/.cache", "runtime", "logs"})
    std::filesystem::create_directories(root_ / folder);
  // Sets mode 0700, as XDG_RUNTIME_DIR must have.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);

  // Xvfb tells the display it chose through a pipe.
  int pipe_fds[2];
  // The write end has no close-on-exec flag, so Xvfb inherits it under the same number that is
  // passed to -displayfd.
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  Env env = inherited_environment();
  // -displayfd makes Xvfb pick a free display number and write it to the pipe. -noreset keeps the
  // server from resetting when its last client disconnects.
  xvfb_ =
      Process({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
              env, log_path("xvfb"));
  // With the parent's write end closed, read sees end of file if Xvfb dies before writing, instead
  // of blocking forever.
  close(pipe_fds[1]);
  std::string number;
  char c = 0;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  // Xvfb's log is the first one log_path hands out, which gives its numbered name.
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + tail_of(root_ / "logs/1-xvfb.log", 20));
  display_ = ":" + number;
}

// The cover connection is closed while the server still runs. Logs are checked once Xvfb is down,
// and they are printed only when the test failed or an exception is in flight. The root is removed
// with errors ignored.
Desktop::~Desktop() {
  if (cover_display_ != nullptr) XCloseDisplay(static_cast<Display*>(cover_display_));
  xvfb_.stop();
  expect_no_toolkit_complaints();
  if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) print_logs();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// The running number keeps start order and keeps a program started twice from overwriting its log:
// the third start of WebKitWebDriver writes "3-WebKitWebDriver.log".
std::filesystem::path Desktop::log_path(const std::string& name) {
  return root_ / "logs" / (std::to_string(++log_count_) + "-" + name + ".log");
}

// Built fresh on each call. Dropping WAYLAND_DISPLAY and forcing the x11 backend keeps GTK on the
// Xvfb display rather than the host's compositor.
Env Desktop::env() const {
  Env env = inherited_environment();
  env["DISPLAY"] = display_;
  env.erase("WAYLAND_DISPLAY");
  env["GDK_BACKEND"] = "x11";
  env["HOME"] = home_.string();
  env["XDG_CONFIG_HOME"] = (home_ / ".config").string();
  env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
  env["XDG_CACHE_HOME"] = (home_ / ".cache").string();
  env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  // Keep the accessibility bus and the desktop portals out of the tests.
  env["NO_AT_BRIDGE"] = "1";
  env["GTK_A11Y"] = "none";
  env["GDK_DEBUG"] = "no-portals";
  env["GTK_USE_PORTAL"] = "0";
  return env;
}

namespace {

// The logs that hold the program's standard error: its own, and the web
// driver's, which starts it.
bool checked_for_complaints(const std::string& program) {
  // Matched against a program's file name, both from a log's name and from argv[0].
  return program == "veyra" || program == "veyra-automation" || program == "WebKitWebDriver";
}

}  // namespace

// "3-veyra.log" has stem "3-veyra", and the text after the first '-' is "veyra", which is checked.
// "3-veyra.log.out" gives "veyra.log", which is not checked, so only standard error is scanned.
// Each matching line adds a non-fatal failure.
void Desktop::expect_no_toolkit_complaints() const {
  static constexpr std::string_view COMPLAINTS[] = {"Gtk-WARNING", "Gdk-WARNING", "-CRITICAL **"};
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "logs")) {
    const std::string name = entry.path().stem().string();
    if (!checked_for_complaints(name.substr(name.find('-') + 1))) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      for (const auto complaint : COMPLAINTS)
        if (line.find(complaint) != std::string::npos) ADD_FAILURE() << entry.path().filename().string() << ": " << line;
  }
}

// Entries in `extra` override the desktop's environment, and an empty value removes a variable:
// {"G_DEBUG", ""} drops fatal-criticals again.
Process Desktop::start(const std::vector<std::string>& argv, const Env& extra) {
  Env env = this->env();
  // A critical of GTK's ends the program at once, so no test passes over one.
  if (checked_for_complaints(std::filesystem::path(argv[0]).filename().string())) env["G_DEBUG"] = "fatal-criticals";
  for (const auto& [key, value] : extra) {
    if (value.empty()) env.erase(key);
    else env[key] = value;
  }
  return Process(argv, env, log_path(std::filesystem::path(argv[0]).filename().string()));
}

// Matches the title exactly among the root's direct children. A window whose attributes cannot be
// read, because it just went, is skipped. "mapped" means IsViewable, which also needs its
// ancestors mapped.
std::vector<XWindow> Desktop::windows(const std::string& title) const {
  XConnection x(display_);
  std::vector<XWindow> out;
  for (const Window window : top_level(x.display)) {
    if (window_title(x.display, window) != title) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display, window, &attributes)) continue;
    XWindow info;
    info.id = window;
    info.title = title;
    info.x = attributes.x;
    info.y = attributes.y;
    info.width = attributes.width;
    info.height = attributes.height;
    info.mapped = attributes.map_state == IsViewable;
    XSizeHints hints{};
    long supplied = 0;
    // Minimum sizes are filled in only when the hints carry PMinSize.
    if (XGetWMNormalHints(x.display, window, &hints, &supplied) && (hints.flags & PMinSize)) {
      info.min_width = hints.min_width;
      info.min_height = hints.min_height;
    }
    read_icon(x.display, window, info);
    out.push_back(info);
  }
  return out;
}

// Among the windows with this title, keeps the last one in the wanted map state, the topmost in
// stacking order. The result is nullopt on timeout.
std::optional<XWindow> Desktop::wait_for_window(const std::string& title, bool mapped, std::chrono::milliseconds timeout) const {
  std::optional<XWindow> found;
  wait_until(
      [&] {
        for (const auto& window : windows(title))
          if (window.mapped == mapped) found = window;
        return found.has_value();
      },
      timeout);
  return found;
}

// Sends the WM_DELETE_WINDOW message a window manager would send. Nothing checks whether the
// program honours it.
void Desktop::request_close(unsigned long window) const {
  XConnection x(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display, window, False, NoEventMask, &event);
  // Pushes the request to the server before the connection closes.
  XFlush(x.display);
}

// The connection is opened once and kept, because X destroys a client's windows when its
// connection closes; covers last until the Desktop ends.
unsigned long Desktop::cover_screen(int width, int height) {
  if (cover_display_ == nullptr) {
    XSetErrorHandler(ignore_x_error);
    cover_display_ = XOpenDisplay(display_.c_str());
  }
  auto* display = static_cast<Display*>(cover_display_);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
  XStoreName(display, window, "cover");
  XMapRaised(display, window);
  // Waits until the server has created and mapped the window, so it is on screen when this
  // returns.
  XSync(display, False);
  return window;
}

// Bottom-most window first, as XQueryTree lists them.
std::vector<unsigned long> Desktop::stacking_order() const {
  XConnection x(display_);
  std::vector<unsigned long> out;
  for (const Window window : top_level(x.display)) out.push_back(window);
  return out;
}

// Builds an XWindow sized to the whole screen and reuses the clipped capture.
bool Desktop::screenshot(const std::filesystem::path& png) const {
  XConnection x(display_);
  const int screen = DefaultScreen(x.display);
  XWindow whole;
  whole.width = DisplayWidth(x.display, screen);
  whole.height = DisplayHeight(x.display, screen);
  return screenshot(png, whole);
}

// A window at x=-10, 100 wide, on the 1920-wide screen gives left 0 and width 90; a window
// entirely off screen gives false.
bool Desktop::screenshot(const std::filesystem::path& png, const XWindow& window) const {
  XConnection x(display_);
  const int screen = DefaultScreen(x.display);
  // Only what lies on the screen can be read.
  const int left = std::max(window.x, 0), top = std::max(window.y, 0);
  const int width = std::min(window.x + window.width, DisplayWidth(x.display, screen)) - left;
  const int height = std::min(window.y + window.height, DisplayHeight(x.display, screen)) - top;
  if (width <= 0 || height <= 0) return false;
  // The root's image holds what every window on it shows.
  XImage* image = XGetImage(x.display, DefaultRootWindow(x.display), left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // Only 32 bits per pixel can be handed to cairo as RGB24; any other layout gives false.
  if (image == nullptr || image->bits_per_pixel != 32) {
    if (image != nullptr) XDestroyImage(image);
    return false;
  }
  // The surface borrows the image's bytes with their own row stride, so it must be destroyed
  // before the image.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image->data), CAIRO_FORMAT_RGB24,
                                                                 width, height, image->bytes_per_line);
  const bool written = cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  return written;
}

// --- WebDriver -------------------------------------------------------------

WebDriver::WebDriver(Desktop& desktop, const std::string& program, const Env& extra, std::chrono::seconds session_timeout)
    : desktop_(desktop) {
  const int port = port_.first();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  // Started through Desktop::start, so the driver, and the program it launches with `extra`, get
  // the private display and fatal-criticals.
  driver_ = desktop.start({"WebKitWebDriver", "--port=" + std::to_string(port)}, extra);
  // command throws while nothing listens yet, so this polls until /status answers, for up to 20s.
  const bool up = wait_until(
      [&] {
        try {
          command("GET", "/status");
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20s);
  if (!up) throw std::runtime_error("WebKitWebDriver did not answer");
  const Json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", Json::array()}}}}}}}};
  // Creating the session launches the program, so it gets its own, longer timeout.
  const Json session = command("POST", "/session", capabilities, session_timeout);
  session_ = session.at("sessionId").get<std::string>();
  // The page loads on its own; wait until it is there.
  wait_until([&] { return execute("return document.readyState").get<std::string>() == "complete"; }, 20s);
}

// Errors are swallowed because a destructor must not throw. Stopping the driver's group also ends
// the program it launched.
WebDriver::~WebDriver() {
  try {
    if (!session_.empty()) command("DELETE", "/session/" + session_);
  } catch (const std::exception&) {
  }
  driver_.stop();
}

// One curl handle per call. NOPROXY "*" keeps these loopback requests off any proxy, which matters
// since the tests switch the system proxy on. Only POST sends a body.
Json WebDriver::command(const std::string& method, const std::string& path, const Json& body, std::chrono::seconds timeout) {
  CURL* curl = curl_easy_init();
  std::string answer;
  const std::string url = base_ + path;
  const std::string payload = body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(code));
  // A reply must be JSON carrying "value"; a WebDriver error comes as a value with an "error" key
  // and is thrown.
  const Json reply = Json::parse(answer, nullptr, false);
  if (reply.is_discarded() || !reply.contains("value")) throw std::runtime_error(method + " " + path + ": " + answer);
  const Json& value = reply["value"];
  if (value.is_object() && value.contains("error")) throw std::runtime_error(method + " " + path + ": " + value.dump());
  return value;
}

// Returns what the script returns.
Json WebDriver::execute(const std::string& script, const Json& args) {
  return command("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

// Resolves when the script calls its last argument, the callback WebDriver appends.
Json WebDriver::execute_async(const std::string& script, const Json& args) {
  return command("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

// The callback arrives as the third argument. A random id in [1000000, 2000000) lets the listener
// ignore replies to other requests, and it removes itself after its own reply. The answer is {ok,
// value}.
Json WebDriver::invoke(const std::string& name, const Json& args) {
  // The page's half of the bridge speaks these events; a test talks the same.
  static const std::string script = R"(
    const [cmd, args, done] = arguments;
    const id = 1000000 + Math.floor(Math.random() * 1000000);
    window.addEventListener('veyra-reply', function answer(event) {
      const reply = JSON.parse(event.detail);
      if (reply.id !== id) return;
      window.removeEventListener('veyra-reply', answer);
      done({ ok: reply.ok, value: reply.value });
    });
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd, args }) }));
  )";
  return execute_async(script, Json::array({name, args}));
}

}  // namespace veyra::window_testing

namespace veyra::window_testing {

// The element reply is an object with one entry, the element reference, whose value is the id;
// begin() takes that entry.
void WebDriver::click(const std::string& css) {
  const Json element = command("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}});
  const std::string id = element.begin().value().get<std::string>();
  command("POST", "/session/" + session_ + "/element/" + id + "/click");
}

// Reads the window's pixels from the X display instead of asking WebDriver for a picture; it waits
// up to 10s for a mapped "Veyra" window.
void WebDriver::save_screenshot(const std::filesystem::path& png) {
  const auto window = desktop_.wait_for_window("Veyra", true, 10s);
  if (!window) throw std::runtime_error("no program window to take a picture of");
  if (!desktop_.screenshot(png, *window)) throw std::runtime_error("cannot read the window's picture from the display");
}

}  // namespace veyra::window_testing

namespace veyra::window_testing {

// Prints the last 60 lines of every log, standard output files included, to standard error; empty
// files are skipped.
void Desktop::print_logs() const {
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "logs")) {
    const auto text = tail_of(entry.path(), 60);
    if (!text.empty()) std::cerr << "--- " << entry.path().filename().string() << "\n" << text;
  }
}

}  // namespace veyra::window_testing

namespace veyra::window_testing {

// Counts distinct pixel values in the window's rectangle of the root; a blank window gives 1, and
// an unreadable one gives 0.
std::size_t Desktop::colours_in(const XWindow& window) const {
  XConnection x(display_);
  XImage* image = XGetImage(x.display, DefaultRootWindow(x.display), window.x, window.y, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::set<unsigned long> colours;
  for (int row = 0; row < window.height; ++row)
    for (int column = 0; column < window.width; ++column) colours.insert(XGetPixel(image, column, row));
  XDestroyImage(image);
  return colours.size();
}

// Seeds state.json with the system proxy off. A subscription is written only when its URL is
// non-empty, and otherwise activeSubscriptionId stays empty.
void write_seeded_state(const std::filesystem::path& app_data, const SeededState& seed) {
  Json subscriptions = Json::array();
  if (!seed.subscription_url.empty()) {
    subscriptions.push_back({{"id", seed.subscription_id},
                             {"name", seed.subscription_name},
                             {"url", seed.subscription_url},
                             {"remark", ""},
                             {"enabled", true},
                             {"status", "idle"},
                             {"nodeCount", 0},
                             {"lastUpdatedAt", ""},
                             {"lastError", ""}});
  }
  const Json state = {{"subscriptions", subscriptions},
                      {"settings",
                       {{"systemProxyEnabled", false},
                        {"mode", seed.mode},
                        {"mixedPort", seed.mixed_port},
                        {"controllerPort", seed.controller_port},
                        {"activeSubscriptionId", seed.subscription_url.empty() ? "" : seed.subscription_id},
                        {"selectedNodeName", seed.selected_node},
                        {"controllerSecret", seed.controller_secret}}}};
  std::filesystem::create_directories(app_data);
  std::ofstream(app_data / "state.json") << state.dump(2);
}

// copy_file fails if a target already exists, so this works once per home. The copied core gets
// owner execute added, and the copied program's path is returned.
std::filesystem::path install_beside_core(const std::filesystem::path& home, const std::filesystem::path& program,
                                          const std::filesystem::path& core) {
  const std::filesystem::path folder = home / "program";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(program, folder / program.filename());
  std::filesystem::copy_file(core, folder / "mihomo");
  std::filesystem::permissions(folder / "mihomo", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  return folder / program.filename();
}

std::string text_of(WebDriver& driver, const std::string& css) {
  const Json text =
      driver.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;", Json::array({css}));
  return text.is_string() ? text.get<std::string>() : "<none>";
}

void save_page_picture(WebDriver& driver, const std::string& name) {
  const std::filesystem::path artifacts = VEYRA_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  // Waiting two animation frames lets the latest DOM changes be painted before the display is
  // read.
  driver.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
  driver.save_screenshot(artifacts / name);
}

// Runs the core through the shell with standard error merged into the output and keeps the first
// line; if popen fails the result is empty.
std::string core_version_line(const std::filesystem::path& core) {
  std::string out;
  if (FILE* pipe = popen((core.string() + " -v 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out.substr(0, out.find('\n'));
}

}  // namespace veyra::window_testing
