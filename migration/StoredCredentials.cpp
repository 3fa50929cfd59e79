/*
 * Samples the stored credentials of an open database, in order to sort them by the form of their
 * text. The table names are read first, then the column names of a table, then the non-empty texts
 * of its credential columns. These queries all run through forEachValue, which hands over one
 * value at a time and lets the receiver end the query early. A query that fails yields no rows, so
 * a table that cannot be read adds nothing to the result.
 */
#include "migration/StoredCredentials.h"

#include "crypto/CipherTextCheck.h"
#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"

#include <functional>

namespace {

const QStringList kCredentialColumns = {QStringLiteral("username_h_STRING"), QStringLiteral("password_h_STRING")};

// Each row of a one-column query, as text, handed to take until it says to
// stop; parameter (when not null) is bound to ?1.
void forEachValue(CDBConnection &connection, const QString &sql, const std::function<bool(const QString &)> &take,
                  const QString &parameter = QString())
{
    const StatementPtr statement = connection.prepareStatement(sql);
    if (!statement || (!parameter.isNull() && !statement->bindText(1, parameter.toUtf8())) || !statement->exec())
        return;
    // The first value is read before next() is called, so the loop relies on exec having reached
    // the first row; a column count of 0 is taken as no row.
    bool ok = false;
    for (bool row = statement->columnCount() > 0; row; row = statement->next()) {
        if (!take(statement->columnText(0, ok)))
            return;
    }
}

QStringList column(CDBConnection &connection, const QString &sql, const QString &parameter = QString())
{
    QStringList values;
    forEachValue(
        connection, sql,
        [&values](const QString &value) {
            values.append(value);
            return true;
        },
        parameter);
    return values;
}

} // namespace

StoredCredentials StoredCredentials::read(const QSharedPointer<CDBConnection> &connection, int limit)
{
    StoredCredentials found;
    if (!connection || !connection->isOpen() || limit <= 0)
        return found;
    const QStringList tables =
        column(*connection, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    // Values that are no cipher text are passed over: a database may hold
    // many plain ones before the first that can tell.
    const auto take = [&found, limit](const QString &value) {
        if (hasCipherTextForm(value))
            found.cipherTexts.append(value);
        else
            ++found.otherValues;
        // With a limit of 2, the first cipher text lets the query go on and the second ends it.
        // This stops the current query alone, so both loops below test the limit again.
        return found.cipherTexts.size() < limit;
    };
    for (const QString &table : tables) {
        if (table == SchemaNames::kSessionClass || found.cipherTexts.size() >= limit)
            continue;
        const QStringList columns =
            column(*connection, QStringLiteral("SELECT name FROM pragma_table_info(?1)"), table);
        for (const QString &name : kCredentialColumns) {
            if (!columns.contains(name) || found.cipherTexts.size() >= limit)
                continue;
            // Names cannot be bound as parameters, hence the quoting. The typeof test leaves out
            // NULLs, numbers and blobs.
            forEachValue(*connection,
                         QStringLiteral("SELECT %1 FROM %2 WHERE typeof(%1) = 'text' AND %1 <> ''")
                             .arg(quoteIdentifier(name), quoteIdentifier(table)),
                         take);
        }
    }
    return found;
}
