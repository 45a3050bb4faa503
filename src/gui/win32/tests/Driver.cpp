// Drives Kestrune.exe from another process, as a user would: starts it with a
// quoted file path on its command line, reads both boxes with WM_GETTEXT until
// the report is complete, then drops another file on the box shown, and checks
// each report against the expected one (the command line program's, made
// without time stamps) and which box shows it. Then it drops a tampered file,
// opens the box's context menu, chooses "Save repaired copy..." by its text,
// types the target's name into the standard save dialog and saves, and checks
// the file written against the one --repair-to writes.
//
// Usage: kestrune_win32_driver PLAN, where PLAN is a UTF-8 file of lines
//   program=<Kestrune.exe>
//   argument=<file given on the command line>   argumentReport=<its expected report>
//   drop=<file dropped afterwards>              dropReport=<its expected report>
//   tampered=<tampered file dropped last>       tamperedReport=<its expected report>
//   repairedTo=<where to save its repaired copy, not there yet>
//   repaired=<the repaired copy --repair-to writes>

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
#include <system_error>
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

// A shown top-level window of the process, of the class.
struct Search {
  DWORD processId;
  std::wstring className;
  HWND found = nullptr;
};

BOOL CALLBACK FindWindowOf(HWND hwnd, LPARAM search) {
  auto& s = *reinterpret_cast<Search*>(search);
  DWORD processId = 0;
  GetWindowThreadProcessId(hwnd, &processId);
  wchar_t className[64] = {};
  GetClassNameW(hwnd, className, 64);
  if (processId == s.processId && className == s.className && IsWindowVisible(hwnd)) {
    s.found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND ShownWindow(DWORD processId, const std::wstring& className) {
  Search search{processId, className};
  EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
  return search.found;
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

// The items of a popup menu, read through the menu's window.
std::vector<std::wstring> MenuItems(HWND menuWindow) {
  std::vector<std::wstring> items;
  DWORD_PTR menu = 0;
  if (!SendMessageTimeoutW(menuWindow, MN_GETHMENU, 0, 0, SMTO_ABORTIFHUNG, 5000, &menu) || !menu) {
    return items;
  }
  const int count = GetMenuItemCount(reinterpret_cast<HMENU>(menu));
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(reinterpret_cast<HMENU>(menu), static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    items.emplace_back(text);
  }
  return items;
}

// Opens the box's context menu as a right click does, chooses "Save repaired
// copy..." by its text, and answers the save dialog with the target.
void SaveRepairedCopy(DWORD processId, HWND box, const std::wstring& target,
                      const std::filesystem::path& expected) {
  std::error_code noFile;
  if (!Check(!std::filesystem::exists(target, noFile), "nothing is at the target yet")) return;
  RECT r;
  GetWindowRect(box, &r);
  PostMessageW(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box),
               MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  HWND menu = nullptr;
  if (!Check(PollUntil([&] { return (menu = ShownWindow(processId, L"#32768")) != nullptr; }),
             "the box's context menu opens")) {
    return;
  }
  // Windows reads another process's menu; Wine keeps a menu to its process.
  const std::vector<std::wstring> items = MenuItems(menu);
  if (items.empty()) {
    std::printf("note: the menu's items cannot be read from another process here\n");
  } else {
    std::string shown;
    for (const std::wstring& item : items) shown += " \"" + Utf8FromWide(item) + "\"";
    Check(items == std::vector<std::wstring>{L"&Copy report", L"Save &repaired copy\u2026",
                                             L"Save &unpacked program\u2026"},
          "it is the report menu:" + shown);
  }
  // Chosen by the letter its text marks: the box's own menu has no item for
  // it, so only the report menu's item opens the dialog checked below.
  PostMessageW(menu, WM_CHAR, L'r', 0);

  HWND dialog = nullptr;
  if (!Check(PollUntil([&] { return (dialog = ShownWindow(processId, L"#32770")) != nullptr; }),
             "the save dialog opens")) {
    return;
  }
  Check(TextOf(dialog) == L"Save repaired copy", "its title is \"Save repaired copy\"");
  // The file name field: the edit box that holds the name proposed.
  struct Field {
    HWND edit = nullptr;
    std::wstring text;
  } field;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t className[32] = {};
        GetClassNameW(child, className, 32);
        const std::optional<std::wstring> text = TextOf(child);
        if (lstrcmpiW(className, L"Edit") != 0 || !text ||
            text->find(L".repaired") == std::wstring::npos) {
          return TRUE;
        }
        *reinterpret_cast<Field*>(found) = {child, *text};
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&field));
  if (!Check(field.edit != nullptr, "its file name field proposes " + Utf8FromWide(field.text))) {
    return;
  }
  HWND name = field.edit;
  SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  const std::string want = ReadText(expected);
  const bool saved = PollUntil([&] { return ReadText(target) == want; });
  Check(saved && !want.empty(), "the repaired copy saved is the one --repair-to writes");
  Check(ShownWindow(processId, L"#32770") == nullptr, "no dialog is left open");
}

int Drive(std::map<std::string, std::string>& plan) {
  const std::wstring program = WideFromUtf8(plan["program"]);
  const std::wstring argument = WideFromUtf8(plan["argument"]);
  const std::wstring drop = WideFromUtf8(plan["drop"]);
  const auto argumentReport = SplitLines(ReadText(WideFromUtf8(plan["argumentReport"])));
  const auto dropReport = SplitLines(ReadText(WideFromUtf8(plan["dropReport"])));
  const std::wstring tampered = WideFromUtf8(plan["tampered"]);
  const auto tamperedReport = SplitLines(ReadText(WideFromUtf8(plan["tamperedReport"])));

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
  HWND frm1 = nullptr;
  const bool shown = PollUntil([&] {
    return (frm1 = ShownWindow(started.dwProcessId, kestrune::win32::kFrm1ClassName)) != nullptr;
  });
  if (Check(shown, "its window FRM1 appears")) {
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

    target = IsWindowVisible(boxes.txt1) ? boxes.txt1 : boxes.text19;
    if (Check(DropAcrossProcesses(started.hProcess, target, {tampered}),
              "a tampered file dropped")) {
      CheckReport(boxes, tamperedReport, "tampered file");
      HWND box = IsWindowVisible(boxes.txt1) ? boxes.txt1 : boxes.text19;
      SaveRepairedCopy(started.dwProcessId, box, WideFromUtf8(plan["repairedTo"]),
                       WideFromUtf8(plan["repaired"]));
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
  for (const char* key : {"program", "argument", "argumentReport", "drop", "dropReport", "tampered",
                          "tamperedReport", "repairedTo", "repaired"}) {
    if (plan[key].empty()) {
      std::fprintf(stderr, "kestrune_win32_driver: the plan lacks %s\n", key);
      return 2;
    }
  }
  Drive(plan);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
