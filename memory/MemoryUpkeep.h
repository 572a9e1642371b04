#pragma once

#include "files/Failure.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

// The translation memory's start-up upkeep, on a thread of its own: brings the journals of the
// previous version in once, removes the entries no run has used for a year and gives the space
// they took back. Runs may go on meanwhile: it works in short steps. Nothing is opened when the
// memory is turned off.
class MemoryUpkeep : public QObject {
    Q_OBJECT
public:
    explicit MemoryUpkeep(QObject* parent = nullptr);
    // Stops after the step under way and waits for it.
    ~MemoryUpkeep() override;

    // Starts the upkeep once; later calls do nothing.
    void start();
    void requestStop() { m_stop = true; }
    // Waits for the upkeep to end; true when it has (or never started).
    bool wait();

    // Something the log should say, as a failure (a queued signal's argument has to be
    // default-constructible, which a Failure is not).
    struct Notice {
        Failure failure{Failure::Kind::Stopped};
    };

Q_SIGNALS:
    // From the upkeep's thread.
    void notice(const MemoryUpkeep::Notice& notice);

private:
    void run();

    std::atomic_bool m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

Q_DECLARE_METATYPE(MemoryUpkeep::Notice)
