#include "ui/progress_dialog.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaline {
namespace {

// Texts that mean the scan is waiting and can give no percentage.
constexpr const char* WAITING_MARKERS[] = {"waiting", "starting exiftool", "initializing"};

}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Scanning Archive"));
    setModal(true);
    resize(420, 140);

    stage_label_ = new QLabel(QStringLiteral("Starting..."), this);
    progress_bar_ = new QProgressBar(this);
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stage_label_);
    layout->addWidget(progress_bar_);
    auto* button_row = new QHBoxLayout();
    button_row->addStretch(1);
    button_row->addWidget(cancel_button_);
    layout->addLayout(button_row);

    connect(cancel_button_, &QPushButton::clicked, this, &ProgressDialog::_request_cancel);
}

void ProgressDialog::set_stage(const QString& stage_name) {
    stage_label_->setText(QStringLiteral("Current stage: ") + stage_name);
    const QString lowered = stage_name.toLower();
    const bool waiting = std::any_of(std::begin(WAITING_MARKERS), std::end(WAITING_MARKERS),
                                     [&lowered](const char* marker) { return lowered.contains(QLatin1String(marker)); });
    _set_indeterminate(waiting);
}

void ProgressDialog::update_progress(qint64 current, qint64 total) {
    if (indeterminate_) return;
    double percent = 0.0;
    if (total != 0) {
        // Scaled after the division, so 290 of 1000 shows 28: 0.29 * 100 is
        // just below 29 in a double.
        percent = std::trunc(static_cast<double>(current) / static_cast<double>(total) * 100.0);
    }
    progress_bar_->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
}

void ProgressDialog::begin_cancel() {
    stage_label_->setText(QStringLiteral("Current stage: Cancelling scan..."));
    cancel_button_->setEnabled(false);
    _set_indeterminate(true);
}

void ProgressDialog::_request_cancel() {
    begin_cancel();
    emit cancel_requested();
}

void ProgressDialog::_set_indeterminate(bool enabled) {
    if (enabled == indeterminate_) return;
    indeterminate_ = enabled;
    // A 0..0 range is Qt's busy indicator. Switching resets a value outside
    // the new range, so the bar shows no percentage until the next report.
    if (enabled) {
        progress_bar_->setRange(0, 0);
    } else {
        progress_bar_->setRange(0, 100);
    }
}

}  // namespace tessaline
