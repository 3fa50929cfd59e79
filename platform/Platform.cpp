#include "platform/Platform.h"

#include <QDir>
#include <QtGlobal>

#include <chrono>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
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
