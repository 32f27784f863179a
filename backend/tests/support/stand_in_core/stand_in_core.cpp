// stand_in_core: a small program that stands in for the mihomo proxy core in
// tests, because the real core cannot be installed on the build machines. It
// speaks just what Veyra relies on, and does it for real: it reads the
// configuration file, downloads the node list, serves the HTTP controller and
// runs a plain HTTP proxy.
//
// Usage:
//   stand_in_core -v
//       Prints a version line ("Mihomo Meta v1.0.0-stand-in linux amd64"),
//       then a second line, and exits with status 0.
//   stand_in_core -d DIR -f FILE
//       Runs until it is killed (SIGTERM or SIGKILL). FILE is the core
//       configuration Veyra writes; -d defaults to FILE's folder, and
//       relative provider paths are taken inside DIR (a path that leaves DIR
//       is refused). Read from the configuration:
//         mixed-port                   the HTTP and SOCKS5 proxy, on 127.0.0.1
//         external-controller          HOST:PORT of the controller
//         secret                       every controller request must carry
//                                      "Authorization: Bearer <secret>",
//                                      else 401 (no check when empty)
//         proxy-providers.<name>       type http, url, interval (s), path,
//                                      health-check.url and .timeout (ms)
//         profile.store-selected       when true, each group's choice is kept
//                                      in DIR and chosen again at the next start
//         proxy-groups                 select groups with `use` (providers)
//                                      and `proxies` (names, DIRECT, REJECT)
//       Each provider's node list is downloaded at start unless the file at
//       `path` is younger than `interval` (a failed download falls back to
//       that file), then every node is measured once with the health-check
//       url before the controller answers. A node list is YAML with
//       `proxies:` entries holding name, type, server and port.
//
// Controller (all answers JSON, each ending with a line feed):
//   GET  /version                           {"meta":true,"version":…}
//   GET  /proxies                           groups (all, now), nodes (adapter
//                                           type, alive, history, extra by
//                                           test address; no delay key), the
//                                           outlets COMPATIBLE, PASS,
//                                           REJECT-DROP, DIRECT, REJECT, and
//                                           GLOBAL. A group without nodes has
//                                           the one member COMPATIBLE.
//   GET  /providers/proxies/<name>          the provider and its nodes
//   PUT  /providers/proxies/<name>          downloads the node list again (204)
//   GET  /providers/proxies/<name>/healthcheck
//                                           measures every node with the
//                                           provider's health-check url (204)
//   GET  /group/<name>/delay?url=U&timeout=MS
//                                           measures the group's nodes by
//                                           fetching U, answers {name: ms}
//                                           for the nodes that answered; 504
//                                           when none did
//   PUT  /proxies/<group>  {"name":N}       chooses the group's member (204)
//
// Measuring a node asks the address with HEAD through a tunnel of the node, as
// the core does: CONNECT for `http` nodes, SOCKS5 for `socks5` ones (so test
// node lists point at local test proxies); nodes of other types cannot be
// spoken to and always fail. An https address goes through an http node's
// CONNECT tunnel. Server certificates are not checked (downloads included), so
// local test servers may use their own. A measured delay is at least 1 ms.
// The mixed port speaks HTTP (CONNECT and absolute addresses) and SOCKS5, and
// reaches every target through the chosen node of the first group, or directly
// while the group has no node; a chosen node of another type carries nothing.
//
// A test that dies without stopping it must not leave it behind: the running
// stand-in ends together with the process that started it, unless the
// environment variable STAND_IN_CORE_OUTLIVE_PARENT is set (as the real core
// would, it then keeps running).
//
// Exit status: 0 after -v; 1 for a wrong command line; 2 when the
// configuration cannot be read; 3 when a port cannot be bound.

#include <httplib.h>
#include <netdb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_proxy.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- a flat reader for the block YAML that configurations and node lists use

// Every scalar under its path: "mixed-port", "proxy-providers.active.url",
// "proxy-groups[0].use[0]". Flow collections and anchors are not read.
using FlatYaml = std::map<std::string, std::string>;

std::string unquote(std::string value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\\' && i + 2 < value.size()) {
        const char next = value[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else {
        out += value[i];
      }
    }
    return out;
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      out += value[i];
      if (value[i] == '\'' && value[i + 1] == '\'') ++i;
    }
    return out;
  }
  return value;
}

FlatYaml read_flat_yaml(const std::string& text) {
  struct Level {
    std::size_t min_indent;  // lines indented at least this much lie inside
    std::string path;
  };
  FlatYaml flat;
  std::vector<Level> levels{{0, ""}};
  std::map<std::string, int> sequence_sizes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    std::string rest = line.substr(start);
    const bool item = rest.starts_with("- ") || rest == "-";
    // A "- " item may stand at the indent of the key that holds it.
    while (levels.size() > 1 && levels.back().min_indent > start + (item ? 1 : 0)) levels.pop_back();
    std::string parent = levels.back().path;
    std::size_t indent = start;
    if (item) {
      parent += "[" + std::to_string(sequence_sizes[parent]++) + "]";
      rest = rest.size() > 2 ? rest.substr(2) : "";
      levels.push_back({start + 2, parent});
      indent = start + 2;
      if (rest.find(": ") == std::string::npos && !rest.ends_with(":")) {
        flat[parent] = unquote(rest);
        continue;
      }
    }
    const auto colon = rest.find(": ");
    const std::string key = colon == std::string::npos ? rest.substr(0, rest.size() - 1) : rest.substr(0, colon);
    const std::string path = parent.empty() ? key : parent + "." + key;
    if (colon == std::string::npos) {
      levels.push_back({indent + 1, path});
    } else {
      flat[path] = unquote(rest.substr(colon + 2));
    }
  }
  return flat;
}

std::optional<std::string> get(const FlatYaml& yaml, const std::string& path) {
  const auto found = yaml.find(path);
  if (found == yaml.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> list(const FlatYaml& yaml, const std::string& path) {
  std::vector<std::string> items;
  for (int i = 0;; ++i) {
    const auto item = get(yaml, path + "[" + std::to_string(i) + "]");
    if (!item) return items;
    items.push_back(*item);
  }
}

std::optional<int> port_number(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 5) return std::nullopt;
  const int port = std::stoi(*text);
  if (port > 65535) return std::nullopt;
  return port;
}

// ---- the model

struct Node {
  std::string name;
  std::string type;
  std::string server;
  int port = 0;
  // (time, delay), 0 for a failure: every measurement, and those of each
  // test address under that address, as the core keeps them.
  using History = std::vector<std::pair<std::string, int>>;
  History history;
  std::map<std::string, History> extra;
};

// The core's own outlets, as /proxies lists them beside the groups.
const std::vector<std::pair<std::string, std::string>> OUTLETS = {
    {"COMPATIBLE", "Compatible"}, {"PASS", "Pass"}, {"REJECT-DROP", "RejectDrop"}, {"DIRECT", "Direct"}, {"REJECT", "Reject"}};
// The member of a group whose providers have no node.
const std::string PLACEHOLDER = "COMPATIBLE";

// The core reports a node by its adapter's name, not the node list's type.
std::string adapter_type(const std::string& type) {
  static const std::map<std::string, std::string> names = {
      {"http", "Http"},         {"socks5", "Socks5"},       {"ss", "Shadowsocks"}, {"ssr", "ShadowsocksR"},
      {"vmess", "Vmess"},       {"vless", "Vless"},         {"trojan", "Trojan"},  {"snell", "Snell"},
      {"hysteria", "Hysteria"}, {"hysteria2", "Hysteria2"}, {"tuic", "Tuic"},      {"wireguard", "WireGuard"}};
  const auto found = names.find(type);
  if (found != names.end()) return found->second;
  std::string name = type;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

struct Provider {
  std::string name;
  std::string url;
  fs::path path;
  std::string check_url;
  int check_timeout_ms = 5000;
  int interval_s = 0;  // a copy younger than this is not downloaded at start
  std::vector<Node> nodes;
  std::string updated_at;
};

struct Group {
  std::string name;
  std::vector<std::string> uses;     // providers
  std::vector<std::string> proxies;  // names listed directly
  std::string now;
};

struct Config {
  int mixed_port = 0;
  std::string controller_host;
  int controller_port = 0;
  std::string secret;
  bool store_selected = false;  // the groups' choices outlive a restart
  std::vector<Provider> providers;
  std::vector<Group> groups;
};

std::string now_text() {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<Config> read_config(const fs::path& home, const std::string& text, std::string& why) {
  const FlatYaml yaml = read_flat_yaml(text);
  Config config;
  const auto mixed = port_number(get(yaml, "mixed-port"));
  if (!mixed) {
    why = "mixed-port is missing or not a port";
    return std::nullopt;
  }
  config.mixed_port = *mixed;
  const auto controller = get(yaml, "external-controller").value_or("");
  const auto colon = controller.rfind(':');
  const auto controller_port = colon == std::string::npos ? std::nullopt : port_number(controller.substr(colon + 1));
  if (!controller_port) {
    why = "external-controller is missing or not HOST:PORT";
    return std::nullopt;
  }
  config.controller_host = controller.substr(0, colon);
  config.controller_port = *controller_port;
  config.secret = get(yaml, "secret").value_or("");
  config.store_selected = get(yaml, "profile.store-selected").value_or("") == "true";

  std::map<std::string, bool> names;
  for (const auto& [path, value] : yaml)
    if (path.starts_with("proxy-providers.")) names[path.substr(16, path.find('.', 16) - 16)] = true;
  for (const auto& [name, unused] : names) {
    const std::string base = "proxy-providers." + name;
    Provider provider;
    provider.name = name;
    provider.url = get(yaml, base + ".url").value_or("");
    const fs::path path = get(yaml, base + ".path").value_or("./providers/" + name + ".yaml");
    provider.path = (home / path).lexically_normal();
    const auto relative = provider.path.lexically_relative(home.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
      why = "provider path " + path.string() + " leaves the home folder";
      return std::nullopt;
    }
    if (get(yaml, base + ".type").value_or("") != "http" || provider.url.empty()) {
      why = "provider " + name + " is not an http provider with a url";
      return std::nullopt;
    }
    provider.check_url = get(yaml, base + ".health-check.url").value_or("");
    if (const auto interval = port_number(get(yaml, base + ".interval"))) provider.interval_s = *interval;
    if (const auto timeout = port_number(get(yaml, base + ".health-check.timeout"))) provider.check_timeout_ms = *timeout;
    config.providers.push_back(std::move(provider));
  }
  for (int i = 0;; ++i) {
    const std::string base = "proxy-groups[" + std::to_string(i) + "]";
    const auto name = get(yaml, base + ".name");
    if (!name) break;
    config.groups.push_back(Group{*name, list(yaml, base + ".use"), list(yaml, base + ".proxies"), ""});
  }
  return config;
}

std::vector<Node> read_node_list(const std::string& text) {
  const FlatYaml yaml = read_flat_yaml(text);
  std::vector<Node> nodes;
  for (int i = 0;; ++i) {
    const std::string base = "proxies[" + std::to_string(i) + "]";
    const auto entry = yaml.lower_bound(base);
    if (entry == yaml.end() || !entry->first.starts_with(base)) return nodes;
    const auto name = get(yaml, base + ".name");
    if (!name) continue;  // an entry this reader cannot take apart
    nodes.push_back(Node{*name,
                         get(yaml, base + ".type").value_or(""),
                         get(yaml, base + ".server").value_or(""),
                         port_number(get(yaml, base + ".port")).value_or(0),
                         {},
                         {}});
  }
}

// "http://host:port/path?query" as the scheme and authority, and the rest.
std::optional<std::pair<std::string, std::string>> split_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const auto path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return std::make_pair(url, std::string("/"));
  return std::make_pair(url.substr(0, path_start), url.substr(path_start));
}

std::optional<std::string> download(const std::string& url) {
  const auto parts = split_url(url);
  if (!parts) return std::nullopt;
  httplib::Client client(parts->first);
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  client.set_follow_location(true);
  const auto answer = client.Get(parts->second);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  return answer->body;
}

// Closes the socket when it goes.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_exact(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The head of an HTTP answer, up to the blank line.
std::optional<std::string> receive_head(int fd) {
  std::string head;
  char c = 0;
  while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return std::nullopt;
    head += c;
  }
  return head;
}

// A TCP connection to host:port whose reads and writes give up after the timeout.
bool dial(const std::string& host, int port, int timeout_ms, Socket& out) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  out.fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(out.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(out.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const bool connected = out.fd >= 0 && ::connect(out.fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  return connected;
}

// A connection through the node to host:port, as the core opens one: CONNECT
// for http nodes, a SOCKS5 CONNECT for socks5 ones. Fails for other types.
bool open_tunnel(const Node& node, const std::string& host, int port, int timeout_ms, Socket& out) {
  if ((node.type != "http" && node.type != "socks5") || node.port == 0) return false;
  if (!dial(node.server, node.port, timeout_ms, out)) return false;
  const std::string authority = host + ":" + std::to_string(port);
  if (node.type == "http") {
    if (!send_all(out.fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) return false;
    const auto head = receive_head(out.fd);
    return head && (head->starts_with("HTTP/1.1 200") || head->starts_with("HTTP/1.0 200"));
  }
  char reply[10];
  if (!send_all(out.fd, std::string("\x05\x01\x00", 3)) || !receive_exact(out.fd, reply, 2) || reply[1] != 0) return false;
  std::string request("\x05\x01\x00\x03", 4);
  request += static_cast<char>(host.size());
  request += host;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  return send_all(out.fd, request) && receive_exact(out.fd, reply, 10) && reply[1] == 0;
}

// The delay of one node in milliseconds, or none when it did not answer.
// An http address is asked with HEAD through a tunnel, as the core does; any
// answer counts. An https address goes through an http node's CONNECT.
std::optional<int> measure(const Node& node, const std::string& url, int timeout_ms) {
  const auto parts = split_url(url);
  if (!parts || node.port == 0) return std::nullopt;
  const auto timeout = std::chrono::milliseconds(std::max(timeout_ms, 1));
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  if (parts->first.starts_with("http://")) {
    std::string authority = parts->first.substr(7);
    const auto colon = authority.rfind(':');
    const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
    Socket tunnel;
    if (!open_tunnel(node, host, port, static_cast<int>(timeout.count()), tunnel)) return std::nullopt;
    if (!send_all(tunnel.fd, "HEAD " + parts->second + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n"))
      return std::nullopt;
    const auto head = receive_head(tunnel.fd);
    if (!head || !head->starts_with("HTTP/1.") || elapsed() > timeout) return std::nullopt;
    return std::max<int>(1, static_cast<int>(elapsed().count()));
  }
  if (node.type != "http") return std::nullopt;
  httplib::Client client(parts->first);
  client.enable_server_certificate_verification(false);
  client.set_proxy(node.server, node.port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  const auto answer = client.Head(parts->second);
  if (!answer || elapsed() > timeout) return std::nullopt;
  return std::max<int>(1, static_cast<int>(elapsed().count()));
}

class Core {
 public:
  Core(fs::path home, Config config) : home_(std::move(home)), config_(std::move(config)) {
    for (auto& provider : config_.providers) update(provider, fresh(provider));
    const json stored = config_.store_selected ? read_choices() : json::object();
    for (auto& group : config_.groups) {
      const auto members = members_of(group);
      const std::string kept = stored.value(group.name, "");
      group.now = std::find(members.begin(), members.end(), kept) != members.end() ? kept : members.front();
    }
  }

  // The health check the core runs once its providers are loaded: with an
  // unreachable check address every node starts out not alive.
  void check_at_start() {
    for (const auto& provider : config_.providers) health_check(provider.name);
  }

  int run() {
    // Done before the controller answers, so that what a test reads first is
    // already what the core has after its own check.
    check_at_start();
    httplib::Server controller;
    serve_controller(controller);
    if (!controller.bind_to_port(config_.controller_host, config_.controller_port)) {
      std::cerr << "stand_in_core: cannot listen on " << config_.controller_host << ":" << config_.controller_port << "\n";
      return 3;
    }
    std::unique_ptr<veyra::testing::NodeProxy> mixed;
    try {
      mixed =
          std::make_unique<veyra::testing::NodeProxy>(veyra::testing::NodeProxy::Kind::mixed, config_.mixed_port,
                                                      [this](const std::string& target) { return dial_through_chosen(target); });
    } catch (const std::exception& failure) {
      std::cerr << "stand_in_core: cannot listen on 127.0.0.1:" << config_.mixed_port << ": " << failure.what() << "\n";
      return 3;
    }
    controller.listen_after_bind();
    return 0;
  }

 private:
  // Whether the provider's copy on disk is younger than its interval.
  static bool fresh(const Provider& provider) {
    std::error_code error;
    const auto written = fs::last_write_time(provider.path, error);
    return !error && fs::file_time_type::clock::now() - written < std::chrono::seconds(provider.interval_s);
  }

  // The groups' choices, kept in the home folder (the core keeps a cache.db).
  fs::path choices_path() const { return home_ / "stand_in_choices.json"; }
  json read_choices() const {
    std::ifstream in(choices_path(), std::ios::binary);
    const json stored = json::parse(in, nullptr, false);
    return stored.is_object() ? stored : json::object();
  }
  void store_choices() const {
    if (!config_.store_selected) return;
    json choices = json::object();
    for (const auto& g : config_.groups) choices[g.name] = g.now;
    std::ofstream(choices_path(), std::ios::binary | std::ios::trunc) << choices.dump();
  }

  // Downloads the provider's list (unless `keep_copy`); on failure the copy
  // on disk serves.
  bool update(Provider& provider, bool keep_copy = false) {
    const auto body = keep_copy ? std::nullopt : download(provider.url);
    if (body) {
      std::error_code ignored;
      fs::create_directories(provider.path.parent_path(), ignored);
      std::ofstream(provider.path, std::ios::binary | std::ios::trunc) << *body;
    }
    std::ifstream file(provider.path, std::ios::binary);
    if (!file) return false;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto nodes = read_node_list(text);
    // Known nodes keep what was measured.
    for (auto& node : nodes)
      for (const auto& old : provider.nodes)
        if (old.name == node.name) {
          node.history = old.history;
          node.extra = old.extra;
        }
    provider.nodes = std::move(nodes);
    provider.updated_at = now_text();
    return body.has_value();
  }

  Provider* provider(const std::string& name) {
    for (auto& p : config_.providers)
      if (p.name == name) return &p;
    return nullptr;
  }
  Group* group(const std::string& name) {
    for (auto& g : config_.groups)
      if (g.name == name) return &g;
    return nullptr;
  }
  Node* node(const std::string& name) {
    for (auto& p : config_.providers)
      for (auto& n : p.nodes)
        if (n.name == name) return &n;
    return nullptr;
  }

  // A group over providers without any node holds the core's placeholder.
  std::vector<std::string> members_of(const Group& g) {
    std::vector<std::string> members = g.proxies;
    for (const auto& use : g.uses)
      if (const auto* p = provider(use))
        for (const auto& n : p->nodes) members.push_back(n.name);
    if (members.empty()) members.push_back(PLACEHOLDER);
    return members;
  }

  static json history_json(const Node::History& history) {
    json records = json::array();
    for (const auto& [time, delay] : history) records.push_back({{"time", time}, {"delay", delay}});
    return records;
  }
  static bool alive(const Node::History& history) { return history.empty() || history.back().second > 0; }

  // As the core reports a node: its adapter's type name, no delay of its own,
  // the results of each test address under that address.
  static json node_json(const Node& n) {
    json extra = json::object();
    for (const auto& [url, history] : n.extra) extra[url] = {{"alive", alive(history)}, {"history", history_json(history)}};
    return {{"name", n.name},
            {"type", adapter_type(n.type)},
            {"alive", alive(n.history)},
            {"history", history_json(n.history)},
            {"extra", extra},
            {"udp", false}};
  }

  static json outlet_json(const std::string& name, const std::string& type) {
    return {{"name", name}, {"type", type}, {"alive", true}, {"history", json::array()}, {"extra", json::object()}, {"udp", true}};
  }

  // A choice that is no longer a member gives way to the first member.
  json group_json(const Group& g) {
    const auto members = members_of(g);
    const bool listed = std::find(members.begin(), members.end(), g.now) != members.end();
    return {{"name", g.name}, {"type", "Selector"},       {"all", members},          {"now", listed ? g.now : members.front()},
            {"alive", true},  {"history", json::array()}, {"extra", json::object()}, {"udp", true}};
  }

  json proxies_json() {
    json proxies = json::object();
    for (const auto& [name, type] : OUTLETS) proxies[name] = outlet_json(name, type);
    std::vector<std::string> global{"DIRECT", "REJECT"};
    for (const auto& g : config_.groups) {
      proxies[g.name] = group_json(g);
      global.push_back(g.name);
    }
    for (const auto& p : config_.providers)
      for (const auto& n : p.nodes) proxies[n.name] = node_json(n);
    proxies["GLOBAL"] = {{"name", "GLOBAL"}, {"type", "Selector"},       {"all", global}, {"now", "DIRECT"},
                         {"alive", true},    {"history", json::array()}, {"udp", true}};
    return {{"proxies", proxies}};
  }

  json provider_json(const Provider& p) {
    json nodes = json::array();
    for (const auto& n : p.nodes) nodes.push_back(node_json(n));
    return {{"name", p.name}, {"type", "Proxy"}, {"vehicleType", "HTTP"}, {"proxies", nodes}, {"updatedAt", p.updated_at}};
  }

  // Measures the named nodes at once, without holding the lock; records the
  // outcome and answers the delays of the nodes that answered.
  std::map<std::string, int> measure_all(std::vector<std::string> names, const std::string& url, int timeout_ms) {
    std::vector<Node> copies;
    {
      std::lock_guard lock(mutex_);
      for (const auto& name : names)
        if (const auto* n = node(name)) copies.push_back(*n);
    }
    std::vector<std::optional<int>> delays(copies.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < copies.size(); ++i)
      workers.emplace_back([&, i] { delays[i] = measure(copies[i], url, timeout_ms); });
    for (auto& worker : workers) worker.join();
    std::map<std::string, int> answered;
    std::lock_guard lock(mutex_);
    const std::string time = now_text();
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (auto* n = node(copies[i].name)) {
        n->extra[url].emplace_back(time, delays[i].value_or(0));
        n->history.emplace_back(time, delays[i].value_or(0));
      }
      if (delays[i]) answered[copies[i].name] = *delays[i];
    }
    return answered;
  }

  // Every answer ends with a line feed, as the core's do.
  static void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump() + "\n", "application/json; charset=utf-8");
  }
  static void no_content(httplib::Response& res) { res.status = 204; }
  static void not_found(httplib::Response& res) { answer(res, 404, {{"message", "Resource not found"}}); }

  // Measures every node of the provider with its check address; false when
  // there is no such provider.
  bool health_check(const std::string& name) {
    std::vector<std::string> names;
    std::string url;
    int timeout = 5000;
    {
      std::lock_guard lock(mutex_);
      const auto* p = provider(name);
      if (p == nullptr) return false;
      for (const auto& n : p->nodes) names.push_back(n.name);
      url = p->check_url;
      timeout = p->check_timeout_ms;
    }
    measure_all(names, url, timeout);
    return true;
  }

  void serve_controller(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (config_.secret.empty() || req.get_header_value("Authorization") == "Bearer " + config_.secret)
        return httplib::Server::HandlerResponse::Unhandled;
      answer(res, 401, {{"message", "Unauthorized"}});
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/version", [](const httplib::Request&, httplib::Response& res) {
      answer(res, 200, {{"meta", true}, {"version", "v1.0.0-stand-in"}});
    });
    server.Get("/proxies", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      answer(res, 200, proxies_json());
    });
    server.Get("/providers/proxies/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto* p = provider(req.matches[1]);
      if (p == nullptr) return not_found(res);
      answer(res, 200, provider_json(*p));
    });
    server.Put("/providers/proxies/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto* p = provider(req.matches[1]);
      if (p == nullptr) return not_found(res);
      if (!update(*p)) return answer(res, 503, {{"message", "download of " + p->url + " failed"}});
      no_content(res);
    });
    server.Get("/providers/proxies/([^/]+)/healthcheck", [this](const httplib::Request& req, httplib::Response& res) {
      if (!health_check(req.matches[1])) return not_found(res);
      no_content(res);
    });
    server.Get("/group/([^/]+)/delay", [this](const httplib::Request& req, httplib::Response& res) {
      const auto timeout = port_number(req.get_param_value("timeout"));
      const std::string url = req.get_param_value("url");
      if (url.empty() || !timeout) return answer(res, 400, {{"message", "Body invalid"}});
      std::vector<std::string> names;
      {
        std::lock_guard lock(mutex_);
        const auto* g = group(req.matches[1]);
        if (g == nullptr) return not_found(res);
        names = members_of(*g);
      }
      // The placeholder answers at once, as the core's compatible outlet does.
      if (names == std::vector<std::string>{PLACEHOLDER}) return answer(res, 200, {{PLACEHOLDER, 1}});
      json delays = json::object();
      for (const auto& [name, delay] : measure_all(names, url, *timeout)) delays[name] = delay;
      if (delays.empty()) return answer(res, 504, {{"message", "get delay: all proxies timeout"}});
      answer(res, 200, delays);
    });
    server.Put("/proxies/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
      const json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return answer(res, 400, {{"message", "Body invalid"}});
      std::lock_guard lock(mutex_);
      auto* g = group(req.matches[1]);
      if (g == nullptr) return not_found(res);
      const std::string name = body["name"];
      const auto members = members_of(*g);
      if (std::find(members.begin(), members.end(), name) == members.end())
        return answer(res, 400, {{"message", "Selector update error: proxy not exist"}});
      g->now = name;
      store_choices();
      no_content(res);
    });
  }

  // The node that carries proxied traffic: the choice of the first group.
  std::optional<Node> chosen_node() {
    std::lock_guard lock(mutex_);
    if (config_.groups.empty()) return std::nullopt;
    const auto* n = node(config_.groups.front().now);
    if (n == nullptr) return std::nullopt;
    return *n;
  }

  // A connection to "host:port" through the chosen node, or directly while
  // no node is chosen (the placeholder of an empty provider).
  int dial_through_chosen(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return -1;
    const std::string host = target.substr(0, colon);
    const int port = std::atoi(target.c_str() + colon + 1);
    Socket tunnel;
    const auto via = chosen_node();
    const bool opened = via ? open_tunnel(*via, host, port, 10000, tunnel) : dial(host, port, 10000, tunnel);
    if (!opened) return -1;
    const int fd = tunnel.fd;
    tunnel.fd = -1;
    return fd;
  }

  fs::path home_;
  Config config_;
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "-v") {
    std::cout << "Mihomo Meta v1.0.0-stand-in linux amd64 with go1.0 (stand-in for tests)\n"
              << "Use tags: with_stand_in\n";
    return 0;
  }
  std::optional<fs::path> home;
  std::optional<fs::path> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-d" || args[i] == "-f") && i + 1 < args.size()) {
      (args[i] == "-d" ? home : file) = fs::path(args[i + 1]);
      ++i;
    } else {
      std::cerr << "usage: stand_in_core -v | -d DIR -f FILE\n";
      return 1;
    }
  }
  if (!file) {
    std::cerr << "usage: stand_in_core -v | -d DIR -f FILE\n";
    return 1;
  }
  if (!home) home = file->parent_path();
  if (std::getenv("STAND_IN_CORE_OUTLIVE_PARENT") == nullptr) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;  // the parent is already gone
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    std::cerr << "stand_in_core: cannot read " << file->string() << "\n";
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  auto config = read_config(fs::absolute(*home), text, why);
  if (!config) {
    std::cerr << "stand_in_core: cannot read the configuration: " << why << "\n";
    return 2;
  }
  Core core(fs::absolute(*home), std::move(*config));
  return core.run();
}
