#include "db/CDBConnectionPool.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/DbMessages.h"

#include <QMutexLocker>


namespace {

// Runs one pragma on the connection. When expected is given and the pragma
// answers with a row, its first column, lower-cased, must equal it. A
// connection that is not open yields no statement, which counts as failure.
bool runPragma(CDBConnection &connection, const QString &sql, const QString &expected = QString())
{
    const StatementPtr statement = connection.prepareStatement(sql);
    if (!statement || !statement->exec())
        return false;
    if (!expected.isEmpty() && statement->columnCount() > 0) {
        bool ok = false;
        return statement->columnText(0, ok).toLower() == expected;
    }
    return true;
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
    const ConnectionPtr connection = acquire();
    if (!connection)
        return false;
    return runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL"))
        && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"))
        && runPragma(*connection, QStringLiteral("PRAGMA cache_size = 10000"))
        && runPragma(*connection, QStringLiteral("PRAGMA cache_size"), QStringLiteral("10000"));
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
