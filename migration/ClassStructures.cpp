#include "migration/CMigrationEngine.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

namespace {

// Gives the structure a member of the tag's kind holding that kind's default
// value. A tag of no known kind adds nothing; the tag's letter case does not
// matter (kindOfTag, the rule the row reader uses as well).
void addDefaultMember(CHIntent &structure, const QString &member, const QString &tag)
{
    switch (kindOfTag(tag)) {
    case MemberKind::LongLong:
        structure.setLongLong(member, qlonglong(0));
        break;
    case MemberKind::Bool:
        structure.setBool(member, false);
        break;
    case MemberKind::Double:
        structure.setDouble(member, 0.0);
        break;
    case MemberKind::String:
        structure.setString(member, QString(QLatin1String("")));
        break;
    case MemberKind::Reference:
        structure.setReference(member, HSharedPtr(new CHIntent));
        break;
    case MemberKind::StringList:
        structure.setStringList(member, QStringList());
        break;
    case MemberKind::Integers:
        structure.setIntList(member, IntList());
        break;
    case MemberKind::Doubles:
        structure.setDoubleList(member, DoubleList());
        break;
    case MemberKind::Booleans:
        structure.setBoolList(member, BoolList());
        break;
    case MemberKind::ReferenceList:
        structure.setReferenceList(member, HIntentList());
        break;
    case MemberKind::None:
        break;
    }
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
