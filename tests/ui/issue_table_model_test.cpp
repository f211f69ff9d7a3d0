/*
 * Qt Test suite for the issue table model, which is built from a list of issues and a flag that
 * inserts a Related File column at position 1. Paired `_data` slots feed rows into `headers` and
 * `cells` through QFETCH. Each row of `cells_data` gives one issue, a layout, a column and a
 * `Cell` of expected values per role, where an invalid QVariant means the model must return
 * nothing. Other slots check row and column counts, roles the model ignores, item flags, the
 * static helpers `_related_path` and `_display_description`, and that `sort_ranks` orders rows the
 * same way as their display text.
 */
#include <QtTest>

#include <string>
#include <vector>

#include "models/issue.h"
#include "ui/issue_table_model.h"

using tessaline::ExtraData;
using tessaline::Issue;
using tessaline::IssueTableModel;

namespace {

// Severity is always "warning" here, and `extra` defaults to an empty map for issues that carry no
// pair data.
Issue make_issue(std::string type, std::string path, std::string description, ExtraData extra = {}) {
    Issue issue;
    issue.type = std::move(type);
    issue.severity = "warning";
    issue.file_path = std::move(path);
    issue.description = std::move(description);
    issue.extra_data = std::move(extra);
    return issue;
}

// Roles under test, with names for failure messages.
const QList<int> ROLES = {Qt::DisplayRole, Qt::ToolTipRole, Qt::UserRole};

// An expected cell: one value per role of ROLES; a null QVariant means "no value".
struct Cell {
    // Expected value for Qt::DisplayRole; the three fields line up with ROLES in order, and
    // `cells` compares them by position.
    QVariant display;
    QVariant tool_tip;
    QVariant user;
};

// fromUtf8 keeps the accented literals below intact, so they compare equal to the model's QString
// output.
QVariant text(const char* s) { return QVariant(QString::fromUtf8(s)); }
// A default QVariant is invalid, and it compares equal to the empty QVariant the model returns for
// a role it does not answer.
const QVariant NONE;

}  // namespace

// Both types must be known to the meta-type system before QTest::addColumn and QFETCH can carry
// them.
Q_DECLARE_METATYPE(Issue)
Q_DECLARE_METATYPE(Cell)

class IssueTableModelTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs each plain slot once per row added in the `_data` slot of the same name.
    void headers_data();
    void headers();
    void counts();
    void cells_data();
    void cells();
    void other_roles_and_flags();
    void related_path_and_display_description();
    void sort_ranks_follow_text_order();
};

void IssueTableModelTest::headers_data() {
    QTest::addColumn<bool>("related");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("base") << false << QStringList{"File Name", "Issue Type", "Description"};
    // The related layout inserts "Related File" at section 1, which moves Issue Type and
    // Description one section to the right.
    QTest::newRow("related") << true << QStringList{"File Name", "Related File", "Issue Type", "Description"};
}

void IssueTableModelTest::headers() {
    QFETCH(bool, related);
    QFETCH(QStringList, expected);
    // Two issues are used so that rows 0 and 1 both exist for the vertical header checks.
    const std::vector<Issue> issues = {make_issue("corrupted_file", "/a/x.jpg", "d"),
                                       make_issue("corrupted_file", "/a/y.jpg", "d")};
    const IssueTableModel model(issues, related);
    for (int section = 0; section < expected.size(); ++section) {
        QCOMPARE(model.headerData(section, Qt::Horizontal), QVariant(expected[section]));
    }
    // Sections one past the end and -1 both yield nothing, and only DisplayRole is answered on
    // headers.
    QCOMPARE(model.headerData(static_cast<int>(expected.size()), Qt::Horizontal), NONE);
    QCOMPARE(model.headerData(-1, Qt::Horizontal), NONE);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole), NONE);
    // Row headers are the 1-based positions in the list.
    QCOMPARE(model.headerData(0, Qt::Vertical), QVariant(QStringLiteral("1")));
    // Row 1 is labelled "2".
    QCOMPARE(model.headerData(1, Qt::Vertical), QVariant(QStringLiteral("2")));
    QCOMPARE(model.headerData(1, Qt::Vertical, Qt::ToolTipRole), NONE);
}

// Even an empty list keeps the full column count and header text. A valid index has no children,
// so the table is flat.
void IssueTableModelTest::counts() {
    const std::vector<Issue> none;
    const std::vector<Issue> two = {make_issue("corrupted_file", "/a", "d"), make_issue("corrupted_file", "/b", "d")};
    for (bool related : {false, true}) {
        const IssueTableModel empty(none, related);
        QCOMPARE(empty.rowCount(), 0);
        QCOMPARE(empty.columnCount(), related ? 4 : 3);
        QCOMPARE(empty.headerData(0, Qt::Horizontal), QVariant(QStringLiteral("File Name")));

        const IssueTableModel model(two, related);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), related ? 4 : 3);
        const QModelIndex valid = model.index(0, 0);
        QVERIFY(valid.isValid());
        QCOMPARE(model.rowCount(valid), 0);
        QCOMPARE(model.columnCount(valid), 0);
    }
    // The list is held, not copied.
    const IssueTableModel model(two);
    // The model's `issues` has the same address as `two`, so the model refers to the caller's
    // vector, and that vector has to outlive the model.
    QCOMPARE(&model.issues, &two);
}

// Column 0 shows the base name, with the full path in both the tooltip and the user role. The type
// column answers only DisplayRole, and the description fills display and tooltip.
void IssueTableModelTest::cells_data() {
    QTest::addColumn<Issue>("issue");
    QTest::addColumn<bool>("related");
    QTest::addColumn<int>("column");
    QTest::addColumn<Cell>("expected");

    const Issue corrupted = make_issue("corrupted_file", "/photos/2020/a.jpg", "Cannot open image");
    QTest::newRow("base file name") << corrupted << false << 0
                                    << Cell{text("a.jpg"), text("/photos/2020/a.jpg"), text("/photos/2020/a.jpg")};
    QTest::newRow("base type") << corrupted << false << 1 << Cell{text("corrupted_file"), NONE, NONE};
    QTest::newRow("base description") << corrupted << false << 2
                                      << Cell{text("Cannot open image"), text("Cannot open image"), NONE};
    // Column 3 does not exist in the base layout, so every role returns nothing.
    QTest::newRow("base column out of range") << corrupted << false << 3 << Cell{NONE, NONE, NONE};

    // The base name is still split off correctly when the path holds non-ASCII characters in both
    // the folder and the file name.
    const Issue accented = make_issue("preview_decode_failure", "/photos/Été/ça va.jpg", "x");
    QTest::newRow("accented name") << accented << false << 0
                                   << Cell{text("ça va.jpg"), text("/photos/Été/ça va.jpg"), text("/photos/Été/ça va.jpg")};

    const Issue no_path = make_issue("timestamp_skipped_dependency", "", "Timestamp check skipped");
    // With no path, the display shows a placeholder and there is no tooltip. The user role is an
    // empty string rather than nothing, which is what the test tells apart here.
    QTest::newRow("empty path") << no_path << false << 0 << Cell{text("(no file path)"), NONE, text("")};

    // Only `duplicate_of` affects what is shown; the `sha256` entry is present but appears in no
    // checked cell.
    const Issue dup = make_issue("duplicate_file", "/p/copy/b.jpg", "Exact duplicate of /p/orig/b.jpg",
                                 {{"sha256", std::string(64, 'a')}, {"duplicate_of", std::string("/p/orig/b.jpg")}});
    QTest::newRow("duplicate file name") << dup << true << 0
                                         << Cell{text("b.jpg"), text("/p/copy/b.jpg"), text("/p/copy/b.jpg")};
    // The related column shows the base name of `duplicate_of`, with the full path in the tooltip
    // and user role, just as column 0 does for the issue's own file.
    QTest::newRow("duplicate related") << dup << true << 1
                                       << Cell{text("b.jpg"), text("/p/orig/b.jpg"), text("/p/orig/b.jpg")};
    QTest::newRow("duplicate type") << dup << true << 2 << Cell{text("duplicate_file"), NONE, NONE};
    // The Related File column names the other file, so the description is empty.
    QTest::newRow("duplicate description") << dup << true << 3 << Cell{text(""), text(""), NONE};

    // `distance` is stored as a 64-bit integer 4, so the description becomes "Visual distance (4)"
    // in both display and tooltip, while the related file comes from `similar_to`.
    const Issue similar = make_issue("similar_image", "/p/c.jpg", "Similar to /p/d.jpg",
                                     {{"similar_to", std::string("/p/d.jpg")}, {"distance", std::int64_t{4}}});
    QTest::newRow("similar with distance") << similar << true << 3
                                           << Cell{text("Visual distance (4)"), text("Visual distance (4)"), NONE};
    QTest::newRow("similar related") << similar << true << 1 << Cell{text("d.jpg"), text("/p/d.jpg"), text("/p/d.jpg")};

    const Issue similar_no_distance =
        make_issue("similar_image", "/p/c.jpg", "Similar to /p/d.jpg", {{"similar_to", std::string("/p/d.jpg")}});
    // Without a `distance` entry, the stored description is shown unchanged.
    QTest::newRow("similar without distance")
        << similar_no_distance << true << 3 << Cell{text("Similar to /p/d.jpg"), text("Similar to /p/d.jpg"), NONE};
    const Issue similar_no_related = make_issue("similar_image", "/p/c.jpg", "Similar", {{"distance", std::int64_t{2}}});
    // Without `similar_to`, the related cell has empty display and user text and no tooltip.
    QTest::newRow("similar without related path") << similar_no_related << true << 1 << Cell{text(""), NONE, text("")};

    const Issue skipped = make_issue("similarity_skipped", "", "Similarity check skipped: too many images");
    // An issue with no file and no pair data shows the placeholder in column 0 and an empty
    // related cell.
    QTest::newRow("skipped file name") << skipped << true << 0 << Cell{text("(no file path)"), NONE, text("")};
    QTest::newRow("skipped related") << skipped << true << 1 << Cell{text(""), NONE, text("")};
    QTest::newRow("skipped description")
        << skipped << true << 3
        << Cell{text("Similarity check skipped: too many images"), text("Similarity check skipped: too many images"),
                NONE};

    // A pair's related path shows only in the related layout.
    QTest::newRow("duplicate in base layout") << dup << false << 1 << Cell{text("duplicate_file"), NONE, NONE};
    // The duplicate's description stays blank in the base layout too, where no Related File column
    // is shown.
    QTest::newRow("duplicate description in base layout") << dup << false << 2 << Cell{text(""), text(""), NONE};
    // An issue type that has no pair still gets an empty related cell in the related layout.
    QTest::newRow("base issue in related layout") << corrupted << true << 1 << Cell{text(""), NONE, text("")};
}

// Each run builds a one-row model from the fetched issue. The failure message gives the role
// number and each value's text and validity, because an empty string and "no value" print alike.
void IssueTableModelTest::cells() {
    QFETCH(Issue, issue);
    QFETCH(bool, related);
    QFETCH(int, column);
    QFETCH(Cell, expected);
    const std::vector<Issue> issues = {issue};
    const IssueTableModel model(issues, related);
    const QModelIndex index = model.index(0, column);
    const QVariant expected_values[] = {expected.display, expected.tool_tip, expected.user};
    for (int k = 0; k < ROLES.size(); ++k) {
        const QVariant actual = model.data(index, ROLES[k]);
        QVERIFY2(actual == expected_values[k],
                 qPrintable(QStringLiteral("role %1: got %2 (%3), want %4 (%5)")
                                .arg(ROLES[k])
                                .arg(actual.toString(), actual.isValid() ? "valid" : "none",
                                     expected_values[k].toString(), expected_values[k].isValid() ? "valid" : "none")));
    }
}

// Roles outside ROLES, EditRole included, return nothing. Every cell is enabled and selectable but
// not editable, and an invalid index yields nothing.
void IssueTableModelTest::other_roles_and_flags() {
    const std::vector<Issue> issues = {make_issue("corrupted_file", "/a/b.jpg", "d")};
    const IssueTableModel model(issues);
    for (int column = 0; column < 3; ++column) {
        const QModelIndex index = model.index(0, column);
        for (int role : {int(Qt::DecorationRole), int(Qt::TextAlignmentRole), int(Qt::FontRole),
                         int(Qt::ForegroundRole), int(Qt::CheckStateRole), int(Qt::EditRole)}) {
            QCOMPARE(model.data(index, role), NONE);
        }
        QCOMPARE(model.flags(index), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
    }
    QCOMPARE(model.data(QModelIndex()), NONE);
}

// `_related_path` reads `duplicate_of` only for "duplicate_file" issues: a missing or empty entry
// gives "", and the same key on another issue type is ignored.
void IssueTableModelTest::related_path_and_display_description() {
    const Issue dup_missing = make_issue("duplicate_file", "/a", "dup");
    const Issue dup_empty = make_issue("duplicate_file", "/a", "dup", {{"duplicate_of", std::string()}});
    const Issue other_with_key = make_issue("corrupted_file", "/a", "bad", {{"duplicate_of", std::string("/b")}});
    const Issue similar_real = make_issue("similar_image", "/a", "sim", {{"distance", 3.0}});
    QCOMPARE(IssueTableModel::_related_path(dup_missing), std::string());
    QCOMPARE(IssueTableModel::_related_path(dup_empty), std::string());
    QCOMPARE(IssueTableModel::_related_path(other_with_key), std::string());
    // A duplicate's display description is empty even with no `duplicate_of` entry.
    QCOMPARE(IssueTableModel::_display_description(dup_missing), std::string());
    QCOMPARE(IssueTableModel::_display_description(other_with_key), std::string("bad"));
    // A floating-point distance of 3.0 is shown as "3", with no decimal part.
    QCOMPARE(IssueTableModel::_display_description(similar_real), std::string("Visual distance (3)"));
}

// `sort_ranks(column)` gives one rank per row, and ranks must order exactly as a case-sensitive
// comparison of display text. Here "(no file path)" ranks lowest because '(' comes before 'B'.
// "B.jpg" comes before both "b.jpg" rows, which share one rank, and "é.jpg" is last.
void IssueTableModelTest::sort_ranks_follow_text_order() {
    const std::vector<Issue> issues = {
        make_issue("corrupted_file", "/x/b.jpg", "d"), make_issue("corrupted_file", "/y/B.jpg", "d"),
        make_issue("corrupted_file", "/z/b.jpg", "d"), make_issue("corrupted_file", "", "d"),
        make_issue("corrupted_file", "/w/é.jpg", "d"),
    };
    const IssueTableModel model(issues);
    const std::vector<std::uint32_t>& ranks = model.sort_ranks(0);
    QCOMPARE(ranks.size(), issues.size());
    for (int a = 0; a < model.rowCount(); ++a) {
        for (int b = 0; b < model.rowCount(); ++b) {
            // QString::compare with Qt::CaseSensitive orders by UTF-16 code unit, which is the
            // order the ranks have to reproduce.
            const int by_text = model.display_text(a, 0).compare(model.display_text(b, 0), Qt::CaseSensitive);
            const auto ra = ranks[static_cast<std::size_t>(a)];
            const auto rb = ranks[static_cast<std::size_t>(b)];
            QCOMPARE(ra < rb, by_text < 0);
            QCOMPARE(ra == rb, by_text == 0);
        }
    }
    // A column past the end gives an empty rank list rather than failing.
    QVERIFY(model.sort_ranks(7).empty());
}

// QTEST_MAIN supplies main(), and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(IssueTableModelTest)
#include "issue_table_model_test.moc"
