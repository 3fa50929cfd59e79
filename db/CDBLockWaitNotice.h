#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>

// A listener for waits on another program's lock, with its memory of the
// database files it has heard of. The waits themselves are silent and may
// last up to the busy bound, which looks like a hang; the layer above gives a
// listener that says what is going on. A DatabasePolicy holds one, shared by
// its copies, so that every connection made with the policy tells the same
// listener, once per file.
class CDBLockWaitNotice
{
public:
    using Listener = std::function<void(const QString &databasePath)>;

    explicit CDBLockWaitNotice(Listener listener);
    CDBLockWaitNotice(const CDBLockWaitNotice &) = delete;
    CDBLockWaitNotice &operator=(const CDBLockWaitNotice &) = delete;

    // A statement on databasePath has waited long enough to be told: the
    // listener hears of it, on the waiting thread, the first time for that
    // file; later waits on it are not told again.
    void waiting(const QString &databasePath);

private:
    const Listener m_listener;
    QMutex m_mutex;
    QSet<QString> m_noticed;
};
