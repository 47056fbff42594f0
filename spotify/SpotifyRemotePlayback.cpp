// Remote control of the account's Spotify devices: the player's state, seeking,
// volume, shuffle and repeat, and what to play or queue. Every field is
// checked before a token is asked for or anything is sent. The program's own
// playback page is one of the devices: its volume is its own page player's.
#include <limits>

#include "spotify/SpotifyFieldText.hpp"
#include "spotify/SpotifyJson.hpp"
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

namespace {

// The Web API takes at most this many tracks to play at once.
constexpr std::size_t longestSelection = 50;

bool isOneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view candidate : allowed)
    if (value == candidate) return true;
  return false;
}

// The "sequence" field's ids: split at commas, empty parts dropped.
std::vector<std::string> sequenceIDs(const std::string& sequence) {
  std::vector<std::string> ids = piecesBetween(sequence, ',');
  std::erase_if(ids, [](const std::string& id) { return id.empty(); });
  return ids;
}

}  // namespace

asio::awaitable<nlohmann::json> SpotifyRemote::playbackState() {
  auto self = shared_from_this();
  nlohmann::json state = co_await api("", "GET", std::nullopt, true);
  const nlohmann::json* device = objectAt(state, "device");
  const std::string* id = device ? textAt(*device, "id") : nullptr;
  if (!id || !env_.localPlayback) co_return state;
  // The program's own page answers for its player; any trouble reading it
  // leaves Spotify's own figure.
  std::optional<int> local;
  try {
    auto page = env_.localPlayback;
    local = co_await page->volume(*id);
  } catch (...) {
    local.reset();
  }
  if (local) state["device"]["volume_percent"] = *local;
  co_return state;
}

asio::awaitable<nlohmann::json> SpotifyRemote::seek(Fields body) {
  const auto position = decimalInteger(field(body, "position"));
  const auto device = usableDevice(body);
  if (!position || *position < 1 || *position > std::numeric_limits<std::int32_t>::max() || !device)
    throw SpotifyFailure(texts::badSeek);
  const QueryItems query{{"position_ms", std::to_string(*position)}, {"device_id", *device}};
  co_return co_await api(withQuery("/seek", query), "PUT", std::nullopt, true);
}

asio::awaitable<nlohmann::json> SpotifyRemote::updatePlaybackSetting(std::string setting, Fields body) {
  auto self = shared_from_this();
  const auto device = usableDevice(body);
  if (!device || !body.contains("value")) throw SpotifyFailure(texts::noSettingDevice);
  const std::string value = field(body, "value");

  if (setting == "volume") {
    const auto percent = decimalInteger(value);
    if (!percent || *percent < 0 || *percent > 100) throw SpotifyFailure(texts::badVolume);
    bool applied = false;
    if (env_.localPlayback) {
      auto page = env_.localPlayback;
      try {
        applied = co_await page->setVolume(static_cast<int>(*percent), *device);
      } catch (...) {
        throw SpotifyFailure(texts::localVolumeFailed);
      }
    }
    if (applied) co_return true;
    // The number as the Web API reads it, not the text as typed ("+50", "007").
    const QueryItems query{{"volume_percent", std::to_string(*percent)}, {"device_id", *device}};
    co_return co_await api(withQuery("/volume", query), "PUT", std::nullopt, true);
  }
  if (setting == "shuffle" && !isOneOf(value, {"true", "false"})) throw SpotifyFailure(texts::badShuffle);
  if (setting != "shuffle" && !isOneOf(value, {"off", "context", "track"})) throw SpotifyFailure(texts::badRepeat);
  const QueryItems query{{"state", value}, {"device_id", *device}};
  co_return co_await api(withQuery("/" + setting, query), "PUT", std::nullopt, true);
}

asio::awaitable<nlohmann::json> SpotifyRemote::playSelection(Fields body, bool enqueue) {
  const std::string id = field(body, "id");
  const std::string context = field(body, "context");
  const std::string kind = field(body, "kind");
  QueryItems query;
  if (auto device = usableDevice(body)) query.emplace_back("device_id", *device);

  if (enqueue) {
    if (!isSpotifyID(id)) throw SpotifyFailure(texts::badSong);
    query.emplace_back("uri", "spotify:track:" + id);
    co_return co_await api(withQuery("/queue", query), "POST", std::nullopt, true);
  }

  nlohmann::json request = nlohmann::json::object();
  if (isOneOf(kind, {"album", "artist", "playlist"}) && isSpotifyID(context)) {
    request["context_uri"] = "spotify:" + kind + ":" + context;
    if (kind != "artist") {
      const auto position = decimalInteger(field(body, "position"));
      if (position && *position >= 0) request["offset"] = {{"position", *position}};
    }
  } else {
    if (!isSpotifyID(id)) throw SpotifyFailure(texts::badSelection);
    const std::vector<std::string> tracks = body.contains("sequence") ? sequenceIDs(body.at("sequence"))
                                                                      : std::vector<std::string>{id};
    if (tracks.empty() || tracks.front() != id || tracks.size() > longestSelection ||
        !std::all_of(tracks.begin(), tracks.end(), [](const std::string& track) { return isSpotifyID(track); })) {
      throw SpotifyFailure(texts::badSong);
    }
    nlohmann::json uris = nlohmann::json::array();
    for (const auto& track : tracks) uris.push_back("spotify:track:" + track);
    request["uris"] = std::move(uris);
  }
  co_return co_await api(withQuery("/play", query), "PUT", std::move(request), true);
}

}  // namespace quillmere::spotify
