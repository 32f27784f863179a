#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <gio/gunixsocketaddress.h>

#include "json_values.hpp"

namespace veyra::gtk {
namespace {

constexpr gsize MAX_MESSAGE = 64 * 1024;
constexpr unsigned RETRY_PAUSE_US = 100'000;
// In the application-data folder, beside the state it guards.
constexpr const char* DATA_FOLDER_LOCK = "instance.lock";

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::string runtime_folder() {
  // GLib falls back to the user's cache folder when XDG_RUNTIME_DIR is unset.
  const char* folder = g_get_user_runtime_dir();
  g_mkdir_with_parents(folder, 0700);
  return folder;
}

Result<std::string> read_message(GSocketConnection* connection) {
  std::string message;
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  char chunk[4096];
  for (;;) {
    GError* error = nullptr;
    const gssize got = g_input_stream_read(in, chunk, sizeof chunk, nullptr, &error);
    if (got < 0) return fail(error_text(error));
    if (got == 0) return message;
    message.append(chunk, static_cast<std::size_t>(got));
    if (message.size() > MAX_MESSAGE) return fail("hand-over message too long");
  }
}

bool same_user(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
  if (credentials == nullptr) return false;
  const uid_t uid = g_credentials_get_unix_user(credentials, nullptr);
  g_object_unref(credentials);
  return uid == getuid();
}

// Takes one hand-over message as its start writes it, then acts on it.
void take_message(const HandOver& handler, const std::string& message) {
  const Json call = Json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("args") || !call["args"].is_array() || !call.contains("cwd") || !call["cwd"].is_string())
    return;
  std::vector<std::string> args;
  for (const auto& arg : call["args"])
    if (arg.is_string()) args.push_back(arg.get<std::string>());
  handler(std::move(args), call["cwd"].get<std::string>());
}

}  // namespace

// One connection of a later start, read without blocking on the main loop.
// It owns itself: the read in flight holds it, and it ends when the message
// is in, when the connection fails, when its deadline passes or when the lock
// is released, whichever comes first.
struct InstanceLock::Incoming {
  InstanceLock* lock;
  GSocketConnection* connection;
  GCancellable* cancellable = g_cancellable_new();
  guint deadline = 0;
  std::string message;
  char chunk[4096];

  Incoming(InstanceLock* owner, GSocketConnection* accepted)
      : lock(owner), connection(G_SOCKET_CONNECTION(g_object_ref(accepted))) {}
  ~Incoming() {
    if (deadline != 0) g_source_remove(deadline);
    if (lock != nullptr) std::erase(lock->incoming_, this);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(cancellable);
  }
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  void read_more() {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), chunk, sizeof chunk, G_PRIORITY_DEFAULT,
                              cancellable, on_read, this);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Incoming> self(static_cast<Incoming*>(data));
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    if (got < 0 || self->lock == nullptr) return;  // failed, too slow, or the lock is gone
    if (got > 0) {
      self->message.append(self->chunk, static_cast<std::size_t>(got));
      if (self->message.size() > MAX_MESSAGE) return;
      self.release()->read_more();
      return;
    }
    // The whole message: answer first, so the start can end at once.
    g_socket_set_timeout(g_socket_connection_get_socket(self->connection), 1);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(self->connection));
    g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
    const HandOver handler = self->lock->on_hand_over_;
    const std::string message = std::move(self->message);
    self.reset();
    take_message(handler, message);
  }
};

namespace {

// Runs on the main loop, like every other step of a hand-over: no client,
// however slow, holds anything but its own connection, and none longer than
// HAND_OVER_DEADLINE.
gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* lock = static_cast<InstanceLock*>(data);
  if (!same_user(connection)) return TRUE;
  lock->take_connection(connection);
  return TRUE;
}

// Seconds left until `deadline` (monotonic µs), rounded up: GLib's socket
// timeouts count whole seconds.
guint seconds_until(gint64 deadline) {
  const gint64 left = deadline - g_get_monotonic_time();
  return left <= 0 ? 0u : static_cast<guint>((left + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
}

Result<void> hand_over(const std::string& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  const std::string message = Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  const gint64 deadline = g_get_monotonic_time() + InstanceLock::ANSWER_DEADLINE.count() * 1000;
  bool connected_once = false;
  std::string last_error;
  // The running instance may still be starting: until it listens, the
  // connection is refused and is tried again.
  for (bool first = true; first || g_get_monotonic_time() < deadline; first = false) {
    if (!first) g_usleep(RETRY_PAUSE_US);
    const guint seconds = std::max(1u, seconds_until(deadline));
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, seconds);
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
    g_object_unref(address);
    g_object_unref(client);
    if (connection == nullptr) {
      last_error = error_text(error);
      continue;
    }
    connected_once = true;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    const bool sent = g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, &error) &&
                      g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, &error);
    Result<std::string> answer = sent ? read_message(connection) : Result<std::string>(fail(error_text(error)));
    g_object_unref(connection);
    if (answer && answer->starts_with("ok")) return {};
    last_error = answer ? "the running instance did not answer" : answer.error();
  }
  if (connected_once) return fail(std::string(InstanceLock::NOT_ANSWERING));
  return fail("cannot reach the running instance: " + last_error);
}

}  // namespace

void InstanceLock::take_connection(GSocketConnection* connection) {
  // Beyond the limit the oldest waiting connection goes: a crowd of silent
  // clients cannot keep a new start out.
  if (incoming_.size() >= MAX_WAITING_CONNECTIONS) {
    Incoming* oldest = incoming_.front();
    incoming_.erase(incoming_.begin());
    oldest->lock = nullptr;
    g_cancellable_cancel(oldest->cancellable);
  }
  auto* incoming = new Incoming(this, connection);
  incoming_.push_back(incoming);
  // The deadline covers the whole message, however it trickles in.
  incoming->deadline = g_timeout_add(
      static_cast<guint>(HAND_OVER_DEADLINE.count()),
      +[](gpointer data) {
        auto* self = static_cast<Incoming*>(data);
        self->deadline = 0;
        g_cancellable_cancel(self->cancellable);
        return G_SOURCE_REMOVE;
      },
      incoming);
  incoming->read_more();
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  // Connections still being read end as soon as their reads come back.
  for (auto* incoming : incoming_) {
    incoming->lock = nullptr;
    g_cancellable_cancel(incoming->cancellable);
  }
  incoming_.clear();
  if (service_ != nullptr) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    service_ = nullptr;
    unlink(socket_path_.c_str());
  }
  if (data_lock_fd_ >= 0) close(data_lock_fd_);
  data_lock_fd_ = -1;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

Result<InstanceLock::Outcome> InstanceLock::acquire(const std::string& app_id, const std::vector<std::string>& args,
                                                    const std::string& cwd,
                                                    const std::optional<std::filesystem::path>& data_folder) {
  const std::string folder = runtime_folder();
  const std::string lock_path = folder + "/" + app_id + ".lock";
  socket_path_ = folder + "/" + app_id + ".socket";
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return fail("cannot open " + lock_path + ": " + std::strerror(errno));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    if (!data_folder) return Outcome::Primary;
    auto outcome = acquire_data_folder(*data_folder, args, cwd);
    if (!outcome || *outcome == Outcome::HandedOver) release();
    return outcome;
  }
  if (errno != EWOULDBLOCK) return fail("cannot lock " + lock_path + ": " + std::strerror(errno));
  close(lock_fd_);
  lock_fd_ = -1;
  auto handed = hand_over(socket_path_, args, cwd);
  if (!handed) return fail(handed.error());
  return Outcome::HandedOver;
}

Result<InstanceLock::Outcome> InstanceLock::acquire_data_folder(const std::filesystem::path& folder,
                                                                const std::vector<std::string>& args, const std::string& cwd) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string lock_path = (folder / DATA_FOLDER_LOCK).string();
  data_lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A data folder that cannot hold the lock (not a folder, not writable)
  // cannot hold the state either: each command then says so in its own words.
  if (data_lock_fd_ < 0) return Outcome::Primary;
  if (flock(data_lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // Written only while held: a later start reads whom to hand over to.
    const std::string line = socket_path_ + "\n";
    if (ftruncate(data_lock_fd_, 0) != 0 || pwrite(data_lock_fd_, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
      return fail("cannot write " + lock_path + ": " + std::strerror(errno));
    return Outcome::Primary;
  }
  if (errno != EWOULDBLOCK) return fail("cannot lock " + lock_path + ": " + std::strerror(errno));
  // The holder writes its socket just after it takes the lock.
  std::string holder;
  const gint64 deadline = g_get_monotonic_time() + ANSWER_DEADLINE.count() * 1000;
  for (;;) {
    char text[4096];
    const ssize_t got = pread(data_lock_fd_, text, sizeof text, 0);
    holder.assign(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (const auto end = holder.find('\n'); end != std::string::npos) {
      holder.resize(end);
      break;
    }
    if (g_get_monotonic_time() >= deadline) return fail(std::string(NOT_ANSWERING));
    g_usleep(RETRY_PAUSE_US);
  }
  auto handed = hand_over(holder, args, cwd);
  if (!handed) return fail(handed.error());
  return Outcome::HandedOver;
}

Result<void> InstanceLock::listen(HandOver on_hand_over) {
  on_hand_over_ = std::move(on_hand_over);
  // Only the lock's holder gets here, so a socket file left behind is stale.
  unlink(socket_path_.c_str());
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) return fail("cannot listen on " + socket_path_ + ": " + error_text(error));
  chmod(socket_path_.c_str(), 0600);
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
  return {};
}

}  // namespace veyra::gtk
