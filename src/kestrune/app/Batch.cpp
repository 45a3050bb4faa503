/*
 * Runs inputs through analysis engines and hands the results back in the order the source gave
 * them. Each worker takes an input under an index, analyses it on its own engine and parks the
 * result in a map, from which Next() takes the lowest undelivered index. The counters and the map
 * are shared under one mutex, while a second one serialises calls to the source. Delivering a
 * result frees room for workers to take more input.
 */
#include "kestrune/app/Batch.h"

#include "kestrune/app/FileName.h"
#include "kestrune/app/HeadlessWindow.h"

namespace kestrune {

FileResult AnalyseInput(Engine& engine, BatchInput input) {
  FileResult result;
  result.path = std::move(input.path);
  // A problem that came with the input wins, and CheckPath is then not run.
  result.skipped = input.problem ? std::move(input.problem) : CheckPath(result.path);
  if (result.skipped) {
    result.findings.fileName = FileNameOf(result.path);
    return result;
  }
  loadf(engine, result.path);
  result.findings = std::move(engine.findings);
  result.report = engine.log.text();
  return result;
}

FileResult AnalyseBytesAt(Engine& engine, std::filesystem::path path, std::string bytes) {
  FileResult result;
  result.path = std::move(path);
  AnalyseBytes(engine, FileNameOf(result.path), std::move(bytes));
  result.findings = std::move(engine.findings);
  result.report = engine.log.text();
  return result;
}

Batch::Batch(unsigned threads, Source source, Clock clock, RunOptions options)
    : source_(std::move(source)),
      window_(2 * static_cast<std::size_t>(threads ? threads : 1)),
      clock_(std::move(clock)),
      options_(std::move(options)) {
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this] { Work(clock_); });
  }
}

Batch::~Batch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workCv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void Batch::Work(const Clock& clock) {
  HeadlessWindow window(clock);
  Engine engine(window);
  engine.helperThread = false;  // the workers fill the cores
  engine.options = options_;
  WindowLoads(engine);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // With 4 threads the window is 8: at 10 taken and 2 delivered workers wait, and the next
      // delivery (10 - 3 = 7) lets them go on.
      workCv_.wait(
          lock, [&] { return stopping_ || sourceDone_ || taken_ - progress_.delivered < window_; });
      if (stopping_ || sourceDone_) return;
    }
    // One worker at a time takes from the source, so indices follow its order.
    std::size_t index = 0;
    std::optional<BatchInput> input;
    {
      const std::lock_guard take(sourceMutex_);
      {
        const std::lock_guard lock(mutex_);
        // Checked again because another worker may have reached the end while this one waited for
        // its turn; the source is not called after that.
        if (stopping_ || sourceDone_) return;
      }
      // Called without mutex_, so a slow source does not hold up Next() or progress().
      input = source_();
      const std::lock_guard lock(mutex_);
      if (!input) {
        sourceDone_ = true;
      } else {
        index = taken_++;
        progress_.current = input->path;
      }
    }
    if (!input) {
      // Wakes workers waiting for room, so they exit, and a Next() that may now have nothing left
      // to wait for.
      workCv_.notify_all();
      resultCv_.notify_all();
      return;
    }
    FileResult result = AnalyseInput(engine, std::move(*input));
    {
      const std::lock_guard lock(mutex_);
      ready_.emplace(index, std::move(result));
    }
    resultCv_.notify_all();
  }
}

Batch::Wait Batch::Next(FileResult& out, std::chrono::milliseconds wait) {
  // Without workers `wait` plays no part and Pending is never returned.
  if (workers_.empty()) {
    std::optional<BatchInput> input = source_();
    const std::lock_guard lock(mutex_);
    if (!input) {
      sourceDone_ = true;
      return Wait::Done;
    }
    if (!callerEngine_) {
      callerWindow_ = std::make_unique<HeadlessWindow>(clock_);
      callerEngine_ = std::make_unique<Engine>(*callerWindow_);
      callerEngine_->options = options_;
      WindowLoads(*callerEngine_);
    }
    ++taken_;
    progress_.current = input->path;
    out = AnalyseInput(*callerEngine_, std::move(*input));
    ++progress_.delivered;
    progress_.bytes += out.findings.fileSize.value_or(0);
    return Wait::Ready;
  }
  std::unique_lock lock(mutex_);
  const auto settled = [&] {
    // If result 3 is ready but 2 is not, this keeps waiting for 2.
    return ready_.count(progress_.delivered) != 0 || (sourceDone_ && progress_.delivered == taken_);
  };
  if (!resultCv_.wait_for(lock, wait, settled)) return Wait::Pending;
  const auto next = ready_.find(progress_.delivered);
  // Settled without a result means that the source ended and everything taken was delivered.
  if (next == ready_.end()) return Wait::Done;
  out = std::move(next->second);
  ready_.erase(next);
  ++progress_.delivered;
  // A result without a file size counts as delivered but adds no bytes.
  progress_.bytes += out.findings.fileSize.value_or(0);
  lock.unlock();
  workCv_.notify_all();
  return Wait::Ready;
}

Batch::Progress Batch::progress() const {
  const std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace kestrune
