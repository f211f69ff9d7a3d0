#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Closes the modal message boxes a test provokes, the way a user would, and
// records what each one said. A single-shot timer looks for the active modal
// widget every few milliseconds while the catcher lives.
class MessageBoxCatcher : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };

    MessageBoxCatcher() { _arm(); }

    const QList<Seen>& seen() const { return seen_; }

    // Called with each box just before it is closed, so a test can look at
    // the rest of the application while the box is still up.
    std::function<void()> on_seen;

private:
    void _arm() { QTimer::singleShot(5, this, [this] { _poll(); }); }

    void _poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen_.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
            if (on_seen) on_seen();
            const auto buttons = box->buttons();
            if (buttons.isEmpty()) {
                box->reject();
            } else {
                buttons.first()->click();
            }
        }
        _arm();
    }

    QList<Seen> seen_;
};
