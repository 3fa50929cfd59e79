#include "platform/FileLock.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The locked byte lies far beyond the process id the file holds: a Windows
// lock keeps others from reading the bytes it covers.
constexpr qint64 kLockOffset = qint64(1) << 30;

// A run that held the lock may remove the file between our opening it and
// our locking it; we then hold a lock on a file that nobody else can find,
// and try again with the file now at the path.
constexpr int kAttempts = 10;

qint64 processIdIn(const QByteArray &content)
{
    bool ok = false;
    const qint64 pid = content.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// The process id the holder wrote into the file, for where the system cannot
// tell who holds a lock (Windows, or a lock across a network file system).
qint64 processIdInFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? processIdIn(file.read(64)) : 0;
}

#ifdef Q_OS_WIN
HANDLE openLockFile(const QString &path, DWORD disposition)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED lockPlace()
{
    OVERLAPPED place = {};
    place.Offset = DWORD(kLockOffset & 0xffffffff);
    place.OffsetHigh = DWORD(kLockOffset >> 32);
    return place;
}

QString windowsReason(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString reason = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return reason;
}

#else
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct flock lockRange(short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(kLockOffset);
    range.l_len = 1;
    return range;
}

// Whether the descriptor still is the file at path.
bool stillAtPath(int descriptor, const QByteArray &path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}
#endif

} // namespace

FileLock::FileLock(QString path)
    : m_path(std::move(path))
{
}

FileLock::~FileLock()
{
    release();
}

#ifdef Q_OS_WIN

FileLock::Result FileLock::tryLock()
{
    if (held())
        return Result::Taken;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const HANDLE file = openLockFile(m_path, OPEN_ALWAYS);
        if (file == INVALID_HANDLE_VALUE) {
            m_error = windowsReason(GetLastError());
            return Result::Failed;
        }
        OVERLAPPED place = lockPlace();
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
            const DWORD code = GetLastError();
            CloseHandle(file);
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
                m_otherProcess = processIdInFile(m_path);
                return Result::HeldByAnother;
            }
            m_error = windowsReason(code);
            return Result::Failed;
        }
        // Removed by the run that held it, while we opened it.
        BY_HANDLE_FILE_INFORMATION information = {};
        if (GetFileInformationByHandle(file, &information) && information.nNumberOfLinks == 0) {
            CloseHandle(file);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(GetCurrentProcessId())) + '\n';
        DWORD written = 0;
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        WriteFile(file, pid.constData(), DWORD(pid.size()), &written, nullptr);
        m_handle = reinterpret_cast<qintptr>(file);
        return Result::Taken;
    }
    m_error = QStringLiteral("the lock file kept being replaced");
    return Result::Failed;
}

void FileLock::release()
{
    if (!held())
        return;
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    m_handle = kNoHandle;
    // Opened with FILE_SHARE_DELETE, so the name goes now and the file once
    // the handle is closed.
    DeleteFileW(reinterpret_cast<const wchar_t *>(m_path.utf16()));
    OVERLAPPED place = lockPlace();
    UnlockFileEx(file, 0, 1, 0, &place);
    CloseHandle(file);
}

std::optional<qint64> FileLock::holder(const QString &path)
{
    const HANDLE file = openLockFile(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    OVERLAPPED place = lockPlace();
    const BOOL taken = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place);
    if (taken)
        UnlockFileEx(file, 0, 1, 0, &place);
    CloseHandle(file);
    if (taken)
        return std::nullopt;
    return processIdInFile(path);
}

#else

FileLock::Result FileLock::tryLock()
{
    if (held())
        return Result::Taken;
    const QByteArray name = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Never through a symbolic link: the file is truncated once it is ours.
        const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0) {
            m_error = systemReason(errno);
            return Result::Failed;
        }
        struct flock range = lockRange(F_WRLCK);
        if (::fcntl(descriptor, F_SETLK, &range) != 0) {
            const int reason = errno;
            if (reason == EACCES || reason == EAGAIN) {
                struct flock asked = lockRange(F_WRLCK);
                m_otherProcess = ::fcntl(descriptor, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK
                                         && asked.l_pid > 0
                                     ? qint64(asked.l_pid)
                                     : processIdInFile(m_path);
                ::close(descriptor);
                return Result::HeldByAnother;
            }
            ::close(descriptor);
            m_error = systemReason(reason);
            return Result::Failed;
        }
        if (!stillAtPath(descriptor, name)) {
            ::close(descriptor);
            continue;
        }
        // What a reader finds: this process's id. Not needed for the lock
        // itself, so a failure to write it is not one to take.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(descriptor, 0) == 0)
            static_cast<void>(::pwrite(descriptor, pid.constData(), size_t(pid.size()), 0));
        m_handle = descriptor;
        return Result::Taken;
    }
    m_error = QStringLiteral("the lock file kept being replaced");
    return Result::Failed;
}

void FileLock::release()
{
    if (!held())
        return;
    const int descriptor = int(m_handle);
    m_handle = kNoHandle;
    // The name goes while the lock is still held, so that no other run can
    // lock this file after us and think it holds the path's lock.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(descriptor);
}

std::optional<qint64> FileLock::holder(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return std::nullopt;
    struct flock asked = lockRange(F_WRLCK);
    const bool held = ::fcntl(descriptor, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
    ::close(descriptor);
    if (!held)
        return std::nullopt;
    return asked.l_pid > 0 ? qint64(asked.l_pid) : processIdInFile(path);
}

#endif
