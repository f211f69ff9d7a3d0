/*
 * Drives the scan progress dialog through its public slots and accessors and checks what its
 * widgets show. Most slots build a dialog on the stack and feed it update_progress, set_stage or
 * begin_cancel. One test wires the dialog to a real ScanWorker the way the main window does, and
 * one shows it and sends a key press. Stage text decides between a percentage bar and a busy bar,
 * and the tests pin which texts do which and how the two modes hand over.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "app/scan_worker.h"
#include "ui/progress_dialog.h"

using tessaline::ProgressDialog;
using tessaline::ScanWorker;

class ProgressDialogTest : public QObject {
    Q_OBJECT

private slots:
    // The parent is passed through, so parentWidget returns it, and the bar starts in percentage
    // mode rather than busy.
    void startsEmptyAndReady() {
        QWidget parent;
        ProgressDialog dialog(&parent);
        QCOMPARE(dialog.parentWidget(), &parent);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Scanning Archive"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.size(), QSize(420, 140));
        QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Starting..."));
        QCOMPARE(dialog.progress_bar()->minimum(), 0);
        QCOMPARE(dialog.progress_bar()->maximum(), 100);
        QCOMPARE(dialog.progress_bar()->value(), 0);
        QCOMPARE(dialog.progress_bar()->text(), QStringLiteral("0%"));
        QCOMPARE(dialog.cancel_button()->text(), QStringLiteral("Cancel"));
        QVERIFY(dialog.cancel_button()->isEnabled());
        QVERIFY(!dialog.indeterminate());
    }

    void percentageArithmetic_data() {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("expected");
        QTest::newRow("half") << qint64(500) << qint64(1000) << 50;
        // 290 * 100 / 1000 in integer arithmetic would be 29, so expecting 28 pins a computation
        // that lands just below 29 and then truncates rather than rounds.
        QTest::newRow("290 of 1000 truncates below 29") << qint64(290) << qint64(1000) << 28;
        // A zero total must not divide by zero; the bar stays at 0.
        QTest::newRow("zero total") << qint64(5) << qint64(0) << 0;
        // Ratios outside 0..1 are clamped, to 100 here and to 0 in the next row.
        QTest::newRow("above total") << qint64(1500) << qint64(1000) << 100;
        QTest::newRow("negative current") << qint64(-3) << qint64(1000) << 0;
        QTest::newRow("all") << qint64(7000) << qint64(7000) << 100;
        // Both values exceed the int range, so the dialog must do its arithmetic in 64 bits or
        // floating point before narrowing: 3e12 of 6e12 gives 50.
        QTest::newRow("beyond int range") << qint64(3000000000000) << qint64(6000000000000) << 50;
        // 33.33 truncates to 33.
        QTest::newRow("one third") << qint64(1) << qint64(3) << 33;
    }

    void percentageArithmetic() {
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        QFETCH(int, expected);
        ProgressDialog dialog;
        dialog.update_progress(current, total);
        QCOMPARE(dialog.progress_bar()->value(), expected);
    }

    // The marker check ignores case ("INITIALIZING", "Still Waiting"), and the word "starting" on
    // its own does not make the bar busy while "(starting ExifTool...)" does.
    void stageTextChoosesBarMode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        QTest::newRow("exiftool starting") << "Stage 6/8: Metadata scan (starting ExifTool...)" << true;
        QTest::newRow("waiting for a batch") << "Stage 6/8: Metadata scan (waiting for batch 2/9)" << true;
        QTest::newRow("capitals") << "INITIALIZING" << true;
        QTest::newRow("mixed case marker") << "Still Waiting" << true;
        QTest::newRow("metadata scan starting") << "Stage 6/8: Metadata scan starting..." << false;
        QTest::newRow("file count") << "Stage 2/8: Integrity Scanner (1,200/3,400 files)" << false;
        QTest::newRow("cancelling") << "Cancelling scan..." << false;
    }

    void stageTextChoosesBarMode() {
        QFETCH(QString, text);
        QFETCH(bool, busy);
        ProgressDialog dialog;
        dialog.set_stage(text);
        QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Current stage: ") + text);
        QCOMPARE(dialog.indeterminate(), busy);
        // A QProgressBar whose minimum and maximum are both 0 draws the busy indicator, so maximum
        // 0 is how busy mode shows.
        QCOMPARE(dialog.progress_bar()->maximum(), busy ? 0 : 100);
    }

    void busyBarIgnoresProgressUntilPlainText() {
        ProgressDialog dialog;
        dialog.update_progress(300, 1000);
        dialog.set_stage(QStringLiteral("Stage 6/8: Metadata scan (starting ExifTool...)"));
        // Reports that arrive in busy mode are dropped: the bar stays busy and its range stays
        // 0..0.
        dialog.update_progress(600, 1000);
        QVERIFY(dialog.indeterminate());
        QCOMPARE(dialog.progress_bar()->maximum(), 0);

        dialog.set_stage(QStringLiteral("Stage 6/8: Metadata scan (50/100 files)"));
        QVERIFY(!dialog.indeterminate());
        QCOMPARE(dialog.progress_bar()->text(), QString());  // reset by the busy switch
        // Back in percentage mode, reports apply again: 700 of 1000 gives 70.
        dialog.update_progress(700, 1000);
        QCOMPARE(dialog.progress_bar()->value(), 70);
    }

    // Unlike the previous test, the bar was at 0 before going busy, and returning to plain text
    // brings back "0%" rather than an empty text.
    void barAtZeroStaysAtZeroThroughBusyMode() {
        ProgressDialog dialog;
        dialog.set_stage(QStringLiteral("waiting"));
        dialog.set_stage(QStringLiteral("Stage 1/2: File Discovery"));
        QCOMPARE(dialog.progress_bar()->value(), 0);
        QCOMPARE(dialog.progress_bar()->text(), QStringLiteral("0%"));
    }

    // Wired as the main window wires it: Cancel reaches the worker's cancel,
    // whose "Cancelling scan..." text comes straight back to set_stage.
    void cancelSequenceWithWorker() {
        ProgressDialog dialog;
        // The worker is built with no paths and default options and never started; only its cancel
        // slot and stage_update signal take part.
        ScanWorker worker(QStringList{}, tessaline::ScanOptions{});
        connect(&dialog, &ProgressDialog::cancel_requested, &worker, &ScanWorker::cancel);
        connect(&worker, &ScanWorker::stage_update, &dialog, &ProgressDialog::set_stage);
        QSignalSpy requests(&dialog, &ProgressDialog::cancel_requested);
        dialog.update_progress(400, 1000);
        QCOMPARE(dialog.progress_bar()->value(), 40);

        QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);

        // One click gives exactly one cancel request, and the worker records it.
        QCOMPARE(requests.count(), 1);
        QVERIFY(worker.cancel_requested());
        QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Current stage: Cancelling scan..."));
        QVERIFY(!dialog.cancel_button()->isEnabled());
        // Unlike begin_cancel alone, the bar ends determinate, because the last text to reach
        // set_stage is the plain "Cancelling scan...", which the stage-text rows list as not busy.
        QVERIFY(!dialog.indeterminate());
        QCOMPARE(dialog.progress_bar()->maximum(), 100);
        QCOMPARE(dialog.progress_bar()->text(), QString());

        // Reports sent while the scan winds down are still shown.
        dialog.update_progress(500, 1000);
        QCOMPARE(dialog.progress_bar()->value(), 50);
        dialog.set_stage(QStringLiteral("Stage 3/8: Sidecar Scanner (10/20 files)"));
        QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Current stage: Stage 3/8: Sidecar Scanner (10/20 files)"));
        // Later stage text still updates the label but never re-enables Cancel.
        QVERIFY(!dialog.cancel_button()->isEnabled());
    }

    // With no worker to send text back, begin_cancel leaves the dialog in busy mode.
    void beginCancelAloneShowsBusyCancellingLook() {
        ProgressDialog dialog;
        dialog.begin_cancel();
        QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Current stage: Cancelling scan..."));
        QVERIFY(!dialog.cancel_button()->isEnabled());
        QVERIFY(dialog.indeterminate());
    }

    void escapeHidesWithoutCancelling() {
        QWidget parent;
        parent.show();
        // Heap-allocated and owned by parent, which deletes it when the test returns.
        auto* dialog = new ProgressDialog(&parent);
        QSignalSpy requests(dialog, &ProgressDialog::cancel_requested);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Escape goes through QDialog's reject path; the test pins that this only hides the dialog
        // and emits no cancel request.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(requests.count(), 0);
        QVERIFY(dialog->cancel_button()->isEnabled());
        // Still usable while hidden.
        dialog->update_progress(1, 2);
        QCOMPARE(dialog->progress_bar()->value(), 50);
    }

    void cancelButtonSitsAtTheRight() {
        ProgressDialog dialog;
        // findChild returns the first horizontal layout found; a spacer before the button pushes
        // Cancel to the right edge.
        auto* row = dialog.findChild<QHBoxLayout*>();
        QVERIFY(row != nullptr);
        QCOMPARE(row->count(), 2);
        QVERIFY(row->itemAt(0)->spacerItem() != nullptr);
        QCOMPARE(row->itemAt(1)->widget(), dialog.cancel_button());
    }
};

// QTEST_MAIN supplies main() with a QApplication; the .moc include is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_MAIN(ProgressDialogTest)
#include "progress_dialog_test.moc"
