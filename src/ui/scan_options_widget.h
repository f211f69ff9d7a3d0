#pragma once

#include <QGroupBox>

class QCheckBox;
class QLabel;
class QSlider;

namespace tessaline {

// The "Scan Options" panel: whether sub-folders are walked, which checks run
// and the similarity threshold. Starts at the defaults of ScanOptions and
// keeps two rules between its controls: the threshold slider is usable only
// while similar-image detection is on, and timestamp validation can be on
// only while metadata validation is on. The accessors report the checked
// state and the slider value whether or not the control is enabled.
// GUI thread only.
class ScanOptionsWidget : public QGroupBox {
    Q_OBJECT

public:
    explicit ScanOptionsWidget(QWidget* parent = nullptr);

    bool recursive_enabled() const;
    bool integrity_enabled() const;
    bool sidecar_enabled() const;
    bool duplicate_enabled() const;
    bool metadata_enabled() const;
    bool timestamp_enabled() const;
    bool preview_enabled() const;
    bool similarity_enabled() const;
    int similarity_threshold() const;

    QCheckBox* recursive_checkbox() const { return recursive_checkbox_; }
    QCheckBox* integrity_checkbox() const { return integrity_checkbox_; }
    QCheckBox* sidecar_checkbox() const { return sidecar_checkbox_; }
    QCheckBox* duplicate_checkbox() const { return duplicate_checkbox_; }
    QCheckBox* metadata_checkbox() const { return metadata_checkbox_; }
    QCheckBox* timestamp_checkbox() const { return timestamp_checkbox_; }
    QCheckBox* preview_checkbox() const { return preview_checkbox_; }
    QCheckBox* similarity_checkbox() const { return similarity_checkbox_; }
    QSlider* threshold_slider() const { return threshold_slider_; }
    QLabel* threshold_label() const { return threshold_label_; }

private slots:
    void _on_metadata_toggled(bool enabled);

private:
    QCheckBox* recursive_checkbox_;
    QCheckBox* integrity_checkbox_;
    QCheckBox* sidecar_checkbox_;
    QCheckBox* duplicate_checkbox_;
    QCheckBox* metadata_checkbox_;
    QCheckBox* timestamp_checkbox_;
    QCheckBox* preview_checkbox_;
    QCheckBox* similarity_checkbox_;
    QSlider* threshold_slider_;
    QLabel* threshold_label_;
};

}  // namespace tessaline
