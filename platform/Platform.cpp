#include "platform/Platform.h"

#include <QDir>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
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
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QFile>
#include <QFileInfo>

namespace {

#ifndef Q_OS_WIN
// Only the POSIX account name falls back on the environment.
QString environmentText(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}
#endif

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

// The actions run before an interrupt ends the process, newest first; run
// and changed under s_endingMutex, so that one that is being taken away is
// never run half-way through its removal.
struct Ending
{
    int id;
    std::function<void(int)> action;
};
std::mutex s_endingMutex;
std::vector<Ending> s_endings;
int s_nextEndingId = 1;
// Whether interrupts only set the flag (between platformCatchInterrupts and
// platformDefaultInterrupts).
volatile std::sig_atomic_t s_catching = 0;

// Runs the endings; the caller then ends the process. Called with
// s_endingMutex held.
void runEndings(int signalNumber)
{
    for (auto ending = s_endings.rbegin(); ending != s_endings.rend(); ++ending)
        ending->action(signalNumber);
}

#ifdef Q_OS_WIN
// Windows calls this on a thread of its own: it may run the endings itself.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (s_catching) {
        s_interrupted = 1;
        return TRUE;
    }
    const std::lock_guard<std::mutex> lock(s_endingMutex);
    if (s_catching) {
        s_interrupted = 1;
        return TRUE;
    }
    runEndings(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // The next handler, the system's, ends the process.
    return FALSE;
}

void updateInterruptHandling()
{
    SetConsoleCtrlHandler(&onConsoleEvent, (s_catching || !s_endings.empty()) ? TRUE : FALSE);
}
#else
const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler may do next to nothing: it hands the signal to a thread
// that may run ordinary code, through a pipe.
int s_endingPipe[2] = {-1, -1};

// Signals the tool was started with ignored (under nohup, say) stay ignored.
bool ignoredAtStart(int signalNumber)
{
    static const std::vector<int> ignored = [] {
        std::vector<int> found;
        for (const int signal : kInterruptSignals) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                found.push_back(signal);
        }
        return found;
    }();
    return std::find(ignored.begin(), ignored.end(), signalNumber) != ignored.end();
}

void onInterrupt(int signalNumber)
{
    if (s_catching) {
        s_interrupted = 1;
        return;
    }
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    static_cast<void>(::write(s_endingPipe[1], &byte, 1));
    errno = savedErrno;
}

// Ends the process as the signal's default action does, from this thread.
[[noreturn]] void endBySignal(int signalNumber)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

void watchEndingPipe()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(s_endingPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;
        const std::lock_guard<std::mutex> lock(s_endingMutex);
        // Caught since the signal came: the work in hand ends it.
        if (s_catching) {
            s_interrupted = 1;
            continue;
        }
        runEndings(byte);
        endBySignal(byte);
    }
}

void startEndingWatcher()
{
    if (s_endingPipe[0] >= 0)
        return;
    if (::pipe2(s_endingPipe, O_CLOEXEC) != 0)
        return;
    std::thread(&watchEndingPipe).detach();
}

void updateInterruptHandling()
{
    if (!s_endings.empty())
        startEndingWatcher();
    // Without the watcher's pipe (none could be made), endings cannot run:
    // the process then ends at once, as it would without them.
    const bool handled = s_catching || (!s_endings.empty() && s_endingPipe[0] >= 0);
    struct sigaction action = {};
    action.sa_handler = handled ? &onInterrupt : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on: the flag is read between nodes,
    // and an ending runs on its own thread.
    action.sa_flags = SA_RESTART;
    for (const int signal : kInterruptSignals) {
        if (!ignoredAtStart(signal))
            sigaction(signal, &action, nullptr);
    }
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
    const std::lock_guard<std::mutex> lock(s_endingMutex);
    s_interrupted = 0;
    s_catching = 1;
    updateInterruptHandling();
}

void platformDefaultInterrupts()
{
    const std::lock_guard<std::mutex> lock(s_endingMutex);
    s_catching = 0;
    updateInterruptHandling();
}

int platformAddInterruptEnding(std::function<void(int)> ending)
{
    const std::lock_guard<std::mutex> lock(s_endingMutex);
    const int id = s_nextEndingId++;
    s_endings.push_back({id, std::move(ending)});
    updateInterruptHandling();
    return id;
}

void platformRemoveInterruptEnding(int id)
{
    const std::lock_guard<std::mutex> lock(s_endingMutex);
    s_endings.erase(std::remove_if(s_endings.begin(), s_endings.end(),
                                   [id](const Ending &ending) { return ending.id == id; }),
                    s_endings.end());
    updateInterruptHandling();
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
    // Without O_NONBLOCK, the open of a FIFO would wait for a writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

QString platformIrregularFileKind(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? QStringLiteral("a folder") : QStringLiteral("a file of another kind");
#else
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    if (S_ISREG(status.st_mode))
        return QString();
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a file of another kind");
#endif
}

QByteArray platformRegularFileHead(const QString &path, qint64 size)
{
#ifdef Q_OS_WIN
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(size);
#else
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return QByteArray();
    QByteArray head;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && size > 0) {
        head.resize(qsizetype(size));
        qsizetype filled = 0;
        while (filled < head.size()) {
            const ssize_t got = ::read(descriptor, head.data() + filled, size_t(head.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += qsizetype(got);
        }
        head.truncate(filled);
    }
    ::close(descriptor);
    return head;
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

bool platformSameFile(const QString &first, const QString &second)
{
#ifdef Q_OS_WIN
    const auto identity = [](const QString &path, BY_HANDLE_FILE_INFORMATION &information) {
        const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const BOOL got = GetFileInformationByHandle(file, &information);
        CloseHandle(file);
        return got != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION one = {};
    BY_HANDLE_FILE_INFORMATION other = {};
    return identity(first, one) && identity(second, other) && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber
           && one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
#else
    struct stat one {};
    struct stat other {};
    return ::stat(QFile::encodeName(first).constData(), &one) == 0
           && ::stat(QFile::encodeName(second).constData(), &other) == 0 && one.st_dev == other.st_dev
           && one.st_ino == other.st_ino;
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
