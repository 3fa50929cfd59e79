/*
 * Hands the database layer's texts and its notices of long waits to the callbacks set on the
 * policy, and skips those that are not set.
 */
#include "db/DatabasePolicy.h"

#include "db/CDBLockWaitNotice.h"

void DatabasePolicy::setLockWaitListener(LockWaitListener listener)
{
    m_lockWait = listener ? std::make_shared<CDBLockWaitNotice>(std::move(listener)) : nullptr;
}

void DatabasePolicy::lockWaiting(const QString &databasePath, qint64 waitedMs) const
{
    if (m_lockWait && waitedMs >= m_lockNoticeAfterMs)
        m_lockWait->waiting(databasePath);
}

void DatabasePolicy::addObserver(Observer observer)
{
    if (!m_observer) {
        m_observer = std::move(observer);
        return;
    }
    // The pair becomes one observer, so a third wraps both and the calls keep the order of adding.
    m_observer = [first = std::move(m_observer), second = std::move(observer)](const QString &line) {
        first(line);
        second(line);
    };
}

void DatabasePolicy::print(const QByteArray &text) const
{
    if (m_observer)
        m_observer(QString::fromUtf8(text).trimmed());
    if (m_sink)
        m_sink(text);
}
