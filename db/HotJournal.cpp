#include "db/HotJournal.h"

#include "db/DatabasePolicy.h"
#include "db/SqliteHandle.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// The eight bytes every rollback journal's header begins with; a journal
// whose transaction ended is deleted, truncated or has them zeroed.
const QByteArray kJournalMagic = QByteArray::fromHex("d9d505f920a163d7");
// SQLite's RESERVED lock byte of the database file, after PENDING_BYTE.
constexpr qint64 kReservedByte = 0x40000001;

QString journalOf(const QString &databasePath)
{
    return databasePath + QStringLiteral("-journal");
}

} // namespace

bool HotJournal::beside(const QString &databasePath)
{
    return platformRegularFileHead(journalOf(databasePath), kJournalMagic.size()) == kJournalMagic
           && !platformRangeLocked(databasePath, kReservedByte, 1);
}

bool HotJournal::rollBack(const QString &databasePath, QString &error, const DatabasePolicy &policy)
{
    error.clear();
    {
        SqliteHandle db = openSqliteHandle(databasePath, SQLITE_OPEN_READWRITE, error);
        if (!db)
            return false;
        setSqliteBusyBound(db.get(), policy.busyTimeoutMs());
        // The first read of a connection that may write rolls a hot journal back.
        const int result = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (result != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(db.get()));
            return false;
        }
    }
    if (beside(databasePath)) {
        error = QStringLiteral("the journal is still there");
        return false;
    }
    return true;
}

QString HotJournal::recoveredCopy(const QString &databasePath, const QString &folder, QString &error,
                                  const DatabasePolicy &policy)
{
    const QString copy = QDir(folder).absoluteFilePath(QFileInfo(databasePath).fileName());
    for (const QString &suffix : {QString(), QStringLiteral("-journal")}) {
        QFile source(databasePath + suffix);
        if (!source.copy(copy + suffix)) {
            error = QStringLiteral("%1 could not be copied to %2 (%3)")
                        .arg(QDir::toNativeSeparators(source.fileName()), QDir::toNativeSeparators(folder),
                             source.errorString());
            return QString();
        }
    }
    if (!rollBack(copy, error, policy))
        return QString();
    return copy;
}
