#include "app/CMigrationSequence.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/StatementUtils.h"
#include "migration/ReferenceRules.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

#include <QDateTime>
#include <QMetaType>

namespace {

const QString kIdMember = QStringLiteral("h_id");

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
// Returns the new row id, or 0 when anything failed.
qint64 CMigrationSequence::insertRecord(const HSharedPtr &object, const ConnectionPtr &connection,
                                        qint64 attachableId, const QString &attachableType)
{
    if (!object || !connection)
        return 0;
    const bool topLevel = attachableType.isEmpty();
    if (topLevel && !beginOrCommit(connection, true))
        return 0;
    const auto fail = [&]() -> qint64 {
        if (topLevel)
            rollback(connection);
        return 0;
    };

    object->setLongLong(QStringLiteral("attachable_id"), qlonglong(attachableId));
    object->setString(QStringLiteral("attachable_type"), attachableType);
    object->setString(QStringLiteral("created_at"), timestampNow());
    object->setString(QStringLiteral("update_at"), timestampNow());

    const QString className = object->className();
    const QStringList names = object->memberNames();
    // A copy: writing the children may rebuild the cache.
    const InsertText text = insertText(*object, names);
    const QString &sql = text.sql;

    CDBStatement *statement = connection->prepare(sql);
    if (!statement)
        return fail();
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const int index = statement->bindParameterIndex(text.parameterNames.at(i));
        if (index != 0 && !bindMemberParameter(name, index, statement, object)) {
            statement->printError(className);
            connection->finalize(statement);
            return fail();
        }
    }
    if (!statement->exec()) {
        statement->printError(className);
        connection->finalize(statement);
        return fail();
    }
    connection->finalize(statement);

    statement = connection->prepare(QStringLiteral("SELECT last_insert_rowid()"));
    if (!statement)
        return fail();
    if (!statement->exec()) {
        statement->printError(className);
        connection->finalize(statement);
        return fail();
    }
    bool ok = false;
    const qint64 newId = statement->columnInt64(0, ok);
    object->setLongLong(kIdMember, qlonglong(newId));
    connection->finalize(statement);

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
    // node would then fail at its BEGIN: this node is undone instead.
    if (topLevel && !beginOrCommit(connection, false)) {
        if (transactionOpen(connection))
            rollback(connection);
        return 0;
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
    const qint64 childId = insertRecord(child, connection, parentId, parentClassName);
    if (childId <= 0)
        return false;
    auto sql = m_linkInsertTexts.constFind(parentClassName);
    if (sql == m_linkInsertTexts.cend())
        sql = m_linkInsertTexts.insert(
            parentClassName,
            QStringLiteral("INSERT INTO %1 (parent_id, child_id, child_type, child_name) VALUES (?, ?, ?, ?)")
                .arg(quoteIdentifier(parentClassName + QStringLiteral("_polymorphic"))));
    return executeOnce(connection, *sql,
                       {QString::number(parentId), QString::number(childId), child->className(), memberName},
                       false);
}

// The INSERT of a row of the object's class with every member but h_id, as
// named parameters, and the parameter name of each member (names are the
// object's memberNames). Built again whenever the class's last object had
// other members or member kinds.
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
    text.parameterNames.clear();
    QStringList columns;
    QStringList values;
    for (const QString &name : names) {
        text.memberTypes.append(object.memberType(name));
        text.parameterNames.append(placeholderName(name));
        if (name == kIdMember)
            continue; // the row id is SQLite's to assign
        columns.append(quoteIdentifier(object.storageColumnName(name)));
        values.append(text.parameterNames.last());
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
