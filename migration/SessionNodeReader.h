#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "db/CDBDatabase.h"
#include "migration/ListedNode.h"
#include "migration/RecordReader.h"
#include "persistence/MemberTypes.h"

class ClassStructureCache;
class IntentPacker;
class MigrationOutput;

// What readNodes keeps of each node it lists. Every node is read whole, with
// its links, whichever the form.
enum class NodeForm {
    // The node with the objects its link rows name, as read.
    Whole,
    // For the nodes to be written: the whole graph is held packed.
    Packed,
    // For nodes that are only compared: what is shown and compared, nothing
    // else.
    Summary,
};

// Reads the sessions and the nodes of one database, learning the shape of
// their tables into that database's structure cache.
class SessionNodeReader
{
public:
    SessionNodeReader(CDBDatabase database, ClassStructureCache &structures, MigrationOutput &output);
    ~SessionNodeReader();
    SessionNodeReader(const SessionNodeReader &) = delete;
    SessionNodeReader &operator=(const SessionNodeReader &) = delete;

    // From here to endSnapshot, every read goes through one connection in
    // one read transaction: the sessions and the nodes are read from one
    // committed state of the database, whatever other programs commit
    // meanwhile. Until then each read has a connection of its own.
    void beginSnapshot();
    // Ends the read transaction and closes its connection (also when the
    // reader goes). A writer of the same file must not start before.
    void endSnapshot();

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
    bool readNodes(const QStringList &sessionIds, ListedNodes &nodes, NodeForm form = NodeForm::Whole,
                   ListedNodes *unreadable = nullptr);

    const CDBDatabase &database() const { return m_database; }

private:
    HSharedPtr learnNodeClasses(const ConnectionPtr &connection);
    // The structure of a child class of the node graph, cached under its
    // name; when its table exists but cannot be introspected, the reader
    // notes the class as unreadable instead.
    HSharedPtr childClassStructure(const QString &className, const ConnectionPtr &connection);
    // The node as readNodes lists it in that form, at that place.
    ListedNode listedNode(const HSharedPtr &node, NodeForm form, qsizetype listedAt);

    CDBDatabase m_database;
    ClassStructureCache &m_structures;
    MigrationOutput &m_output;
    RecordReader m_records;
    // Packs the graphs of NodeForm::Packed; their nodes share it.
    QSharedPointer<IntentPacker> m_packer;
    // The snapshot's connection, between beginSnapshot and endSnapshot.
    ConnectionPtr m_snapshot;
    // The snapshot's connection while there is one, else a new connection.
    ConnectionPtr readingConnection() const;
};
