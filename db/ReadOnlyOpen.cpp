#include "db/ReadOnlyOpen.h"

#include "db/PrivateWalIndexVfs.h"
#include "db/WalMode.h"
#include "platform/Platform.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {

// The byte of the -shm file that every connection with the WAL open holds a
// shared lock on (SQLite's "dead-man switch", after the eight WAL locks that
// start at byte 120), on POSIX systems and on Windows alike.
constexpr qint64 kShmDeadManByte = 128;

} // namespace

ReadOnlyOpen readOnlyOpen(const QString &path)
{
    if (path.isEmpty() || !headerSaysWal(path))
        return {path.toUtf8(), 0, nullptr};
    const QFileInfo wal(path + QStringLiteral("-wal"));
    const QString shm = path + QStringLiteral("-shm");
    const bool shmExists = QFileInfo::exists(shm);
    if (!wal.exists() || (wal.size() == 0 && !shmExists)) {
        // A URI, so that the name's '?' and '#' stay part of the name.
        QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        uri.setQuery(QStringLiteral("immutable=1"));
        return {uri.toEncoded(), SQLITE_OPEN_URI, nullptr};
    }
    if (shmExists && platformRangeLocked(shm, kShmDeadManByte, 1))
        return {path.toUtf8(), 0, nullptr};
    return {path.toUtf8(), 0, PrivateWalIndexVfs::name()};
}
