/*
 * Builds the "Scan Options" group box: one checkbox per scan stage plus a similarity threshold
 * slider with a live number label. The getters just read the widgets' current state, so callers
 * see whatever the user has set at the moment they ask. Two links are kept by signals: the slider
 * is enabled only while similar-image detection is checked, and the timestamp checkbox is usable
 * only while metadata validation is checked.
 */
#include "ui/scan_options_widget.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace tessaline {
namespace {

QCheckBox* _make_checkbox(const QString& text, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setChecked(checked);
    return box;
}

}  // namespace

ScanOptionsWidget::ScanOptionsWidget(QWidget* parent) : QGroupBox(QStringLiteral("Scan Options"), parent) {
    auto* inner = new QWidget(this);
    recursive_checkbox_ = _make_checkbox(QStringLiteral("Scan Subdirectories"), true, inner);
    integrity_checkbox_ = _make_checkbox(QStringLiteral("Integrity scan (corruption detection)"), true, inner);
    sidecar_checkbox_ = _make_checkbox(QStringLiteral("Sidecar validation"), true, inner);
    duplicate_checkbox_ = _make_checkbox(QStringLiteral("Duplicate detection"), true, inner);
    metadata_checkbox_ = _make_checkbox(QStringLiteral("Metadata validation"), true, inner);
    timestamp_checkbox_ = _make_checkbox(QStringLiteral("Timestamp validation"), true, inner);
    timestamp_checkbox_->setToolTip(QStringLiteral("Requires Metadata validation"));
    preview_checkbox_ = _make_checkbox(QStringLiteral("Preview decode test"), true, inner);
    similarity_checkbox_ = _make_checkbox(QStringLiteral("Similar image detection (slower)"), false, inner);

    // The threshold runs from 1 to 16 and starts at 6. The slider starts disabled to match the
    // unchecked similarity box; if that box's default changes, change this line too, since nothing
    // syncs them at start.
    threshold_slider_ = new QSlider(Qt::Horizontal, inner);
    threshold_slider_->setRange(1, 16);
    threshold_slider_->setValue(6);
    threshold_slider_->setEnabled(false);
    // Seeded from the slider so the label is right before the first valueChanged.
    threshold_label_ = new QLabel(QString::number(threshold_slider_->value()), inner);

    auto* form = new QFormLayout(inner);
    for (QCheckBox* box : {recursive_checkbox_, integrity_checkbox_, sidecar_checkbox_, duplicate_checkbox_,
                           metadata_checkbox_, timestamp_checkbox_, preview_checkbox_, similarity_checkbox_}) {
        form->addRow(box);
    }
    auto* threshold_row = new QHBoxLayout();
    threshold_row->addWidget(threshold_slider_);
    threshold_row->addWidget(threshold_label_);
    form->addRow(QStringLiteral("Similarity Threshold"), threshold_row);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(inner);

    connect(threshold_slider_, &QSlider::valueChanged, threshold_label_,
            [this](int value) { threshold_label_->setText(QString::number(value)); });
    // Follows every later toggle of the similarity box, so the slider is usable exactly while that
    // box is checked.
    connect(similarity_checkbox_, &QCheckBox::toggled, threshold_slider_, &QSlider::setEnabled);
    connect(metadata_checkbox_, &QCheckBox::toggled, this, &ScanOptionsWidget::_on_metadata_toggled);

    // toggled fires only on a change, so the starting state is applied by hand once. Metadata
    // starts checked, so the timestamp box starts enabled and keeps its default.
    _on_metadata_toggled(metadata_checkbox_->isChecked());
}

bool ScanOptionsWidget::recursive_enabled() const { return recursive_checkbox_->isChecked(); }
bool ScanOptionsWidget::integrity_enabled() const { return integrity_checkbox_->isChecked(); }
bool ScanOptionsWidget::sidecar_enabled() const { return sidecar_checkbox_->isChecked(); }
bool ScanOptionsWidget::duplicate_enabled() const { return duplicate_checkbox_->isChecked(); }
bool ScanOptionsWidget::metadata_enabled() const { return metadata_checkbox_->isChecked(); }
bool ScanOptionsWidget::timestamp_enabled() const { return timestamp_checkbox_->isChecked(); }
bool ScanOptionsWidget::preview_enabled() const { return preview_checkbox_->isChecked(); }
bool ScanOptionsWidget::similarity_enabled() const { return similarity_checkbox_->isChecked(); }
// Reads the slider even while it is disabled, so it returns a value when similarity detection is
// off too.
int ScanOptionsWidget::similarity_threshold() const { return threshold_slider_->value(); }

void ScanOptionsWidget::_on_metadata_toggled(bool enabled) {
    timestamp_checkbox_->setEnabled(enabled);
    // Timestamps are checked against metadata, so the check cannot stay on
    // without it; turning metadata back on leaves the choice to the user.
    if (!enabled) timestamp_checkbox_->setChecked(false);
}

}  // namespace tessaline
