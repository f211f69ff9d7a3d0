#pragma once

#include <QDialog>

class QLabel;
class QScrollArea;

namespace tessaline {

// The help text: how to use the program, the results views, the report
// export, what each scan does and reads, and how to read similarity
// distances. Plain text, 60 lines, each ending in a line break.
extern const char ABOUT_TEXT[];

// "About Tessaline": ABOUT_TEXT in a word-wrapped plain-text label inside a
// vertically scrolling area, and a Close button that accepts the dialog.
// GUI thread only.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QLabel* text_label() const { return text_label_; }
    QScrollArea* scroll_area() const { return scroll_area_; }

private:
    QLabel* text_label_;
    QScrollArea* scroll_area_;
};

}  // namespace tessaline
