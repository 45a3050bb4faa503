// The window FRM1 on Qt's offscreen platform: its layout, the banner, the
// command line and drop intake, the box chosen after a run, runs that do not
// nest, and the report boxes' context menu with the saves it offers. Every
// time stamp reads "12:00:00".

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FRM1.h"
#include "kestrune/app/HeadlessWindow.h"
#include "support/Support.h"

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::shared_ptr<QMimeData>)

namespace kestrune::gui {
namespace {

using test::FixedClock;
using test::kElfData;
using test::ReadFile;

const QString kStamp = QStringLiteral("12:00:00");
const QString kBanner = QStringLiteral(
    "12:00:00 Kestrune 0.22 Public Relase\n12:00:00 Drag a file into this window...");
const QString kInitialText = QStringLiteral("Drag a file into this window...\n");
// No PE and no "UPX": a short report whatever the stages find.
const std::string kPlainBytes = "nothing packed in here\n";

const QString kCopyReport = QStringLiteral("&Copy report");
const QString kSaveRepaired = QStringLiteral("Save &repaired copy\u2026");
const QString kSaveUnpacked = QStringLiteral("Save &unpacked program\u2026");

QStringList ItemsOf(const QMenu& menu) {
  QStringList items;
  for (const QAction* action : menu.actions()) items << action->text();
  return items;
}

// Triggers the item of a box's report menu as it opens now.
void Choose(FRM1& window, QPlainTextEdit* box, const QString& item) {
  const std::unique_ptr<QMenu> menu(window.ReportMenu(box));
  for (QAction* action : menu->actions()) {
    if (action->text() == item) {
      action->trigger();
      return;
    }
  }
  QFAIL(qPrintable("no menu item " + item));
}

// What the command line's --repair-to or --unpack-to writes for the file.
std::string CommandLineCopy(const std::filesystem::path& file, bool repaired,
                            const std::filesystem::path& folder) {
  HeadlessWindow headless(FixedClock);
  Engine engine(headless);
  (repaired ? engine.options.repairTo : engine.options.unpackTo) = folder;
  loadf(engine, file);
  return ReadFile(folder / file.filename());
}

std::unique_ptr<FRM1> MakeWindow(std::filesystem::path::string_type argumentText = {}) {
  return std::make_unique<FRM1>(std::move(argumentText), FixedClock);
}

QString OpeningText(const QString& name) {
  return kStamp + " Open file: " + name + "\n";
}

// Lets queued work run: the deferred intake and every run it starts.
void Settle() {
  QCoreApplication::processEvents();
}

// Every text TXT1 shows from its creation on, in order.
class Txt1Record {
 public:
  explicit Txt1Record(FRM1& window) {
    QObject::connect(window.TXT1(), &QPlainTextEdit::textChanged, window.TXT1(),
                     [this, box = window.TXT1()] { texts.push_back(box->toPlainText()); });
  }

  // How many runs of `name` began: each run opens by replacing the log with
  // its opening line alone.
  int Runs(const QString& name) const {
    int runs = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == OpeningText(name) && (i == 0 || texts[i - 1] != texts[i])) ++runs;
    }
    return runs;
  }

  bool EverMentions(const QString& name) const {
    for (const QString& text : texts) {
      if (text.contains(name)) return true;
    }
    return false;
  }

  std::vector<QString> texts;
};

// The finished report of one file: opens with its name, ends with " Done".
bool IsReportOf(const QString& text, const QString& name) {
  return text.startsWith(OpeningText(name)) && text.endsWith(kStamp + " Done");
}

// Delivers a drag and drop at `point` of the window the way Qt routes one:
// to the widget under the point, or the nearest parent that takes drops.
// Returns that widget, or none when it refused the drag.
QWidget* DropAt(FRM1& window, QPoint point, const QMimeData& data) {
  QWidget* target = window.childAt(point);
  if (target == nullptr) target = &window;
  while (target != &window && !target->acceptDrops()) target = target->parentWidget();
  const QPoint local = target->mapFrom(&window, point);
  QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return nullptr;
  QDropEvent drop(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return target;
}

std::unique_ptr<QMimeData> FileDrop(const std::vector<std::filesystem::path>& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
  data->setUrls(urls);
  return data;
}

QPoint BoxCentre() {
  return QRect(8, 9, 334, 184).center();
}

}  // namespace

class FRM1Test : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes = kPlainBytes) {
    const std::filesystem::path path = std::filesystem::path(dir_.path().toStdString()) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path Folder() const { return dir_.path().toStdString(); }

  // A copy of a sample of the test data in a folder of the test's own.
  std::filesystem::path SampleCopy(const std::string& sample, const std::string& folder) {
    return WriteFile(folder + "/" + std::filesystem::path(sample).filename().string(),
                     ReadFile(kElfData / sample));
  }

  // A shown window that has analysed the file.
  std::unique_ptr<FRM1> AnalysedWindow(const std::filesystem::path& file) {
    auto window = MakeWindow();
    if (!ShowActive(*window)) return nullptr;
    DropAt(*window, BoxCentre(), *FileDrop({file}));
    Settle();
    return window;
  }

  // Shows the window and waits until it is the active one.
  [[nodiscard]] static bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    const bool active = QTest::qWaitForWindowActive(&window);
    Settle();
    return active;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void windowAndBoxesHaveTheirFixedLayout() {
    const auto window = MakeWindow();
    QVERIFY(ShowActive(*window));

    QCOMPARE(window->windowTitle(), QStringLiteral("Kestrune 0.22 Public Relase"));
    QCOMPARE(window->size(), QSize(352, 202));
    QCOMPARE(window->minimumSize(), QSize(352, 202));
    QCOMPARE(window->maximumSize(), QSize(352, 202));
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!window->testAttribute(Qt::WA_Moved));  // placed by the window system

    const QImage icon(QStringLiteral(":/kestrune-gui.png"));
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(icon.format(), QImage::Format_Indexed8);
    QCOMPARE(icon.colorCount(), 256);
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(32, 32)));

    for (QPlainTextEdit* box : {window->TXT1(), window->Text19()}) {
      QCOMPARE(box->geometry(), QRect(8, 9, 334, 184));
      QVERIFY(box->isReadOnly());
      QCOMPARE(box->textInteractionFlags(),
               Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(box->font().families(),
               QStringList({"MS Sans Serif", "Microsoft Sans Serif",
                            QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()}));
      QCOMPARE(box->font().pointSizeF(), 9.75);
      QCOMPARE(box->font().weight(), QFont::Normal);
      QCOMPARE(box->palette().color(QPalette::Base), window->palette().color(QPalette::Window));
      QCOMPARE(box->palette().color(QPalette::Text), window->palette().color(QPalette::WindowText));
    }
    QCOMPARE(window->TXT1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(window->Text19()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(window->Text19()->verticalScrollBar()->isVisible());

    // Both start with one line; Text19 keeps it under the banner.
    QCOMPARE(window->Text19()->toPlainText(), kInitialText);

    // TXT1 lies above Text19 and comes first in the tab order.
    QCOMPARE(window->childAt(BoxCentre()), window->TXT1()->viewport());
    window->TXT1()->setFocus();
    QTest::keyClick(window->TXT1(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->Text19());

    // Selecting and copying work; typing changes nothing.
    window->TXT1()->setFocus();
    QTest::keyClick(window->TXT1(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(window->TXT1()->textCursor().selectedText().size(), kBanner.size());
    QTest::keyClick(window->TXT1(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), kBanner);
    QTest::keyClicks(window->TXT1(), QStringLiteral("typed"));
    QCOMPARE(window->TXT1()->toPlainText(), kBanner);
  }

  void reportLineBreaksDisplayAsLineBreaks() {
    QCOMPARE(DisplayText("a\r\nb\r\n\r\nc"), QStringLiteral("a\nb\n\nc"));
    QCOMPARE(DisplayText("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
  }

  void bannerHasTwoLines() {
    const auto window = MakeWindow();
    QCOMPARE(window->TXT1()->toPlainText(), kBanner);
    QCOMPARE(window->TXT1()->document()->blockCount(), 2);
    QVERIFY(!window->TXT1()->isHidden());
    QCOMPARE(window->Text19()->toPlainText(), kInitialText);
    const ReleaseTable& releases = window->engine().releases;
    QVERIFY(!releases.releaseVersions.empty());
    QCOMPARE(releases.releaseDates.size(), releases.releaseVersions.size());
  }

  void argumentTextJoinsTheArguments_data() {
    QTest::addColumn<std::vector<std::string>>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << std::vector<std::string>{} << "";
    QTest::newRow("one") << std::vector<std::string>{"a.exe"} << "a.exe";
    QTest::newRow("quoted path split at its blank")
        << std::vector<std::string>{"\"/tmp/my", "file.exe\""} << "\"/tmp/my file.exe\"";
    QTest::newRow("blanks inside an argument stay")
        << std::vector<std::string>{"a  b", "", "c"} << "a  b  c";
  }

  void argumentTextJoinsTheArguments() {
    QFETCH(std::vector<std::string>, arguments);
    QFETCH(QString, expected);
    std::vector<const char*> argv{"kestrune-gui"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    QCOMPARE(QString::fromStdString(ArgumentText(static_cast<int>(argv.size()), argv.data())),
             expected);
  }

  void commandLineIsAnalysedAtActivation_data() {
    QTest::addColumn<QString>("argumentText");
    QTest::addColumn<QString>("analysedName");  // empty: nothing is analysed

    const std::string quoted = WriteFile("with blank/my sample.bin").string();
    const std::string one = WriteFile("one.bin").string();
    const std::string two = WriteFile("two.bin").string();
    QTest::newRow("quoted path with a blank")
        << QString::fromStdString("\"" + quoted + "\"") << "my sample.bin";
    QTest::newRow("quotes anywhere")
        << QString::fromStdString("\"" + one.substr(0, 3) + "\"" + one.substr(3) + "\"")
        << "one.bin";
    QTest::newRow("folder") << QString::fromStdString(Folder().string()) << "";
    QTest::newRow("two file names") << QString::fromStdString(one + " " + two) << "";
    QTest::newRow("two unrelated words") << "unrelated words"
                                         << "";
    QTest::newRow("missing file") << QString::fromStdString(one + ".missing") << "";
    QTest::newRow("empty") << ""
                           << "";
  }

  void commandLineIsAnalysedAtActivation() {
    QFETCH(QString, argumentText);
    QFETCH(QString, analysedName);
    const auto window = MakeWindow(argumentText.toStdString());
    const Txt1Record record(*window);
    QVERIFY(ShowActive(*window));

    if (analysedName.isEmpty()) {
      QCOMPARE(window->TXT1()->toPlainText(), kBanner);
      QVERIFY(record.texts.empty());
    } else {
      QVERIFY2(IsReportOf(window->TXT1()->toPlainText(), analysedName),
               qPrintable(window->TXT1()->toPlainText()));
      QCOMPARE(record.Runs(analysedName), 1);
    }
  }

  void onlyTheFirstActivationTakesTheCommandLine() {
    const auto path = WriteFile("activated.bin");
    const auto window = MakeWindow(path.native());
    const Txt1Record record(*window);
    int activations = 0;
    struct ActivationCount : QObject {
      int* count;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) ++*count;
        return false;
      }
    } counter;
    counter.count = &activations;
    window->installEventFilter(&counter);

    QVERIFY(ShowActive(*window));
    QWidget other;
    QVERIFY(ShowActive(other));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    Settle();

    QCOMPARE(activations, 2);
    QCOMPARE(record.Runs("activated.bin"), 1);
  }

  void aDropAnalysesOnlyItsFirstFile() {
    const auto first = WriteFile("first.bin");
    const auto second = WriteFile("second.bin");
    const auto third = WriteFile("third.bin");
    const auto window = MakeWindow();
    const Txt1Record record(*window);
    QVERIFY(ShowActive(*window));

    QVERIFY(DropAt(*window, BoxCentre(), *FileDrop({first, second, third})) != nullptr);
    Settle();

    QVERIFY(IsReportOf(window->TXT1()->toPlainText(), "first.bin"));
    QCOMPARE(record.Runs("first.bin"), 1);
    QVERIFY(!record.EverMentions("second.bin"));
    QVERIFY(!record.EverMentions("third.bin"));
  }

  void dropsWithoutAFileFirstDoNothing_data() {
    QTest::addColumn<std::shared_ptr<QMimeData>>("data");
    const auto file = WriteFile("after-folder.bin");
    QTest::newRow("folder") << std::shared_ptr<QMimeData>(FileDrop({Folder()}));
    QTest::newRow("folder before a file") << std::shared_ptr<QMimeData>(FileDrop({Folder(), file}));
    QTest::newRow("vanished file")
        << std::shared_ptr<QMimeData>(FileDrop({Folder() / "vanished.bin"}));
    auto remote = std::make_shared<QMimeData>();
    remote->setUrls({QUrl(QStringLiteral("https://example.org/sample.exe"))});
    QTest::newRow("remote address") << remote;
    auto text = std::make_shared<QMimeData>();
    text->setText(QString::fromStdString(file.string()));
    QTest::newRow("dragged text") << text;
  }

  void dropsWithoutAFileFirstDoNothing() {
    QFETCH(std::shared_ptr<QMimeData>, data);
    const auto window = MakeWindow();
    const Txt1Record record(*window);
    QVERIFY(ShowActive(*window));

    DropAt(*window, BoxCentre(), *data);
    Settle();

    QCOMPARE(window->TXT1()->toPlainText(), kBanner);
    QVERIFY(record.texts.empty());
  }

  void dropsOnEverySurfaceStartTheSameRun_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("txt1Hidden");
    QTest::addColumn<QString>("surface");
    QTest::newRow("window margin") << QPoint(3, 100) << false << "FRM1";
    QTest::newRow("TXT1") << BoxCentre() << false << "TXT1";
    QTest::newRow("Text19, shown") << BoxCentre() << true << "Text19";
  }

  void dropsOnEverySurfaceStartTheSameRun() {
    QFETCH(QPoint, point);
    QFETCH(bool, txt1Hidden);
    QFETCH(QString, surface);
    const auto path = WriteFile("dropped.bin");
    const auto window = MakeWindow();
    QVERIFY(ShowActive(*window));
    if (txt1Hidden) {
      window->engine().window.ShowTxt1(false);
      Settle();
    }
    const Txt1Record record(*window);

    QWidget* target = DropAt(*window, point, *FileDrop({path}));
    Settle();

    QWidget* expected = surface == "FRM1"   ? static_cast<QWidget*>(window.get())
                        : surface == "TXT1" ? window->TXT1()->viewport()
                                            : window->Text19()->viewport();
    QCOMPARE(target, expected);
    QVERIFY(IsReportOf(window->TXT1()->toPlainText(), "dropped.bin"));
    QCOMPARE(record.Runs("dropped.bin"), 1);
  }

  void theLineCountChoosesTheBox_data() {
    QTest::addColumn<int>("lineBreaks");
    QTest::addColumn<bool>("txt1Shown");
    QTest::newRow("10 line breaks") << 10 << true;
    QTest::newRow("11 line breaks") << 11 << false;
  }

  void theLineCountChoosesTheBox() {
    QFETCH(int, lineBreaks);
    QFETCH(bool, txt1Shown);
    const auto window = MakeWindow();
    QVERIFY(ShowActive(*window));

    // The opening line and entries each end with a break; " Done" follows
    // the last one without another.
    ReportLog& log = window->engine().log;
    log.Replace("12:00:00 Open file: counted.bin\r\n");
    for (int i = 1; i < lineBreaks; ++i) log.appendLogEntry(" line " + std::to_string(i));
    CloseRun(window->engine());
    Settle();

    const QString text = window->TXT1()->toPlainText();
    QCOMPARE(text.count('\n'), lineBreaks);
    QVERIFY(text.endsWith("12:00:00 Done"));
    QCOMPARE(window->Text19()->toPlainText(), text);
    QCOMPARE(!window->TXT1()->isHidden(), txt1Shown);
    QCOMPARE(window->childAt(BoxCentre()),
             txt1Shown ? window->TXT1()->viewport() : window->Text19()->viewport());
  }

  void theLogRepaintsDuringARun() {
    const auto path = WriteFile("painted.bin");
    const auto window = MakeWindow();
    QVERIFY(ShowActive(*window));
    struct PaintsDuringRun : QObject {
      Engine* engine = nullptr;
      int paints = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && engine->running) ++paints;
        return false;
      }
    } counter;
    counter.engine = &window->engine();
    window->TXT1()->viewport()->installEventFilter(&counter);

    DropAt(*window, BoxCentre(), *FileDrop({path}));
    Settle();

    QVERIFY(IsReportOf(window->TXT1()->toPlainText(), "painted.bin"));
    QVERIFY(counter.paints > 0);
  }

  void aDropDuringARunIsAnalysedAfterIt() {
    const auto outer = WriteFile("outer.bin");
    const auto late = WriteFile("late.bin");
    const auto window = MakeWindow();
    QVERIFY(ShowActive(*window));
    const Txt1Record record(*window);

    // Once outer's run has shown its opening line, its next pump delivers a
    // drop of late, as the window system would.
    bool deliveredInsideRun = false;
    bool armed = true;
    QObject::connect(window->TXT1(), &QPlainTextEdit::textChanged, window.get(), [&] {
      if (!armed || window->TXT1()->toPlainText() != OpeningText("outer.bin")) return;
      armed = false;
      QMetaObject::invokeMethod(
          window.get(),
          [&] {
            deliveredInsideRun = window->engine().running;
            DropAt(*window, BoxCentre(), *FileDrop({late}));
          },
          Qt::QueuedConnection);
    });

    DropAt(*window, BoxCentre(), *FileDrop({outer}));
    Settle();
    Settle();

    QVERIFY(deliveredInsideRun);
    QCOMPARE(record.Runs("outer.bin"), 1);
    QCOMPARE(record.Runs("late.bin"), 1);
    // outer's report was finished before late's run opened.
    std::size_t lateOpens = 0;
    while (lateOpens < record.texts.size() && !record.texts[lateOpens].contains("late.bin")) {
      ++lateOpens;
    }
    QVERIFY(lateOpens > 0 && lateOpens < record.texts.size());
    QVERIFY(IsReportOf(record.texts[lateOpens - 1], "outer.bin"));
    for (std::size_t i = lateOpens; i < record.texts.size(); ++i) {
      QVERIFY(!record.texts[i].contains("outer.bin"));
    }
    QVERIFY(IsReportOf(window->TXT1()->toPlainText(), "late.bin"));
  }

  void theReportMenuOffersWhatTheLastFileAllows_data() {
    QTest::addColumn<QString>("sample");  // in the test data; empty: a plain file
    QTest::addColumn<QStringList>("items");
    QTest::newRow("tampered packed ELF") << "tampered/small-armel-upx423-ops"
                                         << QStringList{kCopyReport, kSaveRepaired, kSaveUnpacked};
    QTest::newRow("intact packed ELF")
        << "small-i386-upx423" << QStringList{kCopyReport, kSaveUnpacked};
    QTest::newRow("plain file") << "" << QStringList{kCopyReport};
  }

  void theReportMenuOffersWhatTheLastFileAllows() {
    QFETCH(QString, sample);
    QFETCH(QStringList, items);
    const auto window = MakeWindow();
    // Before any file, only the report can be copied.
    for (QPlainTextEdit* box : {window->TXT1(), window->Text19()}) {
      QCOMPARE(ItemsOf(*std::unique_ptr<QMenu>(window->ReportMenu(box))), QStringList{kCopyReport});
    }
    const std::filesystem::path file =
        sample.isEmpty() ? WriteFile("menu/plain.bin") : SampleCopy(sample.toStdString(), "menu");
    QVERIFY(ShowActive(*window));
    DropAt(*window, BoxCentre(), *FileDrop({file}));
    Settle();
    QVERIFY(window->TXT1()->toPlainText().endsWith(" Done"));
    for (QPlainTextEdit* box : {window->TXT1(), window->Text19()}) {
      QCOMPARE(ItemsOf(*std::unique_ptr<QMenu>(window->ReportMenu(box))), items);
    }
  }

  void aRightClickOpensTheReportMenuInPlaceOfTheBoxsOwn() {
    const auto window = AnalysedWindow(SampleCopy("small-i386-upx423", "click"));
    QVERIFY(window);
    QVERIFY(window->findChildren<QMenu*>().isEmpty());
    for (QPlainTextEdit* box : {window->TXT1(), window->Text19()}) {
      const QPoint at(20, 20);
      QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
      QCoreApplication::sendEvent(box->viewport(), &click);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu != nullptr);
      QCOMPARE(ItemsOf(*menu), (QStringList{kCopyReport, kSaveUnpacked}));
      QCOMPARE(menu->parent(), box);
      menu->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QVERIFY(window->findChildren<QMenu*>().isEmpty());
  }

  void copyReportPutsTheBoxsTextOnTheClipboard() {
    const auto window = MakeWindow();
    // The banner in TXT1, the first line alone in Text19: each box its own.
    for (QPlainTextEdit* box : {window->TXT1(), window->Text19()}) {
      QGuiApplication::clipboard()->clear();
      Choose(*window, box, kCopyReport);
      QCOMPARE(QGuiApplication::clipboard()->text(), box->toPlainText());
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), kInitialText);

    const auto analysed = AnalysedWindow(SampleCopy("tampered/small-armel-upx423-ops", "copy"));
    QVERIFY(analysed);
    QVERIFY(IsReportOf(analysed->Text19()->toPlainText(), "small-armel-upx423-ops"));
    QGuiApplication::clipboard()->clear();
    Choose(*analysed, analysed->Text19(), kCopyReport);
    QCOMPARE(QGuiApplication::clipboard()->text(), analysed->Text19()->toPlainText());
  }

  void savingWritesWhatTheCommandLineWrites_data() {
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("packerFile");  // the same bytes, as the packer's test data has them
    QTest::newRow("repaired copy of a tampered file")
        << "tampered/small-armel-upx423-ops" << kSaveRepaired << "small-armel-upx423";
    QTest::newRow("unpacked program of a tampered file")
        << "tampered/small-armel-upx423-ops" << kSaveUnpacked << "unpacked/small-armel-upx423";
    QTest::newRow("unpacked program of an intact file")
        << "small-i386-upx423" << kSaveUnpacked << "unpacked/small-i386-upx423";
  }

  void savingWritesWhatTheCommandLineWrites() {
    QFETCH(QString, sample);
    QFETCH(QString, item);
    QFETCH(QString, packerFile);
    const std::string folder = "save/" + std::string(QTest::currentDataTag());
    const std::filesystem::path file = SampleCopy(sample.toStdString(), folder);
    const std::filesystem::path target = Folder() / folder / "chosen name";
    const auto window = AnalysedWindow(file);
    QVERIFY(window);
    QStringList proposed;
    QStringList errors;
    window->SetDialogs(
        {[&](QWidget*, const QString&, const QString& start) {
           proposed << start;
           return QString::fromStdString(target.string());
         },
         [&](QWidget*, const QString&, const QString& message) { errors << message; }});

    Choose(*window, window->TXT1()->isVisible() ? window->TXT1() : window->Text19(), item);

    QCOMPARE(errors, QStringList());
    QCOMPARE(proposed.size(), 1);
    const std::filesystem::path start = proposed.front().toStdString();
    QCOMPARE(start.parent_path(), file.parent_path());
    QVERIFY(start != file);
    const std::string written = ReadFile(target);
    QVERIFY(written == ReadFile(kElfData / packerFile.toStdString()));
    QVERIFY(written ==
            CommandLineCopy(file, item == kSaveRepaired, Folder() / folder / "command line"));
    QVERIFY(ReadFile(file) == ReadFile(kElfData / sample.toStdString()));
  }

  void aSaveCancelledWritesNothingAndOneRefusedSaysWhy() {
    const std::filesystem::path file = SampleCopy("tampered/small-armel-upx423-ops", "refused");
    const auto window = AnalysedWindow(file);
    QVERIFY(window);
    QString answer;
    QStringList errors;
    window->SetDialogs(
        {[&](QWidget*, const QString&, const QString&) { return answer; },
         [&](QWidget*, const QString&, const QString& message) { errors << message; }});

    Choose(*window, window->Text19(), kSaveRepaired);
    QCOMPARE(errors, QStringList());
    QCOMPARE(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                           std::filesystem::directory_iterator()),
             1);

    answer = QString::fromStdString(file.string());
    Choose(*window, window->Text19(), kSaveUnpacked);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains("is the file analysed"), qPrintable(errors.front()));
    QVERIFY(ReadFile(file) == ReadFile(kElfData / "tampered/small-armel-upx423-ops"));
  }

  void closingDuringARunEndsItQuietly() {
    const auto path = WriteFile("closed.bin");
    const auto window = MakeWindow();
    QVERIFY(ShowActive(*window));

    bool armed = true;
    QObject::connect(window->TXT1(), &QPlainTextEdit::textChanged, window.get(), [&] {
      if (!armed || window->TXT1()->toPlainText() != OpeningText("closed.bin")) return;
      armed = false;
      QMetaObject::invokeMethod(
          window.get(), [&] { window->close(); }, Qt::QueuedConnection);
    });

    DropAt(*window, BoxCentre(), *FileDrop({path}));
    Settle();

    QVERIFY(!armed);
    QVERIFY(!window->isVisible());
    QVERIFY(!window->engine().running);
    // The run went on to its end without drawing; the window shows where it stood.
    QVERIFY(IsReportOf(QString::fromStdString(window->engine().log.text()).replace("\r\n", "\n"),
                       "closed.bin"));
    QCOMPARE(window->TXT1()->toPlainText(), OpeningText("closed.bin"));

    // A closed window takes no more files.
    const auto later = WriteFile("after-close.bin");
    DropAt(*window, BoxCentre(), *FileDrop({later}));
    Settle();
    QVERIFY(!QString::fromStdString(window->engine().log.text()).contains("after-close.bin"));
  }
};

}  // namespace kestrune::gui

QTEST_MAIN(kestrune::gui::FRM1Test)
#include "FRM1Test.moc"
