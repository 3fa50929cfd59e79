#include "db/WalMode.h"

#include "platform/Platform.h"

#include <QByteArray>

bool headerSaysWal(const QString &path)
{
    // Never a blocking open: a FIFO in the database's place reads as no header.
    const QByteArray header = platformRegularFileHead(path, 20);
    return header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
}
