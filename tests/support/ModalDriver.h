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

    // Returns the timer that waits: deleting it cancels the answer (for a dialog that must not
    // open, whose answer would otherwise wait on into the next test).
    static QTimer* answerNext(Answer answer, int timeoutMs = 10000) {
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
        return timer;
    }

    struct Box {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        bool seen = false;
    };

    // Records the message box that opens and presses one of its buttons.
    static QTimer* answerBox(Box* seen, QMessageBox::StandardButton press = QMessageBox::Yes,
                             Answer then = {}) {
        return answerNext([seen, press, then](QWidget* w) {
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
            typeAndAccept(dialog, path);
        });
    }

    // Picks several files at once, as a person types them: each in double quotes.
    static void answerFileDialog(const QStringList& paths) {
        answerNext([paths](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                w->close();
                return;
            }
            QStringList quoted;
            for (const QString& path : paths)
                quoted << QLatin1Char('"') + path + QLatin1Char('"');
            typeAndAccept(dialog, quoted.join(QLatin1Char(' ')));
        });
    }

    // As a person would: types path into the name field and confirms. selectFile() would leave
    // the field as it is once it has the focus, which depends on how soon the dialog's window
    // is activated: on a loaded machine the choice was then lost and the dialog stayed open.
    static void typeAndAccept(QFileDialog* dialog, const QString& path) {
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    }
};
