#include "app/CMigrationSequence.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

namespace {

// Binds a 64-bit id as its decimal text: the id columns have integer
// affinity, so SQLite compares it as a number, as a quoted literal would.
bool bindIdText(CDBStatement *statement, int index, qint64 id)
{
    const QByteArray text = QByteArray::number(id);
    return statement->bindText(index, text.constData(), int(text.size()));
}

// Decodes column `index` of the current row by its tag and stores it with the
// setter of the tag's kind (which leaves a member of another kind alone).
void decodeColumn(const CDBStatement &statement, int index, const QString &member, const QString &tag,
                  CHIntent &object)
{
    bool ok = false;
    switch (kindOfTag(tag)) {
    case MemberKind::LongLong:
        object.setLongLong(member, qlonglong(statement.columnInt64(index, ok)));
        break;
    case MemberKind::Double:
        object.setDouble(member, statement.columnDouble(index, ok));
        break;
    case MemberKind::Bool:
        object.setBool(member, decodeBool(statement.columnText(index, ok)));
        break;
    case MemberKind::String:
        object.setString(member, statement.columnText(index, ok));
        break;
    case MemberKind::StringList:
        object.setStringList(member, decodeStringList(statement.columnText(index, ok)));
        break;
    case MemberKind::Integers:
        object.setIntList(member, decodeIntList(statement.columnText(index, ok)));
        break;
    case MemberKind::Doubles:
        object.setDoubleList(member, decodeDoubleList(statement.columnText(index, ok)));
        break;
    case MemberKind::Booleans:
        object.setBoolList(member, decodeBoolList(statement.columnText(index, ok)));
        break;
    case MemberKind::Reference:
        // Restored from the link rows.
        break;
    case MemberKind::ReferenceList:
        // Filled from the link rows only.
        object.setReferenceList(member, HIntentList());
        break;
    case MemberKind::None:
        break;
    }
}

} // namespace

// The h_id of every row, in the order the database returns them. An empty
// list both for a table without rows and for a failed statement; ok tells
// them apart.
QList<qint64> CMigrationSequence::readRecordIds(const QString &tableName, const ConnectionPtr &connection,
                                                bool *ok)
{
    QList<qint64> ids;
    if (ok)
        *ok = false;
    if (!connection)
        return ids;
    CDBStatement *statement =
        connection->prepare(QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(quoteIdentifier(tableName)));
    if (!statement)
        return ids;
    if (!statement->exec()) {
        connection->finalize(statement);
        return ids;
    }
    if (statement->columnCount() > 0) {
        do {
            bool columnOk = false;
            ids.append(statement->columnInt64(0, columnOk));
        } while (statement->next());
    }
    connection->finalize(statement);
    if (ok)
        *ok = true;
    return ids;
}

// Fills the object from the row with that id, or from every row in turn when
// the id is -1. False only when the statement cannot be executed.
bool CMigrationSequence::readRecord(const QString &tableName, const HSharedPtr &object,
                                    const ConnectionPtr &connection, qint64 id)
{
    if (!object || !connection)
        return false;
    QString sql = QStringLiteral("SELECT * FROM %1").arg(quoteIdentifier(tableName));
    if (id != -1)
        sql += QStringLiteral(" WHERE h_id_h_LONGLONG = ?");
    CDBStatement *statement = connection->prepare(sql);
    if (!statement)
        return false;
    if (id != -1)
        (void)bindIdText(statement, 1, id); // a failed bind makes exec fail
    if (!statement->exec()) {
        connection->finalize(statement);
        return false;
    }
    while (statement->columnCount() > 0) {
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QStringList pieces = splitColumnName(statement->columnName(i));
            const QString &member = pieces.at(0);
            if (!object->hasMember(member))
                continue;
            decodeColumn(*statement, i, member, pieces.value(1), *object);
        }
        if (!statement->next())
            break;
    }
    connection->finalize(statement);
    return true;
}

// Attaches a filled child for every link row of the parent whose child class
// has a cached structure. One level only: the children's own links are not
// followed. False only when the link statement cannot be executed.
bool CMigrationSequence::readChildRecords(const QString &tableName, const HSharedPtr &parent,
                                          const ConnectionPtr &connection)
{
    if (!parent || !connection)
        return false;
    bool ok = false;
    const qint64 parentId = parent->getLongLong(QStringLiteral("h_id"), ok);
    CDBStatement *statement = connection->prepare(
        QStringLiteral("SELECT * FROM %1 WHERE parent_id = ?")
            .arg(quoteIdentifier(tableName + QStringLiteral("_polymorphic"))));
    if (!statement)
        return false;
    (void)bindIdText(statement, 1, parentId);
    if (!statement->exec()) {
        connection->finalize(statement);
        return false;
    }

    while (statement->columnCount() > 0) {
        qint64 childId = 0;
        QString childType;
        QString childName;
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QString column = statement->columnName(i);
            bool columnOk = false;
            if (column == QLatin1String("child_id"))
                childId = statement->columnInt64(i, columnOk);
            else if (column == QLatin1String("child_type"))
                childType = statement->columnText(i, columnOk);
            else if (column == QLatin1String("child_name"))
                childName = statement->columnText(i, columnOk);
        }

        // A child class without a structure is skipped; this is also what
        // keeps a hostile child_type from ever naming a table.
        const HSharedPtr structure = cachedClassStructure(childType);
        if (structure) {
            HSharedPtr child(structure->clone());
            // A missing row still attaches the structure's defaults.
            readRecord(childType, child, connection, childId);
            const int type = parent->memberType(childName);
            if (type != 0 && type == sharedPtrTypeId)
                parent->setReference(childName, child);
            else if (type != 0 && type == intentListTypeId)
                parent->appendReference(childName, child);
        }
        if (!statement->next())
            break;
    }
    connection->finalize(statement);
    return true;
}
