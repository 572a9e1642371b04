#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal dialog as a person would: waits for it to become the
// active modal widget, then hands it to the answer. Use before the action that
// opens the dialog, since exec() blocks until it is answered.
class ModalDriver {
public:
    using Answer = std::function<void(QWidget*)>;

    static void answerNext(Answer answer, int timeoutMs = 10000) {
        auto* timer = new QTimer(qApp);
        auto waited = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, waited, timeoutMs] {
            QWidget* modal = QApplication::activeModalWidget();
            *waited += 10;
            if (!modal && *waited < timeoutMs)
                return;
            timer->stop();
            timer->deleteLater();
            if (modal)
                answer(modal);
        });
        timer->start(10);
    }

    struct Box {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        bool seen = false;
    };

    // Records the message box that opens and presses one of its buttons.
    static void answerBox(Box* seen, QMessageBox::StandardButton press = QMessageBox::Yes,
                          Answer then = {}) {
        answerNext([seen, press, then](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                w->close();
                return;
            }
            seen->seen = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->buttons = box->standardButtons();
            if (then)
                then(box);
            if (QAbstractButton* b = box->button(press))
                b->click();
            else
                box->reject();
        });
    }

    // As a person would: types path into the name field, to be confirmed. selectFile()
    // leaves the field alone once it has the focus, which it may already have when the
    // dialog is answered, and the dialog then refuses the old text.
    static void typePath(QFileDialog* dialog, const QString& path) {
        if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            field->setText(path);
        else
            dialog->selectFile(path);
    }

    // Picks a file in the file dialog that opens, or cancels it when path is empty.
    static void answerFileDialog(const QString& path, QString* caption = nullptr,
                                 QStringList* filters = nullptr) {
        answerNext([path, caption, filters](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                w->close();
                return;
            }
            if (caption)
                *caption = dialog->windowTitle();
            if (filters)
                *filters = dialog->nameFilters();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            typePath(dialog, path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
    }
};
