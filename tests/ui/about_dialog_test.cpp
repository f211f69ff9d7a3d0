/*
 * Qt Test suite for the about dialog. `_expected_text` joins `EXPECTED_LINES` with a newline after
 * every entry, and `textMatchesByteForByte` compares that byte for byte with both `ABOUT_TEXT` and
 * the label's text. The other slots check the spacing of nested entries, the window size and
 * layout, wrapping and scrolling once the dialog is shown, and that Close accepts the dialog. Each
 * slot builds its own dialog; the line table is the only data they share.
 */
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "ui/about_dialog.h"

using tessaline::AboutDialog;

namespace {

// The help text, one entry per line.
const char* const EXPECTED_LINES[] = {
        "Tessaline - Photo Archive Integrity Scanner",
        "",
        "How to use:",
        "1. Add one or more archive roots.",
        "2. Leave default scans enabled (Similarity is off by default because it is heavy).",
        "3. Click Start Scan.",
        "4. Review Scan Summary, By File, and category tabs in results.",
        "",
        "Results views:",
        "- Scan Summary: every enabled scanner and issue count (including zero).",
        "- By File: groups all issues under each file.",
        "- Category tabs: issue lists by problem type.",
        "",
        "Metadata issue aggregation:",
        "- Metadata issues are collapsed to one issue per file.",
        "- Example: missing capture timestamp, camera model, and lens on one file is reported as one metadata problem entry for that file.",
        "",
        "Export reports:",
        "- Export CSV and Export JSON are available in Results.",
        "- Export scope supports:",
        "  - All Issues",
        "  - Current Tab",
        "- Export fields:",
        "  - file",
        "  - issue_type",
        "  - description",
        "",
        "Scan types:",
        "- Integrity: opens supported image files to detect corruption.",
        "- Sidecar: checks RAW/XMP pairing mismatches.",
        "- Duplicate: exact byte-level duplicates via SHA256.",
        "- Similar: perceptual-hash similarity on rendered image content.",
        "- Metadata: checks required metadata fields and invalid metadata.",
        "- Timestamp: compares capture time vs filesystem time and folder chronology.",
        "- Preview: attempts preview decode for warning-level failures.",
        "",
        "Scanner file types:",
        "- Integrity: JPG, JPEG, TIFF, PNG, DNG",
        "- Sidecar: CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, XMP",
        "- Duplicate: CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, JPG, JPEG, TIFF, PNG",
        "- Similar: JPG, JPEG, TIFF, PNG",
        "- Metadata: CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, JPG, JPEG, TIFF, PNG, XMP",
        "- Timestamp: same file set as Metadata (requires Metadata validation).",
        "- Preview: JPG, JPEG, TIFF, PNG, DNG",
        "- Unsupported file types for a scanner are skipped (not treated as pass/fail).",
        "",
        "RAW format note:",
        "Tessaline focuses on safe and reliable validation. Some RAW formats are not fully decoded in this version because camera-specific RAW decoding requires additional libraries. Future versions may expand RAW preview and integrity validation support.",
        "",
        "Similarity distance:",
        "- Similarity uses perceptual hashing.",
        "- Distance values:",
        "  - 0-2   nearly identical",
        "  - 3-5   small edits or resizes",
        "  - 6-8   visually similar",
        "  - >8    usually unrelated",
        "- Results are flagged when distance <= configured threshold.",
        "",
        "Scan option dependency:",
        "- Timestamp validation requires Metadata validation.",
};

// Every entry gets a trailing '\n', the last one included, so 60 entries give 60 line breaks and
// each empty entry becomes a blank line.
QByteArray _expected_text() {
    QByteArray text;
    for (const char* line : EXPECTED_LINES) text += QByteArray(line) + '\n';
    return text;
}

}  // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

private slots:
    void textMatchesByteForByte() {
        // Checking the table's size first means a line added or dropped in the table fails here,
        // rather than only as a long text mismatch below.
        QCOMPARE(std::size(EXPECTED_LINES), std::size_t(60));
        const QByteArray expected = _expected_text();
        // The comparison is raw bytes, so leading spaces, the padding inside the distance rows and
        // the final newline all have to match.
        QCOMPARE(QByteArray(tessaline::ABOUT_TEXT), expected);
        QWidget parent;
        AboutDialog dialog(&parent);
        // The label's QString is turned back into UTF-8 so it is compared against the same bytes
        // as the constant.
        QCOMPARE(dialog.text_label()->text().toUtf8(), expected);
    }

    void keepsAlignedDistanceTable() {
        // Splitting on '\n' gives one more piece than there are breaks, because the text ends with
        // a break.
        const QList<QByteArray> lines = QByteArray(tessaline::ABOUT_TEXT).split('\n');
        QCOMPARE(lines.size(), 61);  // 60 lines and the empty rest after the last break
        QCOMPARE(lines.last(), QByteArray());
        // These indexes are 0-based: lines[52] is the 53rd line, the first distance row, and
        // lines[55] is the 56th, the last one.
        QCOMPARE(lines[52], QByteArray("  - 0-2   nearly identical"));
        QCOMPARE(lines[55], QByteArray("  - >8    usually unrelated"));
        // These are 1-based line numbers, hence number - 1: the export scopes are 21-22, the
        // export fields 24-26 and the distance rows 53-56. The number goes into the failure
        // message so the faulty line is named.
        for (int number : {21, 22, 24, 25, 26, 53, 54, 55, 56}) {
            QVERIFY2(lines[number - 1].startsWith("  - "), qPrintable(QString::number(number)));
        }
    }

    // The dialog must keep the given parent. Its label must be plain text, so markup-like
    // characters show as typed, and it must sit inside the scroll area's resizable content widget.
    void windowAndLayout() {
        QWidget parent;
        AboutDialog dialog(&parent);
        QCOMPARE(dialog.parentWidget(), &parent);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Tessaline"));
        QCOMPARE(dialog.size(), QSize(760, 620));
        QVERIFY(dialog.scroll_area()->widgetResizable());
        QCOMPARE(dialog.scroll_area()->parentWidget(), &dialog);
        QVERIFY(dialog.text_label()->wordWrap());
        QCOMPARE(dialog.text_label()->textFormat(), Qt::PlainText);
        QVERIFY(dialog.scroll_area()->widget()->isAncestorOf(dialog.text_label()));
    }

    // No parent is given here, and the test waits for exposure so that widths come from a real
    // layout rather than from defaults.
    void wrapsToWidthAndScrolls() {
        AboutDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(760, 620));
        // The label staying within the viewport shows that word wrap, not a horizontal scroll,
        // handles long lines.
        QVERIFY(dialog.text_label()->width() <= dialog.scroll_area()->viewport()->width());
        // A maximum above zero means the text is taller than the 620-pixel dialog, so the vertical
        // scroll bar is active.
        QVERIFY(dialog.scroll_area()->verticalScrollBar()->maximum() > 0);
    }

    // Close is found by its text among all push buttons; if several matched, the last one would be
    // used.
    void closeButtonAccepts() {
        AboutDialog dialog;
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.show();
        QPushButton* close = nullptr;
        for (auto* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Close")) close = button;
        }
        QVERIFY(close != nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        // The spy must exist before the click so that it sees exactly one accepted signal, and
        // accepting also hides the dialog.
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!dialog.isVisible());
    }
};

// QTEST_MAIN supplies main(), and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(AboutDialogTest)
#include "about_dialog_test.moc"
