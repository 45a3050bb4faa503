// The window FRM1 on Qt's offscreen platform: its layout, the banner, the
// command line and drop intake, the box chosen after a run, and runs that do
// not nest. Every time stamp reads "12:00:00".

#include <QApplication>
#include <QClipboard>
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
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FRM1.h"

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::shared_ptr<QMimeData>)

namespace kestrune::gui {
namespace {

const QString kStamp = QStringLiteral("12:00:00");
const QString kBanner = QStringLiteral(
    "12:00:00 Kestrune 0.22 Public Relase\n12:00:00 Drag a file into this window...");
const QString kInitialText = QStringLiteral("Drag a file into this window...\n");
// No PE and no "UPX": a short report whatever the stages find.
const std::string kPlainBytes = "nothing packed in here\n";

std::string FixedClock() {
  return "12:00:00";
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
