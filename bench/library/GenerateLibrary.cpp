// Makes a synthetic music library for the library benchmark:
//
//   library_bench_generate <folder> [--files N] [--large]
//
// N files (10,000 by default, 100,000 with --large) in an Artist/Album/ tree,
// cloned from a few tiny templates that ffmpeg makes once and retagged with
// TagLib, one cover.jpg per album (a few with an embedded picture instead),
// 1% byte-identical copies in a "Copies" album and 1% same-recording pairs
// (the same title and artist in another format, durations within 2 s).

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a numbered library whose layout follows from a running index alone, so the same arguments
// give the same names and tags. External tools first make one short template per format; these are
// read into memory, and each track is then written from those bytes and retagged in place. Copies
// and other-format twins are added along the way and count towards the requested total. A failing
// tool or an untaggable file ends the program with status 1.
std::string quoted(const fs::path& path) {
  std::string out = "'";
  // Inside single quotes the shell treats only the quote itself specially, so each one closes the
  // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : path.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(1);
  }
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<char> readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file must already be on disk with its final extension, because TagLib opens it by path and
// changes it in place.
void retag(const fs::path& file, const std::string& title, const std::string& artist, const std::string& album) {
  TagLib::FileRef ref(file.c_str());
  if (ref.isNull() || !ref.tag()) {
    std::cerr << "cannot tag " << file << "\n";
    std::exit(1);
  }
  ref.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
  ref.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
  ref.tag()->setAlbum(TagLib::String(album, TagLib::String::UTF8));
  ref.save();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: library_bench_generate <folder> [--files N] [--large]\n";
    return 2;
  }
  const fs::path out = argv[1];
  long files = 10000;
  // The last option wins: "--large --files 500" makes 500 files, "--files 500 --large" makes
  // 100,000. Unknown arguments are ignored.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--large") files = 100000;
    if (arg == "--files" && i + 1 < argc) files = std::atol(argv[++i]);
  }
  const fs::path templates = out / ".templates";
  fs::create_directories(templates);
  const std::string ff = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=16000 -ac 1 ";
  run(ff + "-c:a libmp3lame -b:a 16k " + quoted(templates / "t.mp3"));
  run(ff + "-c:a flac " + quoted(templates / "t.flac"));
  run(ff + "-c:a libvorbis -q:a 0 " + quoted(templates / "t.ogg"));
  run(ff + "-c:a aac -b:a 16k " + quoted(templates / "t.m4a"));
  run("convert -size 600x600 gradient:navy-orange -quality 85 " + quoted(templates / "cover.jpg"));
  // Needs both t.mp3 and cover.jpg from the commands above. The streams are copied, not encoded
  // again, and the picture is marked as attached cover art.
  run("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + quoted(templates / "t.mp3") + " -i " +
      quoted(templates / "cover.jpg") +
      " -map 0:a -map 1:v -c copy -disposition:v attached_pic -id3v2_version 3 " + quoted(templates / "pic.mp3"));

  // Ten slots match the ten tracks of an album, so position fixes the format: tracks 1 to 6 are
  // MP3, 7 FLAC, 8 Ogg, 9 M4A, and 10 an MP3 with an embedded picture.
  const std::vector<std::pair<std::string, std::vector<char>>> kinds = {
      {"mp3", readAll(templates / "t.mp3")}, {"mp3", readAll(templates / "t.mp3")},
      {"mp3", readAll(templates / "t.mp3")}, {"mp3", readAll(templates / "t.mp3")},
      {"mp3", readAll(templates / "t.mp3")}, {"mp3", readAll(templates / "t.mp3")},
      {"flac", readAll(templates / "t.flac")}, {"ogg", readAll(templates / "t.ogg")},
      {"m4a", readAll(templates / "t.m4a")},   {"mp3", readAll(templates / "pic.mp3")},
  };
  const auto cover = readAll(templates / "cover.jpg");
  const auto flac = readAll(templates / "t.flac");

  const long perAlbum = 10, albumsPerArtist = 10;
  long made = 0, copies = 0, pairs = 0;
  // The loop ends on files made, not on index: every 100 indexes yield up to 102 files, so 10,000
  // files are reached at index 9803, with 98 copies and 98 pairs.
  for (long index = 0; made < files; ++index) {
    // Index 1234 gives album 123 of artist 12, and the file "Artist 12/Album 123/5 Song 1234.mp3".
    const long albumIndex = index / perAlbum;
    const std::string artist = "Artist " + std::to_string(albumIndex / albumsPerArtist);
    const std::string album = "Album " + std::to_string(albumIndex);
    const fs::path folder = out / artist / album;
    if (index % perAlbum == 0) {
      fs::create_directories(folder);
      // Every tenth album gets no cover.jpg, which leaves the picture inside its tenth track as
      // its only artwork.
      if (albumIndex % 10 != 9) writeAll(folder / "cover.jpg", cover);
    }
    const auto& [extension, bytes] = kinds[static_cast<std::size_t>(index) % kinds.size()];
    const std::string title = "Song " + std::to_string(index);
    const fs::path file = folder / (std::to_string(index % perAlbum + 1) + " " + title + "." + extension);
    writeAll(file, bytes);
    // Every clone differs in its tags, so sizes and bytes differ a little too.
    retag(file, title, artist, album);
    ++made;
    if (index % 100 == 37 && made < files) {
      fs::create_directories(out / artist / "Copies");
      // Copied after retagging, so the tags match as well and the two files are identical byte for
      // byte. Overwriting lets a second run use the same folder.
      fs::copy_file(file, out / artist / "Copies" / file.filename(), fs::copy_options::overwrite_existing);
      ++made;
      ++copies;
    }
    // The FLAC twin must differ in format from its original. Index 73 falls in slot 3, an MP3, so
    // the check matters only if the slots or the remainder change.
    if (index % 100 == 73 && made < files && extension != "flac") {
      const fs::path other = out / artist / "Other Format";
      fs::create_directories(other);
      const fs::path twin = other / (title + ".flac");
      writeAll(twin, flac);
      retag(twin, title, artist, "Other Format");
      ++made;
      ++pairs;
    }
  }
  std::cout << "made " << made << " files (" << copies << " byte-identical copies, " << pairs
            << " same-recording pairs) in " << out << "\n";
  return 0;
}
