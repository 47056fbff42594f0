#include "support/RadioServers.hpp"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <fstream>

extern char** environ;

namespace quillmere::testing {

namespace {

pid_t startProcess(std::vector<std::string> arguments, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

platform::Bytes icyBlock(const std::string& text) {
  const std::size_t length = (text.size() + 15) / 16;
  platform::Bytes bytes{static_cast<std::uint8_t>(length)};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.resize(1 + length * 16, 0);
  return bytes;
}

platform::Bytes icyStream(std::int64_t interval, const std::vector<std::string>& titles) {
  platform::Bytes stream;
  for (const auto& title : titles) {
    for (std::int64_t i = 0; i < interval; ++i) stream.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    const auto block = icyBlock("StreamTitle='" + title + "';");
    stream.insert(stream.end(), block.begin(), block.end());
  }
  return stream;
}

std::string ScriptedRadioServer::Connection::readHead() {
  std::string head;
  std::error_code error;
  asio::read_until(socket_, asio::dynamic_buffer(head), "\r\n\r\n", error);
  return head;
}

bool ScriptedRadioServer::Connection::write(std::string_view text) {
  std::error_code error;
  asio::write(socket_, asio::buffer(text), error);
  return !error;
}

bool ScriptedRadioServer::Connection::write(const platform::Bytes& bytes) {
  std::error_code error;
  asio::write(socket_, asio::buffer(bytes), error);
  return !error;
}

bool ScriptedRadioServer::Connection::waitForClientClose(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  socket_.non_blocking(true);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    std::error_code error;
    socket_.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (error) return true;
  }
  return false;
}

ScriptedRadioServer::ScriptedRadioServer(Script script)
    : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), script_(std::move(script)) {
  port_ = acceptor_.local_endpoint().port();
  accepting_ = std::thread([this] {
    while (true) {
      std::error_code error;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error) return;
      connections_.emplace_back([this, socket = std::move(socket)]() mutable {
        Connection connection(std::move(socket));
        const std::string head = connection.readHead();
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(head);
        }
        script_(connection, head);
      });
    }
  });
}

ScriptedRadioServer::~ScriptedRadioServer() {
  // Wakes the blocked accept; closing from this thread alone would not.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  accepting_.join();
  std::error_code ignored;
  acceptor_.close(ignored);
  for (auto& connection : connections_) connection.join();
}

std::string ScriptedRadioServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedRadioServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string plainGet(unsigned short port, const std::string& target, const std::string& extraHeaders) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                extraHeaders + "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    std::error_code ended;
    asio::read(socket, asio::dynamic_buffer(answer), ended);
    return answer;
  } catch (const std::exception&) {
    return {};
  }
}

unsigned short freeLoopbackPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

IcecastStation::IcecastStation() {
  char pattern[] = "/tmp/qice-XXXXXX";
  folder_ = mkdtemp(pattern);
  // icecast drops its root rights to its own user, who must write its logs.
  std::filesystem::permissions(folder_, std::filesystem::perms::all);
  port_ = freeLoopbackPort();
  const bool root = geteuid() == 0;
  std::ofstream(folder_ / "icecast.xml")
      << "<icecast>\n"
         "<limits><sources>2</sources><clients>20</clients><burst-size>0</burst-size></limits>\n"
         "<authentication><source-password>source-pw</source-password><admin-user>admin</admin-user>"
         "<admin-password>admin-pw</admin-password></authentication>\n"
         "<hostname>127.0.0.1</hostname>\n"
         "<listen-socket><port>"
      << port_
      << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
         "<fileserve>0</fileserve>\n"
         "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
      << folder_.string()
      << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
         "</paths>\n"
         "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>\n"
         "<security><chroot>0</chroot>"
      << (root ? "<changeowner><user>icecast2</user><group>icecast</group></changeowner>" : "")
      << "</security>\n</icecast>\n";
  server_ = startProcess({"icecast2", "-c", (folder_ / "icecast.xml").string()}, folder_ / "server.log");
}

IcecastStation::~IcecastStation() {
  stopProcess(source_);
  stopProcess(server_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool IcecastStation::waitUntilLive(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto answered = [&] {
    return plainGet(port_, "/admin/stats", "Authorization: Basic YWRtaW46YWRtaW4tcHc=\r\n").find(" 200 ") !=
           std::string::npos;
  };
  while (std::chrono::steady_clock::now() < end && !answered()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!source_) {
    source_ = startProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame", "-b:a", "64k",
                            "-content_type", "audio/mpeg", "-f", "mp3",
                            "icecast://source:source-pw@127.0.0.1:" + std::to_string(port_) + "/live.mp3"},
                           folder_ / "source.log");
  }
  while (std::chrono::steady_clock::now() < end) {
    // The mount answers listeners once the source is connected.
    const auto stats = plainGet(port_, "/admin/listmounts", "Authorization: Basic YWRtaW46YWRtaW4tcHc=\r\n");
    if (stats.find("/live.mp3") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool IcecastStation::setTitle(const std::string& title) {
  std::string encoded;
  for (unsigned char c : title) {
    if (std::isalnum(c)) {
      encoded += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  const auto answer = plainGet(port_, "/admin/metadata?mount=/live.mp3&mode=updinfo&charset=UTF-8&song=" + encoded,
                               "Authorization: Basic YWRtaW46YWRtaW4tcHc=\r\n");
  return answer.find("Metadata update successful") != std::string::npos;
}

std::string IcecastStation::streamUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.mp3"; }

}  // namespace quillmere::testing
