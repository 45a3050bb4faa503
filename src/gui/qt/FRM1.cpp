#include "FRM1.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <utility>

namespace kestrune::gui {
namespace {

constexpr QSize kClientSize(352, 202);
constexpr QRect kBoxRect(8, 9, 334, 184);

QPlainTextEdit* MakeBox(QWidget* parent, Qt::ScrollBarPolicy verticalScrollBar) {
  auto* box = new QPlainTextEdit(parent);
  box->setGeometry(kBoxRect);
  box->setReadOnly(true);
  // Locked, not disabled: the text can still be selected and copied.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->setFocusPolicy(Qt::StrongFocus);
  box->setVerticalScrollBarPolicy(verticalScrollBar);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setFont(BoxFont());
  // The menu background behind the default window-text colour, as on the
  // window itself rather than the white of an editable field.
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
  box->setPalette(palette);
  box->setPlainText(DisplayText(std::string(kInitialBoxText)));
  // setReadOnly turns drops off; the boxes take files like the window does.
  box->setAcceptDrops(true);
  box->viewport()->setAcceptDrops(true);
  return box;
}

// The local paths of a drop, in the order dropped; an item that is no local
// file keeps its place as an empty path, which names no file.
std::vector<std::filesystem::path> DroppedPaths(const QMimeData* data) {
  std::vector<std::filesystem::path> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return paths;
}

QString QtPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path PathOf(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

FRM1::Dialogs StandardDialogs() {
  return {[](QWidget* parent, const QString& caption, const QString& proposed) {
            return QFileDialog::getSaveFileName(parent, caption, proposed);
          },
          [](QWidget* parent, const QString& caption, const QString& message) {
            QMessageBox::warning(parent, caption, message);
          }};
}

}  // namespace

QFont BoxFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(9.75);
  font.setWeight(QFont::Normal);
  return font;
}

QString DisplayText(const std::string& text) {
  QString display = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return display;
}

FRM1::FRM1(std::filesystem::path::string_type argumentText, Clock clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      argumentText_(std::move(argumentText)),
      clock_(std::move(clock)),
      txt1_(MakeBox(this, Qt::ScrollBarAlwaysOff)),
      text19_(MakeBox(this, Qt::ScrollBarAlwaysOn)),
      engine_(static_cast<WindowSystem&>(*this)),
      intake_(engine_),
      dialogs_(StandardDialogs()) {
  setObjectName(QStringLiteral("FRM1"));
  txt1_->setObjectName(QStringLiteral("TXT1"));
  text19_->setObjectName(QStringLiteral("Text19"));
  setWindowTitle(QString::fromUtf8(kCaption.data(), static_cast<qsizetype>(kCaption.size())));
  setWindowIcon(QIcon(QStringLiteral(":/kestrune-gui.png")));
  setFixedSize(kClientSize);
  // TXT1 covers Text19 while shown; hiding it lets Text19 show through.
  txt1_->raise();
  setTabOrder(txt1_, text19_);
  setAcceptDrops(true);
  for (QWidget* surface :
       {static_cast<QWidget*>(this), static_cast<QWidget*>(txt1_), txt1_->viewport(),
        static_cast<QWidget*>(text19_), text19_->viewport()}) {
    surface->installEventFilter(this);
  }
  // The report menu in place of the boxes' own.
  for (QPlainTextEdit* box : {txt1_, text19_}) {
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& at) {
      QMenu* menu = ReportMenu(box);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(box->viewport()->mapToGlobal(at));
    });
  }

  WindowLoads(engine_, windowTitle().toStdString());
}

bool FRM1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    // After the activation has been handled, so that the window is drawn
    // before the run; the intake itself takes the command line only once.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!closed_) intake_.Activated(argumentText_);
        },
        Qt::QueuedConnection);
  }
  return QWidget::event(event);
}

void FRM1::closeEvent(QCloseEvent* event) {
  closed_ = true;
  intake_.Stop();
  event->accept();
}

// One handler for the margin and both boxes (and their scroll areas).
bool FRM1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData() != nullptr && drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      std::vector<std::filesystem::path> paths = DroppedPaths(drop->mimeData());
      drop->acceptProposedAction();
      TakeDrop(std::move(paths));
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void FRM1::TakeDrop(std::vector<std::filesystem::path> paths) {
  // The run starts once the drop is complete, so the program the file came
  // from is not kept waiting for the analysis.
  QMetaObject::invokeMethod(
      this,
      [this, paths = std::move(paths)] {
        if (!closed_) intake_.Dropped(paths);
      },
      Qt::QueuedConnection);
}

QMenu* FRM1::ReportMenu(QPlainTextEdit* box) {
  auto* menu = new QMenu(box);
  connect(menu->addAction(QStringLiteral("&Copy report")), &QAction::triggered, this,
          [box] { QGuiApplication::clipboard()->setText(box->toPlainText()); });
  const SaveChoices choices = WhatCanBeSaved(engine_);
  if (choices.repaired) {
    connect(menu->addAction(QStringLiteral("Save &repaired copy\u2026")), &QAction::triggered, this,
            [this] { Save(SaveKind::RepairedCopy); });
  }
  if (choices.unpacked) {
    connect(menu->addAction(QStringLiteral("Save &unpacked program\u2026")), &QAction::triggered,
            this, [this] { Save(SaveKind::UnpackedProgram); });
  }
  return menu;
}

void FRM1::Save(SaveKind kind) {
  const QString caption = kind == SaveKind::RepairedCopy ? QStringLiteral("Save repaired copy")
                                                         : QStringLiteral("Save unpacked program");
  const QString chosen = dialogs_.saveFile(this, caption, QtPath(ProposedSavePath(engine_, kind)));
  if (chosen.isEmpty()) return;
  std::string error;
  if (!SaveCopy(engine_, kind, PathOf(chosen), error)) {
    dialogs_.showError(this, caption, QString::fromStdString(error));
  }
}

void FRM1::SetTxt1Text(const std::string& text) {
  if (!closed_) txt1_->setPlainText(DisplayText(text));
}

void FRM1::SetText19Text(const std::string& text) {
  if (!closed_) text19_->setPlainText(DisplayText(text));
}

void FRM1::ShowTxt1(bool shown) {
  if (!closed_) txt1_->setVisible(shown);
}

void FRM1::PumpMessages() {
  if (!closed_) QCoreApplication::processEvents();
}

std::string FRM1::TimeOfDay() {
  return clock_();
}

}  // namespace kestrune::gui
