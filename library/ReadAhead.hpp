#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "library/ArtworkBatch.hpp"
#include "library/FilePath.hpp"
#include "library/TrackFileReader.hpp"

namespace quillmere::library {

// Reads the files of one scan on threads of its own, from while the scan
// still walks the folder until it has taken every track, in walk order. The
// walk hands over each folder's files once it has listed them; one thread
// reads a folder's files in order with the folder's own cover cache: a cover
// belongs to one folder only, so each is made at most once, as one cache for
// the whole scan would. With no threads, take() reads the file itself.
//
// Threads: addFolder(), finish(), stop() and take() from the scan's thread.
class ReadAhead {
 public:
  struct Job {
    FilePath file;
    std::optional<FilePath> cover;
    std::optional<std::chrono::system_clock::time_point> coverTime;
  };

  ReadAhead(const TrackFileReader& reader, std::filesystem::path directory, ArtworkBatch& artwork,
            unsigned threads);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The files of one folder to read, each under the index take() asks by.
  void addFolder(std::vector<std::pair<std::size_t, Job>> jobs);
  // No folder comes any more: the threads end once the last is read.
  void finish();
  // Reading stops: a file a thread is reading now is its last.
  void stop();
  // What the reader made of the file added under `index`, once it is read;
  // rethrows what the reader threw.
  TrackFileContents take(std::size_t index);

 private:
  struct Entry {
    Job job;
    bool done = false;
    TrackFileContents contents;
    std::exception_ptr error;
  };

  TrackFileContents read(const Job& job, CoverArtworkCache& cache);
  void work();

  const TrackFileReader& reader_;
  const std::filesystem::path directory_;
  ArtworkBatch& artwork_;
  const unsigned threads_;
  // Elements of a deque stay where they are as it grows, so a thread keeps
  // its entry while the walk adds more.
  std::deque<Entry> entries_;
  std::deque<std::vector<Entry*>> folders_;
  bool finished_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable folderAdded_;
  std::condition_variable fileRead_;
  std::vector<std::thread> workers_;
  CoverArtworkCache inlineCache_;
};

}  // namespace quillmere::library
