#include "app/WriteSafety.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/RunLock.h"
#include "app/RunOutput.h"
#include "app/Texts.h"
#include "db/DatabaseChecks.h"
#include "db/DatabaseCopy.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

WriteSafety::WriteSafety(RunOutput &output, DatabasePolicy policy, std::optional<QString> backupFolder)
    : m_output(output)
    , m_policy(std::move(policy))
    , m_backupFolder(std::move(backupFolder))
{
}

int WriteSafety::takeLock(RunLock &lock, const QString &databasePath)
{
    switch (lock.tryLock()) {
    case RunLock::Outcome::Taken:
        return kSuccess;
    case RunLock::Outcome::HeldByAnother:
        return m_output.fail(RunReport::Stage::Workspace, QStringLiteral("migration-running"),
                             Texts::anotherRun(lock.otherProcess(), databasePath), kAnotherRun);
    case RunLock::Outcome::Failed:
        break;
    }
    return m_output.fail(RunReport::Stage::Workspace, QStringLiteral("lock-file"),
                         Texts::lockFileFailed(lock.lockPath(), lock.error()), kFailure);
}

void WriteSafety::removeUnfinishedCopiesOf(const QString &databasePath)
{
    QStringList folders{QFileInfo(databasePath).absolutePath()};
    if (m_backupFolder)
        folders.append(QDir(*m_backupFolder).absolutePath());
    for (const QString &folder : folders) {
        for (const QString &removed : removeUnfinishedCopies(folder, QFileInfo(databasePath).fileName()))
            m_output.console().error(Texts::unfinishedCopyRemoved(removed));
    }
}

bool WriteSafety::backUp(const QString &databasePath)
{
    // The name does not end in ".pdb", so the database menu never offers it.
    const QString base =
        m_backupFolder ? QDir(*m_backupFolder).filePath(QFileInfo(databasePath).fileName()) : databasePath;
    const QString target = copyName(base, kBackupInfix);
    Console &console = m_output.console();
    QString error;
    if (!backupDatabase(databasePath, target, error, m_policy)) {
        m_output.fail(RunReport::Stage::Backup, QStringLiteral("backup"), Texts::backupFailed(target, error), kFailure);
        console.error(Texts::backupFailedHint());
        return false;
    }
    m_output.report().setBackup(target);
    console.error(Texts::backupMade(target));
    // The copy's absolute path is all the command needs: a copy is restored
    // into the database beside it, wherever the command is pasted.
    console.error(Texts::undoHint(target));

    // A rerun (after an interrupt, say) copies a database that an earlier
    // run has written into; the earliest copy holds the state before any.
    const QFileInfo targetInfo(target);
    QStringList earlier = targetInfo.dir().entryList({QFileInfo(base).fileName() + kBackupInfix + QLatin1Char('*')},
                                                     QDir::Files, QDir::Name);
    earlier.removeAll(targetInfo.fileName());
    // A copy with a journal or WAL beside it was never finished (or was
    // changed since): it is no state to go back to.
    earlier.erase(std::remove_if(earlier.begin(), earlier.end(),
                                 [&](const QString &name) {
                                     const QString path = targetInfo.dir().absoluteFilePath(name);
                                     return name.endsWith(QStringLiteral("-journal"))
                                            || name.endsWith(QStringLiteral("-wal"))
                                            || name.endsWith(QStringLiteral("-shm"))
                                            || !unfinishedWriteBeside(path).isEmpty();
                                 }),
                  earlier.end());
    if (!earlier.isEmpty())
        console.error(Texts::earlierMigrationHint(targetInfo.dir().absoluteFilePath(earlier.constFirst())));
    return true;
}

QString WriteSafety::copyName(const QString &base, const QString &infix)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base + infix + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1%2%3-%4").arg(base, infix, stamp).arg(n);
    return target;
}
