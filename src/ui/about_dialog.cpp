/*
 * Builds the help dialog in its constructor: the fixed help text goes into a word-wrapped
 * plain-text label, the label sits on a content widget inside a scroll area, and a Close button
 * below accepts the dialog. The label and scroll area are kept as members so the header's
 * accessors can reach them after construction. Every widget ends up parented to the dialog,
 * directly or through the scroll area, so Qt deletes them with it.
 */
#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessaline {

// Adjacent literals join into one null-terminated array, which matches the header's extern
// declaration of unknown bound; the text is read as UTF-8 by the constructor.
const char ABOUT_TEXT[] =
    "Tessaline - Photo Archive Integrity Scanner\n"
    "\n"
    "How to use:\n"
    "1. Add one or more archive roots.\n"
    "2. Leave default scans enabled (Similarity is off by default because it is heavy).\n"
    "3. Click Start Scan.\n"
    "4. Review Scan Summary, By File, and category tabs in results.\n"
    "\n"
    "Results views:\n"
    "- Scan Summary: every enabled scanner and issue count (including zero).\n"
    "- By File: groups all issues under each file.\n"
    "- Category tabs: issue lists by problem type.\n"
    "\n"
    "Metadata issue aggregation:\n"
    "- Metadata issues are collapsed to one issue per file.\n"
    "- Example: missing capture timestamp, camera model, and lens on one file is reported as one metadata problem entry for that file.\n"
    "\n"
    "Export reports:\n"
    "- Export CSV and Export JSON are available in Results.\n"
    "- Export scope supports:\n"
    "  - All Issues\n"
    "  - Current Tab\n"
    "- Export fields:\n"
    "  - file\n"
    "  - issue_type\n"
    "  - description\n"
    "\n"
    "Scan types:\n"
    "- Integrity: opens supported image files to detect corruption.\n"
    "- Sidecar: checks RAW/XMP pairing mismatches.\n"
    "- Duplicate: exact byte-level duplicates via SHA256.\n"
    "- Similar: perceptual-hash similarity on rendered image content.\n"
    "- Metadata: checks required metadata fields and invalid metadata.\n"
    "- Timestamp: compares capture time vs filesystem time and folder chronology.\n"
    "- Preview: attempts preview decode for warning-level failures.\n"
    "\n"
    "Scanner file types:\n"
    "- Integrity: JPG, JPEG, TIFF, PNG, DNG\n"
    "- Sidecar: CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, XMP\n"
    "- Duplicate: CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, JPG, JPEG, TIFF, PNG\n"
    "- Similar: JPG, JPEG, TIFF, PNG\n"
    "- Metadata: CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, JPG, JPEG, TIFF, PNG, XMP\n"
    "- Timestamp: same file set as Metadata (requires Metadata validation).\n"
    "- Preview: JPG, JPEG, TIFF, PNG, DNG\n"
    "- Unsupported file types for a scanner are skipped (not treated as pass/fail).\n"
    "\n"
    "RAW format note:\n"
    "Tessaline focuses on safe and reliable validation. Some RAW formats are not fully decoded in this version "
    "because camera-specific RAW decoding requires additional libraries. Future versions may expand RAW preview "
    "and integrity validation support.\n"
    "\n"
    "Similarity distance:\n"
    "- Similarity uses perceptual hashing.\n"
    "- Distance values:\n"
    "  - 0-2   nearly identical\n"
    "  - 3-5   small edits or resizes\n"
    "  - 6-8   visually similar\n"
    "  - >8    usually unrelated\n"
    "- Results are flagged when distance <= configured threshold.\n"
    "\n"
    "Scan option dependency:\n"
    "- Timestamp validation requires Metadata validation.\n";

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Tessaline"));
    // Only the starting size; the user can still resize the dialog.
    resize(760, 620);

    scroll_area_ = new QScrollArea(this);
    // The content widget follows the viewport's width, so the wrapped label reflows instead of
    // scrolling sideways; only height beyond the viewport scrolls.
    scroll_area_->setWidgetResizable(true);
    // Created without a parent: setWidget below reparents it to the scroll area, which then owns
    // and deletes it.
    auto* content = new QWidget();
    text_label_ = new QLabel(QString::fromUtf8(ABOUT_TEXT), content);
    // Plain text keeps the line breaks and the aligned spaces of the
    // distance table, and no line can be mistaken for markup.
    text_label_->setTextFormat(Qt::PlainText);
    // Together with the resizable scroll area, long lines wrap at the viewport's width.
    text_label_->setWordWrap(true);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->addWidget(text_label_);
    // The stretch below the label keeps the text at the top when the dialog is taller than the
    // text.
    content_layout->addStretch(1);
    scroll_area_->setWidget(content);

    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    // accept() closes the dialog with the Accepted result, so exec() returns QDialog::Accepted.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    // The scroll area takes all spare height above the button.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_area_);
    layout->addWidget(close_button);
}

}  // namespace tessaline
