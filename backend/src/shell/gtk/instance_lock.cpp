#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <gio/gunixsocketaddress.h>

#include "json_values.hpp"

namespace veyra::gtk {
namespace {

constexpr gsize MAX_MESSAGE = 64 * 1024;
constexpr int HAND_OVER_TRIES = 50;       // the running instance may still be starting
constexpr unsigned RETRY_PAUSE_US = 100'000;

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

// Runs on a worker of the threaded service; the hand-over itself runs on the
// main loop.
gboolean on_incoming(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* handler = static_cast<HandOver*>(data);
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
  if (!same_user(connection)) return TRUE;
  auto message = read_message(connection);
  if (!message) return TRUE;
  const Json call = Json::parse(*message, nullptr, false);
  if (!call.is_object() || !call.contains("args") || !call["args"].is_array() || !call.contains("cwd") ||
      !call["cwd"].is_string())
    return TRUE;
  auto args = std::make_shared<std::vector<std::string>>();
  for (const auto& arg : call["args"])
    if (arg.is_string()) args->push_back(arg.get<std::string>());
  auto cwd = std::make_shared<std::string>(call["cwd"].get<std::string>());
  auto* task = new std::function<void()>([handler, args, cwd] { (*handler)(*args, *cwd); });
  // Queued for the main loop, never run on this worker.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer task_data) {
        (*static_cast<std::function<void()>*>(task_data))();
        return G_SOURCE_REMOVE;
      },
      task, +[](gpointer task_data) { delete static_cast<std::function<void()>*>(task_data); });
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
  return TRUE;
}

Result<void> hand_over(const std::string& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  const std::string message = Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string last_error;
  for (int attempt = 0; attempt < HAND_OVER_TRIES; ++attempt) {
    if (attempt > 0) g_usleep(RETRY_PAUSE_US);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 5);
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
    g_object_unref(address);
    g_object_unref(client);
    if (connection == nullptr) {
      last_error = error_text(error);
      continue;
    }
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    const bool sent = g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, &error) &&
                      g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, &error);
    Result<std::string> answer = sent ? read_message(connection) : Result<std::string>(fail(error_text(error)));
    g_object_unref(connection);
    if (answer && answer->starts_with("ok")) return {};
    last_error = answer ? "the running instance did not answer" : answer.error();
  }
  return fail("cannot reach the running instance: " + last_error);
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (service_ != nullptr) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    service_ = nullptr;
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

Result<InstanceLock::Outcome> InstanceLock::acquire(const std::string& app_id, const std::vector<std::string>& args,
                                                    const std::string& cwd) {
  const std::string folder = runtime_folder();
  const std::string lock_path = folder + "/" + app_id + ".lock";
  socket_path_ = folder + "/" + app_id + ".socket";
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return fail("cannot open " + lock_path + ": " + std::strerror(errno));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Outcome::Primary;
  if (errno != EWOULDBLOCK) return fail("cannot lock " + lock_path + ": " + std::strerror(errno));
  close(lock_fd_);
  lock_fd_ = -1;
  auto handed = hand_over(socket_path_, args, cwd);
  if (!handed) return fail(handed.error());
  return Outcome::HandedOver;
}

Result<void> InstanceLock::listen(HandOver on_hand_over) {
  on_hand_over_ = std::move(on_hand_over);
  // Only the lock's holder gets here, so a socket file left behind is stale.
  unlink(socket_path_.c_str());
  service_ = g_threaded_socket_service_new(2);
  GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) return fail("cannot listen on " + socket_path_ + ": " + error_text(error));
  chmod(socket_path_.c_str(), 0600);
  g_signal_connect(service_, "run", G_CALLBACK(on_incoming), &on_hand_over_);
  g_socket_service_start(service_);
  return {};
}

}  // namespace veyra::gtk
