/*
 * Runs a real PlayerServer inside the test process and talks to it over loopback with plain
 * blocking sockets, so a test sees the bytes a client would. A request is built by requestText and
 * passed to exchange, which connects, sends, reads until the close and splits the bytes into a
 * Reply. TestServer starts a separate thread as the "main" one before the server, and its
 * authorization callback fills two vectors guarded by one mutex. The descriptor helpers read
 * /proc/self/fd, so they need Linux.
 */
#include "server/tests/support/TestServer.hpp"

#include "server/PageFiles.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillmere::server::testing {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-server-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real folder
  // name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that a linked /tmp does not make every test file look linked.
  path_ = std::filesystem::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryFolder::write(const std::string& name, const std::string& bytes) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return file;
}

std::optional<std::string> Reply::header(const std::string& name) const {
  const std::string prefix = name + ": ";
  // The first match wins, and letter case counts: "Content-Type" finds "Content-Type: text/html"
  // and gives "text/html", but "content-type" does not.
  for (const auto& line : headLines)
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  return std::nullopt;
}

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> readToClose(int fd, int timeoutMs) {
  std::string bytes;
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char block[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both end the read
    // with what has arrived.
    if (n <= 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

Reply exchange(std::uint16_t port, const std::string& request) {
  const int fd = connectTo(port);
  if (fd < 0) throw std::runtime_error("connect failed");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto bytes = readToClose(fd, 10000);
  ::close(fd);
  // Thrown only after the socket is closed, so a timeout leaves no descriptor behind to upset a
  // later count.
  if (!bytes) throw std::runtime_error("the server did not close the connection");
  Reply reply;
  const std::size_t end = bytes->find("\r\n\r\n");
  // Bytes without a complete head also leave `answered` false.
  if (bytes->empty() || end == std::string::npos) return reply;
  reply.answered = true;
  // Keeps the last line's CRLF so the loop finds an end for every line. For "HTTP/1.1 200 OK\r\nA:
  // b\r\n\r\n", `end` is 21 and `head` has 23 characters; the loop cuts at 15 and 21, and the body
  // starts at 25.
  std::string head = bytes->substr(0, end + 2);
  reply.body = bytes->substr(end + 4);
  std::size_t at = 0;
  for (std::size_t next; (next = head.find("\r\n", at)) != std::string::npos; at = next + 2) {
    if (at == 0)
      reply.statusLine = head.substr(0, next);
    else
      reply.headLines.push_back(head.substr(at, next - at));
  }
  return reply;
}

std::string requestText(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& lines) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  return text + "\r\n";
}

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  // The iterator holds a descriptor of its own that is counted too, so compare results of this
  // function only with each other.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

namespace {

// For a TCP socket left open: its ports and where TCP stands with it, so a
// descriptor that outlives its test shows whether it waits for its peer.
std::string tcpState(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  tcp_info info{};
  socklen_t infoSize = sizeof info;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET ||
      ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) != 0)
    return {};
  // A listening socket has no peer; the zeroed address then prints as port 0.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) peer = {};
  return " (tcp " + std::to_string(ntohs(local.sin_port)) + "->" + std::to_string(ntohs(peer.sin_port)) +
         " state " + std::to_string(info.tcpi_state) + " unacked " + std::to_string(info.tcpi_unacked) +
         " probes " + std::to_string(info.tcpi_probes) + " backoff " + std::to_string(info.tcpi_backoff) +
         " rto " + std::to_string(info.tcpi_rto) + "us, last sent " + std::to_string(info.tcpi_last_data_sent) +
         "ms, last received " + std::to_string(info.tcpi_last_data_recv) + "ms)";
}

}  // namespace

std::string openDescriptorList() {
  std::string list;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can vanish between listing and reading its link; its target is then empty
    // instead of an exception.
    std::error_code error;
    const std::string name = entry.path().filename().string();
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    list += name + " -> " + target + (target.starts_with("socket:") ? tcpState(std::stoi(name)) : "") + "\n";
  }
  return list;
}

void writePageFiles(const std::filesystem::path& folder) {
  for (const auto& entry : PageFiles::table()) {
    const auto file = folder / entry.name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "page:" << entry.name;
  }
}

TestServer::TestServer(ServerTiming timing)
    : pages_(folder_.path() / "Player"), runtime_(2, 4), mainGuard_(asio::make_work_guard(main_)) {
  writePageFiles(pages_);
  // The work guard keeps run() from returning while nothing is queued.
  mainThread_ = std::thread([this] { main_.run(); });
  server_ = PlayerServer::create(
      runtime_, pages_, main_.get_executor(),
      [this](const std::string& url) {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        // Pushed under the same lock as the URL, so equal indexes in both vectors describe one
        // call.
        onMain_.push_back(std::this_thread::get_id() == mainThread_.get_id());
        return acceptSignIn.load();
      },
      0, timing);
  server_->start();
}

TestServer::~TestServer() {
  // The callback captures `this`, so the server reference goes first and the threads are wound
  // down before the members are destroyed. The join must come last but cannot be left out:
  // destroying a joinable std::thread terminates the process.
  server_.reset();
  runtime_.stop();
  mainGuard_.reset();
  main_.stop();
  mainThread_.join();
}

// Needs the server reference, so it must not be called after release().
Reply TestServer::get(const std::string& target, const std::vector<std::string>& lines, const std::string& method) {
  return exchange(port(), requestText(port(), method, target, lines));
}

std::vector<std::string> TestServer::callbackUrls() {
  // Returns a copy made under the lock, so a test can inspect it while callbacks still append.
  std::lock_guard lock(mutex_);
  return urls_;
}

std::vector<bool> TestServer::callbackOnMainThread() {
  std::lock_guard lock(mutex_);
  return onMain_;
}

}  // namespace quillmere::server::testing
