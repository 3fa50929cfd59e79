#include "db/CDBLockWaitNotice.h"

#include <QMutexLocker>

CDBLockWaitNotice::CDBLockWaitNotice(Listener listener)
    : m_listener(std::move(listener))
{
}

void CDBLockWaitNotice::waiting(const QString &databasePath)
{
    {
        const QMutexLocker locker(&m_mutex);
        if (!m_listener || m_noticed.contains(databasePath))
            return;
        m_noticed.insert(databasePath);
    }
    // Outside the lock: the listener may take its time writing, and another
    // thread's wait must not block on it.
    m_listener(databasePath);
}
