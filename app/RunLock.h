#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One migration at a time per current database: an exclusive lock file
// beside the database, held from before anything is read until the run ends
// (the lock goes with the object). A lock left by a process that no longer
// exists (a run that was killed) is taken over; a live one is never, however
// old it is.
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
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Tries once, without waiting.
    Outcome tryLock();

    QString lockPath() const { return m_lockPath; }
    // The process id of the run that holds the lock, after HeldByAnother; 0
    // when the lock file does not say.
    qint64 otherProcess() const { return m_otherProcess; }
    // Why the lock file could not be made, after Failed.
    QString error() const { return m_error; }

private:
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    qint64 m_otherProcess = 0;
    QString m_error;
};
