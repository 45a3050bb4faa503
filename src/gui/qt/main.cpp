// kestrune-gui [FILE]
// The desktop window: drop a file on it, or name one on the command line.

#include <QApplication>
#include <clocale>

#include "CommandLine.h"
#include "FRM1.h"
#include "kestrune/app/HeadlessWindow.h"

int main(int argc, char** argv) {
  // Taken before Qt sees the arguments: QApplication removes the options it knows.
  const auto argumentText = kestrune::gui::ArgumentText(argc, argv);
  QApplication app(argc, argv);
  // Qt adopts the user's whole locale; the engine reads numbers as the command
  // line does, and only the time stamps follow the user's format.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "");
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrune-gui"));

  kestrune::gui::FRM1 window(argumentText, kestrune::LocalTimeOfDay);
  window.show();
  // Without a window manager nothing else would activate it, and activation
  // is what takes the command line.
  window.activateWindow();
  return app.exec();
}
