#pragma once

// Many files analysed in parallel for the command line and the scripting
// front ends: a pool of workers, each with an engine of its own (one run is
// single-threaded), results handed out in input order, and at most about two
// inputs per worker in memory at once however long the list.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/app/Engine.h"
#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/app/PathCheck.h"

namespace kestrune {

struct BatchInput {
  std::filesystem::path path;
  std::optional<PathProblem> problem;  // already known not to be analysable, and why
};

// One input's outcome.
struct FileResult {
  std::filesystem::path path;
  std::optional<PathProblem> skipped;  // not analysed, and why
  Findings findings;                   // what the run learned (the name only when skipped)
  std::string report;                  // the final report, "\r\n" between lines
};

// Checks the input and, when it can be analysed, runs it on the engine.
FileResult AnalyseInput(Engine& engine, BatchInput input);

// Runs bytes already in memory (read by the caller from wherever `path`
// points) on the engine, with the result a file at `path` holding them gives.
FileResult AnalyseBytesAt(Engine& engine, std::filesystem::path path, std::string bytes);

class Batch {
 public:
  // Gives the next input, or none at the end. Called by one worker at a time.
  using Source = std::function<std::optional<BatchInput>()>;
  using Clock = std::function<std::string()>;

  // `threads` workers analyse the inputs; with 0, each Next() analyses the
  // next input on the caller's thread (one file: no thread to start and to
  // hand the result over from).
  Batch(unsigned threads, Source source, Clock clock, RunOptions options = {});
  ~Batch();  // workers finish the file in hand; results not taken are dropped
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  enum class Wait { Ready, Pending, Done };
  // The next result in input order into `out` (Ready), none yet after
  // waiting `wait` (Pending), or none left (Done).
  Wait Next(FileResult& out, std::chrono::milliseconds wait);

  struct Progress {
    std::size_t delivered = 0;
    std::uint64_t bytes = 0;        // of the files delivered
    std::filesystem::path current;  // the input started last
  };
  Progress progress() const;

 private:
  void Work(const Clock& clock);

  Source source_;
  std::size_t window_;  // inputs taken from the source but not yet delivered, at most
  mutable std::mutex mutex_;
  std::mutex sourceMutex_;
  std::condition_variable workCv_;
  std::condition_variable resultCv_;
  std::size_t taken_ = 0;  // inputs taken from the source
  bool sourceDone_ = false;
  bool stopping_ = false;
  std::map<std::size_t, FileResult> ready_;
  Progress progress_;
  std::vector<std::thread> workers_;
  Clock clock_;  // for the caller's engine
  RunOptions options_;
  std::unique_ptr<HeadlessWindow> callerWindow_;  // no workers: made at the first Next()
  std::unique_ptr<Engine> callerEngine_;
};

}  // namespace kestrune
