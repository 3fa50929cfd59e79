#include "migration/ClassStructureCache.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/MigrationOutput.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/MemberCodec.h"
#include "persistence/StorageFormat.h"
#include "platform/ShownText.h"

#include <QHash>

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

ClassStructureCache::ClassStructureCache(MigrationOutput &output)
    : m_output(output)
{
}

// The structure of a table: one member per typed column, in column order,
// holding its kind's default. Null when the table cannot be introspected or
// does not exist (table_info then yields no row), and when two columns of
// known tags name one member: each row would give the member two values, and
// which is meant cannot be told (the reader would apply both, the later one
// winning, and an id held twice would join a node to another's children).
HSharedPtr ClassStructureCache::getClassStructure(const QString &tableName, const ConnectionPtr &connection)
{
    if (!connection)
        return HSharedPtr();
    const StatementPtr statement =
        connection->prepareStatement(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(tableName)));
    if (!statement || !statement->exec() || statement->columnCount() == 0)
        return HSharedPtr();

    HSharedPtr structure(new CHIntent);
    // Per member, the column that gave it.
    QHash<QString, QString> columnOfMember;
    QString twins;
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
        if (pieces.size() < 2 || !codecOfTag(pieces.at(1)))
            continue;
        const auto earlier = columnOfMember.constFind(pieces.at(0));
        if (earlier != columnOfMember.cend()) {
            if (twins.isEmpty())
                twins = QStringLiteral("two columns for the member %1, %2 and %3")
                            .arg(pieces.at(0), *earlier, columnName);
            continue;
        }
        columnOfMember.insert(pieces.at(0), columnName);
        addDefaultMember(*structure, pieces.at(0), pieces.at(1));
    } while (statement->next());

    // A structure short of some columns would drop their values unnoticed.
    if (!statement->finished())
        return HSharedPtr();
    if (!twins.isEmpty()) {
        m_output.problem(
            QStringLiteral("ERROR :: The table %1 has %2; its rows cannot be read").arg(tableName, shownText(twins)));
        return HSharedPtr();
    }
    return structure;
}

// Tables and views of the main and the temporary schema, as a statement
// would find them by name. A failed look-up counts as existing: only a table
// known to be missing may be passed over.
bool ClassStructureCache::tableExists(const QString &tableName, const ConnectionPtr &connection)
{
    if (!connection)
        return true;
    const StatementPtr statement = connection->reusableStatement(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE"
                       " UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type IN ('table', 'view')"
                       " AND name = ?1 COLLATE NOCASE"));
    if (!statement || !statement->bindText(1, tableName.toUtf8()) || !statement->exec())
        return true;
    return statement->columnCount() > 0;
}

HSharedPtr ClassStructureCache::cachedClassStructure(const QString &className) const
{
    const auto found = m_structures.constFind(className);
    if (found != m_structures.cend())
        return *found;
    if (m_standIn && m_withoutTable.contains(className))
        return m_standIn->cachedClassStructure(className);
    return HSharedPtr();
}

void ClassStructureCache::cacheClassStructure(const QString &className, const HSharedPtr &structure)
{
    m_structures.insert(className, structure);
    m_withoutTable.remove(className);
}

void ClassStructureCache::forget(const QString &className)
{
    m_structures.remove(className);
}
