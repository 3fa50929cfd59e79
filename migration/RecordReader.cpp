#include "app/CMigrationSequence.h"

#include "app/Console.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace {

const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");

// Binds an id to the two parameters of storedIdMatchSql that start at index.
// A failed bind makes exec fail.
void bindStoredId(CDBStatement *statement, int index, qint64 id)
{
    const QByteArray text = storedIdText(id);
    if (statement->bindInt64(index, id))
        (void)statement->bindText(index + 1, text.constData(), int(text.size()));
}

// The id of a storedIdSql column of the current row; none for its NULL.
std::optional<qint64> idAt(const CDBStatement &statement, int index)
{
    bool ok = false;
    if (statement.columnText(index, ok).isNull() || !ok)
        return std::nullopt;
    return statement.columnInt64(index, ok);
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

// Whether a column name is the given one as SQLite compares names: ASCII
// letters in any case, every other character exactly.
bool sameSqlName(const QString &name, QLatin1String wanted)
{
    if (name.size() != wanted.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const char16_t w = char16_t(uchar(wanted.at(i).toLatin1()));
        const auto lower = [](char16_t x) { return (x >= u'A' && x <= u'Z') ? char16_t(x - u'A' + u'a') : x; };
        if (lower(c) != lower(w))
            return false;
    }
    return true;
}

} // namespace

// The columns of a link row that the reader uses, matched by name among the
// first columnCount columns of the current row; the others are ignored. Names
// match in any letter case, as SQLite matches them in the statements that
// find the rows. The child's id is the storedIdSql of child_id that the
// statement selects as column childIdIndex.
CMigrationSequence::LinkRow CMigrationSequence::linkRowAt(const CDBStatement &statement, int columnCount,
                                                          int childIdIndex)
{
    LinkRow link;
    link.childId = idAt(statement, childIdIndex);
    for (int i = 0; i < columnCount; ++i) {
        const QString column = statement.columnName(i);
        bool ok = false;
        if (sameSqlName(column, QLatin1String("child_type")))
            link.childType = statement.columnText(i, ok);
        else if (sameSqlName(column, QLatin1String("child_name")))
            link.childName = statement.columnText(i, ok);
    }
    return link;
}

// The id of every row, in the order the database returns them. An empty
// list both for a table without rows and for a failed statement (also one
// that fails after some rows: a partial list would pass for the whole
// table); ok tells them apart. Each row is read by its id afterwards, so a
// row whose h_id is no id (storedIdSql) could not be read, and two rows with
// one id would both be read as the last of them: the table is then taken as
// unreadable, with a line on standard error, rather than have a row silently
// missed or read twice.
QList<qint64> CMigrationSequence::readRecordIds(const QString &tableName, const ConnectionPtr &connection,
                                                bool *ok)
{
    QList<qint64> ids;
    if (ok)
        *ok = false;
    if (!connection)
        return ids;
    CDBStatement *statement = connection->prepare(
        QStringLiteral("SELECT %1 FROM %2").arg(storedIdSql(kIdColumn), quoteIdentifier(tableName)));
    if (!statement)
        return ids;
    if (!statement->exec()) {
        connection->finalize(statement);
        return ids;
    }
    QString problem;
    QSet<qint64> seen;
    if (statement->columnCount() > 0) {
        do {
            const std::optional<qint64> id = idAt(*statement, 0);
            if (!id) {
                problem = QStringLiteral("a row whose %1 is no integer id").arg(kIdColumn);
                break;
            }
            if (seen.contains(*id)) {
                problem = QStringLiteral("two rows with the id %1").arg(*id);
                break;
            }
            seen.insert(*id);
            ids.append(*id);
        } while (statement->next());
    }
    // A scan stopped by a problem row has not run to its end, by design.
    const bool complete = !problem.isEmpty() || rowsReadToEnd(*statement);
    connection->finalize(statement);
    if (!complete)
        return QList<qint64>();
    if (!problem.isEmpty()) {
        consoleError(QStringLiteral("ERROR :: The table %1 holds %2; its rows cannot be read").arg(tableName, problem));
        ids.clear();
        return ids;
    }
    if (ok)
        *ok = true;
    return ids;
}

// Fills the object from the row with that id, whatever the id's value and
// the column's declared type (storedIdMatchSql). False only when the
// statement cannot be executed or its rows cannot be read to the end; no
// matching row leaves the object as it was.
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
    CDBStatement *statement = connection->prepare(QStringLiteral("SELECT * FROM %1 WHERE %2")
                                                      .arg(quoteIdentifier(tableName), storedIdMatchSql(kIdColumn)));
    if (!statement)
        return 0;
    bindStoredId(statement, 1, id);
    return applyRows(statement, object, connection);
}

// Fills the object from every row of the table in turn: the last row's
// values remain. False only when the statement cannot be executed or its
// rows cannot be read to the end.
bool CMigrationSequence::readEveryRecord(const QString &tableName, const HSharedPtr &object,
                                         const ConnectionPtr &connection)
{
    if (!object || !connection)
        return false;
    CDBStatement *statement =
        connection->prepare(QStringLiteral("SELECT * FROM %1").arg(quoteIdentifier(tableName)));
    if (!statement)
        return false;
    return applyRows(statement, object, connection) == SQLITE_DONE;
}

// Executes the statement, decodes each of its rows into the object and
// finalizes it. The result code of the statement's last prepare, bind or
// step: SQLITE_DONE when its rows were read to the end.
int CMigrationSequence::applyRows(CDBStatement *statement, const HSharedPtr &object,
                                  const ConnectionPtr &connection)
{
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
    // Without an id nothing can link to the parent.
    if (!ok)
        return true;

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
        QStringLiteral("SELECT *, %1 FROM %2 WHERE %3")
            .arg(storedIdSql(QStringLiteral("child_id")),
                 quoteIdentifier(tableName + QStringLiteral("_polymorphic")),
                 storedIdMatchSql(QStringLiteral("parent_id"))));
    if (!statement)
        return false;
    bindStoredId(statement, 1, parentId);
    if (!statement->exec()) {
        connection->finalize(statement);
        return false;
    }
    // The table's own columns come first, the child's id last.
    while (statement->columnCount() > 0) {
        const int tableColumns = statement->columnCount() - 1;
        if (!attachChild(parent, linkRowAt(*statement, tableColumns, tableColumns), connection)) {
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
// that its parent_id stands for (storedIdSql), in the order of the scan: the
// rows, and their order, that the query for one parent returns
// (storedIdMatchSql gives the same matches), with or without an index on
// parent_id. Rows whose parent_id is no id belong to no parent and are left
// out.
bool CMigrationSequence::loadLinkCache(LinkCache &cache, const ConnectionPtr &connection)
{
    CDBStatement *statement = connection->prepare(
        QStringLiteral("SELECT *, %1, %2 FROM %3")
            .arg(storedIdSql(QStringLiteral("parent_id")), storedIdSql(QStringLiteral("child_id")),
                 quoteIdentifier(cache.tableName + QStringLiteral("_polymorphic"))));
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
    // The table's own columns come first, the two ids last.
    while (statement->columnCount() >= 2) {
        const int tableColumns = statement->columnCount() - 2;
        if (const std::optional<qint64> parentId = idAt(*statement, tableColumns)) {
            LinkRow row = linkRowAt(*statement, tableColumns, tableColumns + 1);
            row.parentId = *parentId;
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
    // A child_id that is no id names no row: the structure's defaults stay.
    if (!link.childId)
        return true;
    const int result = readRecordRows(link.childType, child, connection, *link.childId);
    return result == SQLITE_DONE || result == SQLITE_ERROR;
}

const QStringList &CMigrationSequence::columnPieces(const QString &column)
{
    auto it = m_columnPieces.constFind(column);
    if (it == m_columnPieces.cend())
        it = m_columnPieces.insert(column, splitColumnName(column));
    return *it;
}
