/*
 * Copies whole databases through SQLite's backup interface, out to a new file or back over an
 * existing one, and tests whether a file can be read and is sound. Both directions go through
 * copyPages, which does the waiting for locks and returns one result code. For a new copy the
 * order matters: the file is created with its access rights, then filled, closed and synced, and
 * failures from the opening of the copy onwards delete it. The functions open their own
 * connections for each call and share no state.
 */
#include "db/DatabaseBackup.h"

#include "db/CDBStatement.h"
#include "db/SqliteHandle.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace {

void removeCopy(const QString &targetPath)
{
    // The journal goes too, since SQLite could take a leftover one for that of a later database of
    // the same name.
    QFile::remove(targetPath);
    QFile::remove(targetPath + QStringLiteral("-journal"));
}

// The text of an error code of a finished backup, preferring the message the
// connection holds.
QString backupError(sqlite3 *db, int result)
{
    // Giving up on a locked database can leave the connection without an error of its own, as a
    // busy step does not count as a failure of the backup; the text then comes from the code.
    QString error = QString::fromUtf8(sqlite3_errmsg(db));
    if (error.isEmpty() || error == QLatin1String("not an error"))
        error = QString::fromUtf8(sqlite3_errstr(result));
    return error;
}

// Copies every page of source into target in one step, trying again within
// the busy bound while either is locked; SQLITE_OK or the failing code.
int copyPages(sqlite3 *target, sqlite3 *source)
{
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
    // SQLite records a failed start on the destination connection, not on the source.
    if (!backup)
        return sqlite3_errcode(target);
    QElapsedTimer waited;
    waited.start();
    int result = sqlite3_backup_step(backup, -1);
    // Time spent inside the steps counts as well. With a bound of 200 ms and steps that fail at
    // once, about four more tries are made, 50 ms apart.
    while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && waited.elapsed() < CDBStatement::busyTimeoutMs()) {
        QThread::msleep(50);
        result = sqlite3_backup_step(backup, -1);
    }
    // Needed after a failed step too: it frees the backup and rolls back what was written to the
    // target in an unfinished copy.
    const int finished = sqlite3_backup_finish(backup);
    // Only a copy that reached its end takes the code of the finish; otherwise the step's own code
    // is the reason to report.
    if (result == SQLITE_DONE)
        result = finished;
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

} // namespace

bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error)
{
    error.clear();
    // Checked before anything is created, because the failure paths below delete targetPath and
    // would otherwise take an earlier file with them.
    if (QFile::exists(targetPath)) {
        error = QStringLiteral("%1 exists already").arg(targetPath);
        return false;
    }
    SqliteHandle source = openSqliteHandleForReading(sourcePath, error);
    if (!source)
        return false;
    setSqliteBusyBound(source.get(), CDBStatement::busyTimeoutMs());
    // The copy holds what the database holds, credentials included: it is
    // made as private as the database before a byte is written to it.
    if (!platformCreateFileLike(targetPath, sourcePath, error))
        return false;
    SqliteHandle target = openSqliteHandle(targetPath, SQLITE_OPEN_READWRITE, error);
    if (!target) {
        removeCopy(targetPath);
        return false;
    }

    const int result = copyPages(target.get(), source.get());
    if (result != SQLITE_OK) {
        error = backupError(target.get(), result);
        // Closed before the removal, since Windows does not delete a file that SQLite still holds
        // open. The error text had to be fetched first, while the connection existed.
        target.reset();
        removeCopy(targetPath);
        return false;
    }
    // Closed by hand so that the result can be checked, and before the sync, so that the file is
    // complete by then.
    if (sqlite3_close(target.release()) != SQLITE_OK) {
        error = QStringLiteral("the copy could not be closed");
        removeCopy(targetPath);
        return false;
    }
    // On the disk, name included, before the database it copies is changed:
    // a crash of the system must not leave a changed database and a copy
    // that never reached the disk.
    if (!platformSyncFile(targetPath, error) || !platformSyncFolder(QFileInfo(targetPath).absolutePath(), error)) {
        removeCopy(targetPath);
        return false;
    }
    return true;
}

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
    // Opening a database reads nothing from it yet; this query makes SQLite read the header and
    // the schema, and so shows whether the content is a database.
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

bool restoreDatabase(const QString &backupPath, const QString &databasePath, QString &error)
{
    error.clear();
    SqliteHandle source = openSqliteHandleForReading(backupPath, error);
    if (!source)
        return false;
    // Without SQLITE_OPEN_CREATE, a database that does not exist is an error and is not made here.
    SqliteHandle target = openSqliteHandle(databasePath, SQLITE_OPEN_READWRITE, error);
    if (!target)
        return false;
    setSqliteBusyBound(target.get(), CDBStatement::busyTimeoutMs());
    const int result = copyPages(target.get(), source.get());
    // The existing database is not deleted on failure, unlike a new copy: finishing an incomplete
    // backup rolls its pages back to what they were.
    if (result != SQLITE_OK) {
        error = backupError(target.get(), result);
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
    // Only the first row is read: "ok", or the first problem. Failures to open or run come back
    // through the same string, so only a comparison with "ok" tells a sound file.
    if (result == SQLITE_OK && (result = sqlite3_step(statement)) == SQLITE_ROW)
        answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    else
        answer = QString::fromUtf8(sqlite3_errmsg(db.get()));
    sqlite3_finalize(statement);
    return answer;
}
