#include "db/DatabaseBackup.h"

#include "db/CDBStatement.h"

#include <QElapsedTimer>
#include <QFile>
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

void removeCopy(const QString &targetPath)
{
    QFile::remove(targetPath);
    QFile::remove(targetPath + QStringLiteral("-journal"));
}

} // namespace

bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error)
{
    error.clear();
    if (QFile::exists(targetPath)) {
        error = QStringLiteral("%1 exists already").arg(targetPath);
        return false;
    }
    DatabasePtr source = openDatabase(sourcePath, SQLITE_OPEN_READONLY, error);
    if (!source)
        return false;
    sqlite3_busy_timeout(source.get(), int(qMin<qint64>(CDBStatement::busyTimeoutMs(), 0x7fffffff)));
    DatabasePtr target = openDatabase(targetPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!target) {
        removeCopy(targetPath);
        return false;
    }

    int result = SQLITE_OK;
    if (sqlite3_backup *backup = sqlite3_backup_init(target.get(), "main", source.get(), "main")) {
        // All pages in one step; a source locked by a writer is tried again
        // within the busy bound.
        QElapsedTimer waited;
        waited.start();
        result = sqlite3_backup_step(backup, -1);
        while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && waited.elapsed() < CDBStatement::busyTimeoutMs()) {
            QThread::msleep(50);
            result = sqlite3_backup_step(backup, -1);
        }
        const int finished = sqlite3_backup_finish(backup);
        if (result == SQLITE_DONE)
            result = finished;
    } else {
        result = sqlite3_errcode(target.get());
    }
    if (result != SQLITE_OK && result != SQLITE_DONE) {
        error = QString::fromUtf8(sqlite3_errmsg(target.get()));
        if (error.isEmpty() || error == QLatin1String("not an error"))
            error = QString::fromUtf8(sqlite3_errstr(result));
        target.reset();
        removeCopy(targetPath);
        return false;
    }
    if (sqlite3_close(target.release()) != SQLITE_OK) {
        error = QStringLiteral("the copy could not be closed");
        removeCopy(targetPath);
        return false;
    }
    return true;
}
