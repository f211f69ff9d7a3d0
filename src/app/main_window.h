#pragma once

#include <QMainWindow>
#include <QPointer>

#include <optional>

#include "models/scan_result.h"

class QListWidget;
class QPushButton;

namespace tessaline {

class ProgressDialog;
class ScanOptionsWidget;
class ScanWorker;

// The main window: the list of archive roots, the options panel, About and
// Start Scan. Start Scan runs one scan on a ScanWorker behind a modal
// ProgressDialog, reports the outcome in a message box and, after a completed
// or cancelled scan, opens a results window in place of any earlier one.
//
// Ownership: the window owns its widgets and the progress dialog. A worker
// deletes itself once its thread has finished, so a new scan never destroys
// one still returning. A results window is a top-level window of its own that
// may outlive this one; closing it hides it, the next scan's window replaces
// and destroys it, and this window deletes it when destroyed. When the
// application quits, or this window is destroyed, while a scan runs, the scan
// is cancelled and its thread waited for.
// GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The rules of "Add Root" for a folder the chooser returned: empty,
    // missing and already-listed (same text exactly) paths are ignored.
    // Public so a test can add roots without the folder chooser.
    void add_root_path(const QString& path);

    QListWidget* roots_list() const { return roots_list_; }
    ScanOptionsWidget* options_widget() const { return options_widget_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* about_button() const { return about_button_; }
    // Null when no scan runs.
    ProgressDialog* progress_dialog() const;
    // The worker of the last scan started; null once it has finished.
    ScanWorker* worker() const;
    // The results window of the last completed or cancelled scan, if open.
    QWidget* results_window() const { return results_window_; }
    // The result of the last completed or cancelled scan.
    const std::optional<ScanResult>& last_result() const { return last_result_; }

private slots:
    void _add_root();
    void _remove_root();
    void _start_scan();
    void _open_about_dialog();
    void _on_progress(qint64 current, qint64 total);
    void _on_stage(const QString& text);
    void _on_completed(const tessaline::ScanResult& result);
    void _on_failed(const QString& text);
    void _stop_running_scan();

private:
    void _close_progress_dialog();

    QListWidget* roots_list_;
    ScanOptionsWidget* options_widget_;
    QPushButton* start_button_;
    QPushButton* about_button_;
    QPointer<ProgressDialog> progress_dialog_;
    QPointer<ScanWorker> worker_;
    QPointer<QWidget> results_window_;
    std::optional<ScanResult> last_result_;
};

}  // namespace tessaline
