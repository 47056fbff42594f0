#include "platform/web/FrameFacts.hpp"

#include <algorithm>

namespace quillmere::platform {

namespace {

// "scheme://host[:port]/": what a Referer holds of a cross-origin document.
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto path = url.find('/', scheme + 3);
  return (path == std::string::npos ? url : url.substr(0, path)) + "/";
}

bool names(const std::string& referrer, const FrameFacts::Document& document) {
  return !document.url.empty() && (referrer == document.url || referrer == originOf(document.url));
}

}  // namespace

void FrameFacts::documentStarted(Document document) {
  if (document.mainFrame) {
    documents_.clear();
    fileInput_.reset();
    main_ = document;
  }
  documents_[document.frameID] = std::move(document);
}

void FrameFacts::fileInputActivated(std::uint64_t frameID, std::string url) {
  if (!main_ || main_->frameID != frameID) return;
  fileInput_.emplace(frameID, std::move(url));
}

void FrameFacts::fileInputEnded(std::uint64_t frameID) {
  if (fileInput_ && fileInput_->first == frameID) fileInput_.reset();
}

void FrameFacts::clear() {
  main_.reset();
  documents_.clear();
  fileInput_.reset();
}

std::optional<std::string> FrameFacts::fileChooserDocument() const {
  if (!fileInput_) return std::nullopt;
  return fileInput_->second;
}

FrameFacts::Source FrameFacts::sourceOf(const std::optional<std::string>& referrer) const {
  const std::string mainURL = main_ ? main_->url : std::string();
  if (!referrer || referrer->empty()) return {true, mainURL};
  if (main_ && names(*referrer, *main_)) return {true, *referrer};
  const bool subframe = std::any_of(documents_.begin(), documents_.end(), [&](const auto& entry) {
    return !entry.second.mainFrame && names(*referrer, entry.second);
  });
  return {!subframe, *referrer};
}

}  // namespace quillmere::platform
