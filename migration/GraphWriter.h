#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "db/CDBConnection.h"
#include "persistence/MemberTypes.h"
#include "persistence/StorageFormat.h"

class CDBStatement;
class CHIntent;
class MigrationOutput;

// Writes object graphs into one database: the object's row, then for every
// object it references that object's graph followed by its link row. The
// database assigns the ids. The writer runs inside its caller's transaction
// and never begins, commits or rolls back one: the caller rolls back when a
// write fails.
class GraphWriter
{
public:
    explicit GraphWriter(MigrationOutput &output);

    // Writes the object's graph: the new row's id, or none when anything
    // failed. A call with an empty attachable type is for a graph's top
    // object, which first learns what the graph's writing needs to know of
    // the database (its text encoding, the ids that link rows name).
    std::optional<qint64> insertRecord(const HSharedPtr &object, const ConnectionPtr &connection,
                                       qint64 attachableId, const QString &attachableType);
    // Writes a child's graph under its parent, then the link row that joins
    // them. Only an object marked new (h_id -1) is written.
    bool insertChildRecord(const ConnectionPtr &connection, const HSharedPtr &child,
                           const QString &parentClassName, qint64 parentId, const QString &memberName);
    // Binds one member's value in its stored encoding; false for a value of
    // a kind that has no stored form, and for a text holding bytes that are
    // not UTF-8 when the database is not UTF-8 (rawBytesRefused then says
    // so).
    bool bindMemberParameter(const QVariant &value, int parameterIndex, CDBStatement &statement);
    // Forgets the ids that link rows were found to name, to be loaded again
    // by the next graph: another connection has changed the database.
    void forgetLinkedIds();

private:
    // The INSERT text for objects of one class and shape, kept for the next
    // object of the same class: every node graph has the same shape, and
    // building the text is a good part of writing a row.
    struct InsertText
    {
        QStringList memberNames;
        QList<int> memberTypes;
        // Per member, the number of its parameter; 0 for h_id, which is not
        // written.
        QList<int> parameterIndexes;
        QString sql;
        // The same INSERT giving h_id a value of the writer's choosing, as
        // its last parameter, idParameter.
        QString sqlWithId;
        int idParameter = 0;
    };
    InsertText insertText(const CHIntent &object);
    // The INSERT of the object's own row, with the id chosen for it when
    // there is one; false (with the line saying why) when it failed.
    bool insertRow(const CHIntent &object, const ConnectionPtr &connection, const std::optional<qint64> &chosenId);
    // The id of the row just inserted, read back from the row; none (with
    // the line saying why) when it has none or link rows name it already.
    std::optional<qint64> idOfInsertedRow(const QString &className, const ConnectionPtr &connection);
    // Whether the database keeps texts as UTF-8, so that bytes that are not
    // UTF-8 are stored as they are bound (asked once).
    bool targetKeepsBytes(const ConnectionPtr &connection);
    // True when the INSERT just completed on the connection wrote exactly
    // one row; otherwise a line naming the table.
    bool insertedOneRow(const ConnectionPtr &connection, const QString &tableName);
    // Whether the link row just inserted is in its table with the values it
    // was given: an AFTER INSERT trigger can delete or change it without any
    // error. Otherwise a line naming the table.
    bool linkRowStored(const ConnectionPtr &connection, const QString &linkTable, qint64 parentId, qint64 childId,
                       const QString &childType, const QString &memberName);
    // The id the next row of the class must be given so that it takes no id
    // that link rows of the database already name for the class, as parent
    // or as child (left behind by a deleted row: the new row would take them
    // over); none when SQLite's own choice is safe. False when a link table
    // exists but cannot be read, or the query fails.
    bool idClearOfLinks(const ConnectionPtr &connection, const QString &className, std::optional<qint64> &id);
    // The ids that link rows name for each class of the graph, loaded once
    // per class (as parent) and per parent and child class (as child), before
    // the run writes a row that could add to them.
    bool loadLinkedIds(const CHIntent &object, const ConnectionPtr &connection);
    bool loadLinkedParents(const QString &className, const ConnectionPtr &connection);
    bool loadLinkedChildren(const QString &parentClass, const QString &childClass, const ConnectionPtr &connection);
    bool loadLinkedIds(const QString &linkTable, const QString &column, const QString &childType,
                       const QString &className, const ConnectionPtr &connection);
    // Whether link rows loaded for the class name this id.
    bool idNamedByLinks(const QString &className, qint64 id) const;
    // currentTimestamp(), formatted once per millisecond: a node graph is
    // written within a millisecond or two and stamps every object twice.
    QString timestampNow();

    MigrationOutput &m_output;
    std::optional<bool> m_targetEncodingIsUtf8;
    bool m_rawBytesRefused = false;
    QHash<QString, InsertText> m_insertTexts;
    // The link row INSERT of each parent class.
    QHash<QString, QString> m_linkInsertTexts;
    // Per link table, the query that finds the link row just inserted.
    QHash<QString, QString> m_linkCheckTexts;
    // Per class written, the ids that link rows held for it before this run
    // wrote any: as parent in its own link table, as child in its parents'.
    QHash<QString, QSet<qint64>> m_linkedIds;
    QSet<QString> m_parentLinksLoaded;
    QSet<QString> m_childLinksLoaded;
    // The query for the id of the row just inserted, per class.
    QHash<QString, QString> m_idQueryTexts;
    // The second whose timestamp parts are kept, and the millisecond whose
    // text is kept; -1 before the first stamp.
    qint64 m_timestampSecond = -1;
    TimestampParts m_timestampParts;
    qint64 m_timestampMillisecond = -1;
    QString m_timestampText;
};
