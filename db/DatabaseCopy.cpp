#include "db/DatabaseCopy.h"

#include "db/DatabasePolicy.h"
#include "db/SqliteHandle.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace {

const QString kUnfinishedPrefix = QStringLiteral("unfinished-");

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
// the busy bound while either is locked (saying so, as any wait does, for
// waitedPath: the database another program may hold); SQLITE_OK or the
// failing code.
int copyPages(sqlite3 *target, sqlite3 *source, const QString &waitedPath, const DatabasePolicy &policy)
{
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        return sqlite3_errcode(target);
    QElapsedTimer waited;
    waited.start();
    int result = sqlite3_backup_step(backup, -1);
    while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && waited.elapsed() < policy.busyTimeoutMs()) {
        QThread::msleep(50);
        policy.lockWaiting(waitedPath, waited.elapsed());
        result = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (result == SQLITE_DONE)
        result = finished;
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// The text of the first column of the statement's first row; empty, with
// SQLite's code in result, when it has none or fails.
QString firstValue(sqlite3 *db, const char *sql, int &result)
{
    const SqliteStatement statement = prepareSqliteStatement(db, sql, result);
    if (!statement)
        return QString();
    result = sqlite3_step(statement.get());
    if (result != SQLITE_ROW)
        return QString();
    result = SQLITE_OK;
    const unsigned char *text = sqlite3_column_text(statement.get(), 0);
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// Sets the database's journal mode ("delete" or "wal"), trying again within
// the busy bound while another connection has it open, and saying so as any
// wait does: leaving WAL mode needs the database to itself, and SQLite does
// not call the busy handler for that. SQLITE_OK once the mode is set; a mode
// that did not change is SQLITE_BUSY.
int setJournalMode(sqlite3 *db, const QString &mode, const QString &waitedPath, const DatabasePolicy &policy)
{
    const QByteArray sql = QStringLiteral("PRAGMA journal_mode = %1").arg(mode).toUtf8();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int result = SQLITE_OK;
        const QString now = firstValue(db, sql.constData(), result);
        if (result == SQLITE_OK && now.compare(mode, Qt::CaseInsensitive) != 0)
            result = SQLITE_BUSY;
        if ((result != SQLITE_BUSY && result != SQLITE_LOCKED) || waited.elapsed() >= policy.busyTimeoutMs())
            return result;
        QThread::msleep(50);
        policy.lockWaiting(waitedPath, waited.elapsed());
    }
}

} // namespace

bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error,
                    const DatabasePolicy &policy)
{
    error.clear();
    if (QFile::exists(targetPath)) {
        error = QStringLiteral("%1 exists already").arg(targetPath);
        return false;
    }
    SqliteHandle source = openSqliteHandleForReading(sourcePath, error);
    if (!source)
        return false;
    setSqliteBusyBound(source.get(), policy.busyTimeoutMs());
    const QString unfinished = unfinishedCopyName(targetPath);
    // Left by a copy killed at this very second: never anyone's finished copy.
    removeCopy(unfinished);
    // The copy holds what the database holds, credentials included: it is
    // made as private as the database before a byte is written to it.
    if (!platformCreateFileLike(unfinished, sourcePath, error))
        return false;
    SqliteHandle target = openSqliteHandle(unfinished, SQLITE_OPEN_READWRITE, error);
    if (!target) {
        removeCopy(unfinished);
        return false;
    }

    const int result = copyPages(target.get(), source.get(), sourcePath, policy);
    if (result != SQLITE_OK) {
        error = backupError(target.get(), result);
        target.reset();
        removeCopy(unfinished);
        return false;
    }
    if (sqlite3_close(target.release()) != SQLITE_OK) {
        error = QStringLiteral("the copy could not be closed");
        removeCopy(unfinished);
        return false;
    }
    // On the disk before it takes its name, and the name on the disk before
    // the database it copies is changed: a crash of the system must leave
    // either no copy or a whole one, and never a changed database without
    // its copy.
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!platformSyncFile(unfinished, error)) {
        removeCopy(unfinished);
        return false;
    }
    QFile renamed(unfinished);
    if (!renamed.rename(targetPath)) {
        error = renamed.errorString();
        removeCopy(unfinished);
        return false;
    }
    if (!platformSyncFolder(folder, error)) {
        removeCopy(targetPath);
        return false;
    }
    return true;
}

QString unfinishedCopyName(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    return target.dir().filePath(kUnfinishedPrefix + target.fileName());
}

bool isUnfinishedCopyName(const QString &path)
{
    return QFileInfo(path).fileName().startsWith(kUnfinishedPrefix);
}

QStringList removeUnfinishedCopies(const QString &folder, const QString &databaseFileName)
{
    QStringList removed;
    const QDir dir(folder);
    const QStringList names = dir.entryList({kUnfinishedPrefix + databaseFileName + QStringLiteral(".*")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (name.endsWith(QStringLiteral("-journal")))
            continue;
        const QString path = dir.absoluteFilePath(name);
        removeCopy(path);
        removed.append(path);
    }
    // A journal whose copy is gone already.
    for (const QString &name : dir.entryList({kUnfinishedPrefix + databaseFileName + QStringLiteral(".*-journal")},
                                             QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.absoluteFilePath(name));
    return removed;
}

bool restoreDatabase(const QString &backupPath, const QString &databasePath, QString &error,
                     const DatabasePolicy &policy)
{
    error.clear();
    SqliteHandle source = openSqliteHandleForReading(backupPath, error);
    if (!source)
        return false;
    SqliteHandle target = openSqliteHandle(databasePath, SQLITE_OPEN_READWRITE, error);
    if (!target)
        return false;
    setSqliteBusyBound(target.get(), policy.busyTimeoutMs());
    int result = SQLITE_OK;
    const QString copyPageSize = firstValue(source.get(), "PRAGMA page_size", result);
    if (result != SQLITE_OK) {
        error = backupError(source.get(), result);
        return false;
    }
    const QString pageSize = firstValue(target.get(), "PRAGMA page_size", result);
    const QString journalMode = result == SQLITE_OK ? firstValue(target.get(), "PRAGMA journal_mode", result) : QString();
    if (result != SQLITE_OK) {
        error = backupError(target.get(), result);
        return false;
    }
    // The backup cannot give a database in WAL mode another page size
    // (SQLITE_READONLY), and a copy of another page size is what the
    // database was before the product rebuilt it. Such a copy is written
    // with a rollback journal instead, as atomically; leaving WAL mode first
    // copies the WAL into the file, which changes nothing it holds, and
    // removes it, so none is left to be replayed. WAL mode comes back after.
    const bool leaveWal = journalMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0
                          && copyPageSize != pageSize;
    if (leaveWal) {
        result = setJournalMode(target.get(), QStringLiteral("delete"), databasePath, policy);
        if (result != SQLITE_OK) {
            error = backupError(target.get(), result);
            return false;
        }
    }
    result = copyPages(target.get(), source.get(), databasePath, policy);
    if (result != SQLITE_OK)
        error = backupError(target.get(), result);
    // Whether or not the copy was written: the database is whole either way,
    // and one left in rollback-journal mode by a failure here opens as any
    // other.
    if (leaveWal)
        static_cast<void>(setJournalMode(target.get(), QStringLiteral("wal"), databasePath, policy));
    return result == SQLITE_OK;
}
