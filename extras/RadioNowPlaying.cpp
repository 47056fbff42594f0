#include "extras/RadioNowPlaying.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "platform/text/Graphemes.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::extras {

namespace {

constexpr const char* titleHook = "window.quillmereRadioTitle?.(id, title);";

}  // namespace

std::shared_ptr<RadioNowPlaying> RadioNowPlaying::create(Setup setup) {
  return std::shared_ptr<RadioNowPlaying>(new RadioNowPlaying(std::move(setup)));
}

RadioNowPlaying::RadioNowPlaying(Setup setup)
    : setup_(std::move(setup)), client_(std::make_shared<platform::HttpClient>(setup_.runtime->makeStrand())) {}

RadioNowPlaying::~RadioNowPlaying() { watch_.cancel(); }

void RadioNowPlaying::setWindow(std::weak_ptr<platform::Window> window) { window_ = std::move(window); }

void RadioNowPlaying::setPageView(std::weak_ptr<platform::WebView> view) { view_ = std::move(view); }

std::shared_ptr<platform::WebView> RadioNowPlaying::pageView() const {
  if (auto window = window_.lock()) return window->closed() ? nullptr : window->content();
  return view_.lock();
}

bool RadioNowPlaying::acceptsSender(const platform::WebView& sender) const {
  auto page = pageView();
  return page && page.get() == &sender;
}

std::optional<platform::Url> RadioNowPlaying::streamUrl(const nlohmann::json& url) {
  if (!url.is_string()) return std::nullopt;
  const auto& text = url.get_ref<const std::string&>();
  if (platform::prefixCharacters(text, maxUrlCharacters).size() < text.size()) return std::nullopt;
  // libcurl reads "http:///path" as a host named "path"; a link without a
  // written host is refused before it gets that far.
  const auto authority = text.find("://");
  if (authority == std::string::npos || authority + 3 >= text.size() ||
      std::string_view("/?#").find(text[authority + 3]) != std::string_view::npos) {
    return std::nullopt;
  }
  auto parsed = platform::Url::parse(text);
  if (!parsed || parsed->host().empty() || parsed->hasCredentials()) return std::nullopt;
  const auto scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return parsed;
}

void RadioNowPlaying::receive(const nlohmann::json& body) {
  if (!body.is_object()) return;
  watch_.cancel();
  watch_ = {};
  const std::int64_t watchRevision = ++revision_;

  const auto id = body.find("id");
  if (id == body.end() || !id->is_number_integer()) return;
  const auto found = body.find("url");
  auto url = found == body.end() ? std::nullopt : streamUrl(*found);
  if (!url) return;

  std::weak_ptr<RadioNowPlaying> weak = weak_from_this();
  std::weak_ptr<platform::WebView> view = pageView();
  const std::int64_t station = id->get<std::int64_t>();
  auto main = setup_.main;
  auto onTitle = [weak, view, station, watchRevision, main](const std::string& title) {
    asio::post(main, [weak, view, station, watchRevision, title] {
      if (auto self = weak.lock()) self->showTitle(watchRevision, view, station, title);
    });
  };
  auto task = RadioMetadataConnection::watch(client_, std::move(*url), setup_.timing, std::move(onTitle));
  watch_ = platform::spawn(setup_.runtime->makeStrand(), std::move(task));
}

void RadioNowPlaying::showTitle(std::int64_t watchRevision, const std::weak_ptr<platform::WebView>& weakView,
                                std::int64_t id, const std::string& title) {
  auto view = weakView.lock();
  if (watchRevision != revision_ || !view || view->uri() != setup_.origin) return;
  // Its result and failures are the page's business.
  view->callFunction(titleHook, platform::JavaScriptArguments().set("id", id).set("title", title),
                     asio::bind_executor(setup_.main, [](std::exception_ptr, nlohmann::json) {}));
}

}  // namespace quillmere::extras
