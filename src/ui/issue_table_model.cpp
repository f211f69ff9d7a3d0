/*
 * Serves a list of issues as a read-only table. The constructor makes every row's display texts
 * once into texts_, one entry per issue in the same order; rowCount and data rely on that equal
 * length. Display and sorting read only these cached texts, while tooltips and the user role
 * rebuild full paths from the issues. sort_ranks turns a column's texts into integer ranks on
 * first request and keeps them, so a proxy can compare numbers instead of strings.
 */
#include "ui/issue_table_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

namespace tessaline {
namespace {

// Shown in the File Name column for an issue with an empty path, so such rows are not blank.
const QString NO_FILE_PATH = QStringLiteral("(no file path)");

QString _to_qstring(const std::string& text) {
    // The explicit length keeps embedded null characters and avoids a strlen.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Example: "/a/b/c.jpg" gives "c.jpg"; "c.jpg" has no separator (cut is -1) and is returned whole;
// "/a/b/" gives the empty text.
QString path_file_name(const QString& path) {
#ifdef _WIN32
    // Whichever separator comes last wins: in "C:\x/y\z.png" the slash is at 4 and the backslash
    // at 6, so the result is "z.png".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
#else
    const qsizetype cut = path.lastIndexOf(u'/');
#endif
    return cut < 0 ? path : path.mid(cut + 1);
}

const QStringList IssueTableModel::BASE_HEADERS = {
    QStringLiteral("File Name"), QStringLiteral("Issue Type"), QStringLiteral("Description")};
const QStringList IssueTableModel::RELATED_HEADERS = {
    QStringLiteral("File Name"), QStringLiteral("Related File"), QStringLiteral("Issue Type"),
    QStringLiteral("Description")};

IssueTableModel::IssueTableModel(const std::vector<Issue>& issues_, bool show_related_file_, QObject* parent)
    : QAbstractTableModel(parent), issues(issues_), show_related_file(show_related_file_) {
    texts_.reserve(issues.size());
    QString last_type;
    std::string last_type_bytes;
    for (const Issue& issue : issues) {
        RowTexts row;
        row.file_name = issue.file_path.empty() ? NO_FILE_PATH : path_file_name(_to_qstring(issue.file_path));
        if (show_related_file) {
            // Only the related layout shows this column; in the base layout related_name stays
            // empty and display_text never reads it.
            const std::string related = _related_path(issue);
            if (!related.empty()) row.related_name = path_file_name(_to_qstring(related));
        }
        // Tables are mostly runs of one type: share the text rather than
        // holding a copy per row.
        if (last_type.isNull() || issue.type != last_type_bytes) {
            // The isNull test forces a conversion on the first row, even when its type is empty
            // and so equals the initial empty bytes.
            last_type_bytes = issue.type;
            last_type = _to_qstring(issue.type);
        }
        row.type = last_type;
        row.description = _to_qstring(_display_description(issue));
        texts_.push_back(std::move(row));
    }
}

int IssueTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(issues.size());
}

int IssueTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return show_related_file ? 4 : 3;
}

QVariant IssueTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= issues.size()) {
        return {};
    }
    const Issue& issue = issues[static_cast<std::size_t>(index.row())];
    const RowTexts& row = texts_[static_cast<std::size_t>(index.row())];
    const int column = index.column();

    switch (role) {
        case Qt::DisplayRole:
            if (column < 0 || column >= columnCount()) return {};
            return display_text(index.row(), column);
        case Qt::ToolTipRole:
            // The cell shows only the last path component, so the tooltip gives the full path.
            if (column == 0 && !issue.file_path.empty()) return _to_qstring(issue.file_path);
            if (show_related_file && column == 1) {
                const std::string related = _related_path(issue);
                if (!related.empty()) return _to_qstring(related);
            }
            // The full description, for when the column is too narrow to show it.
            if (column == description_column()) return row.description;
            return {};
        case Qt::UserRole:
            // The raw path, empty for a pathless issue rather than the placeholder text.
            if (column == 0) return _to_qstring(issue.file_path);
            if (show_related_file && column == 1) return _to_qstring(_related_path(issue));
            return {};
        default:
            return {};
    }
}

const QString& IssueTableModel::display_text(int row, int column) const {
    static const QString EMPTY;
    if (row < 0 || static_cast<std::size_t>(row) >= texts_.size()) return EMPTY;
    const RowTexts& texts = texts_[static_cast<std::size_t>(row)];
    // The base layout has no related column, so its columns 1 and 2 map to slots 2 and 3; column 0
    // is unchanged.
    switch (show_related_file ? column : (column >= 1 ? column + 1 : column)) {
        case 0: return texts.file_name;
        case 1: return texts.related_name;
        case 2: return texts.type;
        case 3: return texts.description;
        default: return EMPTY;
    }
}

const std::vector<std::uint32_t>& IssueTableModel::sort_ranks(int column) const {
    static const std::vector<std::uint32_t> NONE;
    if (column < 0 || column >= columnCount()) return NONE;
    if (ranks_.empty()) ranks_.resize(static_cast<std::size_t>(columnCount()));
    std::vector<std::uint32_t>& ranks = ranks_[static_cast<std::size_t>(column)];
    // An empty vector means not yet built; with no rows it stays empty and is returned each time.
    if (!ranks.empty() || texts_.empty()) return ranks;

    std::vector<std::uint32_t> order(texts_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto text = [&](std::uint32_t row) -> const QString& { return display_text(static_cast<int>(row), column); };
    // std::sort is not stable, but ties do not matter: equal texts get the same rank below.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return text(a).compare(text(b), Qt::CaseSensitive) < 0;
    });
    ranks.resize(texts_.size());
    std::uint32_t rank = 0;
    // Dense ranks: texts "b", "a", "b" sort to order [1, 0, 2], giving ranks 1, 0, 1 for rows 0,
    // 1, 2.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && text(order[i - 1]).compare(text(order[i]), Qt::CaseSensitive) != 0) ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

QVariant IssueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        const QStringList& headers = show_related_file ? RELATED_HEADERS : BASE_HEADERS;
        if (section < 0 || section >= headers.size()) return {};
        return headers[section];
    }
    // Rows are numbered from 1; widening to qint64 keeps section + 1 from overflowing int.
    return QString::number(static_cast<qint64>(section) + 1);
}

std::string IssueTableModel::_related_path(const Issue& issue) {
    if (issue.type == issue_type::DUPLICATE_FILE) return issue.extra_text("duplicate_of");
    if (issue.type == issue_type::SIMILAR_IMAGE) return issue.extra_text("similar_to");
    return {};
}

std::string IssueTableModel::_display_description(const Issue& issue) {
    if (issue.type == issue_type::DUPLICATE_FILE) return {};
    if (issue.type == issue_type::SIMILAR_IMAGE) {
        const auto it = issue.extra_data.find("distance");
        if (it != issue.extra_data.end()) {
            if (const auto* n = std::get_if<std::int64_t>(&it->second)) {
                return "Visual distance (" + std::to_string(*n) + ")";
            }
            // A distance that arrived as a real number still names a whole
            // number of differing bits.
            if (const auto* d = std::get_if<double>(&it->second); d && std::isfinite(*d)) {
                // Rounded half away from zero, so 3.5 shows as 4; NaN, infinite or other kinds of
                // value fall through to the stored description.
                return "Visual distance (" + std::to_string(static_cast<long long>(std::llround(*d))) + ")";
            }
        }
    }
    return issue.description;
}

}  // namespace tessaline
