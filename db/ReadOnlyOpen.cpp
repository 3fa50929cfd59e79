#include "db/ReadOnlyOpen.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {

// Bytes 18 and 19 of the header: the file format versions to write and to
// read, 2 for a database in WAL mode.
bool headerSaysWal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
}

} // namespace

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
