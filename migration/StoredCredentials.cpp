#include "migration/StoredCredentials.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"

namespace {

const QStringList kCredentialColumns = {QStringLiteral("username_h_STRING"), QStringLiteral("password_h_STRING")};

// Every row of a one-column query, as texts; parameter (when not null) is
// bound to ?1.
QStringList column(CDBConnection &connection, const QString &sql, const QString &parameter = QString())
{
    QStringList values;
    const StatementPtr statement = connection.prepareStatement(sql);
    if (!statement || (!parameter.isNull() && !statement->bindText(1, parameter.toUtf8())) || !statement->exec())
        return values;
    bool ok = false;
    for (bool row = statement->columnCount() > 0; row; row = statement->next())
        values.append(statement->columnText(0, ok));
    return values;
}

} // namespace

QStringList storedCredentials(const QSharedPointer<CDBConnection> &connection, int limit)
{
    QStringList found;
    if (!connection || !connection->isOpen())
        return found;
    const QStringList tables =
        column(*connection, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    for (const QString &table : tables) {
        if (table == SchemaNames::kSessionClass || found.size() >= limit)
            continue;
        const QStringList columns =
            column(*connection, QStringLiteral("SELECT name FROM pragma_table_info(?1)"), table);
        for (const QString &name : kCredentialColumns) {
            if (!columns.contains(name) || found.size() >= limit)
                continue;
            found += column(*connection, QStringLiteral("SELECT %1 FROM %2 WHERE typeof(%1) = 'text' AND %1 <> '' "
                                                        "LIMIT %3")
                                             .arg(quoteIdentifier(name), quoteIdentifier(table))
                                             .arg(limit - found.size()));
        }
    }
    return found;
}
