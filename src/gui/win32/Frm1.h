#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kestrune/app/Copies.h"
#include "kestrune/app/Engine.h"
#include "kestrune/app/Intake.h"
#include "kestrune/app/WindowSystem.h"

namespace kestrune::win32 {

inline constexpr wchar_t kFrm1ClassName[] = L"KestruneFrm1";
inline constexpr int kTxt1Id = 1;
inline constexpr int kText19Id = 2;

// The commands of the report boxes' context menu.
inline constexpr UINT kCopyReportCommand = 1;
inline constexpr UINT kSaveRepairedCommand = 2;
inline constexpr UINT kSaveUnpackedCommand = 3;

// The fixed layout, in twips (1/1440 inch), converted at the screen's DPI.
inline constexpr int kClientWidthTwips = 5280;
inline constexpr int kClientHeightTwips = 3030;
inline constexpr RECT kBoxTwips = {120, 135, 120 + 5010, 135 + 2760};
inline constexpr int kFontSizeHundredthPoints = 975;
inline constexpr wchar_t kFontFace[] = L"MS Sans Serif";

inline constexpr DWORD kFrm1Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

int ScreenDpiX();
int ScreenDpiY();
int PixelsFromTwips(int twips, int dpi);

// FRM1, the program's one window, with its two boxes: TXT1 (no scroll bars)
// above Text19 (vertical scroll bar) on the same rectangle. It is the engine's
// window system and its only way in for files: the command line at the first
// activation, and drops on the window and on both boxes. Both boxes' context
// menu copies the report and saves the copies the last file allows.
class Frm1 final : public WindowSystem {
 public:
  // The dialogs the report menu opens: the standard save dialog (which asks
  // before replacing a file) and a message box for a save that failed. The
  // tests put their own in place.
  struct Dialogs {
    // The file chosen, starting from `proposed`; none when none was.
    std::function<std::optional<std::filesystem::path>(HWND owner, const std::wstring& title,
                                                       const std::filesystem::path& proposed)>
        saveFile;
    std::function<void(HWND owner, const std::wstring& title, const std::wstring& message)>
        showError;
  };

  // argumentText: the command line after the program's name.
  Frm1(HINSTANCE instance, std::wstring argumentText);
  ~Frm1() override;
  Frm1(const Frm1&) = delete;
  Frm1& operator=(const Frm1&) = delete;

  // Creates the window and its boxes, then loads it (banner, release table).
  // False when the window system refuses to create it.
  bool Create();

  HWND hwnd() const { return hwnd_; }
  HWND txt1() const { return txt1_; }
  HWND text19() const { return text19_; }
  Engine& engine() { return engine_; }
  void SetDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }

  // A report box's context menu as it opens now, for the caller to show and
  // destroy: "Copy report", then the copies the last file allows saving.
  HMENU ReportMenu();
  // Carries out a command of the menu opened over `box`.
  void ReportMenuCommand(HWND box, UINT command);

  // One message of the thread's queue, with the boxes' keyboard navigation.
  void Dispatch(MSG& message);

  // WindowSystem
  void SetTxt1Text(const std::string& text) override;
  void SetText19Text(const std::string& text) override;
  void ShowTxt1(bool shown) override;
  void PumpMessages() override;
  std::string TimeOfDay() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR subclassId, DWORD_PTR frm1);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool CreateBoxes();
  void FilesDropped(HDROP drop);
  void OpenReportMenu(HWND box, LPARAM at);
  void CopyReport(HWND box);
  void Save(SaveKind kind);
  template <typename Action>
  void TakeIn(Action action);

  HINSTANCE instance_;
  std::wstring argumentText_;
  Engine engine_;
  Intake intake_;
  Dialogs dialogs_;
  HWND hwnd_ = nullptr;
  HWND txt1_ = nullptr;
  HWND text19_ = nullptr;
  HFONT font_ = nullptr;
  bool ownsFont_ = false;
  // A WM_QUIT taken by a pump inside a run: posted again once the run is over.
  bool quitSeen_ = false;
  int quitCode_ = 0;
};

// The thread's message loop; returns WM_QUIT's exit code.
int RunMessageLoop(Frm1& frm1);

}  // namespace kestrune::win32
