// Prints every discovery event as one line, for the daemon test script:
//   devices: <name>=<id>@<host>:<port>, ...   waiting: <text>   failed: <text>   end
// Runs until its stream ends or the given number of seconds (default 60) passes.

#include "corvane/discovery/CastDiscovery.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  asio::io_context io;
  auto events = corvane::CastDiscovery::events();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto event = co_await events.next()) {
          using Kind = corvane::CastDiscoveryEvent::Kind;
          std::string line;
          if (event->kind == Kind::devices) {
            line = "devices:";
            for (const auto& device : event->devices) {
              const auto address = device.endpoint.connectAddress();
              line += " " + device.name + "=" + device.id;
              if (address) line += "@" + address->host + ":" + std::to_string(address->port);
            }
          } else {
            line = std::string(event->kind == Kind::waiting ? "waiting: " : "failed: ") + event->text;
          }
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }
        std::printf("end\n");
        std::fflush(stdout);
        io.stop();
      },
      asio::detached);
  io.run_for(std::chrono::seconds(seconds));
  return 0;
}
