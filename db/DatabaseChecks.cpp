#include "db/DatabaseChecks.h"

#include "db/DatabasePolicy.h"
#include "db/SqliteHandle.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace {

// SQLite says only "unable to open database file" when a file it needs beside
// the database cannot be opened or made: which one, and the system's reason;
// empty when neither can be told.
QString besideReason(const QString &path)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString beside = path + QLatin1String(suffix);
        // A missing neighbour is no problem in itself; whether it could be made is judged by the
        // folder below.
        if (!QFileInfo::exists(beside))
            continue;
        const QString kind = platformIrregularFileKind(beside);
        // The kind is asked first, and an irregular file is reported by it without being opened.
        const QString why = kind.isEmpty() ? platformOpenError(beside, false) : QStringLiteral("it is %1").arg(kind);
        if (!why.isEmpty())
            return QStringLiteral("%1 beside it cannot be read (%2)").arg(QFileInfo(beside).fileName(), why);
    }
    const QString folder = QFileInfo(path).absolutePath();
    // Reached only when no existing neighbour explains the failure. A database in WAL mode may
    // need its -shm file made even for reading, which a folder without write access prevents.
    const QString why = platformWriteAccessError(folder);
    if (!why.isEmpty())
        return QStringLiteral("SQLite cannot make the files it needs beside it to read it, since the folder %1 "
                              "cannot be written (%2)")
            .arg(QDir::toNativeSeparators(folder), why);
    return QString();
}

} // namespace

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
    if (!db) {
        const QString beside = besideReason(path);
        // SQLite's message stays when nothing beside the file explains the failure.
        error = beside.isEmpty() ? error : beside;
        return false;
    }
    int result = SQLITE_OK;
    // The open alone does not read the file; this query does. The count itself is not used:
    // getting a row is the proof.
    if (const SqliteStatement statement = prepareSqliteStatement(db.get(), "SELECT count(*) FROM sqlite_master", result))
        result = sqlite3_step(statement.get());
    if (result != SQLITE_ROW) {
        error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        // Files beside the database can also be what fails at the first read, after a successful
        // open. The extended code 526, for example, gives 526 & 0xff = 14, which is
        // SQLITE_CANTOPEN.
        if ((sqlite3_errcode(db.get()) & 0xff) == SQLITE_CANTOPEN) {
            const QString beside = besideReason(path);
            error = beside.isEmpty() ? error : beside;
        }
        if (notADatabase)
            *notADatabase = (sqlite3_errcode(db.get()) & 0xff) == SQLITE_NOTADB;
        return false;
    }
    return true;
}

QString integrityCheck(const QString &path, const DatabasePolicy &policy)
{
    QString error;
    SqliteHandle db = openSqliteHandleForReading(path, error);
    if (!db)
        return error;
    setSqliteBusyBound(db.get(), policy.busyTimeoutMs());
    int result = SQLITE_OK;
    // Declared after the connection and so destroyed before it: a statement has to be gone when
    // its database is closed.
    const SqliteStatement statement = prepareSqliteStatement(db.get(), "PRAGMA integrity_check", result);
    if (statement && sqlite3_step(statement.get()) == SQLITE_ROW)
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0)));
    return QString::fromUtf8(sqlite3_errmsg(db.get()));
}

Integrity checkIntegrity(const QString &path, QString &detail, const DatabasePolicy &policy)
{
    detail.clear();
    SqliteHandle db = openSqliteHandleForReading(path, detail);
    if (!db)
        return Integrity::NotChecked;
    // Set before the check runs, so that a lock held by another program is waited for and not
    // reported at once.
    setSqliteBusyBound(db.get(), policy.busyTimeoutMs());
    int result = SQLITE_OK;
    // One problem is enough to refuse the file; the check stops there.
    if (const SqliteStatement statement = prepareSqliteStatement(db.get(), "PRAGMA integrity_check(1)", result)) {
        if ((result = sqlite3_step(statement.get())) == SQLITE_ROW)
            detail = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0)));
    }
    // A row means that the check ran and gave a finding; without one, the prepare or the step
    // failed and the connection's error code decides at the end.
    if (result == SQLITE_ROW) {
        if (detail == QLatin1String("ok"))
            return Integrity::Sound;
        // "*** in database main ***" heads the problems of each schema.
        QStringList lines = detail.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("*** in database")); });
        // What remains is one line of text: "*** in database main ***", a line break and "Page 5
        // is never used" become "Page 5 is never used".
        detail = lines.join(QStringLiteral("; "));
        // The check reports a page it could not read among its findings. A
        // read that failed for another reason than the page's content (an
        // I/O error, say) says nothing of the file's soundness.
        static const QRegularExpression unreadPage(QStringLiteral("unable to get the page\\. error code=(\\d+)"));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = unreadPage.match(line);
            // A finding without a code counts as corruption. With "error code=266", 266 & 0xff is
            // 10 (SQLITE_IOERR), not 11 (SQLITE_CORRUPT), so the answer is NotChecked, even if
            // other lines report damage.
            const int code = match.hasMatch() ? match.captured(1).toInt() : SQLITE_CORRUPT;
            if ((code & 0xff) != SQLITE_CORRUPT) {
                detail = QStringLiteral("a page could not be read (%1)").arg(QString::fromUtf8(sqlite3_errstr(code)));
                return Integrity::NotChecked;
            }
        }
        return Integrity::Damaged;
    }
    detail = QString::fromUtf8(sqlite3_errmsg(db.get()));
    // Only corruption counts as damage here. A file that is no database (SQLITE_NOTADB) or is
    // still locked (SQLITE_BUSY) has not been checked.
    return (sqlite3_errcode(db.get()) & 0xff) == SQLITE_CORRUPT ? Integrity::Damaged : Integrity::NotChecked;
}

bool tableColumns(const QString &path, const QString &table, QStringList &columns, QString &error,
                  const DatabasePolicy &policy)
{
    columns.clear();
    error.clear();
    SqliteHandle db = openSqliteHandleForReading(path, error);
    if (!db)
        return false;
    setSqliteBusyBound(db.get(), policy.busyTimeoutMs());
    int result = SQLITE_OK;
    // The table's name is bound, never spliced into the SQL.
    if (const SqliteStatement statement =
            prepareSqliteStatement(db.get(), "SELECT name FROM pragma_table_info(?1)", result)) {
        const QByteArray name = table.toUtf8();
        sqlite3_bind_text(statement.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        while ((result = sqlite3_step(statement.get())) == SQLITE_ROW)
            columns.append(
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0))));
    }
    // The loop's last code tells the end of the rows from a failure. A table that does not exist
    // gives SQLITE_DONE at once, hence true with no columns; a failure midway drops the names
    // already collected, so no partial list is returned.
    if (result != SQLITE_DONE) {
        error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        columns.clear();
        return false;
    }
    return true;
}

QString unfinishedWriteBeside(const QString &path)
{
    const QFileInfo journal(path + QStringLiteral("-journal"));
    // Existence is not enough: in its TRUNCATE journal mode SQLite leaves an empty journal after a
    // finished transaction, and that holds nothing to roll back.
    if (journal.exists() && journal.size() > 0)
        return QStringLiteral("an unfinished transaction's journal lies beside it (%1)").arg(journal.fileName());
    const QFileInfo wal(path + QStringLiteral("-wal"));
    // An empty log has no frames, so the database file lacks nothing. When both files have
    // content, only the journal is named, as it is tested first.
    if (wal.exists() && wal.size() > 0)
        return QStringLiteral("a write-ahead log with changes not yet in it lies beside it (%1)").arg(wal.fileName());
    return QString();
}
