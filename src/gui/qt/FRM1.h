#pragma once

#include <QMenu>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/app/Copies.h"
#include "kestrune/app/Engine.h"
#include "kestrune/app/Intake.h"
#include "kestrune/app/WindowSystem.h"

namespace kestrune::gui {

// The program's one window: the report log in one of two read-only boxes on
// the same rectangle (TXT1 above, Text19 with its scroll bar below), and the
// ways a file comes in: the command line when the window first becomes
// active, and files dropped on the window or either box. Both boxes' context
// menu copies the report and saves the copies the last file allows.
class FRM1 : public QWidget, private WindowSystem {
 public:
  using Clock = std::function<std::string()>;

  // The dialogs the report menu opens: the standard save dialog (which asks
  // before replacing a file) and a message box for a save that failed. The
  // tests put their own in place.
  struct Dialogs {
    // The file chosen, starting from `proposed`; empty when none was.
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed)>
        saveFile;
    std::function<void(QWidget* parent, const QString& caption, const QString& message)> showError;
  };

  // argumentText: everything after the program's name, as one string.
  FRM1(std::filesystem::path::string_type argumentText, Clock clock, QWidget* parent = nullptr);
  FRM1(const FRM1&) = delete;
  FRM1& operator=(const FRM1&) = delete;

  QPlainTextEdit* TXT1() const { return txt1_; }
  QPlainTextEdit* Text19() const { return text19_; }
  Engine& engine() { return engine_; }
  void SetDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }

  // A report box's context menu as it opens now, not yet shown: "Copy
  // report", then the copies the last file analysed allows saving.
  QMenu* ReportMenu(QPlainTextEdit* box);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetTxt1Text(const std::string& text) override;
  void SetText19Text(const std::string& text) override;
  void ShowTxt1(bool shown) override;
  void PumpMessages() override;
  std::string TimeOfDay() override;

  void TakeDrop(std::vector<std::filesystem::path> paths);
  void Save(SaveKind kind);

  std::filesystem::path::string_type argumentText_;
  Clock clock_;
  QPlainTextEdit* txt1_;
  QPlainTextEdit* text19_;
  Engine engine_;
  Intake intake_;
  Dialogs dialogs_;
  // Set once the window is closed: a run still in progress (and a file the
  // intake queued behind it) finishes without drawing or pumping, and no new
  // file is taken in.
  bool closed_ = false;
};

// The box font: "MS Sans Serif" 9.75 pt, then Microsoft Sans Serif, then the
// system's own sans-serif user-interface font.
QFont BoxFont();

// A report text ("\r\n" line breaks, UTF-8) as the boxes display it.
QString DisplayText(const std::string& text);

}  // namespace kestrune::gui
