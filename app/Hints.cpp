/*
 * Builds three texts from their arguments, with no state and no printing. The batch file text
 * first looks at the disk, so its wording depends on whether the file exists at the moment of the
 * call.
 */
#include "app/Hints.h"

#include "platform/ShownPath.h"

#include <QFileInfo>

QString lockWaitNotice(const QString &databasePath)
{
    return QStringLiteral("Waiting for %1: another program holds a lock on it; ZORVA may be running")
        .arg(shownPath(databasePath));
}

QString batchFileHint(const QString &batchPath, const QString &reason)
{
#ifdef Q_OS_WIN
    // Empty here, so the texts below simply end where the Linux requirement would stand.
    const QString requirement;
#else
    // Started directly, not through a shell: it needs both.
    const QString requirement =
        QStringLiteral("; on Linux it must be an executable script (a first line such as #!/bin/sh, and chmod +x)");
#endif
    // Both texts fill their places with one arg call, which replaces in a single pass: a path that
    // itself holds "%2" is printed as it is.
    if (!QFileInfo::exists(batchPath))
        return QStringLiteral("hint: ZORVA's batch file is looked for at %1, in the folder above the tool's own, "
                              "and is not there%2")
            .arg(shownPath(batchPath), requirement);
    return QStringLiteral("hint: ZORVA's batch file %1 could not be started (%2)%3")
        .arg(shownPath(batchPath), reason, requirement);
}

QString menuInputHint(bool versionMenu, const QStringList &offer)
{
    const QString choices = offer.join(QStringLiteral(", "));
    // The two texts swap roles: the option named first answers the menu that ended, and the
    // offered choices stand beside it.
    if (versionMenu)
        return QStringLiteral("hint: standard input ended before a choice was made; on the command line, "
                              "--from VERSION answers this menu (here: %1) and --database FILE the database menu")
            .arg(choices);
    return QStringLiteral("hint: standard input ended before a choice was made; on the command line, "
                          "--database FILE answers this menu (here: %1) and --from VERSION the version menu")
        .arg(choices);
}
