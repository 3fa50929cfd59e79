#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// An exclusive lock on a small file, held through the operating system's own
// file locks (fcntl record locks on POSIX systems, LockFileEx on Windows).
// The system gives such a lock back when the process that held it ends,
// however it ends, so a file left behind by a killed process or a power loss
// holds no lock and is simply taken over, whatever it contains. The holder
// writes its process id into the file, for whoever finds it held.
class FileLock
{
public:
    enum class Result {
        Taken,
        // Another process holds it: otherProcess names it.
        HeldByAnother,
        // The file cannot be made or locked: error says why.
        Failed,
    };

    explicit FileLock(QString path);
    // Releases the lock when it is held.
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Tries once, without waiting.
    Result tryLock();
    // Removes the file, then gives the lock back; nothing when it is not held.
    // May be called from another thread than the one that took the lock, as
    // long as the two do not call it at the same time.
    void release();

    bool held() const { return m_handle != kNoHandle; }
    const QString &path() const { return m_path; }
    // After HeldByAnother: the holder's process id, 0 when it cannot be told.
    qint64 otherProcess() const { return m_otherProcess; }
    // After Failed: the system's reason.
    const QString &error() const { return m_error; }

    // The process id of the process that holds the lock on path (0 when it
    // cannot be told), or none when no process holds it or there is no such
    // file. Only asks: nothing is created, written or kept locked.
    static std::optional<qint64> holder(const QString &path);

private:
    static constexpr qintptr kNoHandle = -1;

    QString m_path;
    // A file descriptor, or a Windows HANDLE.
    qintptr m_handle = kNoHandle;
    qint64 m_otherProcess = 0;
    QString m_error;
};
