#include "app/CMigrationSequence.h"

#include "app/Console.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/StatementUtils.h"
#include "migration/ReferenceRules.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

#include <QDateTime>
#include <QMetaType>

#include <sqlite3.h>

namespace {

const QString kIdMember = QStringLiteral("h_id");
const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");

bool bindUtf8(CDBStatement *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return statement->bindText(index, utf8.constData(), int(utf8.size()));
}

// The class name stored in a reference list's column: that of its first
// element that is a reference at all.
QString firstReferenceClassName(const HIntentList &list)
{
    for (const HSharedPtr &element : list) {
        if (isRealReference(element))
            return element->className();
    }
    return QString();
}

} // namespace

// Writes the object's row and, member by member, each referenced object's
// graph followed by its link row. A call with an empty attachable type is
// the top level: it owns the transaction and rolls it back on any failure.
// Returns the new row's id (any integer, as SQLite assigns it), or none when
// anything failed.
std::optional<qint64> CMigrationSequence::insertRecord(const HSharedPtr &object, const ConnectionPtr &connection,
                                                       qint64 attachableId, const QString &attachableType)
{
    if (!object || !connection)
        return std::nullopt;
    const bool topLevel = attachableType.isEmpty();
    if (topLevel && !beginOrCommit(connection, true))
        return std::nullopt;
    const auto fail = [&]() -> std::optional<qint64> {
        if (topLevel)
            rollback(connection);
        return std::nullopt;
    };
    const auto failStatement = [&](CDBStatement *&statement, const QString &prefix) {
        statement->printError(prefix);
        connection->finalize(statement);
        return fail();
    };

    object->setLongLong(QStringLiteral("attachable_id"), qlonglong(attachableId));
    object->setString(QStringLiteral("attachable_type"), attachableType);
    object->setString(QStringLiteral("created_at"), timestampNow());
    object->setString(QStringLiteral("update_at"), timestampNow());

    const QString className = object->className();
    const QStringList names = object->memberNames();
    // A copy: writing the children may rebuild the cache.
    const InsertText text = insertText(*object, names);

    CDBStatement *statement = connection->prepare(text.sql);
    if (!statement)
        return fail();
    // A statement that failed to prepare has nothing to bind; exec reports it.
    for (int i = 0; statement->lastResult() == SQLITE_OK && i < names.size(); ++i) {
        const int index = text.parameterIndexes.at(i);
        if (index != 0 && !bindMemberParameter(names.at(i), index, statement, object))
            return failStatement(statement, className);
    }
    if (!statement->exec())
        return failStatement(statement, className);
    connection->finalize(statement);
    // A trigger (RAISE(IGNORE)) or a conflict clause (OR IGNORE) can make an
    // INSERT succeed without writing anything; the last row id is then that
    // of some earlier row.
    if (!insertedOneRow(connection, className))
        return fail();

    // The id is read back from the row itself: it is the last inserted row id
    // only when h_id is the table's integer primary key, and a table whose
    // h_id is anything else would leave the row without the id that its
    // link rows give it.
    const auto idQuery = m_idQueryTexts.constFind(className);
    statement = connection->prepare(
        idQuery != m_idQueryTexts.cend()
            ? *idQuery
            : *m_idQueryTexts.insert(className,
                                     QStringLiteral("SELECT %1 FROM %2 WHERE rowid = last_insert_rowid()")
                                         .arg(storedIdSql(kIdColumn), quoteIdentifier(className))));
    if (!statement)
        return fail();
    if (!statement->exec())
        return failStatement(statement, className);
    bool ok = false;
    const bool hasId = statement->columnCount() > 0 && !statement->columnText(0, ok).isNull();
    const qint64 newId = hasId ? statement->columnInt64(0, ok) : 0;
    connection->finalize(statement);
    if (!hasId) {
        consoleError(QStringLiteral("%1 Error :: the new row has no id: %2 is not the table's integer primary key")
                         .arg(className, kIdColumn));
        return fail();
    }
    object->setLongLong(kIdMember, qlonglong(newId));

    for (const QString &name : names) {
        const int type = object->memberType(name);
        if (type == sharedPtrTypeId) {
            const HSharedPtr child = object->getReference(name, ok);
            if (!isRealReference(child))
                continue;
            if (!insertChildRecord(connection, child, className, newId, name))
                return fail();
        } else if (type == intentListTypeId) {
            for (qint64 i = 0; i < object->listSize(name); ++i) {
                const HSharedPtr child = object->referenceAt(name, i, ok);
                if (!isRealReference(child))
                    continue;
                if (!insertChildRecord(connection, child, className, newId, name))
                    return fail();
            }
        }
    }

    // A COMMIT that fails can leave the transaction open, and every later
    // node would then fail at its BEGIN: this node is undone instead. (After
    // some failures SQLite has already rolled it back itself.)
    if (topLevel && !beginOrCommit(connection, false)) {
        if (transactionOpen(connection))
            rollback(connection);
        return std::nullopt;
    }
    return newId;
}

// Writes a child's graph under its parent and then the link row joining
// them. Only objects marked new (h_id -1) are written, so an object already
// written in this graph is never written twice.
bool CMigrationSequence::insertChildRecord(const ConnectionPtr &connection, const HSharedPtr &child,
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
    const QString linkTable = parentClassName + QStringLiteral("_polymorphic");
    auto sql = m_linkInsertTexts.constFind(parentClassName);
    if (sql == m_linkInsertTexts.cend())
        sql = m_linkInsertTexts.insert(
            parentClassName,
            QStringLiteral("INSERT INTO %1 (parent_id, child_id, child_type, child_name) VALUES (?, ?, ?, ?)")
                .arg(quoteIdentifier(linkTable)));
    return executeOnce(connection, *sql,
                       {QString::number(parentId), QString::number(*childId), child->className(), memberName},
                       false)
           && insertedOneRow(connection, linkTable);
}

// Whether the INSERT just completed on the connection wrote exactly one row;
// otherwise the line "<table> Error :: ..." on standard error.
bool CMigrationSequence::insertedOneRow(const ConnectionPtr &connection, const QString &tableName)
{
    const qint64 written = connection->changes();
    if (written == 1)
        return true;
    consoleError(QStringLiteral("%1 Error :: the INSERT wrote %2 rows instead of one").arg(tableName).arg(written));
    return false;
}

// The INSERT of a row of the object's class with every member but h_id, in
// member order, each value a parameter of its own numbered by its position,
// and that number for each member (0 for h_id). Built again whenever the
// class's last object had other members or member kinds.
CMigrationSequence::InsertText CMigrationSequence::insertText(const CHIntent &object, const QStringList &names)
{
    InsertText &text = m_insertTexts[object.className()];
    bool same = text.memberNames == names && !text.sql.isEmpty();
    for (int i = 0; same && i < names.size(); ++i)
        same = object.memberType(names.at(i)) == text.memberTypes.at(i);
    if (same)
        return text;

    text.memberNames = names;
    text.memberTypes.clear();
    text.parameterIndexes.clear();
    QStringList columns;
    QStringList values;
    for (const QString &name : names) {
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
    return text;
}

// currentTimestamp() of this millisecond.
QString CMigrationSequence::timestampNow()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_timestampText.isEmpty() || now != m_timestampMs) {
        m_timestampText = formatTimestamp(QDateTime::fromMSecsSinceEpoch(now));
        m_timestampMs = now;
    }
    return m_timestampText;
}

// Binds one member in its stored encoding. Fails for a member of a kind that
// has no stored form.
bool CMigrationSequence::bindMemberParameter(const QString &memberName, int parameterIndex,
                                             CDBStatement *statement, const HSharedPtr &object)
{
    if (!statement || !object)
        return false;
    bool ok = false;
    const int type = object->memberType(memberName);
    if (type == 0)
        return false;
    if (type == QMetaType::LongLong)
        return statement->bindInt64(parameterIndex, object->getLongLong(memberName, ok));
    if (type == QMetaType::Double)
        return statement->bindDouble(parameterIndex, object->getDouble(memberName, ok));
    if (type == QMetaType::Bool)
        return bindUtf8(statement, parameterIndex, encodeBool(object->getBool(memberName, ok)));
    if (type == QMetaType::QString)
        return bindUtf8(statement, parameterIndex, object->getString(memberName, ok));
    if (type == QMetaType::QStringList)
        return bindUtf8(statement, parameterIndex, encodeStringList(object->getStringList(memberName, ok)));
    if (type == intListTypeId)
        return bindUtf8(statement, parameterIndex, encodeIntList(object->getIntList(memberName, ok)));
    if (type == doubleListTypeId)
        return bindUtf8(statement, parameterIndex, encodeDoubleList(object->getDoubleList(memberName, ok)));
    if (type == boolListTypeId)
        return bindUtf8(statement, parameterIndex, encodeBoolList(object->getBoolList(memberName, ok)));
    if (type == sharedPtrTypeId) {
        const HSharedPtr reference = object->getReference(memberName, ok);
        return bindUtf8(statement, parameterIndex, isRealReference(reference) ? reference->className() : QString());
    }
    if (type == intentListTypeId)
        return bindUtf8(statement, parameterIndex, firstReferenceClassName(object->getReferenceList(memberName, ok)));
    return false;
}
