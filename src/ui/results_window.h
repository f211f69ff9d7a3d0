#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "models/scan_result.h"

class QComboBox;
class QLineEdit;
class QPoint;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class QTreeView;

namespace tessaline {

// Asks the desktop to open the file at `path` with its default application.
// Does nothing for an empty path; whether anything opened is not checked.
void _open_file(const QString& path);
// Asks the desktop to open the folder that holds `path` (the file itself is
// not selected). Does nothing when the path has no folder part.
void _open_folder(const QString& path);
// The folder part of a path: everything before its last component, without a
// trailing separator unless the folder is a root ("/", "C:\"); empty for a
// bare file name.
QString _folder_part(const QString& path);

// The outcome of one scan: a per-stage summary, all issues grouped by file,
// one table per non-empty issue category, a filter over every issue table and
// the CSV/JSON report export.
//
// A parentless top-level window, built complete in the constructor and not
// shown until its creator shows it. It owns the result it was made from and
// never changes it; only the filter, sort orders, selection, current tab and
// export scope change afterwards. Closing it hides it. GUI thread only.
class ResultsWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ResultsWindow(ScanResult result);
    ~ResultsWindow() override;

    ResultsWindow(const ResultsWindow&) = delete;
    ResultsWindow& operator=(const ResultsWindow&) = delete;

    QLineEdit* filter_input = nullptr;
    QComboBox* export_scope = nullptr;
    QPushButton* export_csv_button = nullptr;
    QPushButton* export_json_button = nullptr;
    QTabWidget* tabs = nullptr;

protected:
    // Asks where to save a report; an empty text when the user cancelled.
    // Virtual so that a test can answer it without a modal dialog.
    virtual QString ask_save_file_name(const QString& caption, const QString& initial_name,
                                       const QString& filter);

private:
    using IssueList = std::shared_ptr<const std::vector<Issue>>;

    void _add_tab(QWidget* widget, const QString& label, IssueList issues);
    QWidget* _build_scan_summary(const ScannerSummary& summary);
    QTreeView* _build_by_file();
    QTableView* _build_issue_table(const IssueList& issues, bool show_related_file);
    std::vector<std::pair<std::string, IssueList>> _group_issues() const;

    void _apply_filter(const QString& text);
    void _open_context_menu(QTableView* table, const QPoint& pos);

    const std::vector<Issue>& _export_issues_for_scope() const;
    void _export_csv();
    void _export_json();
    // Creates or empties the file and writes `bytes`; on failure shows
    // "Export Failed" and returns false. What was written stays on disk.
    bool _write_report(const QString& path, const std::string& bytes);

    // The result's issues, in its order. Tabs whose list is the whole result
    // (By File) or nothing share these lists instead of copying them: the
    // lists never change, so a copy could not be told apart.
    IssueList _issues;
    IssueList empty_;
    std::vector<QSortFilterProxyModel*> _proxies;
    std::vector<IssueList> _tab_issues;
};

}  // namespace tessaline
