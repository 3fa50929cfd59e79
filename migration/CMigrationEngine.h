#pragma once

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "db/CDBConnectionPool.h"
#include "migration/CredentialPolicy.h"
#include "persistence/MemberTypes.h"
#include "persistence/StorageFormat.h"

class CDBStatement;
class CHIntent;
class IntentPacker;
class LinkIndex;
class MigrationOutput;
struct MemberCodec;
struct LinkRow;

// What saveNodes did, so that the run can report it honestly.
struct SaveResult
{
    int written = 0;
    // Nodes that failed, and those not tried after a lock wait ran out.
    int failed = 0;
    // A wait for a lock on the database ran out: the nodes after the one
    // that met it were not tried.
    bool stoppedByLock = false;
    // Asked to stop between two nodes: notTried nodes were not started.
    bool interrupted = false;
    int notTried = 0;
    // The nodes written are committed, but the sync that should have put
    // them on the disk failed: a crash of the system could still lose them.
    bool syncFailed = false;
    // Nodes left out because the current database had them by the time they
    // were written (the product, or another program, wrote them since they
    // were listed); neither written nor failed.
    int leftOut = 0;
    // An error of the current database's storage that no later node could
    // escape (a full disk, an I/O error, a read-only or damaged file) ended
    // the writes: its extended SQLite code, and the nodes after the one that
    // met it were not tried and count as failed. 0 when none.
    int storageError = 0;
};

// What readNodes keeps of each node it lists. Every node is read whole, with
// its links, whichever the form.
enum class NodeForm {
    // The node with the objects its link rows name, as read.
    Whole,
    // For the nodes to be written: the listed object holds only the members
    // the run shows and compares (ip, type and node_id, those of them the
    // node has), and the whole graph is held packed beside it, in a fraction
    // of the memory. saveNodes unpacks one node at a time, with what was set
    // on the listed object (its session, say) laid over it by the setters'
    // rule, as if it had been set on the node itself.
    Packed,
    // For nodes that are only compared: those members and nothing else.
    Summary,
};

// The record migration: learns the tables of the database the pool points
// at, reads sessions and nodes with their linked objects, converts nodes for
// the current database and writes each node graph in a transaction of its
// own. It reports through a MigrationOutput and prints nothing itself (the
// database layer prints its own error lines).
//
// One engine serves one run and both databases: its class-structure cache is
// shared by their reading, so after the current database has been read the
// cache describes the current database's tables, which conversion relies on.
class CMigrationEngine
{
public:
    CMigrationEngine(CDBConnectionPool &pool, MigrationOutput &output, CredentialPolicy credentials = {});
    ~CMigrationEngine();
    CMigrationEngine(const CMigrationEngine &) = delete;
    CMigrationEngine &operator=(const CMigrationEngine &) = delete;

    // Sessions and nodes of the database the pool points at; each operation
    // works on a connection of its own.
    // Appends every CSessionData record to sessions. False when the session
    // table cannot be listed or introspected, has no rows, or a session row
    // cannot be read.
    bool readSessions(HIntentList &sessions);
    // Appends every node whose node_session, trimmed, is one of sessionIds
    // (compared trimmed as well), with the objects its link rows name, in the
    // given form. False when a node class cannot be introspected or the node
    // table, a node's row or the database cannot be read.
    //
    // A node of those sessions whose own row was read but one of whose
    // children cannot be (a row that fails to read, a child class whose
    // table cannot be introspected) is not listed in the Whole and Packed
    // forms: it goes, in the Summary form, to `unreadable` (when given), with
    // a line on standard error naming it. In the Summary form, which only
    // compares, such a node is listed as any other: its row is what counts.
    bool readNodes(const QStringList &sessionIds, HIntentList &nodes, NodeForm form = NodeForm::Whole,
                   HIntentList *unreadable = nullptr);
    bool readNodes(const QString &sessionId, HIntentList &nodes, NodeForm form = NodeForm::Whole)
    {
        return readNodes(QStringList{sessionId}, nodes, form);
    }
    // Converts and writes every node, one transaction per node graph,
    // reporting progress before each, and then waits until what it wrote is
    // on the disk. When stopRequested says so, between two nodes, no further
    // node is started.
    SaveResult saveNodes(const HIntentList &nodes, const std::function<bool()> &stopRequested = {});
    // From now on saveNodes checks, in each node's own transaction, whether
    // the current database has a node with that node_id among the nodes of
    // these sessions (compared trimmed), and leaves such a node out: a node
    // may have appeared since the nodes were listed. Empty: no check.
    void setPresentNodeSessions(const QStringList &sessionIds) { m_presentNodeSessions = sessionIds; }

    // Class structures learned from a database's tables. Null for a table
    // that does not exist or cannot be introspected, and for one with two
    // columns for one member (weight_h_DOUBLE and weight_h_LONGLONG): which
    // of them holds the member's value cannot be told, so its rows cannot be
    // read (a line on standard error names both columns).
    HSharedPtr getClassStructure(const QString &tableName, const ConnectionPtr &connection);
    // Whether the database has a table or view of that name (SQLite's rule:
    // ASCII letters in any case).
    bool tableExists(const QString &tableName, const ConnectionPtr &connection);
    HSharedPtr cachedClassStructure(const QString &className) const;
    // Enters a structure in the cache, replacing one of the same class.
    void cacheClassStructure(const QString &className, const HSharedPtr &structure);

    // Reading records. ok (when given) tells a failed statement, or a table
    // whose rows cannot be told apart by id, from a table with no rows.
    QList<qint64> readRecordIds(const QString &tableName, const ConnectionPtr &connection, bool *ok = nullptr);
    // The row with that id: every value, -1 included, is an id. False when
    // the statement fails or its rows cannot be read to their end.
    bool readRecord(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection,
                    qint64 id);
    // Every row of the table in turn; the last row's values remain.
    bool readEveryRecord(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection);
    // Attaches a filled child for each of the parent's link rows whose child
    // class has a cached structure (one level only). False when the link
    // rows or a child's row cannot be read.
    bool readChildRecords(const QString &tableName, const HSharedPtr &parent, const ConnectionPtr &connection);

    // Writing records: the new row's id, or none when anything failed. A
    // call with an empty attachable type is a top-level call: it owns the
    // transaction and rolls it back on any failure, unless it runs in a
    // transaction of the caller's, which then rolls back.
    std::optional<qint64> insertRecord(const HSharedPtr &object, const ConnectionPtr &connection,
                                       qint64 attachableId, const QString &attachableType,
                                       bool inCallersTransaction = false);
    bool insertChildRecord(const ConnectionPtr &connection, const HSharedPtr &child,
                           const QString &parentClassName, qint64 parentId, const QString &memberName);
    // Binds one member in its stored encoding; false for a member of a kind
    // that has no stored form.
    bool bindMemberParameter(const QString &memberName, int parameterIndex, CDBStatement &statement,
                             const CHIntent &object);

    // A new object graph shaped by the target database's tables, every
    // object marked new; null when a class has no structure and no table.
    HSharedPtr convertRecord(const HSharedPtr &source, const ConnectionPtr &connection);
    // Re-encrypts a credential stored in the older form, in place. False
    // for a password whose stored form cannot be decoded: its node must not
    // be written.
    bool convertCredential(const HSharedPtr &object, const QString &memberName);

private:
    // The result code of the statement's last prepare, bind or step
    // (SQLITE_DONE when its rows were read to the end), or 0 when no
    // statement was made.
    int readRecordRows(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection,
                       qint64 id);
    // How applyRows decodes each column of a table's rows: the column's name
    // as SQLite gives it, the member it fills and the codec of its tag (null:
    // not decoded). Worked out on the first row of the table and checked by
    // name on every later one: the table of that name in the other database
    // may have other columns.
    struct DecodedColumn
    {
        QByteArray name;
        QString member;
        const MemberCodec *codec = nullptr;
    };
    using ColumnPlan = std::vector<DecodedColumn>;
    // Runs a SELECT and decodes every row it gives into the object; the
    // result code as readRecordRows.
    int applyRows(CDBStatement &statement, CHIntent &object, ColumnPlan &plan);
    // The node as readNodes lists it in that form.
    HSharedPtr listedNode(const HSharedPtr &node, NodeForm form);
    // Reads the child a link row names and attaches it to the parent's
    // member; false when the child's row cannot be read. When that is the
    // child's own doing, and not the database's, m_childProblem says why.
    bool attachChild(const HSharedPtr &parent, const LinkRow &link, const ConnectionPtr &connection);
    // The structure of a child class of the node graph, cached under its
    // name; when its table exists but cannot be introspected, the class is
    // entered in m_unreadableClasses instead.
    HSharedPtr childClassStructure(const QString &className, const ConnectionPtr &connection);

    // Classes whose tables exist but whose shape could not be learned, and
    // why: a node that links to one cannot be read whole.
    QHash<QString, QString> m_unreadableClasses;
    // Why the last failed readChildRecords failed, when the failure is the
    // node's own (a row that cannot be read, a class that cannot be); empty
    // when the database itself failed.
    QString m_childProblem;

    // A column name split at "_h_", by column name: every row read splits the
    // same few names again.
    const QStringList &columnPieces(const QString &column);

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
    // bindMemberParameter for the value itself. Refuses a text holding bytes
    // that are not UTF-8 when the target database is not UTF-8, and says so
    // in m_rawBytesRefused.
    bool bindStoredValue(const QVariant &value, int parameterIndex, CDBStatement &statement);
    // Whether the target database keeps texts as UTF-8, so that bytes that
    // are not UTF-8 are stored as they are bound (asked once).
    bool targetKeepsBytes(const ConnectionPtr &connection);
    std::optional<bool> m_targetEncodingIsUtf8;
    bool m_rawBytesRefused = false;
    // True when the INSERT just completed on the connection wrote exactly
    // one row; otherwise a line naming the table.
    bool insertedOneRow(const ConnectionPtr &connection, const QString &tableName);
    // Whether the current database has a node with the node's node_id among
    // the nodes of m_presentNodeSessions; none when that cannot be read.
    std::optional<bool> nodePresent(const ConnectionPtr &connection, const CHIntent &node);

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

    CDBConnectionPool &m_pool;
    MigrationOutput &m_output;
    const CredentialPolicy m_credentials;
    QStringList m_presentNodeSessions;
    // The node ids of those sessions as the current database held them when
    // last read, the data version then, and the ids this run wrote.
    QSet<QString> m_presentIds;
    bool m_presentIdsRead = false;
    std::optional<qint64> m_presentDataVersion;
    QSet<QString> m_writtenIds;

    QHash<QString, HSharedPtr> m_classStructures;
    // Per class, the structure conversion last used and a clone of it marked
    // new; the share of the structure keeps a replaced one from being taken
    // for its successor.
    struct NewObject
    {
        HSharedPtr structure;
        HSharedPtr object;
    };
    QHash<QString, NewObject> m_newObjects;
    // Set only while readNodes reads the node table.
    std::unique_ptr<LinkIndex> m_linkIndex;
    // Packs the graphs of NodeForm::Packed; their nodes share it.
    QSharedPointer<IntentPacker> m_packer;
    QHash<QString, QStringList> m_columnPieces;
    // Per table: its SELECT of the row with an id, built on first use, and
    // the plan of its columns.
    struct TableReading
    {
        QString selectById;
        ColumnPlan columns;
    };
    QHash<QString, TableReading> m_tableReadings;
    QHash<QString, InsertText> m_insertTexts;
    // Why the last conversion gave no graph, when a value of the node was
    // the reason.
    QString m_conversionProblem;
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
