/*
 * Runs the main window's single-scan cycle on the GUI thread. Start Scan gathers the roots and
 * options into a new ScanWorker and shows a ProgressDialog fed by the worker's signals. It also
 * disables itself until _on_completed or _on_failed closes the dialog and enables it again. A
 * completed or cancelled scan keeps its result and swaps in a fresh results window.
 * _stop_running_scan runs on application quit and from the destructor: it detaches and cancels a
 * running worker, then blocks until that worker's thread ends.
 */
#include "app/main_window.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/scan_worker.h"
#include "ui/about_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/results_window.h"
#include "ui/scan_options_widget.h"

namespace tessaline {
namespace {

// The results window for a scan's result: a parentless top-level window
// that closing hides; the next scan's window replaces and destroys it.
QWidget* _make_results_window(const ScanResult& result) { return new ResultsWindow(result); }

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tessaline - Photo Archive Integrity Scanner"));
    resize(980, 700);

    // The widgets are parented to central, which setCentralWidget hands to this window, so they
    // are destroyed with it.
    auto* central = new QWidget(this);
    roots_list_ = new QListWidget(central);
    auto* add_button = new QPushButton(QStringLiteral("Add Root"), central);
    auto* remove_button = new QPushButton(QStringLiteral("Remove Root"), central);
    options_widget_ = new ScanOptionsWidget(central);
    about_button_ = new QPushButton(QStringLiteral("About"), central);
    start_button_ = new QPushButton(QStringLiteral("Start Scan"), central);

    auto* roots_section = new QVBoxLayout();
    roots_section->addWidget(new QLabel(QStringLiteral("Archive Roots"), central));
    roots_section->addWidget(roots_list_);
    auto* roots_buttons = new QHBoxLayout();
    roots_buttons->addWidget(add_button);
    roots_buttons->addWidget(remove_button);
    roots_buttons->addStretch(1);
    roots_section->addLayout(roots_buttons);

    auto* action_row = new QHBoxLayout();
    action_row->addStretch(1);
    action_row->addWidget(about_button_);
    action_row->addWidget(start_button_);

    auto* layout = new QVBoxLayout(central);
    layout->addLayout(roots_section);
    layout->addWidget(options_widget_);
    layout->addLayout(action_row);
    setCentralWidget(central);

    connect(add_button, &QPushButton::clicked, this, &MainWindow::_add_root);
    connect(remove_button, &QPushButton::clicked, this, &MainWindow::_remove_root);
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::_start_scan);
    connect(about_button_, &QPushButton::clicked, this, &MainWindow::_open_about_dialog);
    // The last window may close while a scan runs (its progress dialog
    // hidden): stop the scan before the application's objects go away.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &MainWindow::_stop_running_scan);
    }
}

// The scan is stopped first, so the worker's thread has ended before the worker is deleted. The
// QPointers are null for objects already destroyed. The results window has no parent, so it is
// deleted here or not at all.
MainWindow::~MainWindow() {
    _stop_running_scan();
    delete worker_.data();
    delete results_window_.data();
}

ProgressDialog* MainWindow::progress_dialog() const { return progress_dialog_; }

ScanWorker* MainWindow::worker() const { return worker_; }

void MainWindow::add_root_path(const QString& path) {
    // The folder chooser gives an empty path when cancelled.
    if (path.isEmpty()) return;
    if (!QFileInfo::exists(path)) return;
    // Paths are compared as exact text, so two spellings of one folder are both listed.
    for (int row = 0; row < roots_list_->count(); ++row) {
        if (roots_list_->item(row)->text() == path) return;
    }
    roots_list_->addItem(path);
}

void MainWindow::_add_root() {
    add_root_path(QFileDialog::getExistingDirectory(this, QStringLiteral("Select Archive Root")));
}

void MainWindow::_remove_root() {
    const int row = roots_list_->currentRow();
    if (row < 0) return;
    // takeItem removes the row and gives up ownership of the item, so it must be deleted here.
    delete roots_list_->takeItem(row);
}

void MainWindow::_open_about_dialog() {
    // The dialog is modal and lives on the stack: exec blocks until it closes, and it is destroyed
    // on return.
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::_start_scan() {
    QStringList roots;
    for (int row = 0; row < roots_list_->count(); ++row) roots << roots_list_->item(row)->text();
    if (roots.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Tessaline"),
                             QStringLiteral("Add at least one archive root before scanning."));
        return;
    }

    ScanOptions options;
    options.recursive = options_widget_->recursive_enabled();
    options.run_integrity = options_widget_->integrity_enabled();
    options.run_sidecar = options_widget_->sidecar_enabled();
    options.run_duplicate = options_widget_->duplicate_enabled();
    options.run_metadata = options_widget_->metadata_enabled();
    options.run_timestamp = options_widget_->timestamp_enabled();
    options.run_preview = options_widget_->preview_enabled();
    options.run_similarity = options_widget_->similarity_enabled();
    options.similarity_threshold = options_widget_->similarity_threshold();

    // An earlier worker is left alone: it deletes itself once its thread has
    // finished, which may be a moment after its last signal arrived here.
    auto* worker = new ScanWorker(roots, options);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker_ = worker;
    connect(worker, &ScanWorker::progress_update, this, &MainWindow::_on_progress);
    connect(worker, &ScanWorker::stage_update, this, &MainWindow::_on_stage);
    connect(worker, &ScanWorker::scan_completed, this, &MainWindow::_on_completed);
    connect(worker, &ScanWorker::scan_failed, this, &MainWindow::_on_failed);

    // The dialog is parented to this window, made anew for each scan and released by
    // _close_progress_dialog.
    progress_dialog_ = new ProgressDialog(this);
    connect(progress_dialog_, &ProgressDialog::cancel_requested, worker, &ScanWorker::cancel);
    progress_dialog_->show();

    // The button stays disabled until _on_completed or _on_failed, so Start Scan cannot begin a
    // second scan while this one is reporting.
    start_button_->setEnabled(false);
    worker->start();
}

void MainWindow::_on_progress(qint64 current, qint64 total) {
    // The dialog pointer is null once the scan has ended, so late progress signals are ignored.
    if (progress_dialog_) progress_dialog_->update_progress(current, total);
}

void MainWindow::_on_stage(const QString& text) {
    if (progress_dialog_) progress_dialog_->set_stage(text);
}

void MainWindow::_on_completed(const tessaline::ScanResult& result) {
    start_button_->setEnabled(true);
    _close_progress_dialog();

    // The message box is modal, so the results window appears only after the box is dismissed.
    const QString count = QString::number(result.issues.size());
    if (result.cancelled) {
        QMessageBox::information(this, QStringLiteral("Scan Cancelled"),
                                 QStringLiteral("Scan cancelled. Partial results contain %1 issue(s).").arg(count));
    } else {
        QMessageBox::information(this, QStringLiteral("Scan Complete"),
                                 QStringLiteral("Scan complete. Found %1 issue(s).").arg(count));
    }

    // The result is stored before the results window is replaced, so last_result() holds the
    // latest completed or cancelled scan.
    last_result_ = result;
    QWidget* window = _make_results_window(result);
    if (window == nullptr) return;
    // deleteLater leaves destruction of the earlier window to the event loop, while the pointer
    // moves on to the new window.
    if (results_window_) {
        results_window_->close();
        results_window_->deleteLater();
    }
    results_window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::_on_failed(const QString& text) {
    // A failure leaves last_result_ and any open results window as they were.
    start_button_->setEnabled(true);
    _close_progress_dialog();
    // Plain text: the failure text often quotes a path or a tool's output,
    // which must be shown as it is, never read as markup.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Scan Failed"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::_stop_running_scan() {
    if (!worker_ || !worker_->isRunning()) return;
    // Nothing of the ending scan is shown any more; its signals still queued
    // for this window are dropped with it.
    worker_->disconnect(this);
    // The worker is asked to cancel first; wait then blocks the GUI thread until the worker's
    // thread has ended, so no scan code runs after the window or application is gone.
    worker_->cancel();
    worker_->wait();
}

void MainWindow::_close_progress_dialog() {
    if (!progress_dialog_) return;
    progress_dialog_->close();
    progress_dialog_->deleteLater();
    // The pointer is cleared at once, because deleteLater leaves the QPointer set until the event
    // loop deletes the dialog; without this, _on_progress and _on_stage would still drive the
    // closed dialog.
    progress_dialog_ = nullptr;
}

}  // namespace tessaline
