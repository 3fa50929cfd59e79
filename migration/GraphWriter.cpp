#include "migration/GraphWriter.h"

#include "migration/ClassStructureCache.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/StatementUtils.h"
#include "migration/MigrationOutput.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/MemberCodec.h"
#include "persistence/RealReference.h"
#include "persistence/SchemaNames.h"
#include "persistence/StoredValue.h"
#include "persistence/StorageFormat.h"
#include "platform/ShownText.h"

#include <QDateTime>

#include <limits>


namespace {

using SchemaNames::kIdColumn;
using SchemaNames::kIdMember;

bool bindUtf8(CDBStatement &statement, int index, const QString &text)
{
    return statement.bindText(index, text.toUtf8());
}

} // namespace

GraphWriter::GraphWriter(MigrationOutput &output)
    : m_output(output)
{
}

// Writes the object's row and, member by member, each referenced object's
// graph followed by its link row. Returns the new row's id (any integer, as
// SQLite assigns it), or none when anything failed; what was written before
// the failure is the caller's to roll back.
std::optional<qint64> GraphWriter::insertRecord(const HSharedPtr &object, const ConnectionPtr &connection,
                                                qint64 attachableId, const QString &attachableType)
{
    if (!object || !connection)
        return std::nullopt;
    const QString className = object->className();
    std::optional<qint64> chosenId;
    if (attachableType.isEmpty()) {
        // The caller's transaction holds the write lock already (BEGIN
        // IMMEDIATE), so what is read here cannot change before the rows
        // are written.
        static_cast<void>(targetKeepsBytes(connection));
        if (!loadLinkedIds(*object, connection))
            return std::nullopt;
    }
    if (!idClearOfLinks(connection, className, chosenId))
        return std::nullopt;

    object->setLongLong(SchemaNames::kAttachableIdMember, qlonglong(attachableId));
    object->setString(SchemaNames::kAttachableTypeMember, attachableType);
    object->setString(SchemaNames::kCreatedAtMember, timestampNow());
    object->setString(SchemaNames::kUpdatedAtMember, timestampNow());

    // A trigger (RAISE(IGNORE)) or a conflict clause (OR IGNORE) can make an
    // INSERT succeed without writing anything; the last row id is then that
    // of some earlier row.
    if (!insertRow(*object, connection, chosenId) || !insertedOneRow(connection, className))
        return std::nullopt;
    const std::optional<qint64> newId = idOfInsertedRow(className, connection);
    if (!newId)
        return std::nullopt;
    object->setLongLong(kIdMember, qlonglong(*newId));

    // Writing a child changes the child, never this object's members.
    for (qsizetype m = 0; m < object->memberCount(); ++m) {
        const QVariant value = object->memberValueAt(m);
        const MemberKind kind = memberKindOf(value.userType());
        if (kind == MemberKind::Reference) {
            const HSharedPtr child = value.value<HSharedPtr>();
            if (isRealReference(child)
                && !insertChildRecord(connection, child, className, *newId, object->memberNameAt(m)))
                return std::nullopt;
        } else if (kind == MemberKind::ReferenceList) {
            for (const HSharedPtr &child : value.value<HIntentList>()) {
                if (isRealReference(child)
                    && !insertChildRecord(connection, child, className, *newId, object->memberNameAt(m)))
                    return std::nullopt;
            }
        }
    }
    return newId;
}

// The object's own row, every member bound in its stored form; a failure is
// reported with the class name.
bool GraphWriter::insertRow(const CHIntent &object, const ConnectionPtr &connection,
                            const std::optional<qint64> &chosenId)
{
    const QString className = object.className();
    const InsertText &text = insertText(object);
    const StatementPtr statement = connection->reusableStatement(chosenId ? text.sqlWithId : text.sql);
    if (!statement)
        return false;
    // A statement that failed to prepare has nothing to bind; exec reports it.
    for (qsizetype i = 0; !statement->failed() && i < object.memberCount(); ++i) {
        const int index = text.parameterIndexes.at(i);
        m_rawBytesRefused = false;
        if (index != 0 && !bindMemberParameter(object.memberValueAt(i), index, *statement)) {
            if (m_rawBytesRefused)
                m_output.problem(QStringLiteral("%1 Error :: the member %2 holds bytes that are not UTF-8 "
                                                "text, which this database (not UTF-8) cannot store unchanged")
                                     .arg(className, shownText(object.memberNameAt(i))));
            else
                m_output.statementFailed(className, statement->error());
            return false;
        }
    }
    if (chosenId && !statement->failed() && !statement->bindInt64(text.idParameter, *chosenId)) {
        m_output.statementFailed(className, statement->error());
        return false;
    }
    if (!statement->exec()) {
        m_output.statementFailed(className, statement->error());
        return false;
    }
    return true;
}

// The id is read back from the row itself: it is the last inserted row id
// only when h_id is the table's integer primary key, and a table whose h_id
// is anything else would leave the row without the id that its link rows
// give it.
std::optional<qint64> GraphWriter::idOfInsertedRow(const QString &className, const ConnectionPtr &connection)
{
    const auto idQuery = m_idQueryTexts.constFind(className);
    std::optional<qint64> newId;
    {
        const StatementPtr statement = connection->reusableStatement(
            idQuery != m_idQueryTexts.cend()
                ? *idQuery
                : *m_idQueryTexts.insert(className,
                                         QStringLiteral("SELECT %1 FROM %2 WHERE rowid = last_insert_rowid()")
                                             .arg(storedIdSql(kIdColumn), quoteIdentifier(className))));
        if (!statement)
            return std::nullopt;
        if (!statement->exec()) {
            m_output.statementFailed(className, statement->error());
            return std::nullopt;
        }
        bool ok = false;
        if (statement->columnCount() > 0 && !statement->columnText(0, ok).isNull())
            newId = statement->columnInt64(0, ok);
    }
    if (!newId) {
        m_output.problem(QStringLiteral("%1 Error :: the new row has no id: %2 is not the table's integer primary key")
                             .arg(className, kIdColumn));
        return std::nullopt;
    }
    // SQLite's own choice can still meet such an id (a table that counts
    // its ids itself, say): the row would inherit another's links.
    if (idNamedByLinks(className, *newId)) {
        m_output.problem(QStringLiteral("%1 Error :: the new row's id %2 is named by link rows already in the "
                                        "database, which it would take over")
                             .arg(className)
                             .arg(*newId));
        return std::nullopt;
    }
    return newId;
}

// Writes a child's graph under its parent and then the link row joining
// them. Only objects marked new (h_id -1) are written, so an object already
// written in this graph is never written twice.
bool GraphWriter::insertChildRecord(const ConnectionPtr &connection, const HSharedPtr &child,
                                    const QString &parentClassName, qint64 parentId,
                                    const QString &memberName)
{
    if (!child)
        return false;
    bool ok = false;
    const qint64 currentId = child->getLongLong(kIdMember, ok);
    if (!ok || currentId != -1)
        return false;
    const std::optional<qint64> childId = insertRecord(child, connection, parentId, parentClassName);
    if (!childId)
        return false;
    const QString linkTable = SchemaNames::linkTable(parentClassName);
    auto sql = m_linkInsertTexts.constFind(parentClassName);
    if (sql == m_linkInsertTexts.cend())
        sql = m_linkInsertTexts.insert(
            parentClassName,
            QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) VALUES (?, ?, ?, ?)")
                .arg(quoteIdentifier(linkTable), SchemaNames::kLinkParentIdColumn, SchemaNames::kLinkChildIdColumn,
                     SchemaNames::kLinkChildTypeColumn, SchemaNames::kLinkChildNameColumn));
    // The ids as integers: a link table whose columns declare no type keeps
    // what it is given, and the text '12' is not the id 12 to a query.
    return executeOnce(connection, *sql,
                       {QVariant::fromValue<qint64>(parentId), QVariant::fromValue<qint64>(*childId),
                        child->className(), memberName},
                       false)
           && insertedOneRow(connection, linkTable)
           && linkRowStored(connection, linkTable, parentId, *childId, child->className(), memberName);
}

// The row is looked up by its row id, which the INSERT just gave it (a
// trigger's own inserts do not change what last_insert_rowid() gives after
// the statement). A link table without row ids is searched by the values.
bool GraphWriter::linkRowStored(const ConnectionPtr &connection, const QString &linkTable, qint64 parentId,
                                qint64 childId, const QString &childType, const QString &memberName)
{
    const QString values = QStringLiteral("%1 = ?1 AND %2 = ?2 AND %3 = ?3 AND %4 = ?4")
                               .arg(SchemaNames::kLinkParentIdColumn, SchemaNames::kLinkChildIdColumn,
                                    SchemaNames::kLinkChildTypeColumn, SchemaNames::kLinkChildNameColumn);
    auto check = m_linkCheckTexts.constFind(linkTable);
    if (check == m_linkCheckTexts.cend()) {
        QString text = QStringLiteral("SELECT count(*) FROM %1 WHERE rowid = last_insert_rowid() AND %2")
                           .arg(quoteIdentifier(linkTable), values);
        {
            const StatementPtr probe = connection->reusableStatement(text);
            if (!probe || probe->failed())
                text = QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(quoteIdentifier(linkTable), values);
        }
        check = m_linkCheckTexts.insert(linkTable, text);
    }
    const StatementPtr statement = connection->reusableStatement(*check);
    if (!statement)
        return false;
    if (!statement->bindInt64(1, parentId) || !statement->bindInt64(2, childId)
        || !bindUtf8(*statement, 3, childType) || !bindUtf8(*statement, 4, memberName) || !statement->exec()) {
        m_output.statementFailed(QString(), statement->error());
        return false;
    }
    bool ok = false;
    if (statement->columnCount() > 0 && statement->columnInt64(0, ok) > 0 && ok)
        return true;
    m_output.problem(QStringLiteral("%1 Error :: the link row just written is not in the table: a trigger removed or "
                                    "changed it")
                         .arg(linkTable));
    return false;
}

// The ids that link rows of the database name for a class are loaded before
// its first row is written (as parent), or before the first row written
// under a parent class (as that class's child): every id the run's own link
// rows add names a row it wrote, never a free id. While such ids exist, the
// id SQLite would choose (one above the largest row id) is worked out before
// each INSERT, and the next id that no link row names is given instead when
// it is one of them. A table whose row ids cannot be read (one without row
// ids) is left to SQLite; the check after the INSERT still holds.
bool GraphWriter::idClearOfLinks(const ConnectionPtr &connection, const QString &className,
                                 std::optional<qint64> &id)
{
    id.reset();
    if (!m_parentLinksLoaded.contains(className) && !loadLinkedParents(className, connection))
        return false;
    const auto named = m_linkedIds.constFind(className);
    if (named == m_linkedIds.cend() || named->isEmpty())
        return true;

    // Only where h_id is the row id does SQLite's choice follow from the
    // largest one; elsewhere the row gets no id of SQLite's at all, and the
    // INSERT fails for that reason.
    const StatementPtr statement = connection->reusableStatement(
        QStringLiteral("SELECT (SELECT max(rowid) FROM %1), (SELECT max(%2) FROM %1)")
            .arg(quoteIdentifier(className), quoteIdentifier(kIdColumn)));
    // A table without row ids cannot compile the query, and SQLite chooses
    // no id there. A query that fails to run is another matter: after an I/O
    // error SQLite may have rolled the node's transaction back on its own,
    // and what followed would be written outside it.
    if (!statement)
        return false;
    if (statement->failed())
        return statement->error().isStatementError();
    if (!statement->exec())
        return false;
    if (statement->columnCount() < 2)
        return true;
    bool ok = false;
    const QString largestRowId = statement->columnText(0, ok);
    if (largestRowId != statement->columnText(1, ok))
        return true;
    const qint64 largest = largestRowId.isNull() ? 0 : statement->columnInt64(0, ok);
    if (largest == std::numeric_limits<qint64>::max())
        return true;
    qint64 next = largest + 1;
    if (!named->contains(next))
        return true;
    while (named->contains(next) && next < std::numeric_limits<qint64>::max())
        ++next;
    id = next;
    return true;
}

// The ids named by link rows for every class of the graph, as parent and as
// child of the class above it, that are not loaded yet.
bool GraphWriter::loadLinkedIds(const CHIntent &object, const ConnectionPtr &connection)
{
    const QString parentClass = object.className();
    if (!m_parentLinksLoaded.contains(parentClass) && !loadLinkedParents(parentClass, connection))
        return false;
    const auto load = [&](const HSharedPtr &child) {
        if (!isRealReference(child))
            return true;
        return loadLinkedChildren(parentClass, child->className(), connection) && loadLinkedIds(*child, connection);
    };
    for (qsizetype m = 0; m < object.memberCount(); ++m) {
        const QVariant value = object.memberValueAt(m);
        const MemberKind kind = memberKindOf(value.userType());
        if (kind == MemberKind::Reference) {
            if (!load(value.value<HSharedPtr>()))
                return false;
        } else if (kind == MemberKind::ReferenceList) {
            for (const HSharedPtr &child : value.value<HIntentList>()) {
                if (!load(child))
                    return false;
            }
        }
    }
    return true;
}

bool GraphWriter::loadLinkedParents(const QString &className, const ConnectionPtr &connection)
{
    if (!loadLinkedIds(SchemaNames::linkTable(className), SchemaNames::kLinkParentIdColumn, QString(), className,
                       connection))
        return false;
    m_parentLinksLoaded.insert(className);
    return true;
}

// A live row whose child row was deleted keeps its link row to the child's
// id: a new row of the child's class given that id would become its child.
bool GraphWriter::loadLinkedChildren(const QString &parentClass, const QString &childClass,
                                     const ConnectionPtr &connection)
{
    const QString pair = parentClass + QLatin1Char('\n') + childClass;
    if (m_childLinksLoaded.contains(pair))
        return true;
    if (!loadLinkedIds(SchemaNames::linkTable(parentClass), SchemaNames::kLinkChildIdColumn, childClass,
                       childClass, connection))
        return false;
    m_childLinksLoaded.insert(pair);
    return true;
}

// The ids in one column of a link table (of the rows naming childType, when
// given), added to those of the class. A missing link table names none.
bool GraphWriter::loadLinkedIds(const QString &linkTable, const QString &column, const QString &childType,
                                const QString &className, const ConnectionPtr &connection)
{
    QSet<qint64> &ids = m_linkedIds[className];
    if (!ClassStructureCache::tableExists(linkTable, connection))
        return true;
    const StatementPtr statement = connection->prepareStatement(
        QStringLiteral("SELECT DISTINCT %1 FROM %2%3")
            .arg(storedIdSql(column), quoteIdentifier(linkTable),
                 childType.isEmpty() ? QString()
                                     : QStringLiteral(" WHERE %1 = ?1").arg(SchemaNames::kLinkChildTypeColumn)));
    if (!statement || (!childType.isEmpty() && !statement->bindText(1, childType.toUtf8())) || !statement->exec())
        return false;
    while (statement->columnCount() > 0) {
        if (const std::optional<qint64> id = idAt(*statement, 0))
            ids.insert(*id);
        if (!statement->next())
            break;
    }
    return statement->finished();
}

void GraphWriter::forgetLinkedIds()
{
    m_linkedIds.clear();
    m_parentLinksLoaded.clear();
    m_childLinksLoaded.clear();
}

bool GraphWriter::idNamedByLinks(const QString &className, qint64 id) const
{
    const auto named = m_linkedIds.constFind(className);
    return named != m_linkedIds.cend() && named->contains(id);
}

// Whether the INSERT just completed on the connection wrote exactly one row;
// otherwise the line "<table> Error :: ..." on standard error.
bool GraphWriter::insertedOneRow(const ConnectionPtr &connection, const QString &tableName)
{
    const qint64 written = connection->changes();
    if (written == 1)
        return true;
    m_output.problem(QStringLiteral("%1 Error :: the INSERT wrote %2 rows instead of one").arg(tableName).arg(written));
    return false;
}

// The INSERT of a row of the object's class with every member but h_id, in
// member order, each value a parameter of its own numbered by its position,
// and that number for each member (0 for h_id). Built again whenever the
// class's last object had other members or member kinds.
GraphWriter::InsertText GraphWriter::insertText(const CHIntent &object)
{
    InsertText &text = m_insertTexts[object.className()];
    const qsizetype count = object.memberCount();
    bool same = !text.sql.isEmpty() && text.memberNames.size() == count;
    for (qsizetype i = 0; same && i < count; ++i) {
        same = object.memberNameAt(i) == text.memberNames.at(i)
               && object.memberValueAt(i).userType() == text.memberTypes.at(i);
    }
    if (same)
        return text;

    text.memberNames = object.memberNames();
    text.memberTypes.clear();
    text.parameterIndexes.clear();
    QStringList columns;
    QStringList values;
    for (const QString &name : std::as_const(text.memberNames)) {
        text.memberTypes.append(object.memberType(name));
        if (name == kIdMember) {
            text.parameterIndexes.append(0); // the row id is SQLite's to assign
            continue;
        }
        columns.append(quoteIdentifier(object.storageColumnName(name)));
        values.append(QStringLiteral("?%1").arg(columns.size()));
        text.parameterIndexes.append(int(columns.size()));
    }
    text.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(quoteIdentifier(object.className()), columns.join(QLatin1Char(',')),
                        values.join(QLatin1Char(',')));
    columns.append(quoteIdentifier(kIdColumn));
    values.append(QStringLiteral("?%1").arg(columns.size()));
    text.idParameter = int(columns.size());
    text.sqlWithId = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(quoteIdentifier(object.className()), columns.join(QLatin1Char(',')),
                              values.join(QLatin1Char(',')));
    return text;
}

// currentTimestamp() of this millisecond. The second's parts are kept, as
// converting to local time is the costly step, and the text of the last
// millisecond, which every object of a node graph shares.
QString GraphWriter::timestampNow()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now == m_timestampMillisecond)
        return m_timestampText;
    const qint64 second = now - now % 1000;
    if (second != m_timestampSecond) {
        m_timestampParts = timestampPartsOf(QDateTime::fromMSecsSinceEpoch(second));
        m_timestampSecond = second;
    }
    m_timestampText = joinTimestamp(m_timestampParts, int(now - second));
    m_timestampMillisecond = now;
    return m_timestampText;
}

// Binds one member in its stored encoding, the mirror of the reader's
// decoding.
bool GraphWriter::bindMemberParameter(const QVariant &value, int parameterIndex, CDBStatement &statement)
{
    const MemberCodec *codec = codecOfType(value.userType());
    if (!codec)
        return false;
    const StoredValue stored = codec->encode(value);
    switch (stored.form) {
    case StoredForm::Integer:
        return statement.bindInt64(parameterIndex, stored.integer);
    case StoredForm::Real:
        return statement.bindDouble(parameterIndex, stored.real);
    case StoredForm::Text:
        // Bytes that are not UTF-8 are written as they came; a database that
        // keeps its texts in UTF-16 would convert them, replacing them.
        if (holdsRawBytes(stored.text) && !m_targetEncodingIsUtf8.value_or(true)) {
            m_rawBytesRefused = true;
            return false;
        }
        return statement.bindText(parameterIndex, storedBytesOfText(stored.text));
    case StoredForm::None:
        break;
    }
    return false;
}

bool GraphWriter::targetKeepsBytes(const ConnectionPtr &connection)
{
    if (!m_targetEncodingIsUtf8) {
        bool utf8 = true;
        const StatementPtr statement = connection->prepareStatement(QStringLiteral("PRAGMA encoding"));
        bool ok = false;
        if (statement && statement->exec() && statement->columnCount() > 0)
            utf8 = statement->columnText(0, ok) == QLatin1String("UTF-8");
        m_targetEncodingIsUtf8 = utf8;
    }
    return *m_targetEncodingIsUtf8;
}
