#include "db/SqliteHandle.h"

#include "db/ReadOnlyOpen.h"

#include <sqlite3.h>

void SqliteHandleCloser::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
    readRoute.reset();
}

void SqliteStatementFinalizer::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

SqliteStatement prepareSqliteStatement(sqlite3 *db, const char *sql, int &result)
{
    sqlite3_stmt *raw = nullptr;
    result = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // Owned before the result is looked at: a failed prepare leaves none,
    // but nothing here has to know that.
    SqliteStatement statement(raw);
    if (result != SQLITE_OK)
        statement.reset();
    return statement;
}

SqliteHandle openSqliteHandle(const QString &path, int flags, QString &error, const char *vfs)
{
    sqlite3 *raw = nullptr;
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, vfs);
    // Ours to close whether or not the open worked; it carries the message.
    SqliteHandle db(raw);
    if (result != SQLITE_OK) {
        error = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
        return nullptr;
    }
    return db;
}

SqliteHandle openSqliteHandleForReading(const QString &path, QString &error)
{
    const ReadOnlyOpen target = readOnlyOpen(path);
    SqliteHandle db = openSqliteHandle(QString::fromUtf8(target.name), SQLITE_OPEN_READONLY | target.extraFlags,
                                       error, target.vfs);
    if (db)
        db.get_deleter().readRoute = target.hold;
    return db;
}

void setSqliteBusyBound(sqlite3 *db, qint64 timeoutMs)
{
    // SQLite takes an int; a negative one turns the wait off, as 0 does.
    sqlite3_busy_timeout(db, int(qBound<qint64>(qint64(0), timeoutMs, qint64(0x7fffffff))));
}
