/*
 * Checks how the main window handles results windows, without running a scan. `initTestCase`
 * points HOME at a temporary folder before any window is made. The test then calls `_on_completed`
 * by name twice and checks that each call opens a new top-level results window and deletes the one
 * before it. It also checks that each call shows one message box, and that a window closed by hand
 * survives a later `_on_failed`.
 */
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_window.h"
#include "message_box_catcher.h"
#include "models/scan_result.h"
#include "ui/results_window.h"

using tessaline::MainWindow;
using tessaline::ResultsWindow;
using tessaline::ScanResult;

namespace {

// Each path becomes one critical corrupted_file issue, so the By File tab count equals the number
// of paths given.
ScanResult _result_with(const std::vector<std::string>& paths, bool cancelled) {
    ScanResult result;
    result.cancelled = cancelled;
    for (const std::string& path : paths) {
        tessaline::Issue issue;
        issue.type = "corrupted_file";
        issue.severity = "critical";
        issue.file_path = path;
        issue.description = "Cannot open image";
        result.issues.push_back(issue);
    }
    result.scanner_summary.set("File Discovery", 0);
    return result;
}

// qobject_cast yields null when the window holds no results window or one of another type.
ResultsWindow* _shown_results(const MainWindow& window) { return qobject_cast<ResultsWindow*>(window.results_window()); }

}  // namespace

// The main window opens a results window after a completed or cancelled
// scan, in place of the earlier one.
class MainWindowResultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        qputenv("HOME", QFile::encodeName(home_.path()));
    }

    void completedThenCancelledScanReplacesTheWindow() {
        MainWindow window;
        window.show();
        MessageBoxCatcher boxes;

        // invokeMethod reaches the private slot by name, so a result can be delivered directly
        // without a worker thread.
        QVERIFY(QMetaObject::invokeMethod(&window, "_on_completed",
                                          Q_ARG(tessaline::ScanResult, _result_with({"/p/a.jpg"}, false))));
        QPointer<ResultsWindow> first = _shown_results(window);
        QVERIFY(first != nullptr);
        // The results window has no parent, so it is its own top-level window.
        QVERIFY(first->parent() == nullptr);
        QVERIFY(first->isVisible());
        QCOMPARE(first->tabs->tabText(1), QStringLiteral("By File (1)"));

        QVERIFY(QMetaObject::invokeMethod(
            &window, "_on_completed",
            Q_ARG(tessaline::ScanResult, _result_with({"/p/a.jpg", "/p/b.jpg"}, true))));
        QPointer<ResultsWindow> second = _shown_results(window);
        QVERIFY(second != nullptr);
        QVERIFY(second != first);
        QVERIFY(second->isVisible());
        QCOMPARE(second->tabs->tabText(1), QStringLiteral("By File (2)"));
        // The old window is deleted through deleteLater, and flushing DeferredDelete events makes
        // that happen now so the QPointer can be checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        // Each completion shows one message box, so two completions give two captured boxes.
        QCOMPARE(boxes.seen().size(), 2);

        // Closing it by hand hides it; a failed scan leaves it in place.
        second->close();
        // The flush after close shows that closing only hides the window and does not schedule its
        // deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!second.isNull());
        QVERIFY(!second->isVisible());
        QVERIFY(QMetaObject::invokeMethod(&window, "_on_failed", Q_ARG(QString, QStringLiteral("boom"))));
        QCOMPARE(_shown_results(window), second.data());
    }

private:
    // Removed with everything in it when the test object is destroyed, after every test has run.
    QTemporaryDir home_;
};

QTEST_MAIN(MainWindowResultsTest)
#include "main_window_results_test.moc"
