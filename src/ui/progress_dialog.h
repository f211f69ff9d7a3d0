#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessaline {

// The modal "Scanning Archive" dialog of a running scan: the current stage
// text, a percentage bar and a Cancel button. While a stage text says the
// scan is waiting (for ExifTool to start or for a metadata batch) the bar
// shows Qt's busy indicator and progress reports are ignored, since no
// percentage can be given then.
//
// Made and closed by the main window, never closed by itself. Escape or the
// close control only hides it (it is rejected) and does not cancel the scan.
// Cancel works once: it emits cancel_requested and stays disabled.
// GUI thread only.
class ProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* parent = nullptr);

    QLabel* stage_label() const { return stage_label_; }
    QProgressBar* progress_bar() const { return progress_bar_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    // True while the bar shows the busy indicator.
    bool indeterminate() const { return indeterminate_; }

public slots:
    // Shows "Current stage: <stage_name>" and picks busy or percentage mode
    // from the text alone.
    void set_stage(const QString& stage_name);
    // Sets the bar to current/total as a truncated percentage, clamped to
    // 0..100; ignored while the bar is busy.
    void update_progress(qint64 current, qint64 total);
    // The cancelling look: label, disabled Cancel, busy bar.
    void begin_cancel();

signals:
    void cancel_requested();

private slots:
    void _request_cancel();

private:
    void _set_indeterminate(bool enabled);

    QLabel* stage_label_;
    QProgressBar* progress_bar_;
    QPushButton* cancel_button_;
    bool indeterminate_ = false;
};

}  // namespace tessaline
