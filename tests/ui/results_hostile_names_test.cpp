// A path that is not UTF-8 and holds a line break: the tables show it with
// the replacement character, the reports keep its bytes.

#include <QtTest>

#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include "models/issue.h"
#include "models/scan_result.h"
#include "support/report_reader.h"
#include "ui/results_window.h"

using tessaline::Issue;
using tessaline::ResultsWindow;
using tessaline::ScanResult;

namespace {

// Holds characters CSV and JSON must escape (a line break, a comma, double quotes) next to bytes
// that cannot be decoded, so one issue exercises the table display and both report writers.
const std::string HOSTILE_PATH = "/photos/bad\xff\n-@,\"\xf0\x9f\x93\xb7\".jpg";

class TestWindow : public ResultsWindow {
public:
    using ResultsWindow::ResultsWindow;
    QString answer;

protected:
    // Returning answer instead of showing a file dialog lets the test choose where each report
    // goes.
    QString ask_save_file_name(const QString&, const QString&, const QString&) override { return answer; }
};

// Accepts every message box that opens while it lives.
class BoxCloser : public QObject {
public:
    // Each successful export opens a modal box whose event loop would block click(); this
    // repeating timer keeps firing inside that loop and accepts the box, so the click returns.
    BoxCloser() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

std::string read_all(const QString& path) {
    QFile file(path);
    // An unopenable file reads as empty, which makes the find checks below fail.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

class ResultsHostileNamesTest : public QObject {
    Q_OBJECT

private slots:
    void shown_with_replacement_character_exported_as_bytes();
};

void ResultsHostileNamesTest::shown_with_replacement_character_exported_as_bytes() {
    Issue issue;
    issue.type = "corrupted_file";
    issue.severity = "critical";
    issue.file_path = HOSTILE_PATH;
    issue.description = "Image could not be opened or verified: cannot open '" + HOSTILE_PATH + "'";
    ScanResult result;
    result.issues = {issue};
    result.scanner_summary.set("File Discovery", 0);
    result.scanner_summary.set("Integrity Scanner", 1);
    TestWindow window(result);

    QTableView* table = nullptr;
    // Tab labels carry a count suffix, so the tab is found by prefix.
    for (int i = 0; i < window.tabs->count(); ++i) {
        if (window.tabs->tabText(i).startsWith(QStringLiteral("Corrupted Files"))) {
            table = qobject_cast<QTableView*>(window.tabs->widget(i));
        }
    }
    QVERIFY(table != nullptr);
    const QModelIndex cell = table->model()->index(0, 0);
    const QString shown = QString::fromUtf8("bad\xEF\xBF\xBD\n-@,\"\xf0\x9f\x93\xb7\".jpg");
    // The display role holds only the part after the last slash, with the undecodable byte shown
    // as the replacement character; the tool tip holds the whole path.
    QCOMPARE(table->model()->data(cell, Qt::DisplayRole).toString(), shown);
    QCOMPARE(table->model()->data(cell, Qt::ToolTipRole).toString(), QStringLiteral("/photos/") + shown);

    QTemporaryDir dir;
    BoxCloser closer;
    window.answer = dir.filePath("report.csv");
    window.export_csv_button->click();
    window.answer = dir.filePath("report.json");
    window.export_json_button->click();

    const std::string csv = read_all(dir.filePath("report.csv"));
    const std::string json = read_all(dir.filePath("report.json"));
    // The CSV field is quoted because it holds a comma, quotes and a line break; its inner quotes
    // are doubled and its original bytes are written unchanged.
    QVERIFY(csv.find("\"" + std::string("/photos/bad\xff\n-@,\"\"\xf0\x9f\x93\xb7\"\".jpg") + "\",corrupted_file,") !=
            std::string::npos);
    // In JSON the undecodable byte is written as a lone surrogate escape, so a reader can restore
    // the original byte, while the quotes and the line break are backslash-escaped.
    const std::string escaped = "\"file\": \"/photos/bad\\udcff\\n-@,\\\"\\ud83d\\udcf7\\\".jpg\"";
    QVERIFY(json.find(escaped) != std::string::npos);
    // Both reports are parsed back and must yield the original std::string path and description
    // byte for byte.
    for (const auto& rows : {tessaline::testing::read_csv_report(csv), tessaline::testing::read_json_report(json)}) {
        QCOMPARE(rows.size(), std::size_t{1});
        QVERIFY(rows[0][0] == issue.file_path);
        QVERIFY(rows[0][2] == issue.description);
    }
}

QTEST_MAIN(ResultsHostileNamesTest)
#include "results_hostile_names_test.moc"
