#include "app/RunLock.h"

#include "platform/Platform.h"

#include <QFileInfo>
#include <QLockFile>

RunLock::RunLock(const QString &databasePath)
    : m_lockPath(databasePath + QStringLiteral(".migration-lock"))
    , m_lock(std::make_unique<QLockFile>(m_lockPath))
{
    // A run may take as long as it needs: only a lock whose process is gone
    // is stale, never one that is merely old.
    m_lock->setStaleLockTime(0);
}

RunLock::~RunLock() = default;

RunLock::Outcome RunLock::tryLock()
{
    if (m_lock->tryLock(0))
        return Outcome::Taken;
    if (m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        if (m_lock->getLockInfo(&pid, &host, &application))
            m_otherProcess = pid;
        return Outcome::HeldByAnother;
    }
    const QString folder = QFileInfo(m_lockPath).absolutePath();
    m_error = platformOpenError(folder, false).isEmpty() && QFileInfo(folder).isWritable()
                  ? QStringLiteral("the lock file could not be written")
                  : QStringLiteral("the folder %1 cannot be written").arg(folder);
    return Outcome::Failed;
}
