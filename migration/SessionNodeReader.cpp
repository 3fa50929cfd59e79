#include "migration/SessionNodeReader.h"

#include "db/CDBConnection.h"
#include "db/CDBTransaction.h"
#include "db/StatementUtils.h"
#include "migration/ClassStructureCache.h"
#include "migration/MigrationOutput.h"
#include "migration/MigrationPlan.h"
#include "persistence/CHIntent.h"
#include "persistence/IntentPacker.h"
#include "persistence/SchemaNames.h"
#include "platform/ShownText.h"

#include <QScopeGuard>
#include <QSet>

using namespace SchemaNames;

SessionNodeReader::SessionNodeReader(CDBDatabase database, ClassStructureCache &structures, MigrationOutput &output)
    : m_database(std::move(database))
    , m_structures(structures)
    , m_output(output)
    , m_records(structures, output)
{
}

SessionNodeReader::~SessionNodeReader()
{
    // Closing the connection ends its read transaction; nothing to say.
    m_snapshot.reset();
}

void SessionNodeReader::beginSnapshot()
{
    endSnapshot();
    m_snapshot = m_database.connect();
    // BEGIN is deferred: the snapshot is taken by the first read. If it
    // cannot begin, the reads still share the connection.
    static_cast<void>(beginOrCommit(m_snapshot, true));
}

void SessionNodeReader::endSnapshot()
{
    // A read that failed part-way may have ended the transaction already.
    if (m_snapshot && transactionOpen(m_snapshot))
        static_cast<void>(beginOrCommit(m_snapshot, false));
    m_snapshot.reset();
}

ConnectionPtr SessionNodeReader::readingConnection() const
{
    return m_snapshot ? m_snapshot : m_database.connect();
}

// Appends every session of the database to `sessions`. False when the
// session table cannot be listed, has no rows or cannot be introspected, or
// a session's row cannot be read (a session left with its defaults would
// tell the user that their session is missing).
bool SessionNodeReader::readSessions(HIntentList &sessions)
{
    const ConnectionPtr connection = readingConnection();
    const QList<qint64> ids = m_records.readRecordIds(kSessionClass, connection);
    if (ids.isEmpty())
        return false;
    const HSharedPtr structure = m_structures.getClassStructure(kSessionClass, connection);
    if (!structure)
        return false;
    m_structures.cacheClassStructure(kSessionClass, structure);

    for (const qint64 id : ids) {
        HSharedPtr session(structure->clone());
        if (!m_records.readRecord(kSessionClass, session, connection, id))
            return false;
        sessions.append(session);
    }
    return true;
}

// Appends to `list` every node of the database whose node_session,
// trimmed, is one of sessionIds (trimmed as well: the product's own rows
// have been seen with blanks on either side), each with the objects its link
// rows name, in the given form. Every node is read with its links before the
// session filter applies.
//
// False when a node class cannot be introspected, and also when the node ids,
// a node's row or the database cannot be read: a damaged node table is a
// failure, never an empty result. An empty node table is no nodes and true.
// A node whose children alone cannot be read is the node's own failure: see
// the header.
bool SessionNodeReader::readNodes(const QStringList &sessionIds, ListedNodes &list, NodeForm form,
                                  ListedNodes *unreadable)
{
    const ConnectionPtr connection = readingConnection();
    QSet<QString> sessions;
    for (const QString &id : sessionIds)
        sessions.insert(MigrationPlan::comparedSessionId(id));

    const HSharedPtr nodeStructure = learnNodeClasses(connection);
    if (!nodeStructure)
        return false;

    // One read transaction over all the nodes: every statement reads the
    // same snapshot, and the file is not locked and unlocked again for each
    // of the thousands of statements. Only reads happen inside it; if it
    // cannot begin, the reads simply run one by one. A read that fails
    // part-way ends it. Inside a snapshot of the caller's, that one serves.
    CDBTransaction snapshot(connection);
    if (!m_snapshot)
        static_cast<void>(snapshot.begin());

    bool idsRead = false;
    const QList<qint64> ids = m_records.readRecordIds(kNodeClass, connection, &idsRead);
    if (!idsRead)
        return false;

    // The node table's link rows are read in one scan, on the first node's
    // links, instead of with one query per node.
    m_records.beginLinkScan(kNodeClass);
    const auto endLinkScan = qScopeGuard([this] { m_records.endLinkScan(); });

    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qint64 id = ids.at(i);
        m_output.readingProgress(i + 1, ids.size());
        HSharedPtr node(nodeStructure->clone());
        if (!m_records.readRecord(kNodeClass, node, connection, id))
            return false;
        const RecordReader::ChildReading children = m_records.readChildRecords(kNodeClass, node, connection);
        const bool whole = children.whole;
        if (!whole && children.problem.isEmpty())
            return false;
        bool ok = false;
        if (!sessions.contains(MigrationPlan::comparedSessionId(node->getString(kNodeSessionMember, ok))))
            continue;
        if (whole || form == NodeForm::Summary) {
            list.append(listedNode(node, form, list.size()));
            continue;
        }
        m_output.problem(QStringLiteral("ERROR :: The node %1 (node_id %2) cannot be read whole: %3; it is not "
                                        "migrated")
                             .arg(shownText(node->getString(kIpMember, ok)),
                                  shownText(node->getString(kNodeIdMember, ok)), children.problem));
        if (unreadable) {
            unreadable->append(listedNode(node, NodeForm::Summary, unreadable->size()));
            unreadable->last().problem = children.problem;
        }
    }

    if (snapshot.active())
        static_cast<void>(snapshot.commit());
    return true;
}

// The structures of the node graph's classes, cached; the node's, or null
// (with the line saying so) when the node, settings or install set table
// cannot be introspected.
HSharedPtr SessionNodeReader::learnNodeClasses(const ConnectionPtr &connection)
{
    const HSharedPtr nodeStructure = m_structures.getClassStructure(kNodeClass, connection);
    const HSharedPtr settingsStructure = m_structures.getClassStructure(kSettingsClass, connection);
    const HSharedPtr installSetStructure = m_structures.getClassStructure(kInstallSetClass, connection);
    if (nodeStructure)
        nodeStructure->setClassName(kNodeClass);
    if (settingsStructure)
        settingsStructure->setClassName(kSettingsClass);
    if (installSetStructure)
        installSetStructure->setClassName(kInstallSetClass);

    // Learned anew at every reading of the nodes.
    m_records.forgetUnreadableClasses();

    // Links below the settings are not followed, so every settings object
    // carries its own copy of this new, empty placeholder: the node-specific
    // data of the older version is not carried over.
    const HSharedPtr placeHolderStructure = childClassStructure(kPlaceHolderClass, connection);
    if (placeHolderStructure && settingsStructure)
        settingsStructure->setReference(QStringLiteral("node_specific_data"), placeHolderStructure);
    // Settings whose placeholder cannot be known would travel without it.
    if (m_records.classUnreadable(kPlaceHolderClass))
        m_records.noteUnreadableClass(kSettingsClass, QStringLiteral("the table %1 of its settings' node-specific "
                                                                     "data cannot be introspected")
                                                          .arg(kPlaceHolderClass));

    static_cast<void>(childClassStructure(kFederationClass, connection));

    if (!nodeStructure || !settingsStructure || !installSetStructure) {
        m_output.message(QStringLiteral("Error getting CNodeData,CNodeSettings or CInstallSet class structure"));
        return HSharedPtr();
    }
    m_structures.cacheClassStructure(kNodeClass, nodeStructure);
    m_structures.cacheClassStructure(kSettingsClass, settingsStructure);
    m_structures.cacheClassStructure(kInstallSetClass, installSetStructure);
    return nodeStructure;
}

// The structure of a child class, marked new (its objects are always
// written as new rows) and cached. A class without a table has none, and the
// links to it are passed over; one whose table exists but cannot be
// introspected has none either, and the nodes linking to it cannot be read.
HSharedPtr SessionNodeReader::childClassStructure(const QString &className, const ConnectionPtr &connection)
{
    const HSharedPtr structure = m_structures.getClassStructure(className, connection);
    if (!structure) {
        if (ClassStructureCache::tableExists(className, connection)) {
            m_records.noteUnreadableClass(className,
                                          QStringLiteral("the table %1 cannot be introspected").arg(className));
            m_structures.forget(className);
        } else {
            m_structures.noteNoTable(className);
        }
        return structure;
    }
    structure->setClassName(className);
    structure->markAsNew();
    m_structures.cacheClassStructure(className, structure);
    return structure;
}

// What the run shows and compares of the node, and for NodeForm::Whole the
// node itself, for NodeForm::Packed its whole graph packed. A graph that
// cannot be packed is held whole.
ListedNode SessionNodeReader::listedNode(const HSharedPtr &node, NodeForm form, qsizetype listedAt)
{
    ListedNode listed;
    bool ok = false;
    listed.ip = node->getString(kIpMember, ok);
    listed.nodeId = node->getString(kNodeIdMember, ok);
    listed.type = node->getInt(kTypeMember, listed.hasType);
    listed.listedAt = listedAt;
    if (form == NodeForm::Packed) {
        if (!m_packer)
            m_packer = QSharedPointer<IntentPacker>::create();
        if (std::optional<QByteArray> graph = m_packer->pack(*node)) {
            listed.packedGraph = std::move(*graph);
            listed.packer = m_packer;
            return listed;
        }
    }
    if (form != NodeForm::Summary)
        listed.graph = node;
    return listed;
}
