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
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

QString environmentText(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

volatile std::sig_atomic_t s_interrupted = 0;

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
