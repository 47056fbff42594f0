// Files the page copies here in base64 chunks to cast them: at most one is
// pending, each chunk is written at once, and a refused chunk changes nothing.

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/Chromecast.hpp"
#include "library/MediaTypes.hpp"
#include "platform/runtime/Base64.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast {
namespace {

// The largest file the page may send, and the largest chunk in its base64 text.
constexpr std::int64_t kMaximumUploadBytes = 536870912;
constexpr std::size_t kMaximumChunkText = 700000;

std::optional<std::string> acceptedExtension(const std::string& text) {
  std::string extension = text;
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension.empty() || extension.size() > 5) return std::nullopt;
  for (char c : extension) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  // MP4 audio is sent as it is, although the library does not list the extension.
  if (extension != "mp4" && !library::libraryContentType("audio." + extension)) return std::nullopt;
  return extension;
}

[[noreturn]] void refuse(std::string_view sentence) { throw server::CastFailure(std::string(sentence)); }

}  // namespace

const platform::PrivateFolder& Chromecast::folder() {
  if (!folder_) folder_ = env_.makeFolder();
  return *folder_;
}

std::string Chromecast::beginFile(const BodyFields& body) {
  const auto size = parseInteger(fieldOf(body, "size").value_or(""));
  const auto extension = acceptedExtension(fieldOf(body, "ext").value_or(""));
  if (!size || *size < 1 || *size > kMaximumUploadBytes || !extension) refuse(texts::unsupportedUpload);
  if (upload_) upload_->remove();
  upload_.reset();
  try {
    upload_ = Upload::create(folder(), *size, *extension);
  } catch (const std::exception&) {
    refuse(texts::cannotPrepareFile);
  }
  return upload_->idText();
}

void Chromecast::appendFile(const BodyFields& body) {
  const auto id = fieldOf(body, "file");
  if (!upload_ || id != upload_->idText()) refuse(texts::cannotReadFile);
  const auto data = fieldOf(body, "data");
  if (!data || data->size() > kMaximumChunkText) refuse(texts::cannotReadFile);
  const auto bytes = platform::base64Decode(*data);
  if (!bytes || bytes->empty()) refuse(texts::cannotReadFile);
  if (upload_->written() + static_cast<std::int64_t>(bytes->size()) > upload_->size()) refuse(texts::cannotReadFile);
  // A failed write leaves the file as it was and answers the dispatcher's text.
  upload_->append(*bytes);
}

void Chromecast::discardFile(const BodyFields& body) {
  const auto id = fieldOf(body, "file");
  const auto pending = upload_ ? std::optional<std::string>(upload_->idText()) : std::nullopt;
  if (id != pending) return;
  if (upload_) upload_->remove();
  upload_.reset();
}

}  // namespace quillmere::cast
