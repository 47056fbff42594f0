#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::server {
class CastFileShare;
}

namespace quillmere::bridges {

// What the shell hands the Cast bridge: the server's file services.
struct CastServices {
  // A player media URL back to its file; none for anything else.
  std::function<std::optional<std::filesystem::path>(const std::string& url)> registeredFile;
  // Opens a share of `file` on `host` and resumes once it listens.
  std::function<asio::awaitable<std::shared_ptr<server::CastFileShare>>(std::filesystem::path file, std::string type,
                                                                         asio::ip::address host)>
      shareFile;
  std::function<void(const std::shared_ptr<server::CastFileShare>&)> stopShare;
};

}  // namespace quillmere::bridges
