#include "app/RunLock.h"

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
    const QString folder = QFileInfo(lockPath()).absolutePath();
    m_error = platformWriteAccessError(folder).isEmpty()
                  ? QStringLiteral("the lock file could not be written: %1").arg(m_lock.error())
                  : QStringLiteral("the folder %1 cannot be written").arg(folder);
    return Outcome::Failed;
}
