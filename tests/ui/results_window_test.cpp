/*
 * Builds ResultsWindow from hand-made ScanResults and checks its tabs, tables, tree, filter,
 * context menus and report export. Helpers make issues and results, read tab labels and column
 * texts, and answer the modal pieces: TestWindow returns a chosen save path, BoxCatcher closes and
 * records message boxes, and run_menu picks an entry from a popup menu. init and cleanup give each
 * test function a fresh temporary folder and route file URLs to UrlSink, so opening a file or
 * folder only records the URL. Export tests compare the written bytes against fixed CSV and JSON
 * texts.
 */
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeView>

#include "models/issue.h"
#include "models/scan_result.h"
#include "ui/results_window.h"

using tessaline::ExtraData;
using tessaline::Issue;
using tessaline::ResultsWindow;
using tessaline::ScanResult;

namespace {

// Every issue gets severity "warning"; extra_data defaults to empty, which is how a duplicate
// without a related file is built.
Issue make_issue(std::string type, std::string path, std::string description, ExtraData extra = {}) {
    Issue issue;
    issue.type = std::move(type);
    issue.severity = "warning";
    issue.file_path = std::move(path);
    issue.description = std::move(description);
    issue.extra_data = std::move(extra);
    return issue;
}

// Two scanner rows are set here, so every summary starts with these two in this order, and
// scanners a test adds come after them.
ScanResult make_result(std::vector<Issue> issues) {
    ScanResult result;
    result.issues = std::move(issues);
    result.scanner_summary.set("File Discovery", 0);
    result.scanner_summary.set("Integrity Scanner", 1);
    return result;
}

// A result that touches several categories, in an order unlike the tabs'.
ScanResult mixed_result() {
    // Seven issues in six distinct paths: the preview failure and the metadata summary share
    // /p/2020/c.jpg, which is why the by-file tab reads "By File (6)".
    return make_result({
        make_issue("preview_decode_failure", "/p/2020/c.jpg", "Preview decode failed"),
        make_issue("duplicate_file", "/p/copy/a.jpg", "Exact duplicate of /p/2020/a.jpg",
                   {{"duplicate_of", std::string("/p/2020/a.jpg")}}),
        make_issue("corrupted_file", "/p/2020/b.jpg", "Cannot open image"),
        make_issue("similar_image", "/p/2020/d.jpg", "Similar to /p/2020/e.jpg",
                   {{"similar_to", std::string("/p/2020/e.jpg")}, {"distance", std::int64_t{3}}}),
        make_issue("corrupted_file", "/p/2021/a.jpg", "Truncated data"),
        make_issue("timestamp_skipped_dependency", "", "Timestamp check skipped"),
        make_issue("metadata_problem_summary", "/p/2020/c.jpg", "Metadata issues: missing Copyright"),
    });
}

// The save dialog answered by the test.
class TestWindow : public ResultsWindow {
public:
    using ResultsWindow::ResultsWindow;

    QString answer;
    QStringList asked;  // caption, initial name, filter of the last question

protected:
    // Records the arguments so tests can check the caption, suggested name and filter; an empty
    // answer stands for the user cancelling.
    QString ask_save_file_name(const QString& caption, const QString& initial_name, const QString& filter) override {
        asked = {caption, initial_name, filter};
        return answer;
    }
};

struct BoxRecord {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Closes every message box that opens while it runs, noting what it said.
class BoxCatcher : public QObject {
public:
    // Each export click shows a modal box that runs its own event loop; the repeating timer fires
    // inside that loop, records the box and accepts it, so click() returns. Scoping a catcher to a
    // block stops its timer at the block's end.
    BoxCatcher() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back({box->windowTitle(), box->text(), box->icon()});
                box->accept();
            }
        });
        timer_.start();
    }
    std::vector<BoxRecord> boxes;

private:
    QTimer timer_;
};

// Runs `open` (which should pop up a menu); when the menu shows, notes its
// action texts and triggers the one named `choose` (if any), then closes it.
QStringList run_menu(const std::function<void()>& open, const QString& choose) {
    // texts stays empty when no menu appears, which callers read as "no menu".
    QStringList texts;
    QTimer timer;
    timer.setInterval(5);
    // QMenu::exec blocks in its own event loop, so the timer is started before open() and does its
    // work from inside that loop.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        // Stopping first keeps the timer from handling the same menu again while an action runs.
        timer.stop();
        for (QAction* action : menu->actions()) texts << action->text();
        for (QAction* action : menu->actions()) {
            // Actions are matched by text; if none equals choose, nothing is triggered and the
            // menu just closes.
            if (action->text() == choose) action->trigger();
        }
        // Closing ends the menu's event loop, which lets open() and then run_menu return.
        menu->close();
    });
    timer.start();
    open();
    return texts;
}

QStringList tab_labels(const ResultsWindow& window) {
    QStringList labels;
    for (int i = 0; i < window.tabs->count(); ++i) labels << window.tabs->tabText(i);
    return labels;
}

// The issue table of tab `i`, or null for the summary and the tree.
QTableView* issue_table(const ResultsWindow& window, int i) {
    // Tab 0 is the summary, a QTableWidget, and tab 1 a QTreeView.
    QWidget* widget = window.tabs->widget(i);
    // QTableWidget is a QTableView subclass, so it must be ruled out before the cast below; the
    // tree is not a QTableView and casts to null.
    if (qobject_cast<QTableWidget*>(widget) != nullptr) return nullptr;
    return qobject_cast<QTableView*>(widget);
}

// Reads the display texts of one column under parent in the model's current order, so it sees a
// proxy's sorting and filtering.
QStringList column_texts(QAbstractItemModel* model, int column, const QModelIndex& parent = QModelIndex()) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(parent); ++row) texts << model->index(row, column, parent).data().toString();
    return texts;
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    // A marker instead of empty bytes, so an unreadable file fails every byte comparison rather
    // than reading as an empty report.
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll();
}

}  // namespace

// Lets the data-driven tests carry a std::vector<Issue> column through QTest::addColumn and
// QFETCH.
Q_DECLARE_METATYPE(std::vector<Issue>)

// Receives the URLs the window asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // setUrlHandler calls the handler by method name, so open must be a slot of a Q_OBJECT class;
    // recording the URL keeps any real application from launching.
    void open(const QUrl& url) { urls << url; }
};

class ResultsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void window_frame();
    void tab_set_data();
    void tab_set();
    void issue_table_layouts();
    void summary_table();
    void by_file_tree();
    void by_file_orders_by_code_point();
    void category_table_starts_sorted_by_name_descending();
    void filter_reaches_every_issue_table_only();
    void filter_reaches_no_issues_table();
    void context_menu_path_data();
    void context_menu_path();
    void context_menu_outside_rows();
    void open_file_and_folder_data();
    void open_file_and_folder();
    void context_menu_opens_file_and_folder();

    void export_all_issues_byte_exact();
    void export_current_tab_data();
    void export_current_tab();
    void export_current_tab_ignores_filter_and_sort();
    void export_cancelled_writes_nothing();
    void export_failures_data();
    void export_failures();
    void export_truncates_existing_file();

private:
    QTemporaryDir* dir_ = nullptr;
    UrlSink* sink_ = nullptr;
};

// Runs before each test function, so every test writes into a new empty folder and sends file URLs
// to a new sink.
void ResultsWindowTest::init() {
    dir_ = new QTemporaryDir();
    QVERIFY(dir_->isValid());
    sink_ = new UrlSink();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), sink_, "open");
}

void ResultsWindowTest::cleanup() {
    // The handler is removed before the sink is deleted, so no URL can reach a deleted object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    delete sink_;
    delete dir_;
}

void ResultsWindowTest::window_frame() {
    ResultsWindow window(mixed_result());
    QCOMPARE(window.windowTitle(), QStringLiteral("Tessaline Results"));
    QCOMPARE(window.size(), QSize(1280, 760));
    QVERIFY(window.parent() == nullptr);
    QVERIFY(!window.isVisible());
    QVERIFY(window.findChild<QMenuBar*>() == nullptr);
    QVERIFY(window.findChild<QToolBar*>() == nullptr);
    QVERIFY(window.findChild<QStatusBar*>() == nullptr);
    QCOMPARE(window.filter_input->placeholderText(),
             QStringLiteral("Filter results by file name, type, or description..."));
    QCOMPARE(window.export_scope->count(), 2);
    QCOMPARE(window.export_scope->itemText(0), QStringLiteral("All Issues"));
    QCOMPARE(window.export_scope->itemText(1), QStringLiteral("Current Tab"));
    QCOMPARE(window.export_scope->currentIndex(), 0);
    QCOMPARE(window.export_csv_button->text(), QStringLiteral("Export CSV"));
    QCOMPARE(window.export_json_button->text(), QStringLiteral("Export JSON"));
    QCOMPARE(window.tabs->currentIndex(), 0);

    // The filter row: filter, scope, CSV, JSON, left to right, above the tabs.
    window.show();
    // Widget positions settle only after the window is shown and laid out, so the left-to-right
    // and above-the-tabs checks wait for exposure.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.filter_input->x() < window.export_scope->x());
    QVERIFY(window.export_scope->x() < window.export_csv_button->x());
    QVERIFY(window.export_csv_button->x() < window.export_json_button->x());
    QVERIFY(window.filter_input->width() > window.export_scope->width());
    QVERIFY(window.filter_input->y() < window.tabs->y());
}

void ResultsWindowTest::tab_set_data() {
    QTest::addColumn<std::vector<Issue>>("issues");
    QTest::addColumn<QStringList>("labels");
    // With no issues the category tabs give way to a single "No Issues" tab, and the by-file count
    // is 0.
    QTest::newRow("no issues") << std::vector<Issue>{}
                               << QStringList{"Scan Summary", "By File (0)", "No Issues"};
    // A type no category knows lands in "Other Issues".
    QTest::newRow("unknown type") << std::vector<Issue>{make_issue("made_up_type", "/p/x.jpg", "?")}
                                  << QStringList{"Scan Summary", "By File (1)", "Other Issues (1)"};
    // Category tabs follow a fixed order, corrupted first and preview last, whatever order the
    // issues arrive in, and each label counts that category's issues.
    QTest::newRow("mixed") << mixed_result().issues
                           << QStringList{"Scan Summary",         "By File (6)",         "Corrupted Files (2)",
                                          "Duplicate Files (1)",  "Similar Images (1)",  "Metadata Problems (1)",
                                          "Timestamp Issues (1)", "Preview Failures (1)"};
    // Issues without a path from different stages are one file.
    QTest::newRow("pathless issues") << std::vector<Issue>{make_issue("similarity_skipped", "", "a"),
                                                           make_issue("timestamp_skipped_dependency", "", "b")}
                                     << QStringList{"Scan Summary", "By File (1)", "Similar Images (1)",
                                                    "Timestamp Issues (1)"};
}

// Whatever the issues, the summary tab is current after construction.
void ResultsWindowTest::tab_set() {
    QFETCH(std::vector<Issue>, issues);
    QFETCH(QStringList, labels);
    ResultsWindow window(make_result(issues));
    QCOMPARE(tab_labels(window), labels);
    QCOMPARE(window.tabs->currentIndex(), 0);
}

// Tabs from index 2 on are issue tables, each behind a sorting and filtering proxy.
void ResultsWindowTest::issue_table_layouts() {
    ResultsWindow window(mixed_result());
    for (int i = 2; i < window.tabs->count(); ++i) {
        QTableView* table = issue_table(window, i);
        QVERIFY(table != nullptr);
        const QString label = window.tabs->tabText(i);
        // Duplicate and similar-image tables carry a fourth column for the related file.
        const bool related = label.startsWith("Duplicate Files") || label.startsWith("Similar Images");
        QCOMPARE(table->model()->columnCount(), related ? 4 : 3);
        QVERIFY(qobject_cast<QSortFilterProxyModel*>(table->model()) != nullptr);
        QVERIFY(table->isSortingEnabled());
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->contextMenuPolicy(), Qt::CustomContextMenu);
    }
    // With no issues, index 2 is the "No Issues" tab: still a table with the three plain headers
    // and no rows.
    ResultsWindow empty(make_result({}));
    QTableView* table = issue_table(empty, 2);
    QVERIFY(table != nullptr);
    QCOMPARE(table->model()->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        headers << table->model()->headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(headers, (QStringList{"File Name", "Issue Type", "Description"}));
}

void ResultsWindowTest::summary_table() {
    ScanResult result = make_result({});
    // A cancelled scan lists only the stages that ran, in their order.
    result.cancelled = true;
    // The summary keeps the order names were first set: re-setting "Integrity Scanner" from 1 to 3
    // updates it in place, and "Sidecar Scanner" comes third.
    result.scanner_summary.set("Sidecar Scanner", 12);
    result.scanner_summary.set("Integrity Scanner", 3);
    ResultsWindow window(std::move(result));
    auto* table = qobject_cast<QTableWidget*>(window.tabs->widget(0));
    QVERIFY(table != nullptr);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Scanner"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Issues Found"));
    QCOMPARE(column_texts(table->model(), 0),
             (QStringList{"File Discovery", "Integrity Scanner", "Sidecar Scanner"}));
    // The count column shows the stored summary numbers, not counts of issues in the result, which
    // has none.
    QCOMPARE(column_texts(table->model(), 1), (QStringList{"0", "3", "12"}));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!table->isSortingEnabled());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    // Only issue tables get the custom context menu.
    QVERIFY(table->contextMenuPolicy() != Qt::CustomContextMenu);
}

void ResultsWindowTest::by_file_tree() {
    ResultsWindow window(make_result({
        make_issue("corrupted_file", "/photos/b/x.jpg", "Cannot open image"),
        make_issue("similarity_skipped", "", "Similarity skipped"),
        make_issue("duplicate_file", "/photos/a/x.jpg", "Exact duplicate of /photos/b/x.jpg",
                   {{"duplicate_of", std::string("/photos/b/x.jpg")}}),
        make_issue("timestamp_skipped_dependency", "", "Timestamp skipped"),
        make_issue("preview_decode_failure", "/photos/b/x.jpg", "Preview decode failed"),
    }));
    // Five issues fall into three groups: the two pathless issues share one, and the two x.jpg
    // files stay apart because grouping is by full path.
    QCOMPARE(window.tabs->tabText(1), QStringLiteral("By File (3)"));
    auto* tree = qobject_cast<QTreeView*>(window.tabs->widget(1));
    QVERIFY(tree != nullptr);
    QAbstractItemModel* model = tree->model();
    QCOMPARE(model->columnCount(), 3);
    QStringList headers;
    for (int c = 0; c < 3; ++c) headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"File Name", "Issue Type", "Description"}));

    // "(no file path)" sorts before paths starting with a slash; two files
    // with one name are told apart by their tool tips and ordered by path.
    QCOMPARE(column_texts(model, 0),
             (QStringList{"(no file path) (2 issues)", "x.jpg (1 issues)", "x.jpg (2 issues)"}));
    // Group rows run pathless group, then /photos/a/x.jpg, then /photos/b/x.jpg.
    const QModelIndex none = model->index(0, 0);
    const QModelIndex a = model->index(1, 0);
    const QModelIndex b = model->index(2, 0);
    // A pathless group has no tool tip, and a group row's type and description cells are empty.
    QCOMPARE(model->data(none, Qt::ToolTipRole), QVariant());
    QCOMPARE(model->data(a, Qt::ToolTipRole), QVariant(QStringLiteral("/photos/a/x.jpg")));
    QCOMPARE(model->data(b, Qt::ToolTipRole), QVariant(QStringLiteral("/photos/b/x.jpg")));
    QCOMPARE(model->index(0, 1).data(), QVariant());
    QCOMPARE(model->index(0, 2).data(), QVariant());

    // Children: the group's issues in the result's order, stored descriptions.
    QCOMPARE(column_texts(model, 0, none), (QStringList{"(no file path)", "(no file path)"}));
    QCOMPARE(column_texts(model, 1, none), (QStringList{"similarity_skipped", "timestamp_skipped_dependency"}));
    QCOMPARE(column_texts(model, 2, none), (QStringList{"Similarity skipped", "Timestamp skipped"}));
    QCOMPARE(model->index(0, 0, none).data(Qt::ToolTipRole), QVariant());
    // In the tree the duplicate's child row shows its stored description.
    QCOMPARE(column_texts(model, 2, a), (QStringList{"Exact duplicate of /photos/b/x.jpg"}));
    QCOMPARE(column_texts(model, 1, b), (QStringList{"corrupted_file", "preview_decode_failure"}));
    // A child's name cell carries the full path as tool tip, its type cell none, and its
    // description cell the full description.
    QCOMPARE(model->index(1, 0, b).data(Qt::ToolTipRole), QVariant(QStringLiteral("/photos/b/x.jpg")));
    QCOMPARE(model->index(1, 1, b).data(Qt::ToolTipRole), QVariant());
    QCOMPARE(model->index(1, 2, b).data(Qt::ToolTipRole), QVariant(QStringLiteral("Preview decode failed")));
    // Children are leaves.
    QCOMPARE(model->rowCount(model->index(0, 0, b)), 0);

    // Every file opens showing its issues.
    for (int row = 0; row < model->rowCount(); ++row) QVERIFY(tree->isExpanded(model->index(row, 0)));
    // The order is set by the window; header clicks do not resort the tree.
    QVERIFY(!tree->isSortingEnabled());
    QVERIFY(tree->contextMenuPolicy() != Qt::CustomContextMenu);
}

void ResultsWindowTest::by_file_orders_by_code_point() {
    // Code-point order of the whole path: "1" < "B" < "b" < "é" < U+FF21 <
    // U+1F600 (in UTF-16 units the last would come before U+FF21). A name
    // holding "%1" or "%2" is shown as it is.
    ResultsWindow window(make_result({
        make_issue("corrupted_file", "/\xF0\x9F\x98\x80.jpg", "d"),
        make_issue("corrupted_file", "/\xEF\xBC\xA1.jpg", "d"),
        make_issue("corrupted_file", "/é.jpg", "d"),
        make_issue("corrupted_file", "/b.jpg", "d"),
        make_issue("corrupted_file", "/B.jpg", "d"),
        make_issue("corrupted_file", "/100%1 %2.jpg", "d"),
    }));
    // Tab 1's top-level rows are read in order; "100%1 %2.jpg" comes first because "1" precedes
    // every letter.
    auto* tree = qobject_cast<QTreeView*>(window.tabs->widget(1));
    QCOMPARE(column_texts(tree->model(), 0),
             (QStringList{"100%1 %2.jpg (1 issues)", "B.jpg (1 issues)", "b.jpg (1 issues)", "é.jpg (1 issues)",
                          QString::fromUtf8("\xEF\xBC\xA1.jpg (1 issues)"),
                          QString::fromUtf8("\xF0\x9F\x98\x80.jpg (1 issues)")}));
}

void ResultsWindowTest::category_table_starts_sorted_by_name_descending() {
    ResultsWindow window(make_result({
        make_issue("corrupted_file", "/z/b.jpg", "first"),
        make_issue("corrupted_file", "/y/c.jpg", "second"),
        make_issue("corrupted_file", "/x/a.jpg", "third"),
    }));
    QTableView* table = issue_table(window, 2);
    // The table starts sorted by file name descending, not in the result's order.
    QCOMPARE(column_texts(table->model(), 0), (QStringList{"c.jpg", "b.jpg", "a.jpg"}));
    // Row numbers keep each issue's place in the tab's list.
    QStringList numbers;
    for (int row = 0; row < 3; ++row) numbers << table->model()->headerData(row, Qt::Vertical).toString();
    // The vertical header gives each row's 1-based place in the tab's list: c.jpg was second,
    // b.jpg first, a.jpg third.
    QCOMPARE(numbers, (QStringList{"2", "1", "3"}));
    // A header click sorts by that column.
    table->sortByColumn(2, Qt::AscendingOrder);
    // Sorting by description ascending here also brings back the result's order.
    QCOMPARE(column_texts(table->model(), 2), (QStringList{"first", "second", "third"}));
}

void ResultsWindowTest::filter_reaches_every_issue_table_only() {
    ResultsWindow window(mixed_result());
    const QStringList labels = tab_labels(window);
    // The summary and tree stay outside the filter, so their row counts and every tab label stay
    // as they were.
    auto* summary = qobject_cast<QTableWidget*>(window.tabs->widget(0));
    auto* tree = qobject_cast<QTreeView*>(window.tabs->widget(1));

    // Capitals match any case; only displayed texts count.
    QTest::keyClicks(window.filter_input, "A.JPG");
    // Only the shown names count: the corrupted /p/2021/a.jpg and the duplicate /p/copy/a.jpg both
    // show "a.jpg".
    QCOMPARE(column_texts(issue_table(window, 2)->model(), 0), (QStringList{"a.jpg"}));  // Corrupted Files
    QCOMPARE(column_texts(issue_table(window, 3)->model(), 0), (QStringList{"a.jpg"}));  // Duplicate Files
    QCOMPARE(issue_table(window, 4)->model()->rowCount(), 0);                           // Similar Images
    QCOMPARE(issue_table(window, 5)->model()->rowCount(), 0);
    QCOMPARE(issue_table(window, 6)->model()->rowCount(), 0);
    QCOMPARE(issue_table(window, 7)->model()->rowCount(), 0);
    QCOMPARE(summary->rowCount(), 2);
    QCOMPARE(tree->model()->rowCount(), 6);
    QCOMPARE(tab_labels(window), labels);

    // Folders are not displayed, so they do not match.
    window.filter_input->setText("2021");
    QCOMPARE(issue_table(window, 2)->model()->rowCount(), 0);
    // A duplicate's stored description is not shown, so it does not match;
    // a similar pair matches its shown distance text.
    window.filter_input->setText("exact duplicate");
    QCOMPARE(issue_table(window, 3)->model()->rowCount(), 0);
    window.filter_input->setText("visual DISTANCE (3");
    // The similar pair's distance of 3 is shown in text containing this phrase, matched regardless
    // of case.
    QCOMPARE(issue_table(window, 4)->model()->rowCount(), 1);
    // The related file name counts; no wildcards or expressions.
    window.filter_input->setText("e.jpg");
    QCOMPARE(issue_table(window, 4)->model()->rowCount(), 1);
    // "?" is taken literally, not as a wildcard, so nothing matches.
    window.filter_input->setText("?.jpg");
    QCOMPARE(issue_table(window, 4)->model()->rowCount(), 0);
    window.filter_input->setText("corrupted_");
    // Type names in the issue type column match too: both corrupted issues, but not the preview
    // failure in tab 7.
    QCOMPARE(issue_table(window, 2)->model()->rowCount(), 2);
    QCOMPARE(issue_table(window, 7)->model()->rowCount(), 0);

    window.filter_input->clear();
    for (int i = 2; i < window.tabs->count(); ++i) {
        // After clearing, each table holds as many rows as its label says: section('(', 1) of
        // "Corrupted Files (2)" is "2)", chopped to "2".
        QCOMPARE(issue_table(window, i)->model()->rowCount(), labels[i].section('(', 1).chopped(1).toInt());
    }
    QCOMPARE(tab_labels(window), labels);

    // A filter set on a table's proxy directly filters the same way.
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(issue_table(window, 2)->model());
    // Fixed-string filtering on the proxy is case-insensitive as the window set it, so "B.JPG"
    // finds b.jpg.
    proxy->setFilterFixedString("B.JPG");
    QCOMPARE(column_texts(proxy, 0), (QStringList{"b.jpg"}));
}

// Even the "No Issues" table's proxy receives the filter text.
void ResultsWindowTest::filter_reaches_no_issues_table() {
    ResultsWindow window(make_result({}));
    QTest::keyClicks(window.filter_input, "x");
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(issue_table(window, 2)->model());
    QCOMPARE(proxy->filterRegularExpression().pattern(), QStringLiteral("x"));
    QCOMPARE(proxy->filterCaseSensitivity(), Qt::CaseInsensitive);
    // Key column -1 makes the proxy match against every column.
    QCOMPARE(proxy->filterKeyColumn(), -1);
}

// Each row opens the menu at a cell in the first row of tab 2, picks "Copy Path" and checks the
// clipboard.
void ResultsWindowTest::context_menu_path_data() {
    QTest::addColumn<std::vector<Issue>>("issues");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");  // empty: no menu

    const Issue dup = make_issue("duplicate_file", "/p/copy/a.jpg", "dup", {{"duplicate_of", std::string("/p/a.jpg")}});
    const Issue dup_unrelated = make_issue("duplicate_file", "/p/copy/b.jpg", "dup");
    const Issue corrupted = make_issue("corrupted_file", "/p/bad.jpg", "bad");
    const Issue skipped = make_issue("similarity_skipped", "", "skipped");
    QTest::newRow("file name cell") << std::vector<Issue>{corrupted} << 0 << "/p/bad.jpg";
    QTest::newRow("issue type cell") << std::vector<Issue>{corrupted} << 1 << "/p/bad.jpg";
    QTest::newRow("description cell") << std::vector<Issue>{corrupted} << 2 << "/p/bad.jpg";
    // In the four-column layout column 1 holds the related file, so Copy Path there copies
    // duplicate_of.
    QTest::newRow("related file cell") << std::vector<Issue>{dup} << 1 << "/p/a.jpg";
    // Column 2 in that layout is the issue type, which copies the row's own path.
    QTest::newRow("related layout type cell") << std::vector<Issue>{dup} << 2 << "/p/copy/a.jpg";
    // A duplicate without duplicate_of has an empty related cell, and Copy Path there falls back
    // to the row's own path.
    QTest::newRow("empty related falls back") << std::vector<Issue>{dup_unrelated} << 1 << "/p/copy/b.jpg";
    // An issue with no path gets no menu, whichever cell is clicked.
    QTest::newRow("no path anywhere") << std::vector<Issue>{skipped} << 1 << "";
    QTest::newRow("no path, file name cell") << std::vector<Issue>{skipped} << 0 << "";
}

void ResultsWindowTest::context_menu_path() {
    QFETCH(std::vector<Issue>, issues);
    QFETCH(int, column);
    QFETCH(QString, expected);
    ResultsWindow window(make_result(issues));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tabs->setCurrentIndex(2);
    QTableView* table = issue_table(window, 2);
    const QPoint pos = table->visualRect(table->model()->index(0, column)).center();

    // Priming the clipboard lets the no-menu rows prove nothing was copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // The signal is emitted directly instead of a right click; the window must be shown so
    // visualRect gives a real position.
    const QStringList actions = run_menu([&] { emit table->customContextMenuRequested(pos); }, "Copy Path");
    if (expected.isEmpty()) {
        QVERIFY(actions.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    } else {
        QCOMPARE(actions, (QStringList{"Open File", "Copy Path", "Open Containing Folder"}));
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    }
}

void ResultsWindowTest::context_menu_outside_rows() {
    ResultsWindow window(make_result({make_issue("corrupted_file", "/p/bad.jpg", "bad")}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tabs->setCurrentIndex(2);
    QTableView* table = issue_table(window, 2);
    // A point near the viewport bottom, below the only row; the check confirms no index sits
    // there.
    const QPoint below(5, table->viewport()->height() - 2);
    QVERIFY(!table->indexAt(below).isValid());
    bool opened = false;
    // A menu that did open would block the emit in its event loop; this one-shot at 200 ms notes
    // it and closes it so the test can finish.
    QTimer::singleShot(200, table, [&] {
        if (QApplication::activePopupWidget() != nullptr) {
            opened = true;
            QApplication::activePopupWidget()->close();
        }
    });
    emit table->customContextMenuRequested(below);
    // Leaves time for the one-shot to run when no menu blocks.
    QTest::qWait(250);
    QVERIFY(!opened);
}

void ResultsWindowTest::open_file_and_folder_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file_url");    // empty: nothing opened
    QTest::addColumn<QString>("folder_url");  // empty: nothing opened
    QTest::newRow("nested") << "/a/b/c.jpg" << "file:///a/b/c.jpg" << "file:///a/b";
    QTest::newRow("in root") << "/c.jpg" << "file:///c.jpg" << "file:///";
    // The file URL keeps the doubled separator, while the folder comes out as "/a/b".
    QTest::newRow("doubled separator") << "/a/b//c.jpg" << "file:///a/b//c.jpg" << "file:///a/b";
    QTest::newRow("accented") << "/été/ç.jpg" << QUrl::fromLocalFile("/été/ç.jpg").toString()
                              << QUrl::fromLocalFile("/été").toString();
    // A bare name is opened as a file but has no folder to open.
    QTest::newRow("bare name") << "c.jpg" << QUrl::fromLocalFile("c.jpg").toString() << "";
    // An empty path opens nothing.
    QTest::newRow("empty") << "" << "" << "";
}

// _open_file and _open_folder are called directly; the sink records each URL they hand to
// QDesktopServices.
void ResultsWindowTest::open_file_and_folder() {
    QFETCH(QString, path);
    QFETCH(QString, file_url);
    QFETCH(QString, folder_url);
    tessaline::_open_file(path);
    QCOMPARE(sink_->urls.size(), file_url.isEmpty() ? 0 : 1);
    // takeFirst empties the list, so the next count sees only the folder call.
    if (!file_url.isEmpty()) QCOMPARE(sink_->urls.takeFirst().toString(), file_url);
    tessaline::_open_folder(path);
    QCOMPARE(sink_->urls.size(), folder_url.isEmpty() ? 0 : 1);
    if (!folder_url.isEmpty()) QCOMPARE(sink_->urls.takeFirst().toString(), folder_url);
}

void ResultsWindowTest::context_menu_opens_file_and_folder() {
    ResultsWindow window(make_result({make_issue("corrupted_file", "/p/q/bad.jpg", "bad")}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tabs->setCurrentIndex(2);
    QTableView* table = issue_table(window, 2);
    const QPoint pos = table->visualRect(table->model()->index(0, 1)).center();
    run_menu([&] { emit table->customContextMenuRequested(pos); }, "Open File");
    run_menu([&] { emit table->customContextMenuRequested(pos); }, "Open Containing Folder");
    // One menu per action, Open File then Open Containing Folder, gives the URLs in that order.
    QCOMPARE(sink_->urls, (QList<QUrl>{QUrl("file:///p/q/bad.jpg"), QUrl("file:///p/q")}));
}

namespace {

// Issues whose reports show the format's corners: an accented path, a
// description with a comma and a quote, no path, and a duplicate whose
// table cell is empty but whose report keeps its full description.
std::vector<Issue> export_issues() {
    return {
        make_issue("corrupted_file", "/photos/Été/a.jpg", "Cannot open image, \"truncated\""),
        make_issue("timestamp_skipped_dependency", "", "Timestamp check skipped"),
        make_issue("duplicate_file", "/photos/b.jpg", "Exact duplicate of /photos/Été/a.jpg",
                   {{"duplicate_of", std::string("/photos/Été/a.jpg")}}),
        make_issue("corrupted_file", "/photos/c.jpg", " spaced "),
    };
}

// Expected CSV: CRLF row ends, a header row, quoting only for the field with a comma and quotes
// (inner quotes doubled), outer spaces kept unquoted, an empty first field for the pathless issue,
// and the duplicate's full description.
const QByteArray EXPORT_CSV =
    "file,issue_type,description\r\n"
    "/photos/\xC3\x89t\xC3\xA9/a.jpg,corrupted_file,\"Cannot open image, \"\"truncated\"\"\"\r\n"
    ",timestamp_skipped_dependency,Timestamp check skipped\r\n"
    "/photos/b.jpg,duplicate_file,Exact duplicate of /photos/\xC3\x89t\xC3\xA9/a.jpg\r\n"
    "/photos/c.jpg,corrupted_file, spaced \r\n";

const QByteArray EXPORT_JSON =
    "[\n"
    "  {\n"
    "    \"file\": \"/photos/\\u00c9t\\u00e9/a.jpg\",\n"
    "    \"issue_type\": \"corrupted_file\",\n"
    "    \"description\": \"Cannot open image, \\\"truncated\\\"\"\n"
    "  },\n"
    "  {\n"
    "    \"file\": \"\",\n"
    "    \"issue_type\": \"timestamp_skipped_dependency\",\n"
    "    \"description\": \"Timestamp check skipped\"\n"
    "  },\n"
    "  {\n"
    "    \"file\": \"/photos/b.jpg\",\n"
    "    \"issue_type\": \"duplicate_file\",\n"
    "    \"description\": \"Exact duplicate of /photos/\\u00c9t\\u00e9/a.jpg\"\n"
    "  },\n"
    "  {\n"
    "    \"file\": \"/photos/c.jpg\",\n"
    "    \"issue_type\": \"corrupted_file\",\n"
    "    \"description\": \" spaced \"\n"
    "  }\n"
    "]";

// What the CSV writer produces when there are no issues to write.
const QByteArray CSV_HEADER = "file,issue_type,description\r\n";

}  // namespace

void ResultsWindowTest::export_all_issues_byte_exact() {
    TestWindow window(make_result(export_issues()));
    window.tabs->setCurrentIndex(0);  // the scope, not the tab, decides

    const QString csv_path = dir_->filePath("report.csv");
    window.answer = csv_path;
    {
        // Each catcher lives in its own block, so only this export's box is counted.
        BoxCatcher catcher;
        window.export_csv_button->click();
        // The caption, suggested file name and filter passed to the save question.
        QCOMPARE(window.asked, (QStringList{"Export Report CSV", "tessaline_report.csv", "CSV Files (*.csv)"}));
        QCOMPARE(catcher.boxes.size(), std::size_t{1});
        QCOMPARE(catcher.boxes[0].title, QStringLiteral("Export Report"));
        QCOMPARE(catcher.boxes[0].text, "CSV exported to:\n" + csv_path);
        QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    }
    QCOMPARE(read_all(csv_path), EXPORT_CSV);

    const QString json_path = dir_->filePath("report.json");
    window.answer = json_path;
    {
        BoxCatcher catcher;
        window.export_json_button->click();
        QCOMPARE(window.asked, (QStringList{"Export Report JSON", "tessaline_report.json", "JSON Files (*.json)"}));
        QCOMPARE(catcher.boxes.size(), std::size_t{1});
        QCOMPARE(catcher.boxes[0].title, QStringLiteral("Export Report"));
        QCOMPARE(catcher.boxes[0].text, "JSON exported to:\n" + json_path);
        QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    }
    QCOMPARE(read_all(json_path), EXPORT_JSON);
}

void ResultsWindowTest::export_current_tab_data() {
    QTest::addColumn<std::vector<Issue>>("issues");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("json");
    // The summary tab holds no issues, so Current Tab writes only the header or an empty array.
    QTest::newRow("Scan Summary") << export_issues() << "Scan Summary" << CSV_HEADER << QByteArray("[]");
    // The by-file tab covers every issue in the result's order, giving the same bytes as All
    // Issues.
    QTest::newRow("By File") << export_issues() << "By File (4)" << EXPORT_CSV << EXPORT_JSON;
    // A category tab writes only its own issues, in the result's order.
    QTest::newRow("category") << export_issues() << "Corrupted Files (2)"
                              << CSV_HEADER +
                                     "/photos/\xC3\x89t\xC3\xA9/a.jpg,corrupted_file,\"Cannot open image, "
                                     "\"\"truncated\"\"\"\r\n/photos/c.jpg,corrupted_file, spaced \r\n"
                              << QByteArray("[\n  {\n    \"file\": \"/photos/\\u00c9t\\u00e9/a.jpg\",\n"
                                            "    \"issue_type\": \"corrupted_file\",\n"
                                            "    \"description\": \"Cannot open image, \\\"truncated\\\"\"\n  },\n"
                                            "  {\n    \"file\": \"/photos/c.jpg\",\n"
                                            "    \"issue_type\": \"corrupted_file\",\n"
                                            "    \"description\": \" spaced \"\n  }\n]");
    // With no issues, the single "No Issues" tab exports empty reports.
    QTest::newRow("No Issues") << std::vector<Issue>{} << "No Issues" << CSV_HEADER << QByteArray("[]");
}

void ResultsWindowTest::export_current_tab() {
    QFETCH(std::vector<Issue>, issues);
    QFETCH(QString, tab);
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, json);
    TestWindow window(make_result(issues));
    // Setting the combo's text selects its "Current Tab" entry.
    window.export_scope->setCurrentText("Current Tab");
    const int index = tab_labels(window).indexOf(tab);
    QVERIFY(index >= 0);
    window.tabs->setCurrentIndex(index);

    BoxCatcher catcher;
    window.answer = dir_->filePath("r.csv");
    window.export_csv_button->click();
    QCOMPARE(read_all(window.answer), csv);
    window.answer = dir_->filePath("r.json");
    window.export_json_button->click();
    QCOMPARE(read_all(window.answer), json);
    // Even an empty report is a success.
    QCOMPARE(catcher.boxes.size(), std::size_t{2});
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(catcher.boxes[1].icon, QMessageBox::Information);
}

void ResultsWindowTest::export_current_tab_ignores_filter_and_sort() {
    TestWindow window(make_result(export_issues()));
    window.export_scope->setCurrentText("Current Tab");
    window.tabs->setCurrentIndex(2);  // Corrupted Files (2)
    QTest::keyClicks(window.filter_input, "c.jpg");
    issue_table(window, 2)->sortByColumn(2, Qt::DescendingOrder);
    // Filter and sort leave one row visible, yet both corrupted issues are written, in the
    // result's order.
    QCOMPARE(issue_table(window, 2)->model()->rowCount(), 1);

    BoxCatcher catcher;
    window.answer = dir_->filePath("r.csv");
    window.export_csv_button->click();
    QCOMPARE(read_all(window.answer),
             CSV_HEADER +
                 "/photos/\xC3\x89t\xC3\xA9/a.jpg,corrupted_file,\"Cannot open image, \"\"truncated\"\"\"\r\n"
                 "/photos/c.jpg,corrupted_file, spaced \r\n");
}

void ResultsWindowTest::export_cancelled_writes_nothing() {
    TestWindow window(make_result(export_issues()));
    // An empty answer means the save question was cancelled.
    window.answer.clear();
    BoxCatcher catcher;
    window.export_csv_button->click();
    window.export_json_button->click();
    // Gives any box a chance to show before checking that none did.
    QTest::qWait(30);
    QVERIFY(catcher.boxes.empty());
    // The JSON click is still asked, so a cancelled export does not stop the next one.
    QCOMPARE(window.asked.value(0), QStringLiteral("Export Report JSON"));
    // Nothing at all is created in the folder.
    QVERIFY(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void ResultsWindowTest::export_failures_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("folder missing") << "missing/sub/report";
    // dir_->filePath(".") names the temporary folder itself, which cannot be written as a file.
    QTest::newRow("path is a folder") << ".";
    // Opening /dev/full succeeds but writing to it fails; the row is added only where the device
    // exists.
    if (QFileInfo::exists("/dev/full")) QTest::newRow("write fails") << "/dev/full";
}

void ResultsWindowTest::export_failures() {
    QFETCH(QString, path);
    // Relative rows are placed inside the temporary folder; /dev/full is used as given.
    const QString target = path.startsWith('/') ? path : dir_->filePath(path);
    TestWindow window(make_result(export_issues()));
    for (QPushButton* button : {window.export_csv_button, window.export_json_button}) {
        BoxCatcher catcher;
        window.answer = target;
        button->click();
        QCOMPARE(catcher.boxes.size(), std::size_t{1});
        QCOMPARE(catcher.boxes[0].title, QStringLiteral("Export Failed"));
        QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!catcher.boxes[0].text.isEmpty());
    }
    // The window stays usable: the next export succeeds.
    BoxCatcher catcher;
    // After two failures per button the window still writes a full report and shows the success
    // box.
    window.answer = dir_->filePath("after.csv");
    window.export_csv_button->click();
    QCOMPARE(read_all(window.answer), EXPORT_CSV);
    QCOMPARE(catcher.boxes.size(), std::size_t{1});
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Export Report"));
}

void ResultsWindowTest::export_truncates_existing_file() {
    const QString path = dir_->filePath("old.json");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
    }
    TestWindow window(make_result({}));
    window.answer = path;
    BoxCatcher catcher;
    window.export_json_button->click();
    // The old ten thousand bytes are gone, so the export truncates an existing file before
    // writing.
    QCOMPARE(read_all(path), QByteArray("[]"));
}

// QTEST_MAIN provides main() with a QApplication; the .moc include is needed for the Q_OBJECT
// classes defined in this .cpp.
QTEST_MAIN(ResultsWindowTest)
#include "results_window_test.moc"
