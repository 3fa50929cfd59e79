/*
 * Ties a file lock to a database by deriving the lock file's path from the database's, and turns
 * an attempt that failed into a sentence for the user.
 */
#include "app/RunLock.h"

#include "app/Texts.h"
#include "platform/Platform.h"

#include <QFileInfo>

RunLock::RunLock(const QString &databasePath)
    : m_lock(lockPathFor(databasePath))
{
}

QString RunLock::lockPathFor(const QString &databasePath)
{
    return databasePath + QStringLiteral(".migration-lock");
}

std::optional<qint64> RunLock::holder(const QString &databasePath)
{
    return FileLock::holder(lockPathFor(databasePath));
}

RunLock::Outcome RunLock::tryLock()
{
    switch (m_lock.tryLock()) {
    case FileLock::Result::Taken:
        return Outcome::Taken;
    case FileLock::Result::HeldByAnother:
        return Outcome::HeldByAnother;
    case FileLock::Result::Failed:
        break;
    }
    // The folder is asked only after the failure, to choose the reason: a folder that can be
    // written leaves the file lock's own error as the explanation.
    const QString folder = QFileInfo(lockPath()).absolutePath();
    m_error = platformWriteAccessError(folder).isEmpty()
                  ? Texts::lockFileNotWritten(m_lock.error())
                  : Texts::lockFolderNotWritable(folder);
    return Outcome::Failed;
}
