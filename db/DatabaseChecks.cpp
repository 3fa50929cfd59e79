#include "db/DatabaseChecks.h"

#include "db/CDBStatement.h"
#include "db/SqliteHandle.h"
#include "platform/Platform.h"

#include <QFileInfo>

#include <sqlite3.h>

bool readableDatabase(const QString &path, QString &error, bool *notADatabase)
{
    error.clear();
    if (notADatabase)
        *notADatabase = false;
    if (!QFileInfo(path).isFile()) {
        error = QFileInfo::exists(path) ? QStringLiteral("not a file") : QStringLiteral("No such file or directory");
        return false;
    }
    const QString openError = platformOpenError(path, false);
    if (!openError.isEmpty()) {
        error = openError;
        return false;
    }
    SqliteHandle db = openSqliteHandleForReading(path, error);
    if (!db)
        return false;
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW) {
        error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        if (notADatabase)
            *notADatabase = (sqlite3_errcode(db.get()) & 0xff) == SQLITE_NOTADB;
        return false;
    }
    return true;
}

QString integrityCheck(const QString &path)
{
    QString error;
    SqliteHandle db = openSqliteHandleForReading(path, error);
    if (!db)
        return error;
    setSqliteBusyBound(db.get(), CDBStatement::busyTimeoutMs());
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &statement, nullptr);
    QString answer;
    if (result == SQLITE_OK && (result = sqlite3_step(statement)) == SQLITE_ROW)
        answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    else
        answer = QString::fromUtf8(sqlite3_errmsg(db.get()));
    sqlite3_finalize(statement);
    return answer;
}
