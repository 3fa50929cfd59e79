#pragma once

#include "platform/FileLock.h"

#include <QString>

#include <optional>

// One migration (or restore) at a time per current database: the operating
// system's lock on a file beside the database, held from before anything is
// read until the run ends. The system drops it with the process, however the
// process ends, so a lock file left by a run that was killed (or by a power
// loss), whatever it holds, is taken over; a live holder is never, however
// old its run is. The file is removed when the lock is given back.
class RunLock
{
public:
    enum class Outcome {
        Taken,
        // Another live process holds it: otherProcess names it.
        HeldByAnother,
        // The lock file cannot be made (the folder cannot be written).
        Failed,
    };

    explicit RunLock(const QString &databasePath);

    // Tries once, without waiting.
    Outcome tryLock();
    // Removes the lock file and gives the lock back; also from the thread
    // that ends the process on an interrupt.
    void release() { m_lock.release(); }

    QString lockPath() const { return m_lock.path(); }
    // The process id of the run that holds the lock, after HeldByAnother; 0
    // when it cannot be told.
    qint64 otherProcess() const { return m_lock.otherProcess(); }
    // Why the lock file could not be made, after Failed.
    QString error() const { return m_error; }

    // The lock file's name for a database.
    static QString lockPathFor(const QString &databasePath);
    // Whether a run holds the lock of the database now: its process id (0
    // when it cannot be told), or none. Nothing is created or taken.
    static std::optional<qint64> holder(const QString &databasePath);

private:
    FileLock m_lock;
    QString m_error;
};
