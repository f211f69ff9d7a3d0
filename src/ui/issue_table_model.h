#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "models/issue.h"

namespace tessaline {

// The last component of a path: the text after the last separator (a slash,
// and on Windows also a backslash). The whole text when there is none.
QString path_file_name(const QString& path);

// The read-only table model behind every issue table of the results window.
//
// Base layout: "File Name", "Issue Type", "Description". Related layout (for
// the pair-forming types): "File Name", "Related File", "Issue Type",
// "Description". Display texts are what the proxy filters and sorts on; the
// user role of column 0 (and of column 1 in the related layout) carries the
// full path the context menu acts on.
//
// The issue list is held by reference and must outlive the model; the model
// never changes it and so never sends change notifications. GUI thread only.
class IssueTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static const QStringList BASE_HEADERS;
    static const QStringList RELATED_HEADERS;

    explicit IssueTableModel(const std::vector<Issue>& issues, bool show_related_file = false,
                             QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The display text of a cell without the QVariant round trip, for a
    // proxy that sorts or filters many rows; the empty text outside the
    // table. Same text as data() with the display role.
    const QString& display_text(int row, int column) const;

    // The place of each row's display text in column `column` among all rows,
    // by case-sensitive comparison of the texts: equal texts share a rank,
    // so comparing ranks orders rows exactly as comparing their texts does.
    // Made on first use per column and kept, since the texts never change.
    const std::vector<std::uint32_t>& sort_ranks(int column) const;

    // The other file of a duplicate or similar pair; empty for other types or
    // when the entry is missing.
    static std::string _related_path(const Issue& issue);
    // The description a table shows: empty for a duplicate (the Related File
    // column names the other file), "Visual distance (N)" for a similar pair
    // with a distance, else the stored description.
    static std::string _display_description(const Issue& issue);

    const std::vector<Issue>& issues;
    const bool show_related_file;

private:
    // Display texts of one row, made once: sorting and filtering a large
    // table ask for every cell many times over.
    struct RowTexts {
        QString file_name;
        QString related_name;
        QString type;
        QString description;
    };

    int description_column() const { return show_related_file ? 3 : 2; }

    std::vector<RowTexts> texts_;
    mutable std::vector<std::vector<std::uint32_t>> ranks_;  // per column; empty until asked for
};

}  // namespace tessaline
