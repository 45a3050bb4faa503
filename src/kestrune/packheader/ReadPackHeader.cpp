#include "kestrune/packheader/ReadPackHeader.h"

#include "kestrune/base/ByteView.h"
#include "kestrune/packheader/DecodePackHeader.h"
#include "kestrune/packheader/LocatePackHeader.h"

namespace kestrune {

std::optional<std::size_t> LocateStagePackHeader(std::string_view fileText) {
  return LocateAcceptedPackHeader(fileText, kMinPackHeaderVersion, kMaxPackHeaderVersion);
}

// A candidate cut off by the end of the file is read as far as it goes. Its
// version byte missing, it is rejected like a version 0 (and the search then
// ends: no later magic fits in the file either). Its version byte present, it
// is accepted, and the fields whose bytes are missing are absent (value 0,
// name ""), so a truncated file still reports what its header does hold, and
// the run always goes on.
void ReadPackHeader(RunState& run, MessagePump& pump, const std::optional<std::size_t>* located) {
  pump.PumpMessages();
  // The whole record starts empty; level, filter and its name are empty at
  // the start of every run anyway, so this is the same as resetting the rest.
  PackHeader& header = run.findings.packHeader;
  header = {};
  std::optional<std::size_t> m;
  if (run.structuralPackHeader) {
    m = static_cast<std::size_t>(*run.structuralPackHeader);
  } else if (run.hasUpxText) {
    m = located ? *located : LocateStagePackHeader(run.fileText);
  }
  if (!m) return;
  const ByteView headerWindow = ByteView(run.fileText).Subview(*m, kHeaderWindowLength);
  header.version = *headerWindow.Read8(kVersionOffset);
  DecodePackHeader(headerWindow, header);
}

}  // namespace kestrune
