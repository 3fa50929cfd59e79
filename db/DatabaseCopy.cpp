#include "db/DatabaseCopy.h"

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
    QFile::remove(targetPath);
    QFile::remove(targetPath + QStringLiteral("-journal"));
}

// The text of an error code of a finished backup, preferring the message the
// connection holds.
QString backupError(sqlite3 *db, int result)
{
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
    if (!backup)
        return sqlite3_errcode(target);
    QElapsedTimer waited;
    waited.start();
    int result = sqlite3_backup_step(backup, -1);
    while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && waited.elapsed() < CDBStatement::busyTimeoutMs()) {
        QThread::msleep(50);
        result = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (result == SQLITE_DONE)
        result = finished;
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

} // namespace

bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error)
{
    error.clear();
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
        target.reset();
        removeCopy(targetPath);
        return false;
    }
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

bool restoreDatabase(const QString &backupPath, const QString &databasePath, QString &error)
{
    error.clear();
    SqliteHandle source = openSqliteHandleForReading(backupPath, error);
    if (!source)
        return false;
    SqliteHandle target = openSqliteHandle(databasePath, SQLITE_OPEN_READWRITE, error);
    if (!target)
        return false;
    setSqliteBusyBound(target.get(), CDBStatement::busyTimeoutMs());
    const int result = copyPages(target.get(), source.get());
    if (result != SQLITE_OK) {
        error = backupError(target.get(), result);
        return false;
    }
    return true;
}
