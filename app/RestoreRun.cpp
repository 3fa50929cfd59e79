#include "app/RestoreRun.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/RunLock.h"
#include "app/RunOutput.h"
#include "app/Texts.h"
#include "app/Workspace.h"
#include "app/WriteSafety.h"
#include "db/DatabaseChecks.h"
#include "db/DatabaseCopy.h"
#include "db/WriteLockProbe.h"
#include "persistence/SchemaNames.h"
#include "platform/InterruptEnding.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

RestoreRun::RestoreRun(RunOutput &output, WriteSafety &safety, std::optional<QString> workspace,
                       DatabasePolicy policy)
    : m_output(output)
    , m_safety(safety)
    , m_workspace(std::move(workspace))
    , m_policy(std::move(policy))
{
}

// Only a finished copy of this database's own version is put back, into the
// database beside it, and nothing is changed before it has passed.
int RestoreRun::restore(const QString &copy)
{
    const QString copyPath = QFileInfo(copy).absoluteFilePath();
    const QString databasePath =
        QDir(QFileInfo(copyPath).absolutePath()).absoluteFilePath(Workspace::kDatabaseName);
    if (const std::optional<int> refused = refusal(copyPath, databasePath))
        return *refused;

    Console &console = m_output.console();
    RunLock lock(databasePath);
    const int locked = m_safety.takeLock(lock, databasePath);
    if (locked != kSuccess)
        return locked;
    const InterruptEnding lockEnding([&lock](int) { lock.release(); });
    m_safety.removeUnfinishedCopiesOf(databasePath);
    QString reason;
    bool lockHeld = false;
    if (!WriteLockProbe(databasePath, m_policy).tryTake(m_policy.busyTimeoutMs(), reason, &lockHeld)) {
        console.error(Texts::restoreLocked(databasePath, reason));
        // Another program's lock is "try again later", as for a migration.
        return lockHeld ? kAnotherRun : kFailure;
    }
    // The state being replaced is kept too, so that a restore can be undone.
    const QString replaced = WriteSafety::copyName(databasePath, WriteSafety::kRestoreInfix);
    if (!backupDatabase(databasePath, replaced, reason, m_policy)) {
        console.error(Texts::restoreBackupFailed(replaced, reason));
        return kFailure;
    }
    if (!restoreDatabase(copyPath, databasePath, reason, m_policy)) {
        console.error(Texts::restoreFailed(copyPath, databasePath, reason));
        return kFailure;
    }
    const QString integrity = integrityCheck(databasePath, m_policy);
    console.print(Texts::restored(databasePath, copyPath));
    console.print(Texts::replacedStateKept(replaced));
    console.print(Texts::integrityLine(integrity));
    return integrity == QLatin1String("ok") ? kSuccess : kFailure;
}

std::optional<int> RestoreRun::refusal(const QString &copyPath, const QString &databasePath)
{
    Console &console = m_output.console();
    const QFileInfo copyInfo(copyPath);
    const QString folder = copyInfo.absolutePath();
    const QString &currentFolder = Workspace::kCurrentVersion;
    const auto refuse = [&](const QString &reason) {
        console.error(Texts::cannotBeRestored(copyPath, reason));
        return kUsageError;
    };

    if (!copyInfo.exists())
        return refuse(Texts::noSuchFile());
    // The same file under another name: a hard link beside it, or a
    // symbolic link (from anywhere) to a current database.
    const QFileInfo target(copyInfo.canonicalFilePath());
    const bool linksToACurrentDatabase =
        target.fileName() == Workspace::kDatabaseName && target.dir().dirName() == currentFolder;
    if (linksToACurrentDatabase
        || (QDir(folder).dirName() == currentFolder && platformSameFile(copyPath, databasePath))) {
        console.error(Texts::isTheCurrentDatabaseItself(copyPath));
        return kUsageError;
    }
    if (QDir(folder).dirName() != currentFolder || !QFileInfo(databasePath).isFile()) {
        const int refused = refuse(Texts::noDatabaseBeside(currentFolder, databasePath));
        console.error(Texts::restoreBesideHint(currentFolder));
        return refused;
    }
    if (m_workspace) {
        const QString named = QFileInfo(*m_workspace).canonicalFilePath();
        const QString own = QFileInfo(QFileInfo(folder).absolutePath()).canonicalFilePath();
        if (named.isEmpty() || named != own) {
            console.error(Texts::otherWorkspace(copyPath, QFileInfo(folder).absolutePath(),
                                                QFileInfo(*m_workspace).absoluteFilePath()));
            return kUsageError;
        }
    }
    if (isUnfinishedCopyName(copyPath))
        return refuse(Texts::neverFinished());
    if (!copyInfo.isFile())
        return refuse(Texts::notAFile());
    const QString unfinished = unfinishedWriteBeside(copyPath);
    if (!unfinished.isEmpty())
        return refuse(unfinished);
    QString reason;
    if (!readableDatabase(copyPath, reason))
        return refuse(reason);
    const QString copyIntegrity = integrityCheck(copyPath, m_policy);
    if (copyIntegrity != QLatin1String("ok"))
        return refuse(Texts::integrityFails(copyIntegrity));
    const QString tables = tablesRefusal(copyPath, databasePath);
    if (!tables.isEmpty())
        return refuse(tables);
    return std::nullopt;
}

// A copy of this database holds its session and node tables as they are; an
// older version's database, or a file of another program, does not.
QString RestoreRun::tablesRefusal(const QString &copyPath, const QString &databasePath) const
{
    for (const QString &table : {SchemaNames::kSessionClass, SchemaNames::kNodeClass}) {
        QString reason;
        QStringList copyColumns;
        if (!tableColumns(copyPath, table, copyColumns, reason, m_policy))
            return reason;
        if (copyColumns.isEmpty())
            return Texts::noTable(table, Workspace::kCurrentVersion);
        QStringList currentColumns;
        // A current database that cannot be read (the reason to restore,
        // perhaps) cannot be compared with: the copy's tables suffice.
        if (tableColumns(databasePath, table, currentColumns, reason, m_policy) && !currentColumns.isEmpty()) {
            std::sort(copyColumns.begin(), copyColumns.end());
            std::sort(currentColumns.begin(), currentColumns.end());
            if (copyColumns != currentColumns)
                return Texts::otherTable(table, Workspace::kCurrentVersion);
        }
    }
    return QString();
}
