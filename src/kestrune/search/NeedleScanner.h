#pragma once

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "kestrune/base/FileSource.h"
#include "kestrune/search/FileNeedles.h"

namespace kestrune {

// Answers FileContains for the needles of FileNeedleTable over one fileText;
// the run makes one and hands it to every stage that asks.
// The first question starts one pass over the file that looks for every
// needle at once and ends when all are found or the file is; every later
// question is answered from memory. This is the one place that scans the
// file for them.
class NeedleScanner {
 public:
  // `window`, when given, is told which bytes the pass reads next and which
  // it is done with (a large mapped file keeps little in memory).
  explicit NeedleScanner(std::string_view fileText, PassWindow* window = nullptr)
      : fileText_(fileText), window_(window) {}

  bool Contains(FileNeedle needle);

  // Scans parts of the pass from another thread, before or while the first
  // question is answered, so that the pass ends sooner; returns when no part
  // is left. A file too large to keep in memory is left to the pass alone.
  void Help();

 private:
  void ScanAll();
  // Scans strides of the pass not yet taken until none is left or every
  // needle is found.
  void TakeStrides();
  // Ends a stride taken; the last one out wakes the thread waiting in ScanAll.
  void Leave();

  std::string_view fileText_;
  PassWindow* window_;
  bool scanned_ = false;
  std::bitset<kFileNeedleCount> contains_;
  // Shared by the threads that scan: the next stride, the strides taken and
  // not yet done, and the needles found so far (in the pass's order).
  std::atomic<std::size_t> nextStride_ = 0;
  std::atomic<int> busy_ = 0;
  std::atomic<std::uint32_t> found_ = 0;
  // Not an atomic wait: GCC 12's library for Windows can miss its wake-up.
  std::mutex idleMutex_;
  std::condition_variable idle_;
};

}  // namespace kestrune
