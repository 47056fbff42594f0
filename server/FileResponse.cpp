#include "server/FileResponse.hpp"

#include "server/ByteRange.hpp"
#include "server/HttpStatus.hpp"
#include "server/MediaFile.hpp"
#include "server/ResponseHead.hpp"

#include <asio/post.hpp>

#include <algorithm>

namespace quillmere::server {
namespace {

// The state of one answer while its body streams.
class FileStream : public std::enable_shared_from_this<FileStream> {
 public:
  FileStream(std::shared_ptr<Connection> connection, MediaFile file, std::uint64_t first, std::uint64_t length,
             const StreamContext& context)
      : connection_(std::move(connection)),
        file_(std::move(file)),
        offset_(first),
        remaining_(length),
        capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(length, fileChunkSize))),
        buffer_(new char[capacity_]),
        workers_(context.workers),
        owner_(context.owner) {}

  // The head goes out together with the first block: one write instead of two.
  void start(std::string head) {
    head_ = std::move(head);
    const long count = readBlock();
    std::vector<asio::const_buffer> buffers{asio::buffer(head_)};
    if (count > 0) buffers.push_back(asio::buffer(buffer_.get(), static_cast<std::size_t>(count)));
    connection_->write(std::move(buffers), [self = shared_from_this(), count](std::error_code error) {
      self->written(error, count);
    });
  }

 private:
  long readBlock() {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, capacity_));
    return file_.readAt(buffer_.get(), want, offset_);
  }

  void sendNext() {
    const long count = readBlock();
    if (count <= 0) {
      // The file shrank or failed under us: the body ends short and the client
      // sees the connection close before the announced length.
      connection_->close();
      return;
    }
    connection_->write({asio::buffer(buffer_.get(), static_cast<std::size_t>(count))},
                       [self = shared_from_this(), count](std::error_code error) { self->written(error, count); });
  }

  void written(std::error_code error, long count) {
    if (error || count <= 0 || owner_.expired()) {
      connection_->close();
      return;
    }
    offset_ += static_cast<std::uint64_t>(count);
    remaining_ -= static_cast<std::uint64_t>(count);
    if (remaining_ == 0) {
      connection_->close();
      return;
    }
    asio::post(workers_, [self = shared_from_this()] { self->sendNext(); });
  }

  std::shared_ptr<Connection> connection_;
  MediaFile file_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::string head_;
  asio::any_io_executor workers_;
  std::weak_ptr<const void> owner_;
};

}  // namespace

void sendFile(std::shared_ptr<Connection> connection, FileRequest request, const StreamContext& context) {
  auto file = MediaFile::inspect(request.file);
  if (!file) {
    connection->sendFinal(emptyResponseHead(status::notFound, request.extraHeaders));
    return;
  }
  const std::uint64_t size = file->size();
  std::vector<std::string> lines = std::move(request.extraHeaders);
  lines.emplace_back("Accept-Ranges: bytes");

  const std::optional<std::string_view> rangeValue =
      request.range ? std::optional<std::string_view>(*request.range) : std::nullopt;
  const ByteRange range = ByteRange::decide(rangeValue, size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    lines.push_back("Content-Range: bytes */" + std::to_string(size));
    connection->sendFinal(emptyResponseHead(status::rangeNotSatisfiable, lines));
    return;
  }
  const bool partial = range.kind == ByteRange::Kind::partial;
  const std::uint64_t length = partial ? range.length() : size;
  if (partial)
    lines.push_back("Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                    std::to_string(size));
  std::string head = responseHead(partial ? status::partialContent : status::ok, request.contentType, length, lines);

  if (request.headOnly || length == 0) {
    connection->sendFinal(std::move(head));
    return;
  }
  if (!file->openForReading()) {
    connection->sendFinal(emptyResponseHead(status::notFound));
    return;
  }
  auto stream = std::make_shared<FileStream>(std::move(connection), std::move(*file), range.first, length, context);
  stream->start(std::move(head));
}

}  // namespace quillmere::server
