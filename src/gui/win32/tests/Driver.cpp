// Drives Kestrune.exe from another process, as a user would: starts it with a
// quoted file path on its command line, reads both boxes with WM_GETTEXT until
// the report is complete, then drops another file on the box shown, and checks
// each report against the expected one (the command line program's, made
// without time stamps) and which box shows it.
//
// Usage: kestrune_win32_driver PLAN, where PLAN is a UTF-8 file of lines
//   program=<Kestrune.exe>
//   argument=<file given on the command line>   argumentReport=<its expected report>
//   drop=<file dropped afterwards>              dropReport=<its expected report>

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Frm1.h"
#include "ReportText.h"
#include "WideText.h"

namespace {

using kestrune::win32::Utf8FromWide;
using kestrune::win32::WideFromUtf8;
using namespace kestrune::win32::boxreport;

constexpr ULONGLONG kPatienceMs = 120000;  // generous: a fresh Wine prefix is slow at first

int passed = 0;
int failed = 0;

bool Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? passed : failed)++;
  return ok;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> ReadPlan(const std::filesystem::path& file) {
  std::map<std::string, std::string> plan;
  for (const std::string& line : SplitLines(ReadText(file))) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) plan[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return plan;
}

template <typename Condition>
bool PollUntil(Condition done) {
  const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    Sleep(50);
  }
  return true;
}

// A window's text read across processes; none when the window does not answer.
std::optional<std::wstring> TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return std::nullopt;
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied)) {
    return std::nullopt;
  }
  text.resize(copied);
  return text;
}

struct Search {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindFrm1(HWND hwnd, LPARAM search) {
  auto& s = *reinterpret_cast<Search*>(search);
  DWORD processId = 0;
  GetWindowThreadProcessId(hwnd, &processId);
  wchar_t className[64] = {};
  GetClassNameW(hwnd, className, 64);
  if (processId == s.processId && std::wstring(className) == kestrune::win32::kFrm1ClassName) {
    s.found = hwnd;
    return FALSE;
  }
  return TRUE;
}

struct Boxes {
  HWND txt1;
  HWND text19;
};

// Waits until the boxes hold a finished report of the expected file (its
// " Open file: " line first, " Done" last, Text19 a copy of TXT1), then
// compares the whole report and checks the box shown.
void CheckReport(const Boxes& boxes, const std::vector<std::string>& expected,
                 const std::string& what) {
  std::wstring shown;
  const bool finished = PollUntil([&] {
    const std::optional<std::wstring> txt1 = TextOf(boxes.txt1);
    const std::optional<std::wstring> text19 = TextOf(boxes.text19);
    if (!txt1 || !text19 || *txt1 != *text19) return false;
    shown = *txt1;
    const auto lines = LinesWithoutTimeStamps(shown);
    return lines && !lines->empty() && !expected.empty() && lines->front() == expected.front() &&
           lines->back() == " Done";
  });
  std::printf("---- %s: the report in TXT1\n%s\n----\n", what.c_str(), Utf8FromWide(shown).c_str());
  if (!Check(finished, what + ": the run finished, Text19 holds TXT1's text")) return;
  const std::string difference = DescribeDifference(shown, expected);
  Check(difference.empty(), what + ": report identical to the command line's" +
                                (difference.empty() ? "" : " (" + difference + ")"));
  const bool longReport = expected.size() - 1 > 10;
  Check(IsWindowVisible(boxes.txt1) == !longReport,
        what + ": " + std::to_string(expected.size() - 1) + " line breaks, " +
            (longReport ? "TXT1 hidden so Text19 shows" : "TXT1 shown"));
  Check(IsWindowVisible(boxes.text19) == TRUE, what + ": Text19 lies beneath, visible");
}

// Drops the files on the target window of another process: the DROPFILES block
// is written into that process, whose drop handler reads and releases it.
bool DropAcrossProcesses(HANDLE process, HWND target, const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& p : paths) names.append(p).push_back(L'\0');
  names.push_back(L'\0');
  std::vector<char> block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
  void* remote =
      VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote || !WriteProcessMemory(process, remote, block.data(), block.size(), nullptr))
    return false;
  return PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0) != FALSE;
}

int Drive(std::map<std::string, std::string>& plan) {
  const std::wstring program = WideFromUtf8(plan["program"]);
  const std::wstring argument = WideFromUtf8(plan["argument"]);
  const std::wstring drop = WideFromUtf8(plan["drop"]);
  const auto argumentReport = SplitLines(ReadText(WideFromUtf8(plan["argumentReport"])));
  const auto dropReport = SplitLines(ReadText(WideFromUtf8(plan["dropReport"])));

  std::wstring commandLine = L"\"" + program + L"\" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!Check(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &started) != FALSE,
             "Kestrune.exe starts with " + Utf8FromWide(commandLine))) {
    return 1;
  }

  // Found by its class, the window may still be inside its creation, without
  // its caption or boxes; it is complete once shown, as a user first sees it.
  Search search{started.dwProcessId, nullptr};
  const bool shown = PollUntil([&] {
    search.found = nullptr;
    EnumWindows(FindFrm1, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr && IsWindowVisible(search.found);
  });
  if (Check(shown, "its window FRM1 appears")) {
    HWND frm1 = search.found;
    // A window busy past the read's own timeout (a fresh Wine prefix's first
    // fonts) gives no text yet: read again until it answers.
    std::optional<std::wstring> caption;
    PollUntil([&] { return (caption = TextOf(frm1)).has_value(); });
    Check(caption == L"Kestrune 0.22 Public Relase", "caption \"Kestrune 0.22 Public Relase\"");
    const Boxes boxes{GetDlgItem(frm1, kestrune::win32::kTxt1Id),
                      GetDlgItem(frm1, kestrune::win32::kText19Id)};
    Check(boxes.txt1 && boxes.text19, "both boxes found");

    CheckReport(boxes, argumentReport, "command line file");

    HWND target = IsWindowVisible(boxes.txt1) ? boxes.txt1 : boxes.text19;
    if (Check(DropAcrossProcesses(started.hProcess, target, {drop, argument}),
              "two files dropped from another process on the box shown")) {
      CheckReport(boxes, dropReport, "dropped file (the first of two)");
    }

    PostMessageW(frm1, WM_CLOSE, 0, 0);
  }
  const bool ended =
      WaitForSingleObject(started.hProcess, static_cast<DWORD>(kPatienceMs)) == WAIT_OBJECT_0;
  DWORD exitCode = 1;
  if (ended) GetExitCodeProcess(started.hProcess, &exitCode);
  Check(ended && exitCode == 0, "closing the window ends the program with exit code 0");
  if (!ended) TerminateProcess(started.hProcess, 1);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrune_win32_driver PLAN\n");
    return 2;
  }
  std::map<std::string, std::string> plan = ReadPlan(argv[1]);
  for (const char* key : {"program", "argument", "argumentReport", "drop", "dropReport"}) {
    if (plan[key].empty()) {
      std::fprintf(stderr, "kestrune_win32_driver: the plan lacks %s\n", key);
      return 2;
    }
  }
  Drive(plan);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
