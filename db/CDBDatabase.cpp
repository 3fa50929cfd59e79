#include "db/CDBDatabase.h"

#include "db/CDBStatement.h"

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
    if (statement->failed())
        return false;
    statement->reset();
    return answered && !statement->resetError().failed();
}

} // namespace

ConnectionPtr CDBDatabase::connect() const
{
    ConnectionPtr connection(new CDBConnection(m_path, m_policy, m_readOnly));
    // A failed open is handed out all the same: its statements report it.
    static_cast<void>(connection->open());
    return connection;
}

// The cache size holds only for the set-up's own connection, which is closed
// before the mode is read again.
bool CDBDatabase::enableWal() const
{
    if (m_readOnly)
        return false;
    bool configured = false;
    {
        const ConnectionPtr connection = connect();
        configured = runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL"))
            && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"))
            && runPragma(*connection, QStringLiteral("PRAGMA cache_size = 10000"))
            && runPragma(*connection, QStringLiteral("PRAGMA cache_size"), QStringLiteral("10000"));
    }
    // Asked once the set-up's connection is closed: connections of this
    // process share their cache, and another one would see its state.
    return configured && journalModeIsWal();
}

// A connection that switched the mode can go on saying "wal" after the
// switch failed on the disk; a new connection reads the mode from the file
// (when no other connection of this process has it open).
bool CDBDatabase::journalModeIsWal() const
{
    const ConnectionPtr connection = connect();
    return connection->isOpen()
        && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"));
}
