#pragma once

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>

// Tells a message box dismissed by Esc or by closing its window from one answered with its
// button: with a single button Qt reports both as that button.
class BoxDismissal : public QObject {
public:
    bool dismissed() const { return m_dismissed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close)
            m_dismissed = true;
        else if (event->type() == QEvent::KeyPress &&
                 static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            m_dismissed = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_dismissed = false;
};
