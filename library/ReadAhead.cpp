#include "library/ReadAhead.hpp"

namespace quillmere::library {

ReadAhead::ReadAhead(const TrackFileReader& reader, std::filesystem::path directory, ArtworkBatch& artwork,
                     unsigned threads)
    : reader_(reader), directory_(std::move(directory)), artwork_(artwork), threads_(threads) {}

ReadAhead::~ReadAhead() {
  stop();
}

void ReadAhead::addFolder(std::vector<std::pair<std::size_t, Job>> jobs) {
  if (jobs.empty()) return;
  {
    std::lock_guard lock(mutex_);
    std::vector<Entry*> folder;
    folder.reserve(jobs.size());
    for (auto& [index, job] : jobs) {
      if (entries_.size() <= index) entries_.resize(index + 1);
      entries_[index].job = std::move(job);
      folder.push_back(&entries_[index]);
    }
    if (threads_ == 0) return;
    folders_.push_back(std::move(folder));
  }
  // The threads start with the first folder that has files to read.
  if (workers_.empty()) {
    for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this] { work(); });
  }
  folderAdded_.notify_one();
}

void ReadAhead::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  folderAdded_.notify_all();
}

void ReadAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  folderAdded_.notify_all();
  for (auto& thread : workers_) thread.join();
  workers_.clear();
}

TrackFileContents ReadAhead::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  Entry& entry = entries_.at(index);
  if (threads_ == 0) {
    lock.unlock();
    return read(entry.job, inlineCache_);
  }
  fileRead_.wait(lock, [&] { return entry.done; });
  if (entry.error) std::rethrow_exception(entry.error);
  return std::move(entry.contents);
}

TrackFileContents ReadAhead::read(const Job& job, CoverArtworkCache& cache) {
  std::optional<std::filesystem::path> cover;
  if (job.cover) cover = job.cover->path();
  return reader_.read(job.file.path(), directory_, cover, job.coverTime, cache, artwork_);
}

void ReadAhead::work() {
  for (;;) {
    std::vector<Entry*> folder;
    {
      std::unique_lock lock(mutex_);
      folderAdded_.wait(lock, [&] { return stopping_ || finished_ || !folders_.empty(); });
      if (stopping_ || folders_.empty()) return;
      folder = std::move(folders_.front());
      folders_.pop_front();
    }
    CoverArtworkCache cache;
    for (Entry* entry : folder) {
      TrackFileContents contents;
      std::exception_ptr error;
      try {
        contents = read(entry->job, cache);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        entry->contents = std::move(contents);
        entry->error = error;
        entry->done = true;
        if (stopping_) return;
      }
      fileRead_.notify_all();
    }
  }
}

}  // namespace quillmere::library
