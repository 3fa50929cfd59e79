#include "migration/CMigrationEngine.h"

#include "db/CDBConnection.h"
#include "db/CDBTransaction.h"
#include "migration/LinkIndex.h"
#include "migration/MigrationOutput.h"
#include "migration/PackedNode.h"
#include "persistence/CHIntent.h"
#include "persistence/IntentPacker.h"
#include "persistence/SchemaNames.h"

#include <QScopeGuard>
#include <QSet>

namespace {

using namespace SchemaNames;

// What the run shows of a node (address and type) and compares (node id).
const QStringList kSummaryMembers = {kIpMember, kTypeMember, kNodeIdMember};

} // namespace

// Appends every session of the pooled database to `sessions`. False when the
// session table cannot be listed, has no rows or cannot be introspected, or
// a session's row cannot be read (a session left with its defaults would
// tell the user that their session is missing).
bool CMigrationEngine::readSessions(HIntentList &sessions)
{
    const ConnectionPtr connection = m_pool.acquire();
    const QList<qint64> ids = readRecordIds(kSessionClass, connection);
    if (ids.isEmpty())
        return false;
    const HSharedPtr structure = getClassStructure(kSessionClass, connection);
    if (!structure)
        return false;
    cacheClassStructure(kSessionClass, structure);

    for (const qint64 id : ids) {
        HSharedPtr session(structure->clone());
        if (!readRecord(kSessionClass, session, connection, id))
            return false;
        sessions.append(session);
    }
    return true;
}

// Appends to `list` every node of the pooled database whose node_session,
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
bool CMigrationEngine::readNodes(const QStringList &sessionIds, HIntentList &list, NodeForm form,
                                 HIntentList *unreadable)
{
    const ConnectionPtr connection = m_pool.acquire();
    QSet<QString> sessions;
    for (const QString &id : sessionIds)
        sessions.insert(id.trimmed());

    const HSharedPtr nodeStructure = getClassStructure(kNodeClass, connection);
    const HSharedPtr settingsStructure = getClassStructure(kSettingsClass, connection);
    const HSharedPtr installSetStructure = getClassStructure(kInstallSetClass, connection);
    if (nodeStructure)
        nodeStructure->setClassName(kNodeClass);
    if (settingsStructure)
        settingsStructure->setClassName(kSettingsClass);
    if (installSetStructure)
        installSetStructure->setClassName(kInstallSetClass);

    // What was learned of the other database's tables says nothing of
    // these.
    m_unreadableClasses.clear();

    // Links below the settings are not followed, so every settings object
    // carries its own copy of this new, empty placeholder: the node-specific
    // data of the older version is not carried over.
    const HSharedPtr placeHolderStructure = childClassStructure(kPlaceHolderClass, connection);
    if (placeHolderStructure && settingsStructure)
        settingsStructure->setReference(QStringLiteral("node_specific_data"), placeHolderStructure);
    // Settings whose placeholder cannot be known would travel without it.
    if (m_unreadableClasses.contains(kPlaceHolderClass))
        m_unreadableClasses.insert(kSettingsClass, QStringLiteral("the table %1 of its settings' node-specific data "
                                                                  "cannot be introspected")
                                                       .arg(kPlaceHolderClass));

    static_cast<void>(childClassStructure(kFederationClass, connection));

    if (!nodeStructure || !settingsStructure || !installSetStructure) {
        m_output.message(QStringLiteral("Error getting CNodeData,CNodeSettings or CInstallSet class structure"));
        return false;
    }
    cacheClassStructure(kNodeClass, nodeStructure);
    cacheClassStructure(kSettingsClass, settingsStructure);
    cacheClassStructure(kInstallSetClass, installSetStructure);

    // One read transaction over all the nodes: every statement reads the
    // same snapshot, and the file is not locked and unlocked again for each
    // of the thousands of statements. Only reads happen inside it; if it
    // cannot begin, the reads simply run one by one. A read that fails
    // part-way ends it.
    CDBTransaction snapshot(connection);
    static_cast<void>(snapshot.begin());

    bool idsRead = false;
    const QList<qint64> ids = readRecordIds(kNodeClass, connection, &idsRead);
    if (!idsRead)
        return false;

    // The node table's link rows are read in one scan, on the first node's
    // links, instead of with one query per node.
    m_linkIndex = std::make_unique<LinkIndex>(kNodeClass);
    const auto dropLinkIndex = qScopeGuard([this] { m_linkIndex.reset(); });

    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qint64 id = ids.at(i);
        m_output.readingProgress(i + 1, ids.size());
        HSharedPtr node(nodeStructure->clone());
        if (!readRecord(kNodeClass, node, connection, id))
            return false;
        m_childProblem.clear();
        const bool whole = readChildRecords(kNodeClass, node, connection);
        if (!whole && m_childProblem.isEmpty())
            return false;
        bool ok = false;
        if (!sessions.contains(node->getString(kNodeSessionMember, ok).trimmed()))
            continue;
        if (whole || form == NodeForm::Summary) {
            list.append(listedNode(node, form));
            continue;
        }
        m_output.problem(QStringLiteral("ERROR :: The node %1 (node_id %2) cannot be read whole: %3; it is not "
                                        "migrated")
                             .arg(node->getString(kIpMember, ok),
                                  node->getString(kNodeIdMember, ok), m_childProblem));
        if (unreadable)
            unreadable->append(listedNode(node, NodeForm::Summary));
    }

    if (snapshot.active())
        static_cast<void>(snapshot.commit());
    return true;
}

// The structure of a child class, marked new (its objects are always
// written as new rows) and cached. A class without a table has none, and the
// links to it are passed over; one whose table exists but cannot be
// introspected has none either, and the nodes linking to it cannot be read.
HSharedPtr CMigrationEngine::childClassStructure(const QString &className, const ConnectionPtr &connection)
{
    const HSharedPtr structure = getClassStructure(className, connection);
    if (!structure) {
        if (tableExists(className, connection)) {
            m_unreadableClasses.insert(className,
                                       QStringLiteral("the table %1 cannot be introspected").arg(className));
            // Nor may the other database's structure stand in for it.
            m_classStructures.remove(className);
        }
        return structure;
    }
    structure->setClassName(className);
    structure->markAsNew();
    cacheClassStructure(className, structure);
    return structure;
}

// The node itself, or an object of its class with copies of its summary
// members (in the node's own member order) and, for NodeForm::Packed, its
// whole graph packed. A graph that cannot be packed is listed whole.
//
// What the run sets on a listed node (its session and baselines) need not be
// copied: PackedNode::unpack lays every member of the listed object over the
// graph with the rule of the setters, which gives the graph what those
// setters would have given it directly: a member of another kind keeps its
// value, a missing one is added.
HSharedPtr CMigrationEngine::listedNode(const HSharedPtr &node, NodeForm form)
{
    if (form == NodeForm::Whole)
        return node;
    HSharedPtr listed;
    if (form == NodeForm::Packed) {
        if (!m_packer)
            m_packer = QSharedPointer<IntentPacker>::create();
        std::optional<QByteArray> graph = m_packer->pack(*node);
        if (!graph)
            return node;
        listed = HSharedPtr(new PackedNode(std::move(*graph), m_packer));
    } else {
        listed = HSharedPtr(new CHIntent);
    }
    listed->setClassName(node->className());
    for (const QString &name : node->memberNames()) {
        if (kSummaryMembers.contains(name))
            static_cast<void>(listed->setMemberValue(name, node->memberValue(name)));
    }
    return listed;
}
