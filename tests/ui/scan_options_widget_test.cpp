/*
 * Qt Test cases for ScanOptionsWidget, a titled panel of option checkboxes laid out in a form,
 * with a similarity threshold slider and a label that shows its value. Each slot builds its own
 * panel, so no state carries from one case to the next. The cases check the starting values, the
 * order and text of the form rows, and the two gating rules. The similarity box enables the
 * slider, and the metadata box both enables and clears the timestamp box. They also check that
 * every accessor reads back the live state of its checkbox.
 */
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QtTest>

#include "ui/scan_options_widget.h"

using tessaline::ScanOptionsWidget;

class ScanOptionsWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // Every box starts checked except similarity. So the slider starts disabled, even though its
    // value 6 lies inside the 1 to 16 range and already shows in the label.
    void startsAtScanOptionDefaults() {
        ScanOptionsWidget panel;
        QCOMPARE(panel.title(), QStringLiteral("Scan Options"));
        QVERIFY(!panel.isCheckable());
        QVERIFY(panel.recursive_enabled());
        QVERIFY(panel.integrity_enabled());
        QVERIFY(panel.sidecar_enabled());
        QVERIFY(panel.duplicate_enabled());
        QVERIFY(panel.metadata_enabled());
        QVERIFY(panel.timestamp_enabled());
        QVERIFY(panel.timestamp_checkbox()->isEnabled());
        QVERIFY(panel.preview_enabled());
        QVERIFY(!panel.similarity_enabled());
        QCOMPARE(panel.similarity_threshold(), 6);
        QVERIFY(!panel.threshold_slider()->isEnabled());
        QCOMPARE(panel.threshold_slider()->minimum(), 1);
        QCOMPARE(panel.threshold_slider()->maximum(), 16);
        QCOMPARE(panel.threshold_slider()->orientation(), Qt::Horizontal);
        QCOMPARE(panel.threshold_label()->text(), QStringLiteral("6"));
        QCOMPARE(panel.timestamp_checkbox()->toolTip(), QStringLiteral("Requires Metadata validation"));
    }

    // The form has nine rows. The first eight hold one checkbox each in the spanning role, so the
    // box fills both columns. Row 8 pairs a text label with a nested layout rather than a single
    // widget.
    void formRowsInOrderWithTheirTexts() {
        ScanOptionsWidget panel;
        auto* form = panel.findChild<QFormLayout*>();
        QVERIFY(form != nullptr);
        QCOMPARE(form->rowCount(), 9);
        const QStringList texts = {"Scan Subdirectories",
                                   "Integrity scan (corruption detection)",
                                   "Sidecar validation",
                                   "Duplicate detection",
                                   "Metadata validation",
                                   "Timestamp validation",
                                   "Preview decode test",
                                   "Similar image detection (slower)"};
        for (int row = 0; row < texts.size(); ++row) {
            // The spanning role is asked for because a checkbox row has no separate label or field
            // item.
            auto* box = qobject_cast<QCheckBox*>(form->itemAt(row, QFormLayout::SpanningRole)->widget());
            QVERIFY2(box != nullptr, qPrintable(texts[row]));
            QCOMPARE(box->text(), texts[row]);
        }
        auto* label = qobject_cast<QLabel*>(form->itemAt(8, QFormLayout::LabelRole)->widget());
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QStringLiteral("Similarity Threshold"));
        QVERIFY(form->itemAt(8, QFormLayout::FieldRole)->layout() != nullptr);
    }

    // The value 9 is set while the slider is still disabled. This shows that a disabled slider
    // still accepts and keeps a value.
    void similarityBoxGatesSliderAndKeepsValue() {
        ScanOptionsWidget panel;
        panel.threshold_slider()->setValue(9);
        panel.similarity_checkbox()->setChecked(true);
        QVERIFY(panel.threshold_slider()->isEnabled());
        QVERIFY(panel.similarity_enabled());
        panel.similarity_checkbox()->setChecked(false);
        QVERIFY(!panel.threshold_slider()->isEnabled());
        // Only the slider greys out; the value label stays enabled.
        QVERIFY(panel.threshold_label()->isEnabled());
        // Unchecking similarity does not reset the threshold, so the 9 set earlier survives.
        QCOMPARE(panel.similarity_threshold(), 9);
    }

    void sliderValueShowsInLabelAndAccessor_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("top") << 16 << 16;
        QTest::newRow("bottom") << 1 << 1;
        // QSlider clamps 40 to its maximum of 16, and both the label and the accessor report the
        // clamped 16.
        QTest::newRow("above range clamps") << 40 << 16;
    }

    void sliderValueShowsInLabelAndAccessor() {
        QFETCH(int, value);
        QFETCH(int, expected);
        ScanOptionsWidget panel;
        panel.threshold_slider()->setValue(value);
        QCOMPARE(panel.threshold_label()->text(), QString::number(expected));
        QCOMPARE(panel.similarity_threshold(), expected);
    }

    void metadataRuleForTimestamp_data() {
        QTest::addColumn<bool>("timestamp_before");
        QTest::newRow("timestamp was checked") << true;
        QTest::newRow("timestamp was unchecked") << false;
    }

    // Both starting states must end the same way: unchecking metadata disables the timestamp box
    // and clears its check.
    void metadataRuleForTimestamp() {
        QFETCH(bool, timestamp_before);
        ScanOptionsWidget panel;
        panel.timestamp_checkbox()->setChecked(timestamp_before);

        panel.metadata_checkbox()->setChecked(false);
        QVERIFY(!panel.timestamp_checkbox()->isEnabled());
        QVERIFY(!panel.timestamp_enabled());

        // Metadata back on re-enables Timestamp but leaves it to the user.
        panel.metadata_checkbox()->setChecked(true);
        QVERIFY(panel.timestamp_checkbox()->isEnabled());
        QVERIFY(!panel.timestamp_enabled());
    }

    void accessorsFollowEachBox() {
        ScanOptionsWidget panel;
        // Each checkbox is paired with a pointer to its const accessor, so a single loop covers
        // all eight options.
        const QList<QPair<QCheckBox*, bool (ScanOptionsWidget::*)() const>> pairs = {
            {panel.recursive_checkbox(), &ScanOptionsWidget::recursive_enabled},
            {panel.integrity_checkbox(), &ScanOptionsWidget::integrity_enabled},
            {panel.sidecar_checkbox(), &ScanOptionsWidget::sidecar_enabled},
            {panel.duplicate_checkbox(), &ScanOptionsWidget::duplicate_enabled},
            {panel.metadata_checkbox(), &ScanOptionsWidget::metadata_enabled},
            {panel.timestamp_checkbox(), &ScanOptionsWidget::timestamp_enabled},
            {panel.preview_checkbox(), &ScanOptionsWidget::preview_enabled},
            {panel.similarity_checkbox(), &ScanOptionsWidget::similarity_enabled},
        };
        // The metadata pass leaves timestamp unchecked but enabled. Each check compares against
        // the box's current state rather than a fixed value, so the timestamp pass still holds.
        for (const auto& [box, accessor] : pairs) {
            box->setChecked(!box->isChecked());
            QVERIFY2((panel.*accessor)() == box->isChecked(), qPrintable(box->text()));
            box->setChecked(!box->isChecked());
            QVERIFY2((panel.*accessor)() == box->isChecked(), qPrintable(box->text()));
        }
    }
};

QTEST_MAIN(ScanOptionsWidgetTest)
#include "scan_options_widget_test.moc"
