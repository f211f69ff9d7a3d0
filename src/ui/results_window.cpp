#include "ui/results_window.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include <QAbstractItemModel>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "models/report_writer.h"
#include "ui/issue_table_model.h"

namespace tessaline {
namespace {

const QString NO_FILE_PATH = QStringLiteral("(no file path)");

QString _to_qstring(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool _is_separator(QChar c) {
#ifdef _WIN32
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

// Widens the columns before the (stretching) last one to fit their texts
// once, when the view is built, so names and types are not cut off. Qt sizes
// a column from a bounded sample of rows, so this stays cheap on large
// results; the cap keeps one long name from pushing the descriptions away.
template <typename View>  // QTreeView or QTableView: same calls, no common base
void _fit_leading_columns(View* view) {
    constexpr int MAX_WIDTH = 420;
    const int columns = view->model()->columnCount();
    for (int column = 0; column + 1 < columns; ++column) {
        view->resizeColumnToContents(column);
        if (view->columnWidth(column) > MAX_WIDTH) view->setColumnWidth(column, MAX_WIDTH);
    }
}

// All issues grouped by file key, keys in code-point order, each group's
// issues in the result's order. Columns "File Name", "Issue Type",
// "Description"; a top-level row per file reading "{name} ({n} issues)",
// a child row per issue with its stored description.
//
// It stands in for a tree widget: a result can hold hundreds of thousands of
// issues, and a model answers only for the rows on screen instead of holding
// an item object per row.
class ByFileModel : public QAbstractItemModel {
public:
    ByFileModel(const std::vector<Issue>& issues, QObject* parent) : QAbstractItemModel(parent), issues_(issues) {
        // std::string compares bytes, and the byte order of UTF-8 is the
        // code-point order of the text.
        std::map<std::string, std::vector<std::uint32_t>> by_key;
        for (std::size_t i = 0; i < issues.size(); ++i) {
            const std::string& path = issues[i].file_path;
            by_key[path.empty() ? NO_FILE_PATH.toStdString() : path].push_back(static_cast<std::uint32_t>(i));
        }
        groups_.reserve(by_key.size());
        for (auto& [key, members] : by_key) {
            Group group;
            const bool no_path = key == NO_FILE_PATH.toStdString();
            const QString full = _to_qstring(key);
            const QString name = no_path ? NO_FILE_PATH : path_file_name(full);
            // One arg() call: a name may itself hold "%2", which a second
            // call would replace.
            group.text = QStringLiteral("%1 (%2 issues)").arg(name, QString::number(members.size()));
            if (!no_path) group.tool_tip = full;
            group.members = std::move(members);
            groups_.push_back(std::move(group));
        }
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override {
        if (row < 0 || column < 0 || column >= COLUMNS) return {};
        if (!parent.isValid()) {
            if (static_cast<std::size_t>(row) >= groups_.size()) return {};
            return createIndex(row, column, _file_id(row));
        }
        if (!_is_file(parent) || parent.column() != 0) return {};
        const Group& group = groups_[static_cast<std::size_t>(parent.row())];
        if (static_cast<std::size_t>(row) >= group.members.size()) return {};
        return createIndex(row, column, _issue_id(parent.row()));
    }

    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid() || _is_file(child)) return {};
        const int row = _parent_row(child);
        return createIndex(row, 0, _file_id(row));
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        if (!parent.isValid()) return static_cast<int>(groups_.size());
        if (!_is_file(parent) || parent.column() != 0) return 0;
        return static_cast<int>(groups_[static_cast<std::size_t>(parent.row())].members.size());
    }

    int columnCount(const QModelIndex& = QModelIndex()) const override { return COLUMNS; }

    // Issue rows are leaves. Saying so keeps the view from recording each of
    // them as expanded when it expands the whole tree.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractItemModel::flags(index);
        if (index.isValid() && !_is_file(index)) f |= Qt::ItemNeverHasChildren;
        return f;
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!index.isValid()) return {};
        if (_is_file(index)) {
            const Group& group = groups_[static_cast<std::size_t>(index.row())];
            if (index.column() != 0) return {};
            if (role == Qt::DisplayRole) return group.text;
            if (role == Qt::ToolTipRole && !group.tool_tip.isNull()) return group.tool_tip;
            return {};
        }
        const Group& group = groups_[static_cast<std::size_t>(_parent_row(index))];
        const Issue& issue = issues_[group.members[static_cast<std::size_t>(index.row())]];
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
                case 0: return issue.file_path.empty() ? NO_FILE_PATH : path_file_name(_to_qstring(issue.file_path));
                case 1: return _to_qstring(issue.type);
                case 2: return _to_qstring(issue.description);
                default: return {};
            }
        }
        if (role == Qt::ToolTipRole) {
            if (index.column() == 0 && !issue.file_path.empty()) return _to_qstring(issue.file_path);
            if (index.column() == 2) return _to_qstring(issue.description);
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const QString HEADERS[COLUMNS] = {QStringLiteral("File Name"), QStringLiteral("Issue Type"),
                                                 QStringLiteral("Description")};
        if (section < 0 || section >= COLUMNS) return {};
        return HEADERS[section];
    }

private:
    static constexpr int COLUMNS = 3;

    // Internal ids: odd for a file row, even for an issue row, where it is
    // twice the file's row plus one. A file's id also mixes its row number:
    // views keep expanded rows in hash sets keyed by (row << 4) + column +
    // id, and Qt's open-addressing hash degrades badly when every key is a
    // multiple of 16, as it would be with one fixed id for all files.
    static quintptr _file_id(int row) {
        std::uint64_t x = static_cast<std::uint64_t>(row) + 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        return static_cast<quintptr>(x) | 1u;
    }
    static quintptr _issue_id(int file_row) { return (static_cast<quintptr>(file_row) + 1) << 1; }
    static bool _is_file(const QModelIndex& index) { return (index.internalId() & 1u) != 0; }
    static int _parent_row(const QModelIndex& issue) { return static_cast<int>((issue.internalId() >> 1) - 1); }

    struct Group {
        QString text;
        QString tool_tip;  // null for "(no file path)"
        std::vector<std::uint32_t> members;
    };

    const std::vector<Issue>& issues_;
    std::vector<Group> groups_;
};

// The sort/filter proxy of an issue table. It sorts exactly as the plain
// proxy does, by the display texts compared with the proxy's case rule, but
// reads the texts straight from the model: the first sort of a table with a
// few hundred thousand rows makes millions of comparisons, and a QVariant per
// side of each made that the slowest part of opening a large result. With
// the default case-sensitive comparison it compares the model's precomputed
// ranks of the texts, which order rows the same way; rows that come back
// when a filter is shortened are then sorted in at the cost of integers.
//
// Filtering likewise: set_filter_text sets the fixed-string filter and keeps
// the text, so that a row is tested with a plain substring search over its
// display texts rather than a regular expression per cell.
class IssueProxyModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void set_filter_text(const QString& text) {
        filter_text_ = text;
        filter_pattern_ = QRegularExpression::escape(text);
        setFilterFixedString(text);
    }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const IssueTableModel* model = issue_model();
        if (model == nullptr || sortRole() != Qt::DisplayRole || isSortLocaleAware() ||
            left.model() != model || right.model() != model) {
            return QSortFilterProxyModel::lessThan(left, right);
        }
        if (sortCaseSensitivity() == Qt::CaseSensitive && left.column() == right.column()) {
            const std::vector<std::uint32_t>& ranks = model->sort_ranks(left.column());
            if (!ranks.empty()) {
                return ranks[static_cast<std::size_t>(left.row())] < ranks[static_cast<std::size_t>(right.row())];
            }
        }
        return model->display_text(left.row(), left.column())
                   .compare(model->display_text(right.row(), right.column()), sortCaseSensitivity()) < 0;
    }

    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override {
        const IssueTableModel* model = issue_model();
        if (model == nullptr || source_parent.isValid() || filterKeyColumn() != -1 ||
            filterRole() != Qt::DisplayRole || filterRegularExpression().pattern() != filter_pattern_) {
            return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
        }
        if (filter_text_.isEmpty()) return true;
        const int columns = model->columnCount();
        for (int column = 0; column < columns; ++column) {
            if (model->display_text(source_row, column).contains(filter_text_, filterCaseSensitivity())) return true;
        }
        return false;
    }

private:
    const IssueTableModel* issue_model() const { return dynamic_cast<const IssueTableModel*>(sourceModel()); }

    QString filter_text_;
    QString filter_pattern_;  // what setFilterFixedString made of filter_text_
};

}  // namespace

void _open_file(const QString& path) {
    if (path.isEmpty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString _folder_part(const QString& path) {
    qsizetype cut = path.size() - 1;
    while (cut >= 0 && !_is_separator(path[cut])) --cut;
    if (cut < 0) return {};
    QString folder = path.left(cut + 1);
    while (folder.size() > 1 && _is_separator(folder.back())) {
#ifdef _WIN32
        // "C:\" is a root and keeps its separator.
        if (folder.size() == 3 && folder[1] == u':') break;
#endif
        folder.chop(1);
    }
    return folder;
}

void _open_folder(const QString& path) {
    const QString folder = _folder_part(path);
    if (folder.isEmpty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

ResultsWindow::ResultsWindow(ScanResult result)
    : QMainWindow(nullptr),
      _issues(std::make_shared<const std::vector<Issue>>(std::move(result.issues))),
      empty_(std::make_shared<const std::vector<Issue>>()) {
    setWindowTitle(QStringLiteral("Tessaline Results"));
    resize(1280, 760);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* filter_row = new QHBoxLayout();

    filter_input = new QLineEdit(central);
    filter_input->setPlaceholderText(QStringLiteral("Filter results by file name, type, or description..."));
    export_scope = new QComboBox(central);
    export_scope->addItem(QStringLiteral("All Issues"));
    export_scope->addItem(QStringLiteral("Current Tab"));
    export_csv_button = new QPushButton(QStringLiteral("Export CSV"), central);
    export_json_button = new QPushButton(QStringLiteral("Export JSON"), central);
    filter_row->addWidget(filter_input);
    filter_row->addWidget(export_scope);
    filter_row->addWidget(export_csv_button);
    filter_row->addWidget(export_json_button);
    layout->addLayout(filter_row);

    tabs = new QTabWidget(central);
    layout->addWidget(tabs);
    setCentralWidget(central);

    _add_tab(_build_scan_summary(result.scanner_summary), QStringLiteral("Scan Summary"), empty_);
    QTreeView* by_file = _build_by_file();
    const int file_count = by_file->model()->rowCount();
    _add_tab(by_file, QStringLiteral("By File (%1)").arg(file_count), _issues);

    for (auto& [category, list] : _group_issues()) {
        const bool related = category == "Duplicate Files" || category == "Similar Images";
        const QString label = QStringLiteral("%1 (%2)").arg(_to_qstring(category), QString::number(list->size()));
        _add_tab(_build_issue_table(list, related), label, list);
    }
    if (_issues->empty()) {
        _add_tab(_build_issue_table(empty_, false), QStringLiteral("No Issues"), empty_);
    }
    tabs->setCurrentIndex(0);

    connect(filter_input, &QLineEdit::textChanged, this, &ResultsWindow::_apply_filter);
    connect(export_csv_button, &QPushButton::clicked, this, &ResultsWindow::_export_csv);
    connect(export_json_button, &QPushButton::clicked, this, &ResultsWindow::_export_json);
}

ResultsWindow::~ResultsWindow() {
    // The views and models refer to the issue lists held here; take them
    // down while those lists still exist.
    delete takeCentralWidget();
}

QString ResultsWindow::ask_save_file_name(const QString& caption, const QString& initial_name,
                                          const QString& filter) {
    return QFileDialog::getSaveFileName(this, caption, initial_name, filter);
}

void ResultsWindow::_add_tab(QWidget* widget, const QString& label, IssueList issues) {
    tabs->addTab(widget, label);
    _tab_issues.push_back(std::move(issues));
}

QWidget* ResultsWindow::_build_scan_summary(const ScannerSummary& summary) {
    auto* table = new QTableWidget(static_cast<int>(summary.size()), 2, tabs);
    table->setHorizontalHeaderLabels({QStringLiteral("Scanner"), QStringLiteral("Issues Found")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    int row = 0;
    for (const auto& [stage, count] : summary.entries()) {
        table->setItem(row, 0, new QTableWidgetItem(_to_qstring(stage)));
        table->setItem(row, 1, new QTableWidgetItem(QString::number(count)));
        ++row;
    }
    _fit_leading_columns(table);
    return table;
}

QTreeView* ResultsWindow::_build_by_file() {
    auto* tree = new QTreeView(tabs);
    // Every row is one line of text; uniform heights spare the view from
    // measuring each of a large result's rows.
    tree->setUniformRowHeights(true);
    auto* model = new ByFileModel(*_issues, tree);
    tree->setModel(model);
    // Every file shows its issues when the tab opens. The tree has two
    // levels, so expanding all of it expands exactly the files; expandAll
    // lays the rows out in one pass, where expandToDepth(0) inserts each
    // file's rows separately and grows quadratically with the file count.
    tree->expandAll();
    _fit_leading_columns(tree);
    return tree;
}

QTableView* ResultsWindow::_build_issue_table(const IssueList& issues, bool show_related_file) {
    auto* table = new QTableView(tabs);
    auto* model = new IssueTableModel(*issues, show_related_file, table);
    auto* proxy = new IssueProxyModel(table);
    proxy->setSourceModel(model);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterKeyColumn(-1);
    _proxies.push_back(proxy);

    table->setModel(proxy);
    table->setSortingEnabled(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _fit_leading_columns(table);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            [this, table](const QPoint& pos) { _open_context_menu(table, pos); });
    return table;
}

std::vector<std::pair<std::string, ResultsWindow::IssueList>> ResultsWindow::_group_issues() const {
    // Count first, so that each category's list is allocated once.
    std::map<std::string_view, std::size_t> sizes;
    for (const Issue& issue : *_issues) ++sizes[category_of(issue.type)];
    std::map<std::string_view, std::vector<Issue>> grouped;
    for (const auto& [category, size] : sizes) grouped[category].reserve(size);
    for (const Issue& issue : *_issues) grouped[category_of(issue.type)].push_back(issue);
    std::vector<std::pair<std::string, IssueList>> out;
    for (std::string_view category : ORDERED_CATEGORIES) {
        auto it = grouped.find(category);
        if (it == grouped.end() || it->second.empty()) continue;
        out.emplace_back(std::string(category), std::make_shared<const std::vector<Issue>>(std::move(it->second)));
    }
    return out;
}

void ResultsWindow::_apply_filter(const QString& text) {
    for (QSortFilterProxyModel* proxy : _proxies) static_cast<IssueProxyModel*>(proxy)->set_filter_text(text);
}

void ResultsWindow::_open_context_menu(QTableView* table, const QPoint& pos) {
    const QModelIndex index = table->indexAt(pos);
    if (!index.isValid()) return;
    QString path = index.data(Qt::UserRole).toString();
    if (path.isEmpty()) path = index.sibling(index.row(), 0).data(Qt::UserRole).toString();
    if (path.isEmpty()) return;

    QMenu menu(this);
    QAction* open_file = menu.addAction(QStringLiteral("Open File"));
    QAction* copy_path = menu.addAction(QStringLiteral("Copy Path"));
    QAction* open_folder = menu.addAction(QStringLiteral("Open Containing Folder"));
    connect(open_file, &QAction::triggered, this, [path] { _open_file(path); });
    connect(copy_path, &QAction::triggered, this, [path] { QGuiApplication::clipboard()->setText(path); });
    connect(open_folder, &QAction::triggered, this, [path] { _open_folder(path); });
    menu.exec(table->viewport()->mapToGlobal(pos));
}

const std::vector<Issue>& ResultsWindow::_export_issues_for_scope() const {
    if (export_scope->currentText() == QStringLiteral("All Issues")) return *_issues;
    const int current = tabs->currentIndex();
    if (current < 0 || static_cast<std::size_t>(current) >= _tab_issues.size()) return *empty_;
    return *_tab_issues[static_cast<std::size_t>(current)];
}

void ResultsWindow::_export_csv() {
    const std::vector<Issue>& issues = _export_issues_for_scope();
    const QString path = ask_save_file_name(QStringLiteral("Export Report CSV"), QStringLiteral("tessaline_report.csv"),
                                            QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) return;
    if (!_write_report(path, csv_report(issues))) return;
    QMessageBox::information(this, QStringLiteral("Export Report"), QStringLiteral("CSV exported to:\n") + path);
}

void ResultsWindow::_export_json() {
    const std::vector<Issue>& issues = _export_issues_for_scope();
    const QString path = ask_save_file_name(QStringLiteral("Export Report JSON"),
                                            QStringLiteral("tessaline_report.json"),
                                            QStringLiteral("JSON Files (*.json)"));
    if (path.isEmpty()) return;
    if (!_write_report(path, json_report(issues))) return;
    QMessageBox::information(this, QStringLiteral("Export Report"), QStringLiteral("JSON exported to:\n") + path);
}

bool ResultsWindow::_write_report(const QString& path, const std::string& bytes) {
    QFile file(path);
    // Binary mode: the report's line ends are part of its format.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMessageBox::critical(this, QStringLiteral("Export Failed"), file.errorString());
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    // A write may only fail once the buffer reaches the disk, so a report
    // counts as written only after flush and close succeeded too.
    if (file.write(bytes.data(), size) != size || !file.flush()) {
        QMessageBox::critical(this, QStringLiteral("Export Failed"), file.errorString());
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        QMessageBox::critical(this, QStringLiteral("Export Failed"), file.errorString());
        return false;
    }
    return true;
}

}  // namespace tessaline
