#include "server/FileResponse.hpp"

#include "server/ByteRange.hpp"
#include "server/HttpStatus.hpp"
#include "server/MediaFile.hpp"
#include "server/ResponseHead.hpp"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace quillmere::server {
namespace {

// The state of one answer while its body streams. Blocks go from the page
// cache to the socket with sendfile(2) where the connection can; otherwise
// (or when the file system refuses it) each block is read into a buffer of
// our own and written.
class FileStream : public std::enable_shared_from_this<FileStream> {
 public:
  FileStream(std::shared_ptr<Connection> connection, MediaFile file, std::uint64_t first, std::uint64_t length,
             const StreamContext& context)
      : connection_(std::move(connection)),
        file_(std::move(file)),
        offset_(first),
        remaining_(length),
        workers_(context.workers),
        owner_(context.owner) {}

  void start(std::string head) {
    head_ = std::move(head);
    connection_->writeBeforeFile({asio::buffer(head_)}, [self = shared_from_this()](std::error_code error) {
      if (error || self->owner_.expired()) {
        self->connection_->close();
        return;
      }
      // Inline when the head went out at once (we are on a worker already);
      // from the connection's strand, over to the workers for the file.
      asio::dispatch(self->workers_, [self] { self->sendNext(); });
    });
  }

 private:
  std::size_t nextBlockSize() const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, fileChunkSize));
  }

  void sendNext() {
    if (copying_) {
      copyNext();
      return;
    }
    connection_->writeFromFile(file_.descriptor(), offset_, nextBlockSize(),
                               [self = shared_from_this()](std::error_code error, std::size_t sent) {
                                 self->sentFromFile(error, sent);
                               });
  }

  void sentFromFile(std::error_code error, std::size_t sent) {
    if (error == asio::error::try_again) {
      asio::post(workers_, [self = shared_from_this()] { self->sendNext(); });
      return;
    }
    if (error == asio::error::operation_not_supported || error == asio::error::invalid_argument ||
        error == std::errc::function_not_supported) {
      copying_ = true;
      asio::post(workers_, [self = shared_from_this()] { self->sendNext(); });
      return;
    }
    written(error, sent);
  }

  void copyNext() {
    if (!buffer_) buffer_.reset(new char[fileChunkSize]);
    const long count = file_.readAt(buffer_.get(), nextBlockSize(), offset_);
    if (count <= 0) {
      connection_->close();
      return;
    }
    connection_->write({asio::buffer(buffer_.get(), static_cast<std::size_t>(count))},
                       [self = shared_from_this(), count](std::error_code error) {
                         self->written(error, static_cast<std::size_t>(count));
                       });
  }

  void written(std::error_code error, std::size_t count) {
    // No bytes without an error: the file shrank under us. The body ends short
    // and the client sees the connection close before the announced length.
    if (error || count == 0 || owner_.expired()) {
      connection_->close();
      return;
    }
    offset_ += count;
    remaining_ -= count;
    if (remaining_ == 0) {
      connection_->close();
      return;
    }
    // Posted, not called: a long file would otherwise grow the stack by one
    // block's frames each time a send completes at once.
    asio::post(workers_, [self = shared_from_this()] { self->sendNext(); });
  }

  std::shared_ptr<Connection> connection_;
  MediaFile file_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  bool copying_ = false;
  std::unique_ptr<char[]> buffer_;  // only when copying: one block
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
