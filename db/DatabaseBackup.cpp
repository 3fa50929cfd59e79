#include "db/DatabaseBackup.h"

#include "db/CDBLockWaitNotice.h"
#include "db/CDBStatement.h"
#include "db/ReadOnlyOpen.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <memory>

#include <sqlite3.h>

namespace {

struct DatabaseCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

// Opens a database; the handle is ours to close whether or not the open
// worked, and it carries the error message.
DatabasePtr openDatabase(const QString &path, int flags, QString &error)
{
    sqlite3 *raw = nullptr;
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    DatabasePtr db(raw);
    if (result != SQLITE_OK) {
        error = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
        return nullptr;
    }
    return db;
}

// Opens a database to be read only, leaving nothing beside it.
DatabasePtr openForReading(const QString &path, QString &error)
{
    const ReadOnlyOpen target = readOnlyOpen(path);
    return openDatabase(QString::fromUtf8(target.name), SQLITE_OPEN_READONLY | target.extraFlags, error);
}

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

void setBusyBound(sqlite3 *db)
{
    sqlite3_busy_timeout(db, int(qMin<qint64>(CDBStatement::busyTimeoutMs(), 0x7fffffff)));
}

} // namespace

bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error)
{
    error.clear();
    if (QFile::exists(targetPath)) {
        error = QStringLiteral("%1 exists already").arg(targetPath);
        return false;
    }
    DatabasePtr source = openForReading(sourcePath, error);
    if (!source)
        return false;
    setBusyBound(source.get());
    // The copy holds what the database holds, credentials included: it is
    // made as private as the database before a byte is written to it.
    if (!platformCreateFileLike(targetPath, sourcePath, error))
        return false;
    DatabasePtr target = openDatabase(targetPath, SQLITE_OPEN_READWRITE, error);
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
    DatabasePtr db = openForReading(path, error);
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

bool restoreDatabase(const QString &backupPath, const QString &databasePath, QString &error)
{
    error.clear();
    DatabasePtr source = openForReading(backupPath, error);
    if (!source)
        return false;
    DatabasePtr target = openDatabase(databasePath, SQLITE_OPEN_READWRITE, error);
    if (!target)
        return false;
    setBusyBound(target.get());
    const int result = copyPages(target.get(), source.get());
    if (result != SQLITE_OK) {
        error = backupError(target.get(), result);
        return false;
    }
    return true;
}

QString integrityCheck(const QString &path)
{
    QString error;
    DatabasePtr db = openForReading(path, error);
    if (!db)
        return error;
    setBusyBound(db.get());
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

bool writeLockAvailable(const QString &path, qint64 timeoutMs, QString &error)
{
    error.clear();
    DatabasePtr db = openDatabase(path, SQLITE_OPEN_READWRITE, error);
    if (!db)
        return false;
    sqlite3_busy_timeout(db.get(), int(qBound<qint64>(qint64(0), timeoutMs, qint64(0x7fffffff))));
    const int result = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        return false;
    }
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
}

namespace {

// SQLite's lock bytes: PENDING_BYTE and RESERVED_BYTE of the database file,
// and the WAL's write lock, the first of the -shm file's lock bytes.
constexpr qint64 kPendingByte = 0x40000000;
constexpr qint64 kWalWriteLockByte = 120;

bool writeLockHeld(const QString &path)
{
    QFile file(path);
    QByteArray header;
    if (file.open(QIODevice::ReadOnly))
        header = file.read(20);
    const bool wal = header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
    const QString shm = path + QStringLiteral("-shm");
    // A WAL database that nobody has open has no -shm file.
    if (wal)
        return QFileInfo::exists(shm) && platformRangeLocked(shm, kWalWriteLockByte, 1);
    return platformRangeLocked(path, kPendingByte, 2);
}

} // namespace

bool waitForWriteLock(const QString &path, qint64 timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (writeLockHeld(path)) {
        if (waited.elapsed() >= timeoutMs)
            return false;
        CDBLockWaitNotice::waiting(path, waited.elapsed());
        QThread::msleep(50);
    }
    return true;
}
