/*
 * Takes and gives back an exclusive lock on a byte range, through LockFileEx on Windows and
 * F_OFD_SETLK where the system defines it; elsewhere tryLock reports Unavailable. A successful
 * tryLock stores the handle and the range in the members; release, which the destructor also runs,
 * closes that handle and resets it to kNoHandle. The handle alone says whether a lock is held, so
 * it is set only after the system has granted one.
 */
#include "platform/FileRangeLock.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

FileRangeLock::~FileRangeLock()
{
    release();
}

#ifdef Q_OS_WIN

namespace {

// Splits the 64-bit offset into the two 32-bit halves that LockFileEx and UnlockFileEx take:
// 0x100000002 gives Offset 2 and OffsetHigh 1.
OVERLAPPED placeOf(qint64 offset)
{
    OVERLAPPED place = {};
    place.Offset = DWORD(offset & 0xffffffff);
    place.OffsetHigh = DWORD(offset >> 32);
    return place;
}

} // namespace

// Windows grants an exclusive lock on a handle opened for reading alone.
FileRangeLock::Result FileRangeLock::tryLock(const QString &path, qint64 offset, qint64 length)
{
    // An object holds one lock at most: an earlier one is given up first, even if this attempt
    // then fails.
    release();
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Result::Unavailable;
    OVERLAPPED place = placeOf(offset);
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length & 0xffffffff),
                    DWORD(length >> 32), &place)) {
        // Read before CloseHandle, which may change the thread's last error.
        const DWORD code = GetLastError();
        CloseHandle(file);
        return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? Result::HeldByAnother
                                                                          : Result::Unavailable;
    }
    m_handle = reinterpret_cast<qintptr>(file);
    m_offset = offset;
    m_length = length;
    return Result::Taken;
}

void FileRangeLock::release()
{
    if (m_handle == kNoHandle)
        return;
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED place = placeOf(m_offset);
    // The range must be exactly the one locked, which is why tryLock stores it.
    UnlockFileEx(file, 0, DWORD(m_length & 0xffffffff), DWORD(m_length >> 32), &place);
    CloseHandle(file);
    m_handle = kNoHandle;
}

#else

FileRangeLock::Result FileRangeLock::tryLock(const QString &path, qint64 offset, qint64 length)
{
    release();
#ifdef F_OFD_SETLK
    // Without O_NONBLOCK, the open of a FIFO would wait for a writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return Result::Unavailable;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    // A length of 0 would reach to the end of the file, however far it grows.
    lock.l_len = off_t(length);
    // An open file description's lock: l_pid must be 0.
    lock.l_pid = 0;
    if (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        // Kept because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return error == EAGAIN || error == EACCES ? Result::HeldByAnother : Result::Unavailable;
    }
    m_handle = descriptor;
    m_offset = offset;
    m_length = length;
    return Result::Taken;
#else
    static_cast<void>(path);
    static_cast<void>(offset);
    static_cast<void>(length);
    return Result::Unavailable;
#endif
}

void FileRangeLock::release()
{
    if (m_handle == kNoHandle)
        return;
    // Closing the description gives its lock back.
    ::close(int(m_handle));
    m_handle = kNoHandle;
}

#endif
