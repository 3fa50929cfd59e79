#include "db/CDBConnectionPool.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/DbMessages.h"

#include <QMutexLocker>

#include <sqlite3.h>


namespace {

// Runs one pragma on the connection to its end. When expected is given and
// the pragma answers with a row, its first column, lower-cased, must equal
// it. A connection that is not open yields no statement, which counts as
// failure. The pragma counts as done only when every step and its reset
// succeeded: switching the journal mode answers "wal" at its first step and
// can meet its I/O error only when it ends.
bool runPragma(CDBConnection &connection, const QString &sql, const QString &expected = QString())
{
    const StatementPtr statement = connection.prepareStatement(sql);
    if (!statement || !statement->exec())
        return false;
    bool answered = true;
    if (!expected.isEmpty() && statement->columnCount() > 0) {
        bool ok = false;
        answered = statement->columnText(0, ok).toLower() == expected;
    }
    while (statement->next()) {
    }
    if (statement->lastResult() != SQLITE_DONE && statement->lastResult() != SQLITE_OK)
        return false;
    statement->reset();
    return answered && statement->resetResult() == SQLITE_OK;
}

} // namespace

CDBConnectionPool &CDBConnectionPool::instance()
{
    static CDBConnectionPool pool;
    return pool;
}

CDBConnectionPool::~CDBConnectionPool() = default;

void CDBConnectionPool::init(const QString &databasePath)
{
    m_databasePath = databasePath;
    if (m_readOnly)
        return;
    if (!configureDatabase())
        DbMessages::walNotEnabled();
}

// The journal mode is stored in the file and holds for every later
// connection; the cache size only for the set-up's own connection, which is
// closed when this returns.
bool CDBConnectionPool::configureDatabase()
{
    bool configured = false;
    {
        const ConnectionPtr connection = acquire();
        if (!connection)
            return false;
        configured = runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL"))
            && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"))
            && runPragma(*connection, QStringLiteral("PRAGMA cache_size = 10000"))
            && runPragma(*connection, QStringLiteral("PRAGMA cache_size"), QStringLiteral("10000"));
    }
    // Asked once the set-up's connection is closed: connections of this
    // process share their cache, and another one would see its state.
    m_walEnabled = configured && journalModeIsWal();
    return m_walEnabled;
}

// A connection that switched the mode can go on saying "wal" after the
// switch failed on the disk; a new connection reads the mode from the file
// (when no other connection of this process has it open).
bool CDBConnectionPool::journalModeIsWal()
{
    const ConnectionPtr connection = acquire();
    return connection && connection->isOpen()
        && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"));
}

ConnectionPtr CDBConnectionPool::acquire()
{
    QMutexLocker locker(&m_mutex);
    ConnectionPtr connection(new CDBConnection(m_databasePath, m_readOnly));
    // A failed open is handed out all the same: its statements report it.
    static_cast<void>(connection->open());
    return connection;
}

// The connection closes here unless the caller kept another copy.
void CDBConnectionPool::release(QSharedPointer<CDBConnection> connection)
{
    connection.reset();
}

void CDBConnectionPool::reset()
{
    m_databasePath.clear();
}
