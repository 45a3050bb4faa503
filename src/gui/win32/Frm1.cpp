#include "Frm1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "DropFiles.h"
#include "Resources.h"
#include "WideText.h"

namespace kestrune::win32 {
namespace {

// Posted at every activation; the intake itself takes only the first.
constexpr UINT kActivatedMessage = WM_APP + 1;

int ScreenDpi(int axis) {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, axis) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

void RegisterFrm1Class(HINSTANCE instance, WNDPROC windowProc) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(KESTRUNE_ICON),
                                                    IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(KESTRUNE_ICON), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
  windowClass.lpszClassName = kFrm1ClassName;
  RegisterClassExW(&windowClass);  // fails harmlessly when a second window registers again
}

int CALLBACK FoundFontFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FontFamilyExists(const wchar_t* face, BYTE charSet) {
  LOGFONTW wanted{};
  wanted.lfCharSet = charSet;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  EnumFontFamiliesExW(screen, &wanted, FoundFontFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// "MS Sans Serif" 9.75 pt, western; where the system lacks it, the face of the
// system's dialog font at the same size, since the boxes are laid out for it.
HFONT CreateBoxFont() {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(kFontSizeHundredthPoints, ScreenDpiY(), 7200);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = ANSI_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  if (FontFamilyExists(kFontFace, ANSI_CHARSET)) {
    lstrcpynW(font.lfFaceName, kFontFace, LF_FACESIZE);
  } else {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      return nullptr;
    }
    lstrcpynW(font.lfFaceName, metrics.lfMessageFont.lfFaceName, LF_FACESIZE);
  }
  return CreateFontIndirectW(&font);
}

std::optional<std::filesystem::path> StandardSaveDialog(HWND owner, const std::wstring& title,
                                                        const std::filesystem::path& proposed) {
  // Room for the longest path the system takes.
  std::wstring file(32768, L'\0');
  const std::wstring name = proposed.filename().wstring();
  file.replace(0, std::min(name.size(), file.size() - 1), name);
  const std::wstring folder = proposed.parent_path().wstring();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"All files (*.*)\0*.*\0";
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::filesystem::path(file.c_str());
}

Frm1::Dialogs StandardDialogs() {
  return {StandardSaveDialog,
          [](HWND owner, const std::wstring& title, const std::wstring& message) {
            MessageBoxW(owner, message.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
          }};
}

}  // namespace

int ScreenDpiX() {
  return ScreenDpi(LOGPIXELSX);
}
int ScreenDpiY() {
  return ScreenDpi(LOGPIXELSY);
}
int PixelsFromTwips(int twips, int dpi) {
  return MulDiv(twips, dpi, 1440);
}

Frm1::Frm1(HINSTANCE instance, std::wstring argumentText)
    : instance_(instance),
      argumentText_(std::move(argumentText)),
      engine_(*this),
      intake_(engine_),
      dialogs_(StandardDialogs()) {}

Frm1::~Frm1() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_ && ownsFont_) DeleteObject(font_);
}

bool Frm1::Create() {
  RegisterFrm1Class(instance_, WindowProc);
  RECT frame{0, 0, PixelsFromTwips(kClientWidthTwips, ScreenDpiX()),
             PixelsFromTwips(kClientHeightTwips, ScreenDpiY())};
  AdjustWindowRectEx(&frame, kFrm1Style, FALSE, 0);
  const std::wstring caption = WideFromUtf8(kCaption);
  if (!CreateWindowExW(0, kFrm1ClassName, caption.c_str(), kFrm1Style, CW_USEDEFAULT, CW_USEDEFAULT,
                       frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                       instance_, this)) {
    return false;
  }
  // The window loads: the banner quotes the caption as the window has it now.
  try {
    WindowLoads(engine_, Utf8FromWide(WindowText(hwnd_)));
  } catch (...) {
    // Nothing of a failed load reaches the user; the window still works.
  }
  return true;
}

bool Frm1::CreateBoxes() {
  const int dpiX = ScreenDpiX();
  const int dpiY = ScreenDpiY();
  const int left = PixelsFromTwips(kBoxTwips.left, dpiX);
  const int top = PixelsFromTwips(kBoxTwips.top, dpiY);
  const int width = PixelsFromTwips(kBoxTwips.right - kBoxTwips.left, dpiX);
  const int height = PixelsFromTwips(kBoxTwips.bottom - kBoxTwips.top, dpiY);
  const std::wstring initial = WideFromUtf8(kInitialBoxText);
  // Overlapping siblings: each clips the other, or Text19 would paint over TXT1.
  constexpr DWORD kBoxStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_MULTILINE |
                              ES_READONLY | ES_AUTOVSCROLL;
  // Children created first lie on top and come first in the tab order.
  txt1_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", initial.c_str(), kBoxStyle, left, top, width,
                          height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTxt1Id)),
                          instance_, nullptr);
  text19_ = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", initial.c_str(), kBoxStyle | WS_VSCROLL, left, top, width, height,
      hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kText19Id)), instance_, nullptr);
  if (!txt1_ || !text19_) return false;
  SetWindowPos(txt1_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  font_ = CreateBoxFont();
  ownsFont_ = font_ != nullptr;
  if (!font_) font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  for (HWND box : {txt1_, text19_}) {
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SetWindowSubclass(box, BoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
    DragAcceptFiles(box, TRUE);
  }
  DragAcceptFiles(hwnd_, TRUE);
  return true;
}

void Frm1::Dispatch(MSG& message) {
  if (hwnd_ && IsDialogMessageW(hwnd_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void Frm1::SetTxt1Text(const std::string& text) {
  if (txt1_) SetWindowTextW(txt1_, WideFromUtf8(text).c_str());
}

void Frm1::SetText19Text(const std::string& text) {
  if (text19_) SetWindowTextW(text19_, WideFromUtf8(text).c_str());
}

void Frm1::ShowTxt1(bool shown) {
  if (!txt1_) return;
  if (!shown && GetFocus() == txt1_) SetFocus(text19_);
  ShowWindow(txt1_, shown ? SW_SHOWNA : SW_HIDE);
}

void Frm1::PumpMessages() {
  // Once the program is ending, the run finishes without taking more input.
  if (quitSeen_) return;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quitSeen_ = true;
      quitCode_ = static_cast<int>(message.wParam);
      return;
    }
    Dispatch(message);
  }
}

std::string Frm1::TimeOfDay() {
  wchar_t text[128];
  const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, text, 128);
  if (length <= 1) return {};
  return Utf8FromWide(std::wstring_view(text, static_cast<std::size_t>(length) - 1));
}

template <typename Action>
void Frm1::TakeIn(Action action) {
  try {
    action();
  } catch (...) {
    // Nothing reaches the user; the window waits for the next file.
  }
  if (quitSeen_ && !engine_.running) {
    quitSeen_ = false;
    PostQuitMessage(quitCode_);
  }
}

void Frm1::FilesDropped(HDROP drop) {
  std::vector<std::filesystem::path> paths;
  try {
    if (std::optional<std::filesystem::path> first = FirstDroppedPath(drop)) {
      paths.push_back(std::move(*first));
    }
  } catch (...) {
    paths.clear();
  }
  // Released before the run: the run pumps, and more drops may come meanwhile.
  DragFinish(drop);
  TakeIn([&] { intake_.Dropped(paths); });
}

LRESULT CALLBACK Frm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* frm1 = reinterpret_cast<Frm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    frm1 = static_cast<Frm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    frm1->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frm1));
  }
  if (!frm1) return DefWindowProcW(hwnd, message, wParam, lParam);
  return frm1->Handle(message, wParam, lParam);
}

LRESULT CALLBACK Frm1::BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR frm1) {
  switch (message) {
    case WM_DROPFILES:
      reinterpret_cast<Frm1*>(frm1)->FilesDropped(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_CONTEXTMENU:
      // The report menu in place of the box's own.
      reinterpret_cast<Frm1*>(frm1)->OpenReportMenu(hwnd, lParam);
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, BoxProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

HMENU Frm1::ReportMenu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  AppendMenuW(menu, MF_STRING, kCopyReportCommand, L"&Copy report");
  const SaveChoices choices = WhatCanBeSaved(engine_);
  if (choices.repaired) {
    AppendMenuW(menu, MF_STRING, kSaveRepairedCommand, L"Save &repaired copy\u2026");
  }
  if (choices.unpacked) {
    AppendMenuW(menu, MF_STRING, kSaveUnpackedCommand, L"Save &unpacked program\u2026");
  }
  return menu;
}

void Frm1::OpenReportMenu(HWND box, LPARAM at) {
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (at == -1) {
    // From the keyboard: at the box's top left corner.
    point = {0, 0};
    ClientToScreen(box, &point);
  }
  HMENU menu = ReportMenu();
  if (!menu) return;
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  if (command != 0) ReportMenuCommand(box, command);
}

void Frm1::ReportMenuCommand(HWND box, UINT command) {
  switch (command) {
    case kCopyReportCommand:
      CopyReport(box);
      break;
    case kSaveRepairedCommand:
      TakeIn([&] { Save(SaveKind::RepairedCopy); });
      break;
    case kSaveUnpackedCommand:
      TakeIn([&] { Save(SaveKind::UnpackedProgram); });
      break;
    default:
      break;
  }
}

void Frm1::CopyReport(HWND box) {
  const std::wstring text = WindowText(box);
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return;
  if (void* copy = GlobalLock(memory)) {
    std::memcpy(copy, text.c_str(), bytes);
    GlobalUnlock(memory);
    if (OpenClipboard(hwnd_)) {
      EmptyClipboard();
      // The clipboard owns the memory once it takes it.
      if (SetClipboardData(CF_UNICODETEXT, memory)) memory = nullptr;
      CloseClipboard();
    }
  }
  if (memory) GlobalFree(memory);
}

void Frm1::Save(SaveKind kind) {
  const std::wstring title =
      kind == SaveKind::RepairedCopy ? L"Save repaired copy" : L"Save unpacked program";
  const std::optional<std::filesystem::path> chosen =
      dialogs_.saveFile(hwnd_, title, ProposedSavePath(engine_, kind));
  if (!chosen) return;
  std::string error;
  if (!SaveCopy(engine_, kind, *chosen, error)) {
    dialogs_.showError(hwnd_, title, WideFromUtf8(error));
  }
}

LRESULT Frm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return CreateBoxes() ? 0 : -1;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) PostMessageW(hwnd_, kActivatedMessage, 0, 0);
      break;
    case kActivatedMessage:
      TakeIn([&] { intake_.Activated(argumentText_); });
      return 0;
    case WM_SETFOCUS: {
      HWND box = txt1_ && IsWindowVisible(txt1_) ? txt1_ : text19_;
      if (box) SetFocus(box);
      return 0;
    }
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      // Read-only boxes ask for their colours here: the menu's background colour.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_MENU));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_MENU));
    }
    case WM_DESTROY:
      intake_.Stop();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      HWND hwnd = hwnd_;
      hwnd_ = txt1_ = text19_ = nullptr;  // a run still going writes nowhere
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

int RunMessageLoop(Frm1& frm1) {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) frm1.Dispatch(message);
  return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 1;
}

}  // namespace kestrune::win32
