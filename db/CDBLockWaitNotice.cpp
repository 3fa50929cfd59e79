#include "db/CDBLockWaitNotice.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

QMutex s_mutex;
CDBLockWaitNotice::Handler s_handler;
QSet<QString> s_noticed;

} // namespace

void CDBLockWaitNotice::setHandler(Handler handler)
{
    const QMutexLocker locker(&s_mutex);
    s_handler = std::move(handler);
    s_noticed.clear();
}

void CDBLockWaitNotice::waiting(const QString &databasePath, qint64 waitedMs)
{
    if (waitedMs < kNoticeAfterMs)
        return;
    Handler handler;
    {
        const QMutexLocker locker(&s_mutex);
        if (!s_handler || s_noticed.contains(databasePath))
            return;
        s_noticed.insert(databasePath);
        handler = s_handler;
    }
    // Outside the lock: the handler may take its time writing, and another
    // thread's wait must not block on it.
    handler(databasePath);
}
