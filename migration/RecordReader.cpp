#include "migration/RecordReader.h"

#include "migration/ClassStructureCache.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/LinkIndex.h"
#include "migration/MigrationOutput.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/MemberCodec.h"
#include "persistence/SchemaNames.h"
#include "persistence/StoredValue.h"
#include "persistence/StorageFormat.h"
#include "platform/ShownText.h"

#include <QSet>


#include <algorithm>
#include <optional>

namespace {

using SchemaNames::kIdColumn;

// Decodes column `index` of the current row with the codec of its tag and
// stores it the way the typed setter of the tag's kind would (which leaves a
// member of another kind alone). Columns of reference kinds are not read: the
// references come from the link rows.
void decodeColumn(const CDBStatement &statement, int index, const QString &member, const MemberCodec *codec,
                  CHIntent &object)
{
    bool ok = false;
    StoredValue stored;
    stored.form = codec->readForm;
    switch (codec->readForm) {
    case StoredForm::Integer:
        stored.integer = statement.columnInt64(index, ok);
        break;
    case StoredForm::Real:
        stored.real = statement.columnDouble(index, ok);
        break;
    case StoredForm::Text:
        // The bytes as they are: a text that is not UTF-8, or a BLOB, is
        // written back unchanged, never with replacement characters.
        stored.text = textOfStoredBytes(statement.columnBytes(index, ok));
        break;
    case StoredForm::None:
        break;
    }
    if (const std::optional<QVariant> value = codec->decode(stored))
        object.setMemberValue(member, *value);
}

} // namespace

RecordReader::RecordReader(ClassStructureCache &structures, MigrationOutput &output)
    : m_structures(structures)
    , m_output(output)
{
}

RecordReader::~RecordReader() = default;

void RecordReader::beginLinkScan(const QString &tableName)
{
    m_linkIndex = std::make_unique<LinkIndex>(tableName);
}

void RecordReader::endLinkScan()
{
    m_linkIndex.reset();
}

void RecordReader::noteUnreadableClass(const QString &className, const QString &why)
{
    m_unreadableClasses.insert(className, why);
}

// The id of every row, in the order the database returns them. An empty
// list both for a table without rows and for a failed statement (also one
// that fails after some rows: a partial list would pass for the whole
// table); ok tells them apart. Each row is read by its id afterwards, so a
// row whose h_id is no id (storedIdSql) could not be read, and two rows with
// one id would both be read as the last of them: the table is then taken as
// unreadable, with a line on standard error, rather than have a row silently
// missed or read twice.
QList<qint64> RecordReader::readRecordIds(const QString &tableName, const ConnectionPtr &connection, bool *ok)
{
    QList<qint64> ids;
    if (ok)
        *ok = false;
    if (!connection)
        return ids;
    const StatementPtr statement = connection->prepareStatement(
        QStringLiteral("SELECT %1 FROM %2").arg(storedIdSql(kIdColumn), quoteIdentifier(tableName)));
    if (!statement || !statement->exec())
        return ids;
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
    if (problem.isEmpty() && !statement->finished())
        return QList<qint64>();
    if (!problem.isEmpty()) {
        m_output.problem(
            QStringLiteral("ERROR :: The table %1 holds %2; its rows cannot be read").arg(tableName, problem));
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
bool RecordReader::readRecord(const QString &tableName, const HSharedPtr &object,
                              const ConnectionPtr &connection, qint64 id)
{
    return readRecordRows(tableName, object, connection, id, nullptr);
}

bool RecordReader::readRecordRows(const QString &tableName, const HSharedPtr &object,
                                  const ConnectionPtr &connection, qint64 id, DbError *failure)
{
    if (!object || !connection)
        return false;
    TableReading &reading = m_tableReadings[tableName];
    if (reading.selectById.isEmpty())
        reading.selectById =
            QStringLiteral("SELECT * FROM %1 WHERE %2").arg(quoteIdentifier(tableName), storedIdMatchSql(kIdColumn));
    const StatementPtr statement = connection->reusableStatement(reading.selectById);
    if (!statement)
        return false;
    bindStoredId(*statement, 1, id);
    if (applyRows(*statement, *object, reading.columns))
        return true;
    if (failure)
        *failure = statement->error();
    return false;
}

// Executes the statement and decodes each of its rows into the object; true
// when its rows were read to the end.
bool RecordReader::applyRows(CDBStatement &statement, CHIntent &object, ColumnPlan &plan)
{
    if (!statement.exec())
        return false;
    while (statement.columnCount() > 0) {
        const int count = statement.columnCount();
        if (plan.size() != size_t(count))
            plan.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            DecodedColumn &column = plan[size_t(i)];
            const char *name = statement.columnNameUtf8(i);
            if (column.name.isNull() || column.name != name) {
                const QStringList &pieces = columnPieces(QString::fromUtf8(name));
                column.name = QByteArray(name);
                column.member = pieces.at(0);
                column.codec = codecOfTag(pieces.value(1));
            }
            if (!column.codec || !object.hasMember(column.member))
                continue;
            decodeColumn(statement, i, column.member, column.codec, object);
        }
        if (!statement.next())
            break;
    }
    return statement.finished();
}

// Attaches a filled child for every link row of the parent whose child class
// has a cached structure. One level only: the children's own links are not
// followed. Not whole when the link rows or a child's row cannot be read: a
// node must not travel with children it could not read.
//
// While a link scan of this table is on, the rows come from it;
// otherwise from a query for this parent alone.
RecordReader::ChildReading RecordReader::readChildRecords(const QString &tableName, const HSharedPtr &parent,
                                                          const ConnectionPtr &connection)
{
    const ChildReading whole{true, QString()};
    if (!parent || !connection)
        return {};
    bool ok = false;
    const qint64 parentId = parent->getLongLong(SchemaNames::kIdMember, ok);
    // Without an id nothing can link to the parent.
    if (!ok)
        return whole;

    if (m_linkIndex && m_linkIndex->tableName() == tableName) {
        if (!m_linkIndex->loaded() && !m_linkIndex->load(connection))
            return {};
        for (const LinkRow &link : m_linkIndex->rowsOf(parentId)) {
            ChildReading child = attachChild(parent, link, connection);
            if (!child)
                return child;
        }
        return whole;
    }

    const StatementPtr statement = connection->reusableStatement(
        QStringLiteral("SELECT *, %1 FROM %2 WHERE %3")
            .arg(storedIdSql(SchemaNames::kLinkChildIdColumn), quoteIdentifier(SchemaNames::linkTable(tableName)),
                 storedIdMatchSql(SchemaNames::kLinkParentIdColumn)));
    if (!statement)
        return {};
    bindStoredId(*statement, 1, parentId);
    if (!statement->exec())
        return {};
    // The table's own columns come first, the child's id last.
    while (statement->columnCount() > 0) {
        const int tableColumns = statement->columnCount() - 1;
        ChildReading child = attachChild(parent, linkRowAt(*statement, tableColumns, tableColumns), connection);
        if (!child)
            return child;
        if (!statement->next())
            break;
    }
    return statement->finished() ? whole : ChildReading();
}

// A child class without a structure is skipped; this is also what keeps a
// hostile child_type from ever naming a table. A missing row leaves the
// structure's defaults, and so does a class that has no table in this
// database (its structure was learned from the other one), whose query
// cannot be compiled. Any other failure to read the child fails: the node
// would travel with an empty child. A child class whose table exists but
// could not be introspected fails the same way.
//
// The parent's member receives a clone of the structure, which is then filled
// where it is: the same object as filling a clone first and storing a clone
// of that, without the second copy.
RecordReader::ChildReading RecordReader::attachChild(const HSharedPtr &parent, const LinkRow &link,
                                                     const ConnectionPtr &connection)
{
    const ChildReading whole{true, QString()};
    const auto unreadable = m_unreadableClasses.constFind(link.childType);
    if (unreadable != m_unreadableClasses.cend())
        return {false, *unreadable};
    const HSharedPtr structure = m_structures.cachedClassStructure(link.childType);
    if (!structure)
        return whole;
    const MemberKind kind = memberKindOf(parent->memberType(link.childName));
    bool ok = false;
    HSharedPtr child;
    if (kind == MemberKind::Reference && parent->setReference(link.childName, structure))
        child = parent->getReference(link.childName, ok);
    else if (kind == MemberKind::ReferenceList && parent->appendReference(link.childName, structure))
        child = parent->referenceAt(link.childName, parent->listSize(link.childName) - 1, ok);
    // A member that cannot hold the child gets nothing, but the row is read
    // all the same.
    if (!child)
        child = HSharedPtr(structure->clone());
    // A child_id that is no id names no row: the structure's defaults stay.
    if (!link.childId)
        return whole;
    DbError failure;
    if (readRecordRows(link.childType, child, connection, *link.childId, &failure))
        return whole;
    // An error of the statement itself (a missing table, a value that a
    // generated column cannot compute, a value too big) concerns this child
    // alone; anything else (I/O, a lock, memory) the whole database.
    if (failure.isStatementError() && !ClassStructureCache::tableExists(link.childType, connection))
        return whole;
    if (failure.isStatementError() || failure.concernsValues())
        return {false, QStringLiteral("its %1 with the id %2 cannot be read (%3)")
                           .arg(shownText(link.childType))
                           .arg(*link.childId)
                           .arg(shownText(failure.message()))};
    return {};
}

const QStringList &RecordReader::columnPieces(const QString &column)
{
    auto it = m_columnPieces.constFind(column);
    if (it == m_columnPieces.cend())
        it = m_columnPieces.insert(column, splitColumnName(column));
    return *it;
}
