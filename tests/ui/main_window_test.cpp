/*
 * Qt Test suite for the main window, covering its idle state, the rules for adding and removing
 * roots, and a full scan run by a real worker thread. `_hold_scans` installs a controller factory
 * whose stage hook parks the first checking stage until the test sets `release_scan` or the scan
 * is cancelled. This lets each test inspect the window while a scan is in progress. The two
 * atomics are shared between the test thread and the worker. `cleanup` releases any held scan and
 * restores the default factory after each test. Message boxes are captured by MessageBoxCatcher
 * rather than shown.
 */
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <atomic>
#include <memory>
#include <string_view>

#include "app/main_window.h"
#include "app/scan_controller.h"
#include "app/scan_worker.h"
#include "message_box_catcher.h"
#include "models/errors.h"
#include "ui/progress_dialog.h"
#include "ui/scan_options_widget.h"

using tessaline::MainWindow;
using tessaline::ScanController;
using tessaline::ScanResult;
using tessaline::ScanWorker;

namespace {

// Set by the test thread and read by the worker thread, hence atomic.
std::atomic<bool> release_scan{false};
// Counts every stage the hook sees; a final value of 1 proves that no later stage started.
std::atomic<int> stages_entered{0};

// Holds every scan at its first checking stage until the test releases it or
// the scan is cancelled; `fail` makes that stage throw instead.
void _hold_scans(bool fail = false) {
    // Both counters are reset so that each test starts from an unreleased, unentered state.
    release_scan = false;
    stages_entered = 0;
    ScanWorker::set_controller_factory([fail](const ScanWorker& worker) {
        auto controller = std::make_unique<ScanController>();
        // The hook captures the worker by reference, so it depends on the worker outliving the
        // controller's stages.
        controller->set_stage_hook([fail, &worker](std::string_view) {
            // Post-increment means only the very first stage call, which reads 0, waits; every
            // later stage returns at once.
            if (stages_entered++ > 0) return;
            while (!release_scan && !worker.cancel_requested()) QThread::msleep(2);
            // The throw comes after the wait, so the failure is reported for the held stage; the
            // test below expects "Stage 2/7: Integrity Scanner".
            if (fail) throw tessaline::IoError("disk went away");
        });
        return controller;
    });
}

// The issues are default-constructed, because only their number and the cancelled flag matter to
// the completion message.
ScanResult _result_with(int issue_count, bool cancelled) {
    ScanResult result;
    result.cancelled = cancelled;
    result.issues.resize(static_cast<std::size_t>(issue_count));
    return result;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // HOME is redirected before any window exists, and `roots_` gives the tests a real folder to
    // scan.
    void initTestCase() {
        QVERIFY(home_.isValid());
        qputenv("HOME", QFile::encodeName(home_.path()));
        QVERIFY(roots_.isValid());
    }

    // This runs after every test function, so a held worker can still finish and later tests get
    // the default controllers.
    void cleanup() {
        release_scan = true;
        ScanWorker::set_controller_factory({});
    }

    // The window has no menu, tool or status bar, and no progress dialog or worker exists until a
    // scan starts.
    void startsIdleWithTitleAndSize() {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Tessaline - Photo Archive Integrity Scanner"));
        QCOMPARE(window.size(), QSize(980, 700));
        QVERIFY(window.findChild<QMenuBar*>() == nullptr);
        QVERIFY(window.findChild<QToolBar*>() == nullptr);
        QVERIFY(window.findChild<QStatusBar*>() == nullptr);
        QCOMPARE(window.roots_list()->count(), 0);
        QCOMPARE(window.start_button()->text(), QStringLiteral("Start Scan"));
        QCOMPARE(window.about_button()->text(), QStringLiteral("About"));
        QVERIFY(window.start_button()->isEnabled());
        QVERIFY(window.progress_dialog() == nullptr);
        QVERIFY(window.worker() == nullptr);
        QVERIFY(window.options_widget()->integrity_enabled());
    }

    // With an empty root list, Start shows one warning box and creates no worker or dialog.
    void emptyRootsWarnsAndStartsNothing() {
        MainWindow window;
        window.show();
        MessageBoxCatcher boxes;
        QTest::mouseClick(window.start_button(), Qt::LeftButton);
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes.seen()[0].title, QStringLiteral("Tessaline"));
        QCOMPARE(boxes.seen()[0].text, QStringLiteral("Add at least one archive root before scanning."));
        QVERIFY(window.worker() == nullptr);
        QVERIFY(window.progress_dialog() == nullptr);
        QVERIFY(window.start_button()->isEnabled());
    }

    // Eight paths go in and four stay, in order. The repeated root, the empty string, the missing
    // folder and the second "Album" are dropped, while "Album" and "album" are both kept as
    // different entries.
    void addRootRules() {
        QTemporaryDir other;
        const QString upper = roots_.path() + QStringLiteral("/Album");
        const QString lower = roots_.path() + QStringLiteral("/album");
        QVERIFY(QDir().mkpath(upper));
        QVERIFY(QDir().mkpath(lower));
        MainWindow window;
        const QStringList added = {roots_.path(), roots_.path(), QString(), roots_.path() + "/missing",
                                   upper,         lower,         upper,     other.path()};
        for (const QString& path : added) window.add_root_path(path);
        QStringList listed;
        for (int row = 0; row < window.roots_list()->count(); ++row) listed << window.roots_list()->item(row)->text();
        QCOMPARE(listed, (QStringList{roots_.path(), upper, lower, other.path()}));
    }

    // With no current row, Remove does nothing; once row 0 is selected, it removes that row.
    void removeRoot() {
        MainWindow window;
        window.add_root_path(roots_.path());
        auto* remove = _button(window, "Remove Root");
        window.roots_list()->setCurrentRow(-1);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(window.roots_list()->count(), 1);
        window.roots_list()->setCurrentRow(0);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(window.roots_list()->count(), 0);
    }

    // Start disables itself and opens a modal progress dialog. The stage label then updates
    // through signals from the worker thread while the scan is held at its first stage.
    void scanDisablesStartUntilCompletion() {
        _hold_scans();
        MainWindow window;
        window.show();
        window.add_root_path(roots_.path());
        MessageBoxCatcher boxes;
        QTest::mouseClick(window.start_button(), Qt::LeftButton);

        QVERIFY(!window.start_button()->isEnabled());
        QVERIFY(window.progress_dialog() != nullptr);
        QVERIFY(window.progress_dialog()->isVisible());
        QVERIFY(window.progress_dialog()->isModal());
        // qWaitFor keeps processing events while it waits, which lets queued signals from the
        // worker reach the window.
        QVERIFY(QTest::qWaitFor([] { return stages_entered.load() > 0; }, 10000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window.progress_dialog()->stage_label()->text() ==
                       QStringLiteral("Current stage: Stage 2/7: Integrity Scanner");
            },
            10000));

        // Releasing lets the scan run to the end; completion re-enables Start, removes the dialog
        // and stores a result that is not cancelled.
        release_scan = true;
        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen().isEmpty(); }, 10000));
        QCOMPARE(boxes.seen()[0].icon, QMessageBox::Information);
        QCOMPARE(boxes.seen()[0].title, QStringLiteral("Scan Complete"));
        QCOMPARE(boxes.seen()[0].text, QStringLiteral("Scan complete. Found 0 issue(s)."));
        QVERIFY(window.start_button()->isEnabled());
        QVERIFY(window.progress_dialog() == nullptr);
        QVERIFY(window.last_result().has_value());
        QVERIFY(!window.last_result()->cancelled);
        // The worker deletes itself once its thread has finished.
        QVERIFY(QTest::qWaitFor([&] { return window.worker() == nullptr; }, 10000));
    }

    // A thrown error is shown as its class name, its message and a "During:" line naming the
    // stage. No result is stored.
    void failureReenablesStartAndShowsText() {
        _hold_scans(/*fail=*/true);
        MainWindow window;
        window.show();
        window.add_root_path(roots_.path());
        MessageBoxCatcher boxes;
        QTest::mouseClick(window.start_button(), Qt::LeftButton);
        QVERIFY(!window.start_button()->isEnabled());
        release_scan = true;

        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen().isEmpty(); }, 10000));
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen()[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen()[0].title, QStringLiteral("Scan Failed"));
        QCOMPARE(boxes.seen()[0].text,
                 QStringLiteral("tessaline::IoError: disk went away\nDuring: Stage 2/7: Integrity Scanner"));
        QVERIFY(window.start_button()->isEnabled());
        QVERIFY(window.progress_dialog() == nullptr);
        QVERIFY(!window.last_result().has_value());
    }

    // The cancel click updates the dialog at once, before the worker reacts. The hook's wait then
    // ends through `cancel_requested`, and the scan finishes as cancelled.
    void cancelFromDialogEndsWithCancelledMessage() {
        _hold_scans();
        MainWindow window;
        window.show();
        window.add_root_path(roots_.path());
        MessageBoxCatcher boxes;
        QTest::mouseClick(window.start_button(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return stages_entered.load() > 0; }, 10000));

        tessaline::ProgressDialog* dialog = window.progress_dialog();
        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
        // Checked before any queued signal of the worker can arrive.
        QCOMPARE(dialog->stage_label()->text(), QStringLiteral("Current stage: Cancelling scan..."));
        QVERIFY(!dialog->cancel_button()->isEnabled());
        QVERIFY(!dialog->indeterminate());

        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen().isEmpty(); }, 10000));
        QCOMPARE(boxes.seen()[0].title, QStringLiteral("Scan Cancelled"));
        QCOMPARE(boxes.seen()[0].text, QStringLiteral("Scan cancelled. Partial results contain 0 issue(s)."));
        QVERIFY(window.start_button()->isEnabled());
        QVERIFY(window.last_result()->cancelled);
        // Still 1: no stage after the held one started once cancel was requested.
        QCOMPARE(stages_entered.load(), 1);
    }

    // Escape only hides the dialog; the scan keeps running, Start stays disabled and the dialog
    // object lives on until completion removes it.
    void escapeHidesDialogAndScanGoesOn() {
        _hold_scans();
        MainWindow window;
        window.show();
        window.add_root_path(roots_.path());
        MessageBoxCatcher boxes;
        QTest::mouseClick(window.start_button(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return stages_entered.load() > 0; }, 10000));
        QTest::keyClick(window.progress_dialog(), Qt::Key_Escape);
        QVERIFY(!window.progress_dialog()->isVisible());
        QVERIFY(!window.start_button()->isEnabled());

        release_scan = true;
        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen().isEmpty(); }, 10000));
        QCOMPARE(boxes.seen()[0].title, QStringLiteral("Scan Complete"));
        QVERIFY(window.progress_dialog() == nullptr);
    }

    // Counts are printed without grouping separators, and "issue(s)" is kept even for a single
    // issue.
    void completionMessages_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("complete, no separators")
            << 1234 << false << "Scan Complete" << "Scan complete. Found 1234 issue(s).";
        QTest::newRow("cancelled, no separators")
            << 12345 << true << "Scan Cancelled" << "Scan cancelled. Partial results contain 12345 issue(s).";
        QTest::newRow("one") << 1 << false << "Scan Complete" << "Scan complete. Found 1 issue(s).";
    }

    void completionMessages() {
        QFETCH(int, count);
        QFETCH(bool, cancelled);
        QFETCH(QString, title);
        QFETCH(QString, text);
        MainWindow window;
        window.show();
        MessageBoxCatcher boxes;
        int results_windows_during_box = -1;
        // `on_seen` runs while a box is up and counts the results windows visible at that moment.
        boxes.on_seen = [&] {
            results_windows_during_box = 0;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->inherits("tessaline::ResultsWindow") && top->isVisible()) ++results_windows_during_box;
            }
        };
        QVERIFY(QMetaObject::invokeMethod(&window, "_on_completed",
                                          Q_ARG(tessaline::ScanResult, _result_with(count, cancelled))));
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen()[0].icon, QMessageBox::Information);
        QCOMPARE(boxes.seen()[0].title, title);
        QCOMPARE(boxes.seen()[0].text, text);
        QCOMPARE(window.last_result()->issues.size(), std::size_t(count));
        // The results window opens only once the box has been dismissed.
        QCOMPARE(results_windows_during_box, 0);
        QVERIFY(window.results_window() != nullptr);
        QVERIFY(window.results_window()->isVisible());
    }

    // Text that looks like HTML must appear exactly as given, which the plain-text format ensures.
    void failureTextIsShownAsPlainText() {
        MainWindow window;
        window.show();
        MessageBoxCatcher boxes;
        const QString text = QStringLiteral("tessaline::IoError: cannot read /photos/<b>bold</b>.jpg");
        QVERIFY(QMetaObject::invokeMethod(&window, "_on_failed", Q_ARG(QString, text)));
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen()[0].text, text);
        QCOMPARE(boxes.seen()[0].format, Qt::PlainText);
    }

    // Stage and progress reports that arrive with no progress dialog open are ignored and leave
    // the idle state unchanged.
    void reportsWithoutDialogChangeNothing() {
        MainWindow window;
        QVERIFY(QMetaObject::invokeMethod(&window, "_on_stage", Q_ARG(QString, QStringLiteral("Stage 1/2: x"))));
        QVERIFY(QMetaObject::invokeMethod(&window, "_on_progress", Q_ARG(qint64, 5), Q_ARG(qint64, 10)));
        QVERIFY(window.progress_dialog() == nullptr);
        QVERIFY(window.start_button()->isEnabled());
    }

    // What happens when the last window closes while a scan runs: the
    // window's end cancels the scan and waits for its thread.
    void destroyingWindowDuringScanCancelsAndWaits() {
        // Rejecting the dialog and closing the window leave the scan running, so only the window's
        // destruction ends it.
        _hold_scans();
        auto window = std::make_unique<MainWindow>();
        window->show();
        window->add_root_path(roots_.path());
        QTest::mouseClick(window->start_button(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return stages_entered.load() > 0; }, 10000));
        QPointer<ScanWorker> worker = window->worker();
        QVERIFY(worker);
        window->progress_dialog()->reject();
        window->close();
        window.reset();
        // The worker is already gone right after `reset`, so destruction cancelled the scan,
        // waited for the thread and deleted the worker, and no later stage ran.
        QVERIFY(worker.isNull());
        QCOMPARE(stages_entered.load(), 1);
    }

private:
    // Returns the first push button whose text matches exactly, or null when there is none.
    static QPushButton* _button(MainWindow& window, const char* text) {
        for (auto* button : window.findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String(text)) return button;
        }
        return nullptr;
    }

    // Becomes HOME for the whole suite.
    QTemporaryDir home_;
    // A real, initially empty folder used as the scan root and as the parent of the folders made
    // in `addRootRules`.
    QTemporaryDir roots_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
