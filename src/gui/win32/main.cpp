// Kestrune.exe: the desktop window on Windows.

#include <windows.h>

#include "CommandLine.h"
#include "Frm1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  kestrune::win32::Frm1 frm1(instance,
                             std::wstring(kestrune::win32::ArgumentText(GetCommandLineW())));
  // A window that cannot be created ends the program with 1; otherwise the exit code is the one
  // WM_QUIT carries.
  if (!frm1.Create()) return 1;
  ShowWindow(frm1.hwnd(), showCommand);
  UpdateWindow(frm1.hwnd());
  return kestrune::win32::RunMessageLoop(frm1);
}
