#include "db/ReadOnlyOpen.h"

#include "db/PrivateWalIndexVfs.h"
#include "db/WalMode.h"
#include "platform/FileRangeLock.h"
#include "platform/Platform.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <mutex>

#include <sqlite3.h>

namespace {

// The byte of the -shm file that every connection with the WAL open holds a
// shared lock on (SQLite's "dead-man switch", after the eight WAL locks that
// start at byte 120), on POSIX systems and on Windows alike.
constexpr qint64 kShmDeadManByte = 128;

// SQLite's lock bytes in a database file, at 1 GiB: the pending byte, the
// reserved byte and the 510 bytes of the shared range. A connection reading
// the file holds a shared lock in that range (in WAL mode for as long as it
// is open); one that opens it takes the pending byte first.
constexpr qint64 kLockBytesOffset = qint64(0x40000000);
constexpr qint64 kLockBytesLength = 2 + 510;

enum class Route { Guarded, Shared, Unguarded };

// How the process reads one WAL database while any of its read-only
// connections to it is open.
struct FileRoute
{
    Route route = Route::Unguarded;
    FileRangeLock lock;
};

std::mutex s_routesMutex;
QHash<QString, std::weak_ptr<FileRoute>> s_routes;

QString routeKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// The route of a file that a connection of the process reads now, if any.
std::shared_ptr<FileRoute> liveRouteOf(const QString &key)
{
    const std::lock_guard<std::mutex> locked(s_routesMutex);
    return s_routes.value(key).lock();
}

// The route for a file that no connection of the process reads now; another
// thread may have made one meanwhile.
std::shared_ptr<FileRoute> newRouteOf(const QString &path, const QString &key)
{
    const std::lock_guard<std::mutex> locked(s_routesMutex);
    if (std::shared_ptr<FileRoute> route = s_routes.value(key).lock())
        return route;
    for (auto it = s_routes.begin(); it != s_routes.end();)
        it = it->expired() ? s_routes.erase(it) : std::next(it);
    auto route = std::make_shared<FileRoute>();
    switch (route->lock.tryLock(path, kLockBytesOffset, kLockBytesLength)) {
    case FileRangeLock::Result::Taken:
        route->route = Route::Guarded;
        break;
    case FileRangeLock::Result::HeldByAnother:
        route->route = Route::Shared;
        break;
    case FileRangeLock::Result::Unavailable:
        route->route = Route::Unguarded;
        break;
    }
    s_routes.insert(key, route);
    return route;
}

ReadOnlyOpen immutableOpen(const QString &path)
{
    // A URI, so that the name's '?' and '#' stay part of the name.
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(QStringLiteral("immutable=1"));
    return {uri.toEncoded(), SQLITE_OPEN_URI, nullptr, nullptr};
}

} // namespace

ReadOnlyOpen readOnlyOpen(const QString &path)
{
    if (path.isEmpty())
        return {path.toUtf8(), 0, nullptr, nullptr};
    // While a connection of the process reads the file, the next one takes
    // the same way in without opening the file to read its header: on POSIX
    // systems closing that descriptor would drop the record locks SQLite
    // holds on the file for the connection already open.
    const QString key = routeKey(path);
    std::shared_ptr<FileRoute> route = liveRouteOf(key);
    if (!route) {
        if (!headerSaysWal(path))
            return {path.toUtf8(), 0, nullptr, nullptr};
        route = newRouteOf(path, key);
    }
    const QFileInfo wal(path + QStringLiteral("-wal"));
    ReadOnlyOpen open{path.toUtf8(), 0, nullptr, nullptr};
    switch (route->route) {
    case Route::Guarded:
        // Nobody else has the file open, so a -shm beside it is stale and a
        // WAL without frames holds nothing to read.
        if (!wal.exists() || wal.size() == 0)
            open = immutableOpen(path);
        else
            open.vfs = PrivateWalIndexVfs::guardedName();
        break;
    case Route::Shared:
        break;
    case Route::Unguarded: {
        const QString shm = path + QStringLiteral("-shm");
        const bool shmExists = QFileInfo::exists(shm);
        if (!wal.exists() || (wal.size() == 0 && !shmExists))
            open = immutableOpen(path);
        else if (!shmExists || !platformRangeLocked(shm, kShmDeadManByte, 1))
            open.vfs = PrivateWalIndexVfs::name();
        break;
    }
    }
    open.hold = route;
    return open;
}
