#include "platform/Platform.h"

#include <QDir>
#include <QtGlobal>

#include <chrono>
#include <thread>
#include <vector>

#include <csignal>

#ifdef Q_OS_WIN
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QFile>
#include <QFileInfo>

namespace {

QString environmentText(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

volatile std::sig_atomic_t s_interrupted = 0;

void (*s_folderSyncObserver)(const char *) = nullptr;

#ifndef Q_OS_WIN
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// fsync, tried again when a signal interrupts it.
int syncDescriptor(int descriptor)
{
    int result = 0;
    do
        result = ::fsync(descriptor);
    while (result != 0 && errno == EINTR);
    return result;
}

// Opens the file or folder with the flags and syncs it; false with the
// system's reason.
bool syncPath(const QString &path, int flags, QString &error)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    const bool synced = descriptor >= 0 && syncDescriptor(descriptor) == 0;
    if (!synced)
        error = systemReason(errno);
    if (descriptor >= 0)
        ::close(descriptor);
    return synced;
}
#endif

#ifdef Q_OS_WIN
BOOL WINAPI noteConsoleInterrupt(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        s_interrupted = 1;
        return TRUE;
    }
    return FALSE;
}
#else
void noteInterrupt(int)
{
    s_interrupted = 1;
}

void setInterruptAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on: the flag is read between nodes.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A dropped SSH session or a closed terminal.
    sigaction(SIGHUP, &action, nullptr);
}
#endif

} // namespace

QString platformAccountName()
{
#ifdef Q_OS_WIN
    // DOMAIN\user. A failed query leaves the name empty, which matches no session.
    wchar_t buffer[257] = {};
    ULONG size = 257;
    if (!GetUserNameExW(NameSamCompatible, buffer, &size))
        return QString();
    return QString::fromWCharArray(buffer, int(size));
#else
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : size_t(16384));
    passwd entry {};
    passwd *found = nullptr;
    int rc = 0;
    while ((rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < size_t(1) << 20)
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_name && found->pw_name[0] != '\0')
        return QString::fromUtf8(found->pw_name);
    const QString user = environmentText("USER");
    if (!user.isEmpty())
        return user;
    return environmentText("LOGNAME");
#endif
}

void platformSleepMs(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool platformIsTerminal(std::FILE *stream)
{
#ifdef Q_OS_WIN
    return stream && _isatty(_fileno(stream)) != 0;
#else
    return stream && isatty(fileno(stream)) != 0;
#endif
}

void platformCatchInterrupts()
{
    s_interrupted = 0;
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(&noteConsoleInterrupt, TRUE);
#else
    setInterruptAction(&noteInterrupt);
#endif
}

void platformDefaultInterrupts()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(&noteConsoleInterrupt, FALSE);
#else
    setInterruptAction(SIG_DFL);
#endif
}

bool platformInterruptRequested()
{
    return s_interrupted != 0;
}

void platformBatchCommand(const QString &batchPath, const QStringList &arguments, QString &program,
                          QStringList &programArguments)
{
#ifdef Q_OS_WIN
    // Windows hands a batch file to the command interpreter by itself. Going
    // through "cmd.exe /c" instead would make a missing file look like a
    // successful start and mangle paths holding spaces or parentheses.
    program = QDir::toNativeSeparators(batchPath);
    programArguments = arguments;
#else
    program = batchPath;
    programArguments = arguments;
#endif
}

bool platformCreateFileLike(const QString &path, const QString &model, QString &error)
{
#ifdef Q_OS_WIN
    // The new file inherits the folder's access list, as the model did.
    static_cast<void>(model);
    QFile file(path);
    if (file.exists() || !file.open(QIODevice::NewOnly | QIODevice::WriteOnly)) {
        error = file.exists() ? QStringLiteral("%1 exists already").arg(path) : file.errorString();
        return false;
    }
    return true;
#else
    struct stat modelStatus {};
    if (::stat(QFile::encodeName(model).constData(), &modelStatus) != 0) {
        error = systemReason(errno);
        return false;
    }
    const mode_t mode = modelStatus.st_mode & 0777;
    const QByteArray name = QFile::encodeName(path);
    // The umask can only take bits away, so the file is never wider than the
    // model at any moment; fchmod then gives it exactly the model's bits.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0) {
        error = systemReason(errno);
        return false;
    }
    bool made = ::fchmod(descriptor, mode) == 0;
    if (made && ::geteuid() == 0)
        made = ::fchown(descriptor, modelStatus.st_uid, modelStatus.st_gid) == 0;
    const int reason = errno;
    ::close(descriptor);
    if (!made) {
        error = systemReason(reason);
        ::unlink(name.constData());
        return false;
    }
    return true;
#endif
}

bool platformSyncFile(const QString &path, QString &error)
{
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        error = file.errorString();
        return false;
    }
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())))) {
        error = QStringLiteral("the file could not be flushed to the disk");
        return false;
    }
    return true;
#else
    return syncPath(path, O_RDONLY, error);
#endif
}

bool platformSyncFolder(const QString &path, QString &error)
{
    if (s_folderSyncObserver)
        s_folderSyncObserver(QFile::encodeName(path).constData());
#ifdef Q_OS_WIN
    // NTFS keeps its directory entries durable through its own journal.
    static_cast<void>(path);
    static_cast<void>(error);
    return true;
#else
    return syncPath(path, O_RDONLY | O_DIRECTORY, error);
#endif
}

void platformSetFolderSyncObserver(void (*observer)(const char *path))
{
    s_folderSyncObserver = observer;
}

QString platformOpenError(const QString &path, bool forWriting)
{
#ifdef Q_OS_WIN
    QFile file(path);
    if (file.open(forWriting ? QIODevice::ReadWrite : QIODevice::ReadOnly))
        return QString();
    return file.errorString();
#else
    const int descriptor = ::open(QFile::encodeName(path).constData(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (descriptor < 0)
        return systemReason(errno);
    ::close(descriptor);
    return QString();
#endif
}

bool platformRangeLocked(const QString &path, qint64 offset, qint64 length)
{
#ifdef Q_OS_WIN
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED place = {};
    place.Offset = DWORD(offset & 0xffffffff);
    place.OffsetHigh = DWORD(offset >> 32);
    const BOOL taken = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length), 0, &place);
    if (taken)
        UnlockFileEx(file, 0, DWORD(length), 0, &place);
    CloseHandle(file);
    return !taken;
#else
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = off_t(offset);
    query.l_len = off_t(length);
    const bool asked = ::fcntl(descriptor, F_GETLK, &query) == 0;
    ::close(descriptor);
    return asked && query.l_type != F_UNLCK;
#endif
}

QString platformWriteAccessError(const QString &path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).isWritable() ? QString() : QStringLiteral("Permission denied");
#else
    if (::access(QFile::encodeName(path).constData(), W_OK) == 0)
        return QString();
    return systemReason(errno);
#endif
}

QString platformFolderReadError(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir(path).isReadable() ? QString() : QStringLiteral("Permission denied");
#else
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return systemReason(errno);
    ::close(descriptor);
    // Listed, but without search permission none of its files can be opened.
    if (::access(name.constData(), X_OK) != 0)
        return systemReason(errno);
    return QString();
#endif
}
