#include "cast-bridge/Upload.hpp"

#include <unistd.h>

#include <system_error>

namespace quillmere::cast {

std::string temporaryFileName(const platform::Uuid& id, const std::string& extension) {
  return "quillmere-cast-" + id.upperText() + "." + extension;
}

std::unique_ptr<Upload> Upload::create(const platform::PrivateFolder& folder, std::int64_t size,
                                       const std::string& extension) {
  const auto id = platform::Uuid::random();
  const std::string name = temporaryFileName(id, extension);
  auto fd = folder.createFile(name);
  return std::unique_ptr<Upload>(new Upload(id, folder.path() / name, std::move(fd), size));
}

Upload::~Upload() = default;

void Upload::append(platform::ByteView bytes) {
  if (!fd_.valid()) throw std::system_error(EBADF, std::generic_category(), "the upload is closed");
  if (const int error = platform::writeFully(fd_.get(), bytes.data(), bytes.size()); error != 0) {
    // Whatever part of the chunk reached the file goes again, with the offset.
    if (::ftruncate(fd_.get(), written_) != 0 || ::lseek(fd_.get(), written_, SEEK_SET) != written_) fd_.reset();
    throw std::system_error(error, std::generic_category(), "cannot write " + file_.string());
  }
  written_ += static_cast<std::int64_t>(bytes.size());
}

void Upload::finishWriting() {
  if (!fd_.close()) throw std::system_error(errno, std::generic_category(), "cannot close " + file_.string());
}

void Upload::remove() {
  fd_.reset();
  platform::PrivateFolder::removeFile(file_);
}

}  // namespace quillmere::cast
