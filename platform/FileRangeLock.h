#pragma once

#include <QString>
#include <QtGlobal>

// An exclusive lock on one byte range of a file, held through a handle of
// its own: an open file description's lock on Linux (F_OFD_SETLK), a
// LockFileEx lock on Windows. Unlike a POSIX record lock it belongs to the
// handle, not to the process, so it also keeps out every other handle of
// this process, and closing some other descriptor of the same file does not
// drop it. The system drops it with the process, however the process ends.
//
// The handle is opened for writing where the system asks for that before it
// grants an exclusive lock (Linux); nothing is ever written through it.
//
// On POSIX systems closing any descriptor of a file drops the record locks
// (fcntl F_SETLK) that the process holds on it through all of them, SQLite's
// own included: take this lock only while the process holds none on the
// file, and give it back only then.
class FileRangeLock
{
public:
    enum class Result {
        Taken,
        // Another handle, of this process or another, holds a lock that
        // overlaps the range.
        HeldByAnother,
        // The file cannot be opened as the lock needs (a read-only file or
        // mount, no permission), or the system has no such lock.
        Unavailable,
    };

    FileRangeLock() = default;
    // Gives the lock back and closes the handle.
    ~FileRangeLock();
    FileRangeLock(const FileRangeLock &) = delete;
    FileRangeLock &operator=(const FileRangeLock &) = delete;

    // Tries once, without waiting. On anything but Taken nothing stays open
    // or locked.
    Result tryLock(const QString &path, qint64 offset, qint64 length);
    void release();
    bool held() const { return m_handle != kNoHandle; }

private:
    static constexpr qintptr kNoHandle = -1;

    // A file descriptor, or a Windows HANDLE.
    qintptr m_handle = kNoHandle;
    qint64 m_offset = 0;
    qint64 m_length = 0;
};
