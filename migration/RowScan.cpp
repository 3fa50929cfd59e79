/*
 * Reads row ids out of SQLite results and binds them into queries, as an integer and as stored
 * text.
 */
#include "migration/RowScan.h"

#include "db/CDBStatement.h"
#include "persistence/StorageFormat.h"


std::optional<qint64> idAt(const CDBStatement &statement, int index)
{
    bool ok = false;
    // SQLite converts NULL to integer 0, itself a possible id, so NULL must be ruled out first.
    if (statement.columnText(index, ok).isNull() || !ok)
        return std::nullopt;
    return statement.columnInt64(index, ok);
}

void bindStoredId(CDBStatement &statement, int index, qint64 id)
{
    const QByteArray text = storedIdText(id);
    // With index 1, the integer fills parameter 1 and the text parameter 2, skipped if the first
    // bind fails.
    if (statement.bindInt64(index, id))
        (void)statement.bindText(index + 1, text.constData(), int(text.size()));
}
