#include "app/CMigrationSequence.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

#include <QSet>

#include <sqlite3.h>

#include <algorithm>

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

// The columns of a link row that the reader uses, matched by name among the
// first columnCount columns of the current row; the others are ignored.
CMigrationSequence::LinkRow CMigrationSequence::linkRowAt(const CDBStatement &statement, int columnCount)
{
    LinkRow link;
    for (int i = 0; i < columnCount; ++i) {
        const QString column = statement.columnName(i);
        bool ok = false;
        if (column == QLatin1String("child_id"))
            link.childId = statement.columnInt64(i, ok);
        else if (column == QLatin1String("child_type"))
            link.childType = statement.columnText(i, ok);
        else if (column == QLatin1String("child_name"))
            link.childName = statement.columnText(i, ok);
    }
    return link;
}

// The h_id of every row, in the order the database returns them. An empty
// list both for a table without rows and for a failed statement (also one
// that fails after some rows: a partial list would pass for the whole
// table); ok tells them apart.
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
    if (!rowsReadToEnd(*statement)) {
        connection->finalize(statement);
        return QList<qint64>();
    }
    connection->finalize(statement);
    if (ok)
        *ok = true;
    return ids;
}

// Fills the object from the row with that id, or from every row in turn when
// the id is -1. False only when the statement cannot be executed or its rows
// cannot be read to the end.
bool CMigrationSequence::readRecord(const QString &tableName, const HSharedPtr &object,
                                    const ConnectionPtr &connection, qint64 id)
{
    return readRecordRows(tableName, object, connection, id) == SQLITE_DONE;
}

int CMigrationSequence::readRecordRows(const QString &tableName, const HSharedPtr &object,
                                       const ConnectionPtr &connection, qint64 id)
{
    if (!object || !connection)
        return 0;
    QString sql = QStringLiteral("SELECT * FROM %1").arg(quoteIdentifier(tableName));
    if (id != -1)
        sql += QStringLiteral(" WHERE h_id_h_LONGLONG = ?");
    CDBStatement *statement = connection->prepare(sql);
    if (!statement)
        return 0;
    if (id != -1)
        (void)bindIdText(statement, 1, id); // a failed bind makes exec fail
    if (!statement->exec()) {
        const int result = statement->lastResult();
        connection->finalize(statement);
        return result;
    }
    while (statement->columnCount() > 0) {
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QStringList &pieces = columnPieces(statement->columnName(i));
            const QString &member = pieces.at(0);
            if (!object->hasMember(member))
                continue;
            decodeColumn(*statement, i, member, pieces.value(1), *object);
        }
        if (!statement->next())
            break;
    }
    const int result = statement->lastResult();
    connection->finalize(statement);
    return result;
}

// Attaches a filled child for every link row of the parent whose child class
// has a cached structure. One level only: the children's own links are not
// followed. False when the link rows or a child's row cannot be read: a
// node must not travel with children it could not read.
//
// While readNodes holds a link cache for this table, the rows come from it;
// otherwise from a query for this parent alone.
bool CMigrationSequence::readChildRecords(const QString &tableName, const HSharedPtr &parent,
                                          const ConnectionPtr &connection)
{
    if (!parent || !connection)
        return false;
    bool ok = false;
    const qint64 parentId = parent->getLongLong(QStringLiteral("h_id"), ok);

    if (m_linkCache && m_linkCache->tableName == tableName) {
        if (!m_linkCache->loaded && !loadLinkCache(*m_linkCache, connection))
            return false;
        const QList<LinkRow> &rows = m_linkCache->rows;
        const auto byParent = [](const LinkRow &row, qint64 id) { return row.parentId < id; };
        for (auto it = std::lower_bound(rows.cbegin(), rows.cend(), parentId, byParent);
             it != rows.cend() && it->parentId == parentId; ++it) {
            if (!attachChild(parent, *it, connection))
                return false;
        }
        return true;
    }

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
        if (!attachChild(parent, linkRowAt(*statement, statement->columnCount()), connection)) {
            connection->finalize(statement);
            return false;
        }
        if (!statement->next())
            break;
    }
    const bool complete = rowsReadToEnd(*statement);
    connection->finalize(statement);
    return complete;
}

// One scan of the cache's link table. Each row is kept under the parent id
// whose own query would return it, in the order of the scan: the order in
// which that query returns a parent's rows, with or without an index on
// parent_id.
//
// Which rows `parent_id = ?` matches depends on the column's affinity (the
// id is bound as text), so SQLite decides it here as well: the scan gives
// each row's parent_id as an integer and whether the column equals that
// integer's text when compared as the query compares it, against a value
// without affinity. Rows that no parent's query would match are left out.
bool CMigrationSequence::loadLinkCache(LinkCache &cache, const ConnectionPtr &connection)
{
    CDBStatement *statement = connection->prepare(
        QStringLiteral("SELECT *, CAST(parent_id AS INTEGER),"
                       " parent_id = (CAST(CAST(parent_id AS INTEGER) AS TEXT) || '') FROM %1")
            .arg(quoteIdentifier(cache.tableName + QStringLiteral("_polymorphic"))));
    if (!statement)
        return false;
    if (!statement->exec()) {
        connection->finalize(statement);
        return false;
    }
    cache.rows.clear();
    // Class and member names repeat on every row: the rows share one copy.
    QSet<QString> names;
    const auto shared = [&names](const QString &text) { return *names.insert(text); };
    // The table's own columns come first, the two computed ones last.
    const int tableColumns = statement->columnCount() - 2;
    while (tableColumns >= 0) {
        bool ok = false;
        if (statement->columnInt64(tableColumns + 1, ok) == 1) {
            LinkRow row = linkRowAt(*statement, tableColumns);
            row.parentId = statement->columnInt64(tableColumns, ok);
            row.childType = shared(row.childType);
            row.childName = shared(row.childName);
            cache.rows.append(row);
        }
        if (!statement->next())
            break;
    }
    if (!rowsReadToEnd(*statement)) {
        connection->finalize(statement);
        cache.rows.clear();
        return false;
    }
    connection->finalize(statement);
    std::stable_sort(cache.rows.begin(), cache.rows.end(),
                     [](const LinkRow &a, const LinkRow &b) { return a.parentId < b.parentId; });
    cache.loaded = true;
    return true;
}

// A child class without a structure is skipped; this is also what keeps a
// hostile child_type from ever naming a table. A missing row leaves the
// structure's defaults, and so does a class that has no table in this
// database (its structure was learned from the other one), whose query
// cannot be compiled. False when the child's row cannot be read otherwise,
// an I/O error above all: the node would travel with an empty child.
//
// The parent's member receives a clone of the structure, which is then filled
// where it is: the same object as filling a clone first and storing a clone
// of that, without the second copy.
bool CMigrationSequence::attachChild(const HSharedPtr &parent, const LinkRow &link,
                                     const ConnectionPtr &connection)
{
    const HSharedPtr structure = cachedClassStructure(link.childType);
    if (!structure)
        return true;
    const int type = parent->memberType(link.childName);
    bool ok = false;
    HSharedPtr child;
    if (type != 0 && type == sharedPtrTypeId && parent->setReference(link.childName, structure))
        child = parent->getReference(link.childName, ok);
    else if (type != 0 && type == intentListTypeId && parent->appendReference(link.childName, structure))
        child = parent->referenceAt(link.childName, parent->listSize(link.childName) - 1, ok);
    // A member that cannot hold the child gets nothing, but the row is read
    // all the same.
    if (!child)
        child = HSharedPtr(structure->clone());
    const int result = readRecordRows(link.childType, child, connection, link.childId);
    return result == SQLITE_DONE || result == SQLITE_ERROR;
}

const QStringList &CMigrationSequence::columnPieces(const QString &column)
{
    auto it = m_columnPieces.constFind(column);
    if (it == m_columnPieces.cend())
        it = m_columnPieces.insert(column, splitColumnName(column));
    return *it;
}
