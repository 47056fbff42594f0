#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quillmere::platform {

// What a view knows of its frames from the web process extension
// (extension/FrameFactsExtension.cpp): each frame's newest document, which one
// is the main frame's, and whether a file input of the main frame is being
// clicked. WebKitGTK's own view signals name no frame: navigation requests,
// file chooser requests and script messages alike.
//
// Threads: main thread only, like the view that holds it.
class FrameFacts {
 public:
  struct Document {
    std::uint64_t frameID = 0;
    bool mainFrame = false;
    std::string url;
    friend bool operator==(const Document&, const Document&) = default;
  };

  // Who started a navigation, and the URL of that frame's document.
  struct Source {
    bool mainFrame = true;
    std::string url;
    friend bool operator==(const Source&, const Source&) = default;
  };

  // A frame's new document, reported before its scripts run. A new main
  // document ends every frame of the old one.
  void documentStarted(Document document);
  // A click on a file input of the main frame is being dispatched; a file
  // chooser asked for meanwhile is that input's.
  void fileInputActivated(std::uint64_t frameID, std::string url);
  void fileInputEnded(std::uint64_t frameID);
  // The web process ended: its frames with it.
  void clear();

  const std::optional<Document>& mainDocument() const { return main_; }
  // Every frame's newest document since the main document started, by frame id.
  const std::map<std::uint64_t, Document>& documents() const { return documents_; }

  // The document URL of the main frame's file input being clicked, when a
  // file chooser is asked for now; nothing for any other request (a subframe,
  // or a chooser opened by script without a click).
  std::optional<std::string> fileChooserDocument() const;

  // The frame that started a navigation, from the request's Referer, which
  // WebKit fills in from the starting document (its full URL, or only its
  // origin). A subframe started it only when the Referer names the document
  // of a subframe and not the main one; without a Referer, or with one no
  // frame's document matches, the main frame counts as the starter, which is
  // the stricter reading for every rule about frames.
  Source sourceOf(const std::optional<std::string>& referrer) const;

 private:
  std::optional<Document> main_;
  std::map<std::uint64_t, Document> documents_;
  // The main frame's document URL while one of its file inputs is clicked.
  std::optional<std::pair<std::uint64_t, std::string>> fileInput_;
};

}  // namespace quillmere::platform
