/*
 * Tests ScanWorker, which runs a scan off the GUI thread and reports through stage, progress,
 * completed and failed signals. SignalLog connects to these signals through the test object, so
 * every slot runs on the GUI thread in arrival order. A static controller factory lets a case
 * inject a ScanController whose stage hook throws or blocks; cleanup clears it after every case.
 * HOME points at a temporary folder, so the hash cache the worker opens lives there. The shared
 * root holds a single RAW file without a sidecar, which gives a known single issue.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "app/scan_controller.h"
#include "app/scan_worker.h"
#include "models/errors.h"

using tessaline::ScanController;
using tessaline::ScanOptions;
using tessaline::ScanResult;
using tessaline::ScanWorker;

namespace {

// Only the sidecar check: it reads no file, so a RAW file without a sidecar
// gives exactly one issue and the scan has two stages.
ScanOptions _sidecar_only() {
    ScanOptions options;
    options.run_integrity = false;
    options.run_duplicate = false;
    options.run_metadata = false;
    options.run_timestamp = false;
    options.run_preview = false;
    return options;
}

// Every signal of one worker, in the order it reached the GUI thread.
struct SignalLog {
    // One entry per signal, named stage, progress, completed or failed.
    QStringList events;
    QStringList stage_texts;
    // Only scan_completed fills this; it stays empty when the scan fails.
    std::optional<ScanResult> result;
    QString failure;

    // Because the receiver is the context object, signals emitted on the worker thread are queued
    // and handled on the context's thread.
    void attach(ScanWorker& worker, QObject* context) {
        QObject::connect(&worker, &ScanWorker::stage_update, context, [this](const QString& text) {
            events << QStringLiteral("stage");
            stage_texts << text;
        });
        QObject::connect(&worker, &ScanWorker::progress_update, context,
                         [this](qint64, qint64) { events << QStringLiteral("progress"); });
        QObject::connect(&worker, &ScanWorker::scan_completed, context, [this](const ScanResult& r) {
            events << QStringLiteral("completed");
            result = r;
        });
        QObject::connect(&worker, &ScanWorker::scan_failed, context, [this](const QString& text) {
            events << QStringLiteral("failed");
            failure = text;
        });
    }

    // Counts the terminal signals. Every case expects exactly one, whichever way the scan ended.
    int end_signals() const {
        return static_cast<int>(events.count(QStringLiteral("completed")) + events.count(QStringLiteral("failed")));
    }
};

// Runs `worker` to its end and returns once every signal has arrived.
bool _run_to_end(ScanWorker& worker, SignalLog& log) {
    // The worker thread gets up to 30 s to finish. Queued signals are then flushed, with up to 5 s
    // more for the terminal signal. Either timeout returns false.
    worker.start();
    if (!worker.wait(30000)) return false;
    QCoreApplication::processEvents();
    return QTest::qWaitFor([&] { return log.end_signals() > 0; }, 5000);
}

}  // namespace

class ScanWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        // Set before any worker runs, so the cache folder is created inside this temporary home.
        qputenv("HOME", QFile::encodeName(home_.path()));
        QVERIFY(roots_.isValid());
        QFile raw(roots_.filePath(QStringLiteral("lonely.CR2")));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write("not really raw");
    }

    // An empty factory makes later cases build the default controller again.
    void cleanup() { ScanWorker::set_controller_factory({}); }

    void completedScanEndsWithOneResult() {
        ScanWorker worker(QStringList{roots_.path()}, _sidecar_only());
        SignalLog log;
        log.attach(worker, this);
        QVERIFY(_run_to_end(worker, log));

        QCOMPARE(log.end_signals(), 1);
        QCOMPARE(log.events.last(), QStringLiteral("completed"));
        QVERIFY(log.events.contains(QStringLiteral("progress")));
        // With only the sidecar check, there are two stages: discovery, then the sidecar scanner.
        QCOMPARE(log.stage_texts.first(), QStringLiteral("Stage 1/2: File Discovery"));
        QVERIFY(log.stage_texts.contains(QStringLiteral("Stage 2/2: Sidecar Scanner")));
        QVERIFY(log.result.has_value());
        QVERIFY(!log.result->cancelled);
        QCOMPARE(log.result->issues.size(), std::size_t(1));
        QCOMPARE(log.result->issues[0].type, std::string("missing_sidecar"));
        QCOMPARE(log.result->scanner_summary.get("Sidecar Scanner"), 1);
    }

    // cancel emits "Cancelling scan..." at once on the calling thread, each time it is called. The
    // scan that then runs ends as completed, not failed, with no issues. Its summary has only File
    // Discovery, with a count of 0.
    void cancelBeforeStartGivesEmptyCancelledResult() {
        ScanWorker worker(QStringList{roots_.path()}, ScanOptions{});
        SignalLog log;
        log.attach(worker, this);
        QSignalSpy direct(&worker, &ScanWorker::stage_update);

        worker.cancel();
        QCOMPARE(direct.count(), 1);  // emitted on this thread, at once
        QCOMPARE(direct.at(0).at(0).toString(), QStringLiteral("Cancelling scan..."));
        worker.cancel();
        QCOMPARE(direct.count(), 2);
        QVERIFY(_run_to_end(worker, log));

        QCOMPARE(log.end_signals(), 1);
        QCOMPARE(log.events.last(), QStringLiteral("completed"));
        QVERIFY(log.result->cancelled);
        QVERIFY(log.result->issues.empty());
        QCOMPARE(log.result->scanner_summary.size(), std::size_t(1));
        QVERIFY(log.result->scanner_summary.contains("File Discovery"));
        QCOMPARE(log.result->scanner_summary.get("File Discovery"), 0);
    }

    void failingStageEndsWithOneFailure_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        // A failure message is the thrown type's name, a colon and its message, then a line naming
        // the stage text being run.
        const QString where = QStringLiteral("\nDuring: Stage 2/2: Sidecar Scanner");
        QTest::newRow("our error") << 0 << QStringLiteral("tessaline::IoError: cannot read /x: gone") + where;
        QTest::newRow("standard error") << 1 << QStringLiteral("std::out_of_range: index 7") + where;
        // A thrown value that is not an exception class still gets its type name, followed by "(no
        // message)".
        QTest::newRow("not an exception class") << 2 << QStringLiteral("int: (no message)") + where;
    }

    void failingStageEndsWithOneFailure() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        ScanWorker::set_controller_factory([kind](const ScanWorker&) {
            auto controller = std::make_unique<ScanController>();
            controller->set_stage_hook([kind](std::string_view stage) {
                // The hook sees every stage name, but throws only at the sidecar stage, so
                // discovery finishes first.
                if (stage != "Sidecar Scanner") return;
                if (kind == 0) throw tessaline::IoError("cannot read /x: gone");
                if (kind == 1) throw std::out_of_range("index 7");
                throw 42;
            });
            return controller;
        });
        ScanWorker worker(QStringList{roots_.path()}, _sidecar_only());
        SignalLog log;
        log.attach(worker, this);
        QVERIFY(_run_to_end(worker, log));

        QCOMPARE(log.end_signals(), 1);
        QCOMPARE(log.events.last(), QStringLiteral("failed"));
        QVERIFY(!log.result.has_value());
        QCOMPARE(log.failure, expected);
    }

    void cacheThatCannotOpenSendsOnlyFailure() {
        // Here the factory itself throws, so the error is reported as happening while opening the
        // hash cache. It arrives before any stage or progress signal.
        ScanWorker::set_controller_factory([](const ScanWorker&) -> std::unique_ptr<ScanController> {
            throw tessaline::DatabaseError("unable to open database file: /nowhere/tessaline.db");
        });
        ScanWorker worker(QStringList{roots_.path()}, ScanOptions{});
        SignalLog log;
        log.attach(worker, this);
        QVERIFY(_run_to_end(worker, log));

        QCOMPARE(log.events, QStringList{QStringLiteral("failed")});
        QCOMPARE(log.failure, QStringLiteral("tessaline::DatabaseError: unable to open database file: "
                                             "/nowhere/tessaline.db\nDuring: opening the hash cache"));
    }

    // The real cache, in a home whose ".tessaline" is a file: the cache
    // folder cannot be made (even as root), so nothing but the failure arrives.
    void unwritableCacheFolderSendsOnlyFailure() {
        QTemporaryDir blocked_home;
        QVERIFY(blocked_home.isValid());
        QFile blocker(blocked_home.filePath(QStringLiteral(".tessaline")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("HOME", QFile::encodeName(blocked_home.path()));
        ScanWorker worker(QStringList{roots_.path()}, ScanOptions{});
        SignalLog log;
        log.attach(worker, this);
        const bool ended = _run_to_end(worker, log);
        // HOME is restored before the QVERIFY, because a failed QVERIFY returns at once and would
        // leave HOME pointing at a folder about to be deleted.
        qputenv("HOME", QFile::encodeName(home_.path()));
        QVERIFY(ended);

        QCOMPARE(log.events, QStringList{QStringLiteral("failed")});
        QVERIFY2(log.failure.contains(QStringLiteral("During: opening the hash cache")), qPrintable(log.failure));
        // The message names the path under the blocked home, which shows that the real cache
        // location was used.
        QVERIFY2(log.failure.contains(blocked_home.path()), qPrintable(log.failure));
    }

    void destroyingRunningWorkerCancelsAndWaits() {
        std::atomic<int> stages_entered{0};
        // Capturing by reference is sound here, because the worker is destroyed inside the inner
        // block, before stages_entered leaves scope.
        ScanWorker::set_controller_factory([&stages_entered](const ScanWorker& worker) {
            auto controller = std::make_unique<ScanController>();
            controller->set_stage_hook([&stages_entered, &worker](std::string_view) {
                ++stages_entered;
                while (!worker.cancel_requested()) QThread::msleep(2);
            });
            return controller;
        });
        {
            // The block can only end if the worker's destructor requests cancellation, freeing the
            // spinning hook, and then waits for the thread.
            ScanWorker worker(QStringList{roots_.path()}, _sidecar_only());
            worker.start();
            QVERIFY(QTest::qWaitFor([&] { return stages_entered.load() > 0; }, 10000));
        }
        // A count of 1 shows that no further stage began after the cancel.
        QCOMPARE(stages_entered.load(), 1);
    }

private:
    // Both folders last for the whole test case and are removed when the test object is destroyed.
    QTemporaryDir home_;
    QTemporaryDir roots_;
};

QTEST_MAIN(ScanWorkerTest)
#include "scan_worker_test.moc"
