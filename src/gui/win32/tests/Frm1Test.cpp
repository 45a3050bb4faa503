// The window in-process: its frame and boxes, the banner, every way a file
// comes in (drops on the three surfaces, the command line), each report
// checked against the engine's own for the same file, and the report boxes'
// context menu with the saves it offers.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DropFiles.h"
#include "Frm1.h"
#include "ReportText.h"
#include "Resources.h"
#include "WideText.h"
#include "kestrune/app/HeadlessWindow.h"
#include "support/PeBuilder.h"
#include "support/Support.h"

namespace kestrune::win32 {
namespace {

using boxreport::DescribeDifference;
using boxreport::SplitLines;
using std::filesystem::path;
using test::kElfData;
using test::ReadFile;

// The whole texts, ampersands included, as GetMenuStringW returns them. The letter after the
// ampersand is the item's mnemonic: AContextMenuOnEitherBoxIsTheReportMenu chooses the saves with
// 'r' and 'u'.
const std::wstring kCopyReport = L"&Copy report";
const std::wstring kSaveRepaired = L"Save &repaired copy\u2026";
const std::wstring kSaveUnpacked = L"Save &unpacked program\u2026";

// A copy of a sample of the test data in a folder of the test's own.
path SampleCopy(const std::string& sample, const std::string& folder) {
  // Only the sample's last name is kept: "tampered/small-armel-upx423-ops" with folder "menu"
  // becomes "menu/small-armel-upx423-ops". Tests that save beside the file therefore never write
  // into the test data.
  return kestrune::test::WriteFile(folder + "/" + path(sample).filename().string(),
                                   ReadFile(kElfData / sample));
}

std::vector<std::wstring> ItemsOf(HMENU menu) {
  std::vector<std::wstring> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    // By position, since the index is not a command number; the buffer takes up to 127 characters
    // and the zero.
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    items.emplace_back(text);
  }
  return items;
}

// What the command line's --repair-to or --unpack-to writes for the file.
std::string CommandLineCopy(const path& file, bool repaired, const path& folder) {
  HeadlessWindow window([] { return std::string(); });
  Engine engine(window);
  (repaired ? engine.options.repairTo : engine.options.unpackTo) = folder;
  // The folder has to be set before the load, which writes the copy; it is then read back under
  // the source file's own name.
  loadf(engine, file);
  return ReadFile(folder / file.filename());
}

// None when the clipboard cannot be opened or holds no Unicode text, so a comparison with a box's
// text fails in either case.
std::optional<std::wstring> ClipboardText() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Copied while the block is locked and the clipboard open. The handle stays the clipboard's
      // own: it is unlocked here but not freed.
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::wstring TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // One unit more for the zero that GetWindowTextW writes; the resize then cuts the string to the
  // count really copied, which leaves the zero out.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// The report the engine writes for the file, without time stamps.
std::vector<std::string> EngineReport(const path& file) {
  HeadlessWindow window([] { return std::string(); });
  Engine engine(window);
  // The same order the window goes through: loaded first, then given a file.
  WindowLoads(engine);
  loadf(engine, file);
  return SplitLines(engine.log.text());
}

// A drop as the shell delivers it: DROPFILES and the wide paths, each ended
// by a zero, the list by another.
HDROP MakeDrop(const std::vector<path>& paths) {
  // For the paths "a" and "bc" this gives a, 0, b, c, 0, 0: six units, or 12 bytes after the
  // header. An empty list leaves the closing zero alone.
  std::wstring names;
  for (const path& p : paths) names.append(p.wstring()).push_back(L'\0');
  names.push_back(L'\0');
  const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  // GHND gives a movable block filled with zeros: it has to be locked before it is written, and
  // the header fields not set below stay zero.
  HGLOBAL memory = GlobalAlloc(GHND, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // The offset from the block's start to the first name, which follows the header directly.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // The block belongs to whoever receives the handle: Drop passes it on with the message, while
  // the FirstDroppedPath test, which sends it to no window, frees it itself.
  return static_cast<HDROP>(memory);
}

// Gives each test three files, a folder and at most one window. A test calls Open first, since the
// pumping and comparing helpers use frm1 unchecked; TearDown destroys the window and empties the
// thread's queue for the next test.
class Frm1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three files differ in name and content, so a report shows which of them was analysed.
    pe =
        kestrune::test::WriteFile("pe image.exe", kestrune::test::PeBuilder()
                                                      .ImageBase(0x400000)
                                                      .EntryPoint(0x1010)
                                                      .SizeOfImage(0x3000)
                                                      .Section("UPX0", 0x1000, 0x1000, 0x400, 0x200)
                                                      .Section("UPX1", 0x2000, 0x1000, 0x600, 0x200)
                                                      .MinSize(0x900)
                                                      .Build());
    // A name in another script, with a blank: opened through the wide API.
    greek = kestrune::test::TempDir() / L"\u0394\u03BF\u03BA\u03B9\u03BC\u03AE file.bin";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a test opens it.
    std::ofstream(greek, std::ios::binary) << "plain bytes, no PE";
    third = kestrune::test::WriteFile("third.bin", "MZ but nothing more");
    folder = kestrune::test::TempDir() / "a folder";
    std::filesystem::create_directories(folder);
  }

  void TearDown() override {
    // The window goes first, so that whatever its destruction posts is drained too. A WM_QUIT left
    // in the queue would end the message loop of a later test on the same thread.
    frm1.reset();
    DrainQueue();
  }

  // Replaces the window of an earlier call, so a reference returned before is no longer valid. The
  // assignment destroys the old window before Create makes the new one.
  Frm1& Open(std::wstring argumentText = {}) {
    frm1 = std::make_unique<Frm1>(GetModuleHandleW(nullptr), std::move(argumentText));
    EXPECT_TRUE(frm1->Create());
    return *frm1;
  }

  // Dispatches every pending message, as the program's loop would.
  void PumpUntilIdle() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // A WM_QUIT is taken out and dropped, so pumping goes on until the queue is empty. Dispatch
      // is used rather than DispatchMessageW so that messages take the program's own path.
      if (message.message != WM_QUIT) frm1->Dispatch(message);
    }
  }

  // Works without a window object, as TearDown calls it after frm1 is reset.
  static void DrainQueue() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) DispatchMessageW(&message);
    }
  }

  // Sent, not posted: the handler has returned before this does, so a test can read the report on
  // the next line. The drop block passes to the window with the message.
  void Drop(HWND surface, const std::vector<path>& paths) {
    SendMessageW(surface, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
  }

  // TXT1 shows the engine's report for the file, and Text19 holds the same.
  void ExpectReportOf(const path& file) {
    // Read once and used for both checks. The first ignores time stamps, which the engine's
    // expected lines lack; the second compares the boxes exactly, stamps included.
    const std::wstring shown = TextOf(frm1->txt1());
    EXPECT_EQ(DescribeDifference(shown, EngineReport(file)), "") << Utf8FromWide(file.wstring());
    EXPECT_EQ(TextOf(frm1->text19()), shown);
  }

  path pe, greek, third, folder;
  std::unique_ptr<Frm1> frm1;
};

// Checks the window right after Create, before any file: frame, box geometry, stacking, colours,
// font and icon. Sizes are computed for the screen's DPI, so the test also holds on scaled
// displays.
TEST_F(Frm1Test, HasTheFixedFrameAndTwoStackedBoxes) {
  Frm1& w = Open();
  EXPECT_EQ(TextOf(w.hwnd()), L"Kestrune 0.22 Public Relase");
  const LONG_PTR style = GetWindowLongPtrW(w.hwnd(), GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  // Neither a maximize box nor a sizing border: the user cannot change the size, which is why the
  // boxes can have a fixed layout.
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);

  const int dpiX = ScreenDpiX();
  const int dpiY = ScreenDpiY();
  RECT client;
  GetClientRect(w.hwnd(), &client);
  EXPECT_EQ(client.right, MulDiv(5280, dpiX, 1440));
  EXPECT_EQ(client.bottom, MulDiv(3030, dpiY, 1440));
  // The edges are converted, not the sizes. At 96 DPI the right edge of 5130 twips becomes 342
  // pixels, and less the left edge's 8 that leaves a width of 334.
  const RECT box{MulDiv(120, dpiX, 1440), MulDiv(135, dpiY, 1440), MulDiv(120 + 5010, dpiX, 1440),
                 MulDiv(135 + 2760, dpiY, 1440)};
  // Plain pixel numbers as a second check that does not go through MulDiv: 5280 * 96 / 1440 is 352
  // and 3030 * 96 / 1440 is 202. They hold at 96 DPI only.
  if (dpiX == 96 && dpiY == 96) {
    EXPECT_EQ(client.right, 352);
    EXPECT_EQ(client.bottom, 202);
    EXPECT_EQ(box.left, 8);
    EXPECT_EQ(box.top, 9);
    EXPECT_EQ(box.right - box.left, 334);
    EXPECT_EQ(box.bottom - box.top, 184);
  }
  for (HWND b : {w.txt1(), w.text19()}) {
    RECT r;
    GetWindowRect(b, &r);
    // Treats the rectangle as two points and turns its screen coordinates into the window's client
    // coordinates, in which the layout is given.
    MapWindowPoints(nullptr, w.hwnd(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, box.left);
    EXPECT_EQ(r.top, box.top);
    EXPECT_EQ(r.right, box.right);
    EXPECT_EQ(r.bottom, box.bottom);
    const LONG_PTR boxStyle = GetWindowLongPtrW(b, GWL_STYLE);
    EXPECT_EQ(boxStyle & (ES_MULTILINE | ES_READONLY | WS_TABSTOP),
              ES_MULTILINE | ES_READONLY | WS_TABSTOP);
    EXPECT_EQ(boxStyle & WS_HSCROLL, 0);
    EXPECT_TRUE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  }
  EXPECT_EQ(GetWindowLongPtrW(w.txt1(), GWL_STYLE) & WS_VSCROLL, 0);
  EXPECT_EQ(GetWindowLongPtrW(w.text19(), GWL_STYLE) & WS_VSCROLL, WS_VSCROLL);
  EXPECT_TRUE(GetWindowLongPtrW(w.hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  EXPECT_EQ(GetDlgItem(w.hwnd(), kTxt1Id), w.txt1());
  EXPECT_EQ(GetDlgItem(w.hwnd(), kText19Id), w.text19());

  // TXT1 on top and first in the tab order; Text19 shows through when it hides.
  EXPECT_EQ(GetWindow(w.hwnd(), GW_CHILD), w.txt1());
  // GW_CHILD gives the child at the top of the stacking order and GW_HWNDNEXT the one below it, so
  // both lines together fix the order.
  EXPECT_EQ(GetWindow(w.txt1(), GW_HWNDNEXT), w.text19());
  // Asking for the item after the last one wraps round to the first.
  EXPECT_EQ(GetNextDlgTabItem(w.hwnd(), w.text19(), FALSE), w.txt1());
  // IsWindowVisible is false for a child whose parent is hidden, so the window must be shown
  // first. It is shown without asking for activation, because an activation is what brings in the
  // command line.
  ShowWindow(w.hwnd(), SW_SHOWNOACTIVATE);
  const POINT centre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
  // Hidden children are skipped, so the same point gives TXT1 now and Text19 once TXT1 is hidden.
  EXPECT_EQ(ChildWindowFromPointEx(w.hwnd(), centre, CWP_SKIPINVISIBLE), w.txt1());
  w.ShowTxt1(false);
  EXPECT_FALSE(IsWindowVisible(w.txt1()));
  EXPECT_EQ(ChildWindowFromPointEx(w.hwnd(), centre, CWP_SKIPINVISIBLE), w.text19());

  // The menu's background colour behind the window and the read-only boxes.
  EXPECT_EQ(GetClassLongPtrW(w.hwnd(), GCLP_HBRBACKGROUND), COLOR_MENU + 1);
  // A memory device context stands for the box's own: the handler sets its colours in it, and they
  // are read back below. The brush returned is a system one, so it is not deleted here.
  HDC dc = CreateCompatibleDC(nullptr);
  // A read-only edit box asks its parent for colours with WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT.
  const LRESULT brush = SendMessageW(w.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(w.txt1()));
  EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_MENU)));
  EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_MENU));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  DeleteDC(dc);

  // "MS Sans Serif" 9.75 pt western, or the dialog font's face where it is missing.
  LOGFONTW wanted{};
  wanted.lfCharSet = ANSI_CHARSET;
  lstrcpyW(wanted.lfFaceName, L"MS Sans Serif");
  bool installed = false;
  HDC screen = GetDC(nullptr);
  // The callback runs only if a font of this face and character set exists.
  EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
        *reinterpret_cast<bool*>(found) = true;
        // Zero stops the enumeration: one match is enough.
        return 0;
      },
      reinterpret_cast<LPARAM>(&installed), 0);
  ReleaseDC(nullptr, screen);
  NONCLIENTMETRICSW metrics{};
  // The call needs the structure's size set beforehand.
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  const std::wstring face = installed ? L"MS Sans Serif" : metrics.lfMessageFont.lfFaceName;
  for (HWND b : {w.txt1(), w.text19()}) {
    LOGFONTW font{};
    ASSERT_TRUE(
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(b, WM_GETFONT, 0, 0)), sizeof font, &font));
    EXPECT_EQ(font.lfFaceName, face);
    // 975 hundredths of a point at 7200 hundredths to the inch: at 96 DPI, 975 * 96 / 7200 is 13.
    // The minus sign asks for the height of the characters rather than of the cell.
    EXPECT_EQ(font.lfHeight, -MulDiv(975, dpiY, 7200));
    EXPECT_EQ(font.lfCharSet, ANSI_CHARSET);
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
  }
  HICON icon = reinterpret_cast<HICON>(GetClassLongPtrW(w.hwnd(), GCLP_HICON));
  ICONINFO iconInfo{};
  ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
  BITMAP colour{};
  GetObjectW(iconInfo.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXICON));
  // GetIconInfo makes new bitmaps that the caller must delete; the icon itself belongs to the
  // window class and stays.
  DeleteObject(iconInfo.hbmColor);
  DeleteObject(iconInfo.hbmMask);
}

TEST_F(Frm1Test, LoadsWithTheBannerInTxt1AndTheInitialTextInText19) {
  Frm1& w = Open();
  ShowWindow(w.hwnd(), SW_SHOWNOACTIVATE);
  EXPECT_EQ(DescribeDifference(TextOf(w.txt1()), {" Kestrune 0.22 Public Relase",
                                                  " Drag a file into this window..."}),
            "");
  // TXT1's text does not end in a line break while Text19's does, so the two boxes differ until
  // the first report.
  EXPECT_FALSE(TextOf(w.txt1()).ends_with(L"\r\n"));
  EXPECT_EQ(TextOf(w.text19()), L"Drag a file into this window...\r\n");
  EXPECT_TRUE(IsWindowVisible(w.txt1()));
}

TEST_F(Frm1Test, DropOnAnySurfaceAnalysesTheFirstFileOnly) {
  Frm1& w = Open();
  ShowWindow(w.hwnd(), SW_SHOWNOACTIVATE);

  // The lists are rotated so that each file comes first once, on another surface each time. Taking
  // the wrong entry, or keeping the previous report, would show in the comparison.
  Drop(w.hwnd(), {pe, greek, third});
  ExpectReportOf(pe);
  Drop(w.txt1(), {greek, third, pe});
  ExpectReportOf(greek);
  w.ShowTxt1(false);  // Text19 is the box shown
  Drop(w.text19(), {third, pe, greek});
  ExpectReportOf(third);

  // A folder first, or no file at all: nothing happens on any surface.
  const std::wstring before = TextOf(w.txt1());
  // The PE after the folder must not be taken in its place: only the first entry counts, even when
  // it cannot be analysed.
  for (HWND surface : {w.hwnd(), w.txt1(), w.text19()}) {
    Drop(surface, {folder, pe});
    Drop(surface, {});
    EXPECT_EQ(TextOf(w.txt1()), before);
  }
}

// Filled by RecordOpenedFiles, which is given its address when it is installed on TXT1.
struct OpenedFiles {
  std::vector<std::wstring> names;  // the file of every run, in order
  std::wstring last;                // TXT1's text as last set
};

// Every run begins by setting TXT1 to its one " Open file: " line.
LRESULT CALLBACK RecordOpenedFiles(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR record) {
  if (message == WM_SETTEXT) {
    auto& opened = *reinterpret_cast<OpenedFiles*>(record);
    const std::wstring text = reinterpret_cast<const wchar_t*>(lParam);
    const std::size_t at = text.find(L" Open file: ");
    const std::size_t end = text.find(L"\r\n");
    // Only a text whose first line break is also its end counts, so the longer texts set later in
    // the run are passed over. For " Open file: a.exe\r\n" the break is at 17 and the size is 19;
    // the name starts after the 12 characters of the label and is 5 long. A text set twice in a
    // row counts once.
    if (at != std::wstring::npos && end + 2 == text.size() && text != opened.last) {
      opened.names.push_back(text.substr(at + 12, end - at - 12));
    }
    opened.last = text;
  }
  // The text is passed on unchanged, so the box shows it as it would without the recorder.
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

TEST_F(Frm1Test, DropsDuringARunWaitAndOnlyTheLatestIsAnalysedAfterIt) {
  Frm1& w = Open();
  OpenedFiles opened;
  SetWindowSubclass(w.txt1(), RecordOpenedFiles, 1, reinterpret_cast<DWORD_PTR>(&opened));
  // Posted, so all three drops are in the queue before the first is handled. Sent drops would run
  // one after the other and none would have to wait.
  PostMessageW(w.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({pe})), 0);
  PostMessageW(w.txt1(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({greek})), 0);
  PostMessageW(w.text19(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({third})), 0);
  PumpUntilIdle();
  // Taken off before the record goes out of scope: the window lives until TearDown and would
  // otherwise still hold its address.
  RemoveWindowSubclass(w.txt1(), RecordOpenedFiles, 1);
  // The first run's pump took both later drops; the second replaced the first in waiting.
  EXPECT_EQ(opened.names,
            (std::vector<std::wstring>{pe.filename().wstring(), third.filename().wstring()}));
  ExpectReportOf(third);
}

TEST_F(Frm1Test, CommandLineFileIsAnalysedAtTheFirstActivationOnly) {
  // Quoted because the file's name contains a blank.
  Frm1& w = Open(L"\"" + greek.wstring() + L"\"");
  ShowWindow(w.hwnd(), SW_SHOW);
  SetForegroundWindow(w.hwnd());
  PumpUntilIdle();
  ExpectReportOf(greek);

  // A different file replaces the report, so a command line taken again at the second activation
  // would bring the Greek name back and fail the last check.
  Drop(w.txt1(), {pe});
  SendMessageW(w.hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
  SendMessageW(w.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  PumpUntilIdle();
  ExpectReportOf(pe);
}

TEST_F(Frm1Test, CommandLineNamingAFolderLeavesTheBanner) {
  Frm1& w = Open(L"\"" + folder.wstring() + L"\"");
  // Read before the window is activated, when the command line has not been looked at yet.
  const std::wstring banner = TextOf(w.txt1());
  ShowWindow(w.hwnd(), SW_SHOW);
  SetForegroundWindow(w.hwnd());
  // The system may refuse SetForegroundWindow, so an activation is also sent directly and the
  // check does not depend on the refusal.
  SendMessageW(w.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  PumpUntilIdle();
  EXPECT_EQ(TextOf(w.txt1()), banner);
}

TEST_F(Frm1Test, QuitDuringARunEndsTheLoopAfterTheRun) {
  Frm1& w = Open();
  PostMessageW(w.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({pe})), 0);
  // WM_QUIT is delivered only once no posted message is left, so the drop is handled first and the
  // run's own pump meets the quit. The window keeps it and posts it again afterwards; a code other
  // than 0 shows that the value survives.
  PostQuitMessage(7);
  EXPECT_EQ(RunMessageLoop(w), 7);
  ExpectReportOf(pe);
}

TEST_F(Frm1Test, ClosingTheWindowDuringARunEndsTheLoopQuietly) {
  Frm1& w = Open();
  // Kept apart, because hwnd() is null once the window is destroyed.
  const HWND window = w.hwnd();
  PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({pe})), 0);
  PostMessageW(window, WM_CLOSE, 0, 0);  // taken by the run's first pump
  // The loop has to end with 0 although the window is destroyed while its run is still under way.
  EXPECT_EQ(RunMessageLoop(w), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(w.hwnd(), nullptr);
}

TEST_F(Frm1Test, LongReportShowsText19AndAShortOneTxt1) {
  Frm1& w = Open();
  ShowWindow(w.hwnd(), SW_SHOWNOACTIVATE);
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += " line\r\n";
  // Written straight into the engine's log, so the number of lines is exact and depends on no
  // file. CloseRun then ends the report and chooses the box: 11 breaks are above the limit of 10,
  // so TXT1 is hidden.
  w.engine().log.Replace(eleven);
  CloseRun(w.engine());  // 11 breaks and " Done"
  EXPECT_FALSE(IsWindowVisible(w.txt1()));
  EXPECT_TRUE(IsWindowVisible(w.text19()));
  EXPECT_EQ(TextOf(w.text19()), TextOf(w.txt1()));

  // The short report has to bring TXT1 back after the long one hid it.
  Drop(w.text19(), {third});
  EXPECT_TRUE(IsWindowVisible(w.txt1()));
  ExpectReportOf(third);
}

// The saves of the report menu, with the dialogs recorded and answered.
struct DialogRecord {
  std::optional<path> answer;  // what the save dialog returns
  std::vector<path> proposed;  // where each save dialog started
  std::vector<std::wstring> errors;
};

// The dialogs keep a reference, so the record must live as long as commands are carried out. The
// answer is read at each call, which lets a test change it between two commands. The lambdas
// follow the order of the fields: saveFile, then showError.
void Answer(Frm1& frm1, DialogRecord& record) {
  frm1.SetDialogs({[&record](HWND, const std::wstring&, const path& proposed) {
                     record.proposed.push_back(proposed);
                     return record.answer;
                   },
                   [&record](HWND, const std::wstring&, const std::wstring& message) {
                     record.errors.push_back(message);
                   }});
}

TEST_F(Frm1Test, TheReportMenuOffersWhatTheLastFileAllows) {
  struct Case {
    const char* sample;  // in the test data; none: a plain file
    std::vector<std::wstring> items;
  };
  // The tampered sample allows both saves, the untampered packed one has nothing to repair, and a
  // plain file leaves the copy command alone.
  const Case cases[] = {
      {"tampered/small-armel-upx423-ops", {kCopyReport, kSaveRepaired, kSaveUnpacked}},
      {"small-i386-upx423", {kCopyReport, kSaveUnpacked}},
      {nullptr, {kCopyReport}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample ? c.sample : "plain file");
    Frm1& w = Open();
    // Before any file has been analysed there is nothing to save. The menu belongs to the caller,
    // so each one is destroyed after its items are read.
    HMENU before = w.ReportMenu();
    EXPECT_EQ(ItemsOf(before), std::vector<std::wstring>{kCopyReport});
    DestroyMenu(before);
    Drop(w.txt1(), {c.sample ? SampleCopy(c.sample, "menu") : third});
    HMENU menu = w.ReportMenu();
    EXPECT_EQ(ItemsOf(menu), c.items);
    DestroyMenu(menu);
  }
}

// Answers the report menu once it is open: records its items, then sends
// it `key` (a mnemonic, or VK_ESCAPE to close it).
struct MenuAnswer {
  WPARAM key = 0;
  std::vector<std::wstring> items;
  bool answered = false;
};

// Goes on the main window, which owns the menu and so receives its messages. The menu runs a loop
// of its own inside the call that opens it, so the test cannot act until it closes; the answer has
// to come from in here.
LRESULT CALLBACK AnswerMenu(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                            DWORD_PTR answer) {
  auto& a = *reinterpret_cast<MenuAnswer*>(answer);
  if (message == WM_INITMENUPOPUP) a.items = ItemsOf(reinterpret_cast<HMENU>(wParam));
  // WM_ENTERIDLE says that the menu is open and waiting, and carries the menu's window in lParam.
  // It can arrive repeatedly, hence the flag: the key is posted once.
  if (message == WM_ENTERIDLE && wParam == MSGF_MENU && !a.answered) {
    a.answered = true;
    HWND menu = reinterpret_cast<HWND>(lParam);
    if (a.key == VK_ESCAPE) {
      // Escape is handled as a key press, a mnemonic as a character, so the two need different
      // messages.
      PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    } else {
      PostMessageW(menu, WM_CHAR, a.key, 0);
    }
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

TEST_F(Frm1Test, AContextMenuOnEitherBoxIsTheReportMenu) {
  const path file = SampleCopy("tampered/small-armel-upx423-ops", "context");
  Frm1& w = Open();
  ShowWindow(w.hwnd(), SW_SHOW);
  SetForegroundWindow(w.hwnd());
  Drop(w.txt1(), {file});
  DialogRecord dialogs;
  // Both saves of this test go to this one path; the Greek letter takes the name through the wide
  // API.
  dialogs.answer = file.parent_path() / L"chosen \u0394";
  Answer(w, dialogs);
  struct Case {
    HWND box;
    LPARAM at;  // -1: from the keyboard
    WPARAM key;
    std::size_t saves;  // save dialogs opened so far
  };
  RECT r;
  GetWindowRect(w.text19(), &r);
  // Screen coordinates, as WM_CONTEXTMENU carries them. The boxes share one rectangle, so the
  // point fits either.
  const LPARAM centre = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // The last column is a running total: Escape opens no dialog, 'r' the first and 'u' the second.
  const Case cases[] = {
      {w.text19(), centre, VK_ESCAPE, 0},
      {w.txt1(), -1, 'r', 1},
      {w.text19(), centre, 'u', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    MenuAnswer answer;
    answer.key = c.key;
    SetWindowSubclass(w.hwnd(), AnswerMenu, 2, reinterpret_cast<DWORD_PTR>(&answer));
    // Returns only when the menu has closed and the chosen command is done, so the results can be
    // checked at once. The recorder is then removed before its answer goes out of scope.
    SendMessageW(c.box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(c.box), c.at);
    RemoveWindowSubclass(w.hwnd(), AnswerMenu, 2);
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.items, (std::vector<std::wstring>{kCopyReport, kSaveRepaired, kSaveUnpacked}));
    EXPECT_EQ(dialogs.proposed.size(), c.saves);
    EXPECT_EQ(dialogs.errors, std::vector<std::wstring>{});
  }
  // The last save, the unpacked program, replaced the repaired copy.
  EXPECT_EQ(ReadFile(*dialogs.answer), ReadFile(kElfData / "unpacked/small-armel-upx423"));
}

TEST_F(Frm1Test, SavingWritesWhatTheCommandLineWrites) {
  struct Case {
    const char* sample;
    UINT command;
    const char* packerFile;  // the same bytes, as the packer's test data has them
  };
  const Case cases[] = {
      {"tampered/small-armel-upx423-ops", kSaveRepairedCommand, "small-armel-upx423"},
      {"tampered/small-armel-upx423-ops", kSaveUnpackedCommand, "unpacked/small-armel-upx423"},
      {"small-i386-upx423", kSaveUnpackedCommand, "unpacked/small-i386-upx423"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " " + std::to_string(c.command));
    // A folder for each case, "save 1", "save 2" and so on, so that a file left by an earlier case
    // cannot pass for this one's result.
    const std::string saveFolder = "save " + std::to_string(++n);
    const path file = SampleCopy(c.sample, saveFolder);
    Frm1& w = Open();
    Drop(w.txt1(), {file});
    DialogRecord dialogs;
    dialogs.answer = file.parent_path() / L"chosen";
    Answer(w, dialogs);

    // Carried out directly, without opening the menu, which the context menu test covers.
    w.ReportMenuCommand(w.txt1(), c.command);

    EXPECT_EQ(dialogs.errors, std::vector<std::wstring>{});
    ASSERT_EQ(dialogs.proposed.size(), 1u);
    EXPECT_EQ(dialogs.proposed[0].parent_path(), file.parent_path());
    // The dialog starts in the analysed file's folder but proposes another name, so accepting it
    // as it stands does not aim at the source.
    EXPECT_NE(dialogs.proposed[0], file);
    const std::string written = ReadFile(*dialogs.answer);
    // Compared twice: with the bytes in the test data, and with what the command line's option
    // writes for the same file. The source itself must stay as it was.
    EXPECT_EQ(written, ReadFile(kElfData / c.packerFile));
    EXPECT_EQ(written, CommandLineCopy(file, c.command == kSaveRepairedCommand,
                                       file.parent_path() / "command line"));
    EXPECT_EQ(ReadFile(file), ReadFile(kElfData / c.sample));
  }
}

TEST_F(Frm1Test, ASaveCancelledWritesNothingAndOneRefusedSaysWhy) {
  const path file = SampleCopy("tampered/small-armel-upx423-ops", "refused");
  Frm1& w = Open();
  Drop(w.txt1(), {file});
  DialogRecord dialogs;
  Answer(w, dialogs);
  // The record's answer is still empty, which is how a cancelled dialog looks. No error is shown,
  // and the sample remains the only entry in its folder.
  w.ReportMenuCommand(w.text19(), kSaveRepairedCommand);
  EXPECT_EQ(dialogs.proposed.size(), 1u);
  EXPECT_EQ(dialogs.errors, std::vector<std::wstring>{});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  // Now the dialog answers with the analysed file itself. The save must be refused with a message
  // and leave the file's bytes alone.
  dialogs.answer = file;
  w.ReportMenuCommand(w.text19(), kSaveUnpackedCommand);
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_NE(dialogs.errors[0].find(L"is the file analysed"), std::wstring::npos);
  EXPECT_EQ(ReadFile(file), ReadFile(kElfData / "tampered/small-armel-upx423-ops"));
}

TEST_F(Frm1Test, CopyReportPutsTheBoxsTextOnTheClipboard) {
  Frm1& w = Open();
  // The banner in TXT1, the first line alone in Text19: each box its own.
  for (HWND box : {w.txt1(), w.text19()}) {
    w.ReportMenuCommand(box, kCopyReportCommand);
    EXPECT_EQ(ClipboardText(), TextOf(box));
  }
  Drop(w.txt1(), {SampleCopy("tampered/small-armel-upx423-ops", "copy")});
  w.ReportMenuCommand(w.text19(), kCopyReportCommand);
  const std::optional<std::wstring> copied = ClipboardText();
  // Stops the test here if the clipboard gave no text, since the lines below dereference it.
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, TextOf(w.text19()));
  EXPECT_NE(copied->find(L" Open file: small-armel-upx423-ops\r\n"), std::wstring::npos);
}

TEST(ArgumentText, IsWhatFollowsTheProgramNameAndItsBlanks) {
  // The closing quote ends the program's name, so the blank inside it does not; the two blanks
  // after it are skipped and the argument keeps its quotes.
  EXPECT_EQ(ArgumentText(L"\"C:\\Program Files\\Kestrune.exe\"  \"C:\\a b\\c.exe\""),
            L"\"C:\\a b\\c.exe\"");
  // Tabs count as blanks before the argument, but a blank at its end is kept.
  EXPECT_EQ(ArgumentText(L"Kestrune.exe \t C:\\a b\\c.exe "), L"C:\\a b\\c.exe ");
  // No blank is needed after the closing quote.
  EXPECT_EQ(ArgumentText(L"\"C:\\K x\\Kestrune.exe\"file.exe"), L"file.exe");
  EXPECT_EQ(ArgumentText(L"Kestrune.exe"), L"");
  EXPECT_EQ(ArgumentText(L"\"Kestrune.exe\"   "), L"");
  // Without a closing quote everything belongs to the program's name and no argument is left.
  EXPECT_EQ(ArgumentText(L"\"C:\\unclosed name"), L"");
  EXPECT_EQ(ArgumentText(L""), L"");
}

TEST(FirstDroppedPath, IsTheFirstOfTheListAndNoneForAnEmptyList) {
  HDROP drop = MakeDrop({L"C:\\first one.exe", L"C:\\second.exe"});
  EXPECT_EQ(FirstDroppedPath(drop), path(L"C:\\first one.exe"));
  GlobalFree(drop);
  drop = MakeDrop({});
  // An empty list must give none, not an empty path.
  EXPECT_EQ(FirstDroppedPath(drop), std::nullopt);
  GlobalFree(drop);
}

TEST(TimeStamps, TheUserFormatIsRecognisedAtAnyHour) {
  const auto format = boxreport::TimeStampFormat::OfUser();
  // One and two digits, both halves of the day, midnight and noon: the cases in which 12-hour and
  // 24-hour formats differ.
  for (WORD hour : {0, 9, 12, 21, 23}) {
    const SYSTEMTIME time{2024, 5, 0, 17, hour, 5, 7, 0};
    wchar_t text[64];
    // The length returned counts the terminating zero. For "9:05:07" it is 8, and the match must
    // be 7 characters long, ending just before " Done".
    const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, text, 64);
    ASSERT_GT(length, 1);
    const std::wstring line = std::wstring(text) + L" Done";
    EXPECT_EQ(format.Match(line), static_cast<std::size_t>(length - 1)) << Utf8FromWide(line);
  }
  // A line without a stamp, and one whose time does not stand at its start, must not match.
  EXPECT_EQ(format.Match(L" Done"), std::nullopt);
  EXPECT_EQ(format.Match(L"x1:00:00 Done"), std::nullopt);
}

// The shipped program, read as data: its icon is one 32 x 32 image of 256 colours.
TEST(KestruneExe, CarriesOne32By32IconOf256Colours) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The program is expected in the same folder as the test's own executable.
  const path exe = path(self).parent_path() / L"Kestrune.exe";
  // Mapped as a data file: its resources can be read, but none of its code runs.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << exe.string();
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(KESTRUNE_ICON),
                              MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  // A header of 6 bytes and one entry of 14; the checks below read no further than that.
  ASSERT_GE(SizeofResource(module, group), 6u + 14u);
  // Two-byte numbers are stored low byte first, so they are put together byte by byte.
  EXPECT_EQ(directory[4] | directory[5] << 8, 1);  // one image
  const BYTE* entry = directory + 6;
  EXPECT_EQ(entry[0], 32);                 // width
  EXPECT_EQ(entry[1], 32);                 // height
  EXPECT_EQ(entry[2], 0);                  // colour count: 0 stands for 256
  EXPECT_EQ(entry[6] | entry[7] << 8, 8);  // bits per pixel
  // The entry names its image by resource number, which leads to the icon's own data.
  const WORD iconId = static_cast<WORD>(entry[12] | entry[13] << 8);
  HRSRC icon = FindResourceW(module, MAKEINTRESOURCEW(iconId), MAKEINTRESOURCEW(3));  // RT_ICON
  ASSERT_NE(icon, nullptr);
  BITMAPINFOHEADER header;
  // Copied out, as the resource's memory is valid only until FreeLibrary and need not be freed by
  // itself.
  std::memcpy(&header, LockResource(LoadResource(module, icon)), sizeof header);
  EXPECT_EQ(header.biWidth, 32);
  EXPECT_EQ(header.biHeight, 64);  // colour bitmap and mask
  EXPECT_EQ(header.biBitCount, 8);
  FreeLibrary(module);
}

}  // namespace
}  // namespace kestrune::win32
