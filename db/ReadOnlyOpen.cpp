#include "db/ReadOnlyOpen.h"

#include "db/WalMode.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

ReadOnlyOpen readOnlyOpen(const QString &path)
{
    const QFileInfo wal(path + QStringLiteral("-wal"));
    const bool walEmpty = !wal.exists() || (wal.size() == 0 && !QFileInfo::exists(path + QStringLiteral("-shm")));
    if (path.isEmpty() || !walEmpty || !headerSaysWal(path))
        return {path.toUtf8(), 0};
    // A URI, so that the name's '?' and '#' stay part of the name.
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(QStringLiteral("immutable=1"));
    return {uri.toEncoded(), SQLITE_OPEN_URI};
}
