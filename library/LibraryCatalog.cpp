#include "library/LibraryCatalog.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "library/FileUrl.hpp"
#include "library/JsonWriter.hpp"
#include "library/LibraryError.hpp"
#include "platform/runtime/Base64.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::library {
namespace {

using Json = nlohmann::json;

// Why a member failed; turned into the one catalog error at the top.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- writing (by hand, see JsonWriter.hpp: a catalog of 100,000 tracks is
// saved after every change)

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    throw LibraryError(LibraryError::Code::encoding, "The library couldn’t be saved because a number isn’t finite.");
  }
  appendJsonNumber(out, value);
}

void appendString(std::string& out, std::string_view text) {
  appendJsonString(out, text, catalogJson);
}

void appendKey(std::string& out, const char* key, bool& first) {
  appendJsonKey(out, key, first);
}

// A file URL as a JSON string; the URL is built in one buffer kept for the
// whole catalog rather than in a new one for every track.
void appendFileUrl(std::string& out, std::string_view pathBytes, bool directory = false) {
  thread_local std::string url;
  url.clear();
  appendFileUrlText(url, pathBytes, directory);
  appendString(out, url);
}

void appendStamp(std::string& out, const LibraryFileStamp& stamp) {
  bool first = true;
  out.push_back('{');
  appendKey(out, "modified", first);
  appendNumber(out, stamp.modified);
  appendKey(out, "size", first);
  appendJsonInteger(out, stamp.size);
  if (stamp.cover) {
    appendKey(out, "cover", first);
    appendFileUrl(out, stamp.cover->native());
  }
  if (stamp.coverModified) {
    appendKey(out, "coverModified", first);
    appendNumber(out, *stamp.coverModified);
  }
  out.push_back('}');
}

void appendTrack(std::string& out, const LibraryTrack& track) {
  bool first = true;
  out.push_back('{');
  appendKey(out, "id", first);
  appendString(out, track.id);
  appendKey(out, "file", first);
  appendFileUrl(out, track.file.native());
  appendKey(out, "title", first);
  appendString(out, track.title);
  appendKey(out, "artist", first);
  appendString(out, track.artist);
  appendKey(out, "album", first);
  appendString(out, track.album);
  if (track.duration) {
    appendKey(out, "duration", first);
    appendNumber(out, *track.duration);
  }
  if (track.artworkID) {
    appendKey(out, "artworkID", first);
    appendString(out, *track.artworkID);
  }
  if (track.stamp) {
    appendKey(out, "stamp", first);
    appendStamp(out, *track.stamp);
  }
  if (track.albumArtist) {
    appendKey(out, "albumArtist", first);
    appendString(out, *track.albumArtist);
  }
  out.push_back('}');
}

void appendFolder(std::string& out, const LibraryFolder& folder) {
  bool first = true;
  out.push_back('{');
  appendKey(out, "id", first);
  appendString(out, folder.id.upperText());
  appendKey(out, "directory", first);
  appendFileUrl(out, folder.directory.native(), true);
  if (folder.bookmark) {
    appendKey(out, "bookmark", first);
    appendString(out, platform::base64Encode(*folder.bookmark));
  }
  appendKey(out, "tracks", first);
  out.push_back('[');
  for (std::size_t i = 0; i < folder.tracks.size(); ++i) {
    if (i) out.push_back(',');
    appendTrack(out, folder.tracks[i]);
  }
  out.push_back(']');
  if (folder.metadataVersion) {
    appendKey(out, "metadataVersion", first);
    appendJsonInteger(out, *folder.metadataVersion);
  }
  if (folder.volumePath) {
    appendKey(out, "volumePath", first);
    appendString(out, *folder.volumePath);
  }
  out.push_back('}');
}

// ---- reading
//
// Events of the JSON parser go straight into the records, without a tree in
// between: a tree of 100,000 tracks would hold several times the memory of the
// records themselves. Any member that does not fit stops the parse, so nothing
// is partly read.

platform::Bytes unbase64(const std::string& text) {
  auto bytes = platform::base64Decode(text);
  if (!bytes) throw Malformed("bookmark is not Base64");
  return std::move(*bytes);
}

std::string fileUrl(const std::string& text) {
  auto path = pathBytesFromFileUrl(text);
  // Turns the empty result into an exception, so a bad path stops the load like any other bad
  // member.
  if (!path) throw Malformed("not a file URL");
  return *path;
}

// One JSON value as the parser reports it; only scalars reach a field.
struct Scalar {
  // `kind` tells which of the fields below holds the value; the others keep their defaults.
  enum class Kind { null, boolean, integer, real, text } kind = Kind::null;
  std::int64_t integer = 0;
  double real = 0;
  bool wholeOutOfRange = false;
  std::string text;

  // Callable only on an rvalue, because it moves the text out and leaves the scalar spent.
  std::string asText() && {
    if (kind != Kind::text) throw Malformed("not text");
    return std::move(text);
  }
  double asReal() const {
    // Whole numbers must be accepted here: appendNumber writes a duration of 180.0 as "180", which
    // comes back as an integer.
    if (kind == Kind::integer) return static_cast<double>(integer);
    if (kind == Kind::real) return real;
    throw Malformed("not a number");
  }
  std::int64_t asInteger() const {
    if (kind == Kind::integer && !wholeOutOfRange) return integer;
    // Forms such as 3.0 or 1e3 count as whole numbers. The limit lies just below 2^63, about
    // 9.223e18, so the cast cannot overflow.
    if (kind == Kind::real && real == std::trunc(real) && std::fabs(real) < 9.2e18) return static_cast<std::int64_t>(real);
    throw Malformed("not a whole number");
  }
};

// Says what kind of container is open, which decides how the next key or value is understood.
// `root` stands for the level outside all containers, and `skipped` for anything inside an unknown
// member.
enum class Place { root, catalog, folders, folder, tracks, track, stamp, duplicates, skipped };

// Members seen with a value other than null, one bit each.
enum Seen : unsigned {
  // Track and folder share seenId without a clash, because every open container has its own set of
  // bits.
  seenId = 1, seenFile = 2, seenTitle = 4, seenArtist = 8, seenAlbum = 16,  // track
  seenModified = 1 << 5, seenSize = 1 << 6,                                 // stamp
  seenDirectory = 1 << 7, seenTracks = 1 << 8,                              // folder
  seenFolders = 1 << 9,                                                     // catalog
};

// Builds the catalog from parser events. Two stacks describe the open containers: start events
// push, end events pop and check for required members. Values go to the record that the top of the
// stack and the latest key point to. Errors leave as Malformed exceptions, so the boolean results
// are true throughout.
class CatalogReader : public nlohmann::json_sax<Json> {
 public:
  LibraryCatalog catalog;
  // Set when the text is a bare list of folders instead of an object.
  bool olderForm = false;

  // A default Scalar is already of kind null.
  bool null() override { return scalar({}); }
  bool boolean(bool) override {
    Scalar value;
    value.kind = Scalar::Kind::boolean;
    return scalar(std::move(value));
  }
  bool number_integer(number_integer_t n) override {
    Scalar value;
    value.kind = Scalar::Kind::integer;
    value.integer = n;
    return scalar(std::move(value));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Scalar value;
    value.kind = Scalar::Kind::integer;
    value.integer = static_cast<std::int64_t>(n);
    value.wholeOutOfRange = n > std::uint64_t(INT64_MAX);
    // A value above the signed range is kept as a double, so a member that takes a real number can
    // still hold it. asInteger refuses it, because 2^63 and above exceed its limit.
    if (value.wholeOutOfRange) {
      value.kind = Scalar::Kind::real;
      value.real = static_cast<double>(n);
    }
    return scalar(std::move(value));
  }
  bool number_float(number_float_t n, const string_t&) override {
    Scalar value;
    value.kind = Scalar::Kind::real;
    value.real = n;
    return scalar(std::move(value));
  }
  bool string(string_t& text) override {
    Scalar value;
    value.kind = Scalar::Kind::text;
    value.text = std::move(text);
    return scalar(std::move(value));
  }
  bool binary(binary_t&) override { throw Malformed("binary value"); }

  bool key(string_t& name) override {
    // Held until the next key replaces it. The parser sends a key before each object member, so a
    // value in an object finds its own name here even after a nested object has changed it.
    key_ = std::move(name);
    return true;
  }

  bool start_object(std::size_t) override {
    // The checks run from the outside in, and `skipped` comes first so that names inside an
    // unknown member are not mistaken for known ones.
    const Place at = top();
    if (at == Place::skipped) return push(Place::skipped);
    if (at == Place::root) return push(Place::catalog);
    if (at == Place::folders) {
      // Adding a folder may move the earlier ones in memory, so the pointer is set anew for each
      // folder. It stays valid while that folder is read, because the list does not grow until the
      // next one starts.
      currentFolder() = &catalog.folders.emplace_back();
      return push(Place::folder, 0);
    }
    if (at == Place::tracks) {
      // The track is added before its members arrive; trackMember and stampMember then fill the
      // last one in the list.
      folder_->tracks.emplace_back();
      return push(Place::track, 0);
    }
    if (at == Place::track && key_ == "stamp") {
      folder_->tracks.back().stamp.emplace();
      return push(Place::stamp, 0);
    }
    if (at == Place::catalog && key_ == "exactDuplicates") {
      catalog.exactDuplicates.emplace();
      return push(Place::duplicates);
    }
    // A known member with the wrong shape fails the load, while an unknown one is skipped along
    // with everything inside it. Inside a duplicates map no nested object is allowed at all.
    if (isKnownMember(at)) throw Malformed("an object where a value belongs: " + key_);
    return push(Place::skipped);
  }

  bool end_object() override {
    const Place at = top();
    // The bits are copied before the pop, since they belong to the object that is closing.
    const unsigned seen = seen_.back();
    stack_.pop_back();
    seen_.pop_back();
    switch (at) {
      case Place::catalog:
        if (!(seen & seenFolders)) throw Malformed("missing folders");
        break;
      case Place::folder:
        // Compares against the full mask, because a plain non-zero test would pass with one of the
        // three members present.
        if ((seen & (seenId | seenDirectory | seenTracks)) != (seenId | seenDirectory | seenTracks)) {
          throw Malformed("folder lacks a member");
        }
        break;
      case Place::track: {
        constexpr unsigned all = seenId | seenFile | seenTitle | seenArtist | seenAlbum;
        if ((seen & all) != all) throw Malformed("track lacks a member");
        break;
      }
      case Place::stamp:
        if ((seen & (seenModified | seenSize)) != (seenModified | seenSize)) throw Malformed("stamp lacks a member");
        break;
      // A duplicates map and a skipped object have no required members.
      default:
        break;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    const Place at = top();
    if (at == Place::skipped) return push(Place::skipped);
    if (at == Place::root) {
      olderForm = true;
      return push(Place::folders);
    }
    if (at == Place::catalog && key_ == "folders") {
      // Must come before the push: mark sets a bit on the top entry, which is still the catalog.
      // After the push the bit would land on the list, and the catalog would be refused for
      // missing folders.
      mark(seenFolders);
      return push(Place::folders);
    }
    if (at == Place::folder && key_ == "tracks") {
      // Marks the folder for the same reason as above, so an empty list still counts as present.
      mark(seenTracks);
      return push(Place::tracks);
    }
    if (isKnownMember(at)) throw Malformed("a list where a value belongs: " + key_);
    return push(Place::skipped);
  }

  bool end_array() override {
    stack_.pop_back();
    seen_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    throw Malformed("not JSON");
  }

 private:
  // The stack is empty before the outermost value starts, so no entry for the root has to be
  // pushed or popped.
  Place top() const { return stack_.empty() ? Place::root : stack_.back(); }
  // Grows both stacks together; end_object and end_array shrink them together, so the back of one
  // describes the same container as the back of the other.
  bool push(Place place, unsigned seen = 0) {
    stack_.push_back(place);
    seen_.push_back(seen);
    return true;
  }
  void mark(unsigned bit) { seen_.back() |= bit; }
  LibraryFolder*& currentFolder() { return folder_; }

  // Decides whether a container under the current key is an error or something to skip. The names
  // must match those in the member functions; a name missing here would let an object or list in
  // its place pass unnoticed.
  bool isKnownMember(Place at) const {
    static const std::set<std::string> track{"id", "file", "title", "artist", "album", "duration", "artworkID", "stamp", "albumArtist"};
    static const std::set<std::string> stamp{"modified", "size", "cover", "coverModified"};
    static const std::set<std::string> folder{"id", "directory", "bookmark", "tracks", "metadataVersion", "volumePath"};
    switch (at) {
      case Place::track: return track.count(key_) > 0;
      case Place::stamp: return stamp.count(key_) > 0;
      case Place::folder: return folder.count(key_) > 0;
      case Place::catalog: return key_ == "folders" || key_ == "exactDuplicates";
      // Lists of records and the duplicates map have no optional extras, so any container that
      // start_object or start_array has not already taken is an error.
      case Place::folders: case Place::tracks: case Place::duplicates: return true;
      default: return false;
    }
  }

  bool scalar(Scalar value) {
    const Place at = top();
    if (at == Place::skipped) return true;
    if (at == Place::root) throw Malformed("neither an object nor a list");
    // Stands before the null handling, so a null in a list of folders or tracks is refused too.
    if (at == Place::folders || at == Place::tracks) throw Malformed("a value where a record belongs");
    if (at == Place::duplicates) {
      // A null entry of a map is no text either.
      (*catalog.exactDuplicates)[key_] = std::move(value).asText();
      return true;
    }
    // Null leaves an optional absent and a required member missing.
    if (value.kind == Scalar::Kind::null) {
      // Matters when a key is repeated: a null after an earlier value for the same key withdraws
      // it. For the two lists the bit is cleared, so the object fails as incomplete when it
      // closes.
      if (at == Place::track && key_ == "stamp") folder_->tracks.back().stamp.reset();
      if (at == Place::catalog && key_ == "exactDuplicates") catalog.exactDuplicates.reset();
      if (at == Place::catalog && key_ == "folders") seen_.back() &= ~unsigned(seenFolders);
      if (at == Place::folder && key_ == "tracks") seen_.back() &= ~unsigned(seenTracks);
      return true;
    }
    switch (at) {
      case Place::catalog:
        // These two members take a container, so text, a number or a boolean is refused. Other
        // names are ignored.
        if (key_ == "folders" || key_ == "exactDuplicates") throw Malformed("wrong type: " + key_);
        return true;
      case Place::folder: return folderMember(std::move(value));
      case Place::track: return trackMember(std::move(value));
      case Place::stamp: return stampMember(std::move(value));
      default: return true;
    }
  }

  // Stores one non-null value in the current folder. A value of the wrong type throws in its
  // conversion, and an unknown name falls through and is ignored. Only the required members set a
  // bit.
  bool folderMember(Scalar value) {
    LibraryFolder& folder = *folder_;
    if (key_ == "id") {
      auto id = platform::Uuid::parse(std::move(value).asText());
      if (!id) throw Malformed("folder id is not a UUID");
      folder.id = *id;
      mark(seenId);
    } else if (key_ == "directory") {
      folder.directory = fileUrl(std::move(value).asText());
      mark(seenDirectory);
    } else if (key_ == "bookmark") {
      folder.bookmark = unbase64(std::move(value).asText());
    } else if (key_ == "metadataVersion") {
      folder.metadataVersion = value.asInteger();
    } else if (key_ == "volumePath") {
      folder.volumePath = std::move(value).asText();
    } else if (key_ == "tracks") {
      // The proper list never gets here, because start_array takes it.
      throw Malformed("tracks is not a list");
    }
    return true;
  }

  // Works like folderMember, on the track added last. The text members are taken as they stand, so
  // empty text satisfies a required member.
  bool trackMember(Scalar value) {
    LibraryTrack& track = folder_->tracks.back();
    if (key_ == "id") {
      track.id = std::move(value).asText();
      mark(seenId);
    } else if (key_ == "file") {
      track.file = fileUrl(std::move(value).asText());
      mark(seenFile);
    } else if (key_ == "title") {
      track.title = std::move(value).asText();
      mark(seenTitle);
    } else if (key_ == "artist") {
      track.artist = std::move(value).asText();
      mark(seenArtist);
    } else if (key_ == "album") {
      track.album = std::move(value).asText();
      mark(seenAlbum);
    } else if (key_ == "duration") {
      track.duration = value.asReal();
    } else if (key_ == "artworkID") {
      track.artworkID = std::move(value).asText();
    } else if (key_ == "albumArtist") {
      track.albumArtist = std::move(value).asText();
    } else if (key_ == "stamp") {
      throw Malformed("stamp is not an object");
    }
    return true;
  }

  bool stampMember(Scalar value) {
    // The stamp exists at this point: start_object creates it before it pushes the stamp level
    // that leads here.
    LibraryFileStamp& stamp = *folder_->tracks.back().stamp;
    if (key_ == "modified") {
      stamp.modified = value.asReal();
      mark(seenModified);
    } else if (key_ == "size") {
      stamp.size = value.asInteger();
      mark(seenSize);
    } else if (key_ == "cover") {
      stamp.cover = fileUrl(std::move(value).asText());
    } else if (key_ == "coverModified") {
      stamp.coverModified = value.asReal();
    }
    return true;
  }

  std::vector<Place> stack_;
  std::vector<unsigned> seen_;
  std::string key_;
  // Points into catalog.folders, which owns the folder; it is set before any folder member can
  // arrive.
  LibraryFolder* folder_ = nullptr;
};

// A strict JSON parser (RFC 8259: one value, UTF-8, no trailing data) that
// feeds the reader's events. Iterative, so a corrupt file nested a million
// levels deep is an error, not a stack overflow; and several times faster
// than the general-purpose lexer, which decides whether a large library opens
// at once.
class JsonEventParser {
 public:
  // Keeps pointers into the text and a reference to the reader, so both must outlive the parser.
  JsonEventParser(std::string_view text, CatalogReader& reader)
      : p_(text.data()), end_(text.data() + text.size()), reader_(reader) {}

  // A state machine with three labels: `value` expects a value, `key` a member name and its colon,
  // and `after` whatever may follow a finished value. For {"a":[1]} it goes through value, key,
  // value for the list, value for the 1, then `after` once per closing bracket and once more at
  // the end.
  void parse() {
    enum class Container { object, array };
    // Holds the open containers on the heap, so nesting depth costs memory and not call stack.
    std::vector<Container> stack;
    std::string text;
    skipSpace();
  value:
    if (p_ == end_) fail();
    switch (*p_) {
      case '{':
        ++p_;
        // The size argument of -1 is the library's way of saying that the number of members is not
        // known in advance.
        reader_.start_object(std::size_t(-1));
        skipSpace();
        // Empty containers are closed here, before anything goes on the stack. `key` demands a
        // quotation mark, so a trailing comma as in {"a":1,} fails there.
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          reader_.end_object();
          goto after;
        }
        stack.push_back(Container::object);
        goto key;
      case '[':
        ++p_;
        reader_.start_array(std::size_t(-1));
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          reader_.end_array();
          goto after;
        }
        stack.push_back(Container::array);
        // After a comma in a list, control also comes to `value`, where a "]" is no start of a
        // value; [1,] therefore fails in readNumber.
        goto value;
      case '"':
        readString(text);
        reader_.string(text);
        goto after;
      case 't':
        literal("true");
        reader_.boolean(true);
        goto after;
      case 'f':
        literal("false");
        reader_.boolean(false);
        goto after;
      case 'n':
        literal("null");
        reader_.null();
        goto after;
      default:
        // Any other character is tried as a number, and readNumber fails if it is not one.
        readNumber();
        goto after;
    }
  key:
    skipSpace();
    if (p_ == end_ || *p_ != '"') fail();
    readString(text);
    reader_.key(text);
    skipSpace();
    if (p_ == end_ || *p_ != ':') fail();
    ++p_;
    skipSpace();
    goto value;
  after:
    skipSpace();
    if (stack.empty()) {
      // Only white space may follow the outermost value.
      if (p_ != end_) fail();
      return;
    }
    if (p_ == end_) fail();
    if (*p_ == ',') {
      ++p_;
      if (stack.back() == Container::object) goto key;
      skipSpace();
      goto value;
    }
    // The closing bracket must match the container opened last, so [1} fails.
    if (stack.back() == Container::object ? *p_ != '}' : *p_ != ']') fail();
    ++p_;
    if (stack.back() == Container::object) {
      reader_.end_object();
    } else {
      reader_.end_array();
    }
    stack.pop_back();
    // A closed container is itself a finished value of its parent, so the same rules apply again
    // one level up.
    goto after;
  }

 private:
  [[noreturn]] static void fail() { throw Malformed("not JSON"); }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void literal(std::string_view word) {
    // Checks the remaining length first, so a text ending in "tru" is refused without a read past
    // the end. For "truex" the word matches and the stray x fails at `after`.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) fail();
    p_ += word.size();
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::uint32_t readHex4() {
    if (end_ - p_ < 4) fail();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexDigit(p_[i]);
      if (digit < 0) fail();
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    p_ += 4;
    return value;
  }

  // Expects a code point up to U+10FFFF that is no surrogate, which readString ensures. U+00E9
  // takes the two-byte branch and becomes C3 A9.
  static void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  void readString(std::string& out) {
    out.clear();
    ++p_;  // the opening quotation mark
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
             static_cast<unsigned char>(*p_) < 0x80) {
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) fail();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) fail();
      if (c >= 0x80) {
        const std::size_t at = static_cast<std::size_t>(p_ - rest.data());
        const std::size_t length = platform::utf8SequenceAt(rest, at).length;
        if (length == 0) fail();
        out.append(p_, length);
        p_ += length;
        continue;
      }
      ++p_;  // the backslash
      if (p_ == end_) fail();
      const char escaped = *p_++;
      switch (escaped) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t code = readHex4();
          if (code >= 0xDC00 && code <= 0xDFFF) fail();
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail();
            p_ += 2;
            const std::uint32_t low = readHex4();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, code);
          break;
        }
        default:
          fail();
      }
    }
  }

  // Walks the number by the JSON grammar first, because std::from_chars alone would accept forms
  // that JSON forbids, such as leading zeros.
  void readNumber() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    auto digits = [&] {
      const char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - from;
    };
    if (p_ == end_) fail();
    // A leading zero stands alone: in "012" the number ends after the 0, and the 1 then fails at
    // `after`.
    if (*p_ == '0') {
      ++p_;
    } else if (digits() == 0) {
      fail();
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      whole = false;
      if (digits() == 0) fail();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      whole = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) fail();
    }
    if (whole) {
      std::int64_t integer = 0;
      // Whole numbers are tried as signed and then as unsigned 64-bit integers, so large file
      // sizes keep every digit. Those that fit neither are read as doubles below.
      if (std::from_chars(start, p_, integer).ec == std::errc()) {
        reader_.number_integer(integer);
        return;
      }
      std::uint64_t natural = 0;
      if (*start != '-' && std::from_chars(start, p_, natural).ec == std::errc()) {
        reader_.number_unsigned(natural);
        return;
      }
    }
    double real = 0;
    const auto result = std::from_chars(start, p_, real);
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) fail();
    if (!std::isfinite(real)) fail();
    std::string unused;
    reader_.number_float(real, unused);
  }

  // The next unread character; it moves forward only, and is checked against `end_` before it is
  // read, as the text need not end in a zero byte.
  const char* p_;
  const char* end_;
  CatalogReader& reader_;
};

}  // namespace

std::string encodeCatalog(const LibraryCatalog& catalog) {
  return encodeCatalog(catalog.folders, catalog.exactDuplicates);
}

std::string encodeCatalog(const std::vector<LibraryFolder>& folders, const std::optional<DuplicateMap>& exactDuplicates) {
  std::string out;
  std::size_t tracks = 0;
  for (const auto& folder : folders) tracks += folder.tracks.size();
  // A rough allowance per track that saves repeated growth of the string; longer records still
  // fit, as it grows when needed.
  out.reserve(64 + tracks * 512);
  out += "{\"folders\":[";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) out.push_back(',');
    appendFolder(out, folders[i]);
  }
  out.push_back(']');
  // An absent index writes no member, while an empty one writes {}, and loading keeps the two
  // apart.
  if (exactDuplicates) {
    out += ",\"exactDuplicates\":{";
    bool first = true;
    for (const auto& [duplicate, kept] : *exactDuplicates) {
      if (!first) out.push_back(',');
      first = false;
      // The keys of this map are data, so they are escaped like any text instead of going through
      // appendKey.
      appendString(out, duplicate);
      out.push_back(':');
      appendString(out, kept);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

LibraryCatalog decodeCatalog(std::string_view text) {
  // The reader is local, so a catalog filled halfway before an error is discarded with it.
  CatalogReader reader;
  try {
    JsonEventParser(text, reader).parse();
  } catch (const std::exception&) {
    // The older form is a bare list of folders; a text that fails as one or
    // the other fails as a whole.
    throw LibraryError(LibraryError::Code::unreadableCatalog,
                       "The library file couldn’t be read because it isn’t in the correct format.");
  }
  if (reader.olderForm) reader.catalog.exactDuplicates.reset();
  return std::move(reader.catalog);
}

}  // namespace quillmere::library
