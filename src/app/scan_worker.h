#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "models/scan_result.h"

namespace tessaline {

class ScanController;

// Runs one scan on a thread of its own: its run() makes a ScanController
// (which opens the hash cache at the default location), runs run_scan and
// ends with exactly one of scan_completed or scan_failed, the last signal the
// worker thread emits. A cancelled scan is no failure: it arrives through
// scan_completed with `cancelled` set.
//
// Thread safety: the GUI thread constructs the worker, connects it, calls
// start() and cancel(). run() and every signal but the one cancel() emits
// happen on the worker thread, so receivers living on the GUI thread get them
// queued, in the order emitted. The cancel flag is the only state both threads
// touch. The worker has no parent; destroying it while its thread runs sets
// the cancel flag and waits for the thread to end.
class ScanWorker : public QThread {
    Q_OBJECT

public:
    // Makes the controller on the worker thread. The default one opens the
    // cache at its default location; a replacement lets a test make the
    // cache fail to open or make a stage throw (through the controller's
    // stage hook), and may poll the worker's cancel_requested().
    using ControllerFactory = std::function<std::unique_ptr<ScanController>(const ScanWorker& worker)>;

    ScanWorker(QStringList roots, ScanOptions options);
    ~ScanWorker() override;
    ScanWorker(const ScanWorker&) = delete;
    ScanWorker& operator=(const ScanWorker&) = delete;

    const QStringList& roots() const { return roots_; }
    const ScanOptions& options() const { return options_; }
    // Safe from any thread.
    bool cancel_requested() const { return cancel_flag_.load(std::memory_order_acquire); }

    // Replaces the controller factory of every worker started afterwards; an
    // empty function restores the default. Exists so a test can make a scan
    // fail or hold it at a stage. Call only while no worker runs.
    static void set_controller_factory(ControllerFactory factory);

    // The text scan_failed carries for the exception being handled:
    // "<demangled type>: <message>", then "During: <where>" on a line of its
    // own when `where` is not empty. Call only inside a catch block.
    static QString describe_current_exception(const QString& where);

public slots:
    // Sets the cancel flag and emits "Cancelling scan..." on the calling
    // thread. Does not wait for the scan to stop. May be called in any state
    // and more than once.
    void cancel();

signals:
    void progress_update(qint64 current, qint64 total);
    void stage_update(const QString& text);
    void scan_completed(const tessaline::ScanResult& result);
    void scan_failed(const QString& text);

protected:
    void run() override;

private:
    QStringList roots_;
    ScanOptions options_;
    std::atomic<bool> cancel_flag_{false};
};

}  // namespace tessaline

Q_DECLARE_METATYPE(tessaline::ScanResult)
