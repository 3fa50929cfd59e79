#pragma once

#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A connection opened straight through SQLite's C interface, for the work
// that a CDBConnection does not do: the online backup, the integrity check
// and the write lock probe. The handle closes itself, and so do the
// statements prepared on it (SqliteStatement), which must go first.
struct SqliteHandleCloser
{
    void operator()(sqlite3 *db) const;
    // How a handle opened for reading reads its file, given up once the
    // handle is closed (see ReadOnlyOpen).
    mutable std::shared_ptr<const void> readRoute;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteHandleCloser>;

struct SqliteStatementFinalizer
{
    void operator()(sqlite3_stmt *statement) const;
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// Prepares sql on db; the statement is owned by the result on every path.
// Null when SQLite refuses it (or the text holds no statement), with
// SQLite's code in result; SQLITE_OK there otherwise.
SqliteStatement prepareSqliteStatement(sqlite3 *db, const char *sql, int &result);

// Opens a database with sqlite3_open_v2's flags (through the VFS named, or
// the default one); null, with SQLite's reason in error, when the open failed.
SqliteHandle openSqliteHandle(const QString &path, int flags, QString &error, const char *vfs = nullptr);

// Opens a database to be read only, leaving nothing beside it.
SqliteHandle openSqliteHandleForReading(const QString &path, QString &error);

// Lets the handle's statements wait up to timeoutMs for a lock another
// connection holds (none when timeoutMs is 0 or less).
void setSqliteBusyBound(sqlite3 *db, qint64 timeoutMs);
