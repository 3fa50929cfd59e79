#include "db/WriteLockProbe.h"

#include "db/SqliteHandle.h"
#include "db/WalMode.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace {

// SQLite's lock bytes: PENDING_BYTE and RESERVED_BYTE of the database file,
// and the WAL's write lock, the first of the -shm file's lock bytes.
constexpr qint64 kPendingByte = 0x40000000;
constexpr qint64 kWalWriteLockByte = 120;

} // namespace

WriteLockProbe::WriteLockProbe(QString databasePath, DatabasePolicy policy)
    : m_databasePath(std::move(databasePath))
    , m_policy(std::move(policy))
{
}

bool WriteLockProbe::waitUntilFree(qint64 timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    while (heldByAnother()) {
        if (waited.elapsed() >= timeoutMs)
            return false;
        m_policy.lockWaiting(m_databasePath, waited.elapsed());
        QThread::msleep(50);
    }
    return true;
}

bool WriteLockProbe::tryTake(qint64 timeoutMs, QString &error, bool *lockHeld) const
{
    error.clear();
    if (lockHeld)
        *lockHeld = false;
    SqliteHandle db = openSqliteHandle(m_databasePath, SQLITE_OPEN_READWRITE, error);
    if (!db)
        return false;
    // SQLite's own busy handler waits in short steps, so that a long wait is
    // said as every other wait is.
    constexpr qint64 kStepMs = 100;
    QElapsedTimer waited;
    waited.start();
    int result = SQLITE_BUSY;
    for (;;) {
        setSqliteBusyBound(db.get(), qMin(kStepMs, qMax<qint64>(0, timeoutMs - waited.elapsed())));
        result = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if ((result & 0xff) != SQLITE_BUSY || waited.elapsed() >= timeoutMs)
            break;
        m_policy.lockWaiting(m_databasePath, waited.elapsed());
    }
    if (result != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        if (lockHeld)
            *lockHeld = (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED;
        return false;
    }
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
}

bool WriteLockProbe::heldByAnother() const
{
    const QString shm = m_databasePath + QStringLiteral("-shm");
    // A WAL database that nobody has open has no -shm file.
    if (headerSaysWal(m_databasePath))
        return QFileInfo::exists(shm) && platformRangeLocked(shm, kWalWriteLockByte, 1);
    return platformRangeLocked(m_databasePath, kPendingByte, 2);
}
