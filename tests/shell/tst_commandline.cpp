// SPDX-License-Identifier: AGPL-3.0-or-later
// The desktop program's command line: what it asks for, and --help and --version answered by the
// program itself without a display and without a window.

#include "shell/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <string>
#include <vector>

using Args = std::vector<std::string>;
// The test-data table stores its cells by meta type, so both types must be declared before
// addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(Args)
Q_DECLARE_METATYPE(GuiCommandLine::Action)

class CommandLineTest : public QObject {
  Q_OBJECT

  struct Finished {
    // RunWithoutDisplay fills these by position, so its return list must keep this order.
    bool normalExit = false;
    int exitCode = -1;
    QString out;
    QString err;
  };

  // Runs the built program with a display that cannot be reached: making a window would fail.
  static Finished RunWithoutDisplay(const QStringList& args) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Naming the platform overrides one set by the caller: with "offscreen" inherited, a window
    // could open without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANE_GUI_PROGRAM), args);
    program.waitForFinished(10000);
    // QProcess buffers both channels while it waits, so they can still be read after the program
    // has ended.
    return {program.exitStatus() == QProcess::NormalExit, program.exitCode(),
            QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
  }

private slots:
  void parse_data() {
    // Each row below streams its values in this column order, and parse() fetches them by these
    // names and exact types.
    QTest::addColumn<Args>("args");
    QTest::addColumn<GuiCommandLine::Action>("action");
    QTest::addColumn<Args>("paths");
    QTest::addColumn<bool>("convert");
    using A = GuiCommandLine::Action;
    QTest::newRow("nothing") << Args{} << A::OpenWindow << Args{} << false;
    QTest::newRow("files and folders")
        << Args{"/a.pdf", "b", "c.pdf"} << A::OpenWindow << Args{"/a.pdf", "b", "c.pdf"} << false;
    QTest::newRow("--convert") << Args{"--convert", "a.pdf"} << A::OpenWindow << Args{"a.pdf"}
                               << true;
    QTest::newRow("--help") << Args{"--help"} << A::ShowHelp << Args{} << false;
    // An option may follow a path, and the path already given is kept.
    QTest::newRow("-h among files") << Args{"a.pdf", "-h"} << A::ShowHelp << Args{"a.pdf"} << false;
    QTest::newRow("--version") << Args{"--version"} << A::ShowVersion << Args{} << false;
    QTest::newRow("the first one wins")
        << Args{"--version", "--help"} << A::ShowVersion << Args{} << false;
    // Past the first "--" even option spellings are paths, so the action stays OpenWindow and
    // convert stays false.
    QTest::newRow("after --, names")
        << Args{"--", "--help", "-h", "--version", "--convert"} << A::OpenWindow
        << Args{"--help", "-h", "--version", "--convert"} << false;
    // Only the first "--" is dropped as a separator: two of them leave one path, "--".
    QTest::newRow("a second -- is a name")
        << Args{"--", "--"} << A::OpenWindow << Args{"--"} << false;
  }
  void parse() {
    QFETCH(Args, args);
    QFETCH(GuiCommandLine::Action, action);
    QFETCH(Args, paths);
    QFETCH(bool, convert);
    const GuiCommandLine parsed = ParseGuiCommandLine(args);
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.paths, paths);
    QCOMPARE(parsed.convertAtOnce, convert);
  }

  void helpAndVersionAnswerWithoutAWindow_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--help") << "--help"
                            << "Usage: QuorvanePDFImage [OPTION] [--] [FILE|FOLDER...]";
    QTest::newRow("-h") << "-h"
                        << "Usage: QuorvanePDFImage [OPTION] [--] [FILE|FOLDER...]";
    QTest::newRow("--version") << "--version"
                               << "QuorvanePDFImage " QUORVANE_VERSION;
  }
  void helpAndVersionAnswerWithoutAWindow() {
    QFETCH(QString, option);
    QFETCH(QString, firstLine);
    const Finished run = RunWithoutDisplay({option});
    // Checked first, as an exit code means nothing after a crash.
    QVERIFY(run.normalExit);
    QCOMPARE(run.exitCode, 0);
    // Section 0 to 0 is the text before the first newline, so the rest of the help can change
    // freely.
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), firstLine);
    // A complaint from Qt about the unreachable display would land here.
    QCOMPARE(run.err, QString());
    if (option == QStringLiteral("--version"))
      QVERIFY(run.out.contains(QStringLiteral("AGPL-3.0-or-later")));
  }

  // The check above means something only if a window cannot be made in that environment.
  void withoutADisplayTheWindowCannotOpen() {
    const Finished run = RunWithoutDisplay({});
    // Qt aborts when no platform plugin can start, which counts as a crash and not as an exit
    // code, so either outcome passes.
    QVERIFY(!run.normalExit || run.exitCode != 0);
  }
};

// The guiless main makes only a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
