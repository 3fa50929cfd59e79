#include "migration/CMigrationEngine.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/MemberCodec.h"
#include "persistence/StorageFormat.h"

namespace {

// Gives the structure a member of the tag's kind holding that kind's default
// value. A tag of no known kind adds nothing; the tag's letter case does not
// matter (the rule the row reader uses as well).
void addDefaultMember(CHIntent &structure, const QString &member, const QString &tag)
{
    if (const MemberCodec *codec = codecOfTag(tag))
        structure.setMemberValue(member, codec->defaultValue());
}

} // namespace

// The structure of a table: one member per typed column, in column order,
// holding its kind's default. Null when the table cannot be introspected or
// does not exist (table_info then yields no row).
HSharedPtr CMigrationEngine::getClassStructure(const QString &tableName, const ConnectionPtr &connection)
{
    if (!connection)
        return HSharedPtr();
    const StatementPtr statement =
        connection->prepareStatement(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(tableName)));
    if (!statement || !statement->exec() || statement->columnCount() == 0)
        return HSharedPtr();

    HSharedPtr structure(new CHIntent);
    do {
        QString columnName;
        for (int i = 0; i < statement->columnCount(); ++i) {
            if (statement->columnName(i) == QLatin1String("name")) {
                bool ok = false;
                columnName = statement->columnText(i, ok);
                break;
            }
        }
        const QStringList pieces = splitColumnName(columnName);
        if (pieces.size() >= 2)
            addDefaultMember(*structure, pieces.at(0), pieces.at(1));
    } while (statement->next());

    // A structure short of some columns would drop their values unnoticed.
    if (!rowsReadToEnd(*statement))
        return HSharedPtr();
    return structure;
}

HSharedPtr CMigrationEngine::cachedClassStructure(const QString &className) const
{
    return m_classStructures.value(className);
}

void CMigrationEngine::cacheClassStructure(const QString &className, const HSharedPtr &structure)
{
    m_classStructures.insert(className, structure);
}
