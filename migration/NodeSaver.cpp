#include "migration/NodeSaver.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/CDBTransaction.h"
#include "db/DbMessages.h"
#include "db/StatementUtils.h"
#include "migration/MigrationOutput.h"
#include "migration/ClassStructureCache.h"
#include "migration/MigrationPlan.h"
#include "persistence/CHIntent.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"
#include "platform/Platform.h"
#include "platform/ShownText.h"

#include <QFileInfo>


namespace {

using namespace SchemaNames;

// Every this many nodes written, the disk is asked to start writing the WAL
// (about half a megabyte of it for the sample nodes): the checkpoints' syncs
// then wait for little, and the disk works while the next nodes are built.
constexpr int kNodesPerWriteBack = 16;

} // namespace

NodeSaver::NodeSaver(CDBDatabase target, ClassStructureCache &targetStructures, MigrationOutput &output,
                     CredentialPolicy credentials)
    : m_target(std::move(target))
    , m_targetStructures(targetStructures)
    , m_output(output)
    , m_converter(targetStructures, m_output, std::move(credentials))
    , m_writer(m_output)
{
    // The database layer's own lines about the node in hand tell why it
    // failed as much as the saver's.
    DatabasePolicy policy = m_target.policy();
    policy.addObserver([this](const QString &line) { m_output.databaseLine(line); });
    m_target = m_target.withPolicy(policy);
}

// Converts and writes every node of `nodes` into the current database, one
// transaction per node. A node that fails is reported and the next one is
// tried, unless the failure was a wait for a lock that ran out, or an error
// of the storage: then every later node would fail the same way, so they
// are not tried and count as failed.
//
// The commits do not wait for the disk (synchronous = NORMAL; the database
// is in WAL mode): each node is still whole or absent, also when the process
// is killed, and only a crash of the system could lose the nodes committed
// since the last sync. Once the nodes are written, one sync puts them all on
// the disk; the run reports them migrated only after it.
SaveResult NodeSaver::saveNodes(const ListedNodes &nodes, const QString &sessionId,
                                const std::function<bool()> &stopRequested)
{
    SaveResult result;
    const ConnectionPtr connection = m_target.connect();
    // Without it the commits wait for the disk as before, which is safe; but
    // a disk that fails the pragma fails every node after it too. A
    // connection that did not open has reported that already.
    if (!nodes.isEmpty() && connection->isOpen()) {
        static_cast<void>(executeOnce(connection, QStringLiteral("PRAGMA synchronous = NORMAL"), {}, false));
        connection->setWalAutoCheckpoint(kWalPagesPerCheckpoint);
        if (connection->storageError().failed()) {
            result.storageError = connection->storageError();
            result.notTried = int(nodes.size());
            return result;
        }
    }
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (stopRequested && stopRequested()) {
            result.interrupted = true;
            result.notTried = int(nodes.size() - i);
            break;
        }
        m_output.progress(i + 1, nodes.size());
        const ListedNode &node = nodes.at(i);
        const NodeOutcome outcome = saveNode(node, sessionId, connection);
        m_output.nodeOutcome(i, outcome);
        if (outcome.kind == NodeOutcome::Kind::LeftOut) {
            ++result.leftOut;
            continue;
        }
        if (outcome.kind == NodeOutcome::Kind::Written) {
            if (!m_presentNodeSessions.isEmpty())
                m_writtenIds.insert(node.nodeId);
            if (++result.written % kNodesPerWriteBack == 0)
                connection->startWalWriteBack();
            continue;
        }
        m_output.message(QStringLiteral("Failed to save Node data for %1").arg(shownText(node.ip)));
        ++result.failed;
        // The connection knows when one of its statements gave up waiting
        // for another program's lock, BEGIN and COMMIT included, and when one
        // met an error of the database's storage: every later node would
        // meet the same.
        if (connection->lockWaitExpired() || connection->storageError().failed()) {
            result.stoppedByLock = connection->lockWaitExpired();
            result.storageError = connection->storageError();
            result.notTried = int(nodes.size() - i - 1);
            break;
        }
    }
    // Whatever stopped the loop, what was committed goes to the disk: the
    // WAL (or journal) and the file, then the folder, which holds the WAL's
    // name and, in rollback-journal mode, the removal of the last journal.
    if (result.written > 0) {
        result.syncFailed = connection->syncWrittenFiles().failed();
        QString error;
        if (!platformSyncFolder(QFileInfo(connection->databasePath()).absolutePath(), error))
            result.syncFailed = true;
    }
    return result;
}

// One node in a transaction of its own: unpacked (a packed node for this
// transaction only), attached to the session, converted and written; left
// out when the database has it by the time it is to be written.
NodeOutcome NodeSaver::saveNode(const ListedNode &node, const QString &sessionId, const ConnectionPtr &connection)
{
    m_output.startNode();
    const HSharedPtr whole = node.wholeGraph();
    if (whole) {
        whole->setString(kNodeSessionMember, sessionId);
        whole->setStringList(kBaselinesMember, QStringList());
    }
    const NodeConverter::Conversion conversion =
        whole ? m_converter.convertRecord(whole, connection) : NodeConverter::Conversion();
    if (!conversion.problem.isEmpty())
        m_output.problem(QStringLiteral("ERROR :: The node %1 (node_id %2) is not migrated: %3")
                             .arg(shownText(node.ip), shownText(node.nodeId), conversion.problem));
    const HSharedPtr &converted = conversion.graph;
    if (!converted)
        return m_output.failed();
    converted->resetGraphIdentity();
    // The write lock first, so that no other program can add the node
    // between the check and the write.
    CDBTransaction transaction(connection);
    if (!transaction.beginImmediate())
        return m_output.failed();
    // What this run learnt of the database holds until another connection
    // commits: the product may have added a node, or deleted one and left
    // its link rows behind, whose ids no new row may take.
    const std::optional<qint64> dataVersion = readDataVersion(connection);
    if (!dataVersion)
        return m_output.failed();
    const bool changedByAnother = m_dataVersion && *m_dataVersion != *dataVersion;
    m_dataVersion = dataVersion;
    if (changedByAnother)
        m_writer.forgetLinkedIds();
    const std::optional<bool> found = m_presentNodeSessions.isEmpty()
                                          ? std::optional<bool>(false)
                                          : nodePresent(connection, node.nodeId, changedByAnother);
    if (!found)
        return m_output.failed();
    if (*found) {
        m_output.problem(QStringLiteral("Warn::Leaving out node %1 (node_id %2): it appeared in the current "
                                        "database after the nodes were listed")
                             .arg(shownText(node.ip), shownText(node.nodeId)));
        return {NodeOutcome::Kind::LeftOut, -1, QString(), DbError()};
    }
    const std::optional<qint64> newId = m_writer.insertRecord(converted, connection, -1, QString());
    if (!newId || !transaction.commit())
        return m_output.failed();
    return {NodeOutcome::Kind::Written, *newId, QString(), DbError()};
}

void NodeSaver::NodeLines::message(const QString &line)
{
    m_lastLine = line.trimmed();
    m_output.message(line);
}

void NodeSaver::NodeLines::problem(const QString &line)
{
    m_lastLine = line.trimmed();
    m_output.problem(line);
}

void NodeSaver::NodeLines::statementFailed(const QString &prefix, const DbError &error)
{
    m_lastLine = QString::fromUtf8(DbMessages::statementErrorText(prefix, error)).trimmed();
    m_lastError = error;
    m_output.statementFailed(prefix, error);
}

void NodeSaver::NodeLines::progress(qsizetype current, qsizetype total)
{
    m_output.progress(current, total);
}

void NodeSaver::NodeLines::readingProgress(qsizetype current, qsizetype total)
{
    m_output.readingProgress(current, total);
}

void NodeSaver::NodeLines::nodeOutcome(qsizetype index, const NodeOutcome &outcome)
{
    m_output.nodeOutcome(index, outcome);
}

void NodeSaver::NodeLines::startNode()
{
    m_lastLine.clear();
    m_lastError = DbError();
}

NodeOutcome NodeSaver::NodeLines::failed() const
{
    return {NodeOutcome::Kind::Failed, -1, m_lastLine, m_lastError};
}

// The node ids of the user's nodes are read once, in the first node's
// transaction, and again only when another connection has committed since
// (PRAGMA data_version tells): a scan of the node table per node would make
// the run quadratic. The nodes this run wrote are told apart, so that two
// listed nodes with one id are written as they always were.
std::optional<bool> NodeSaver::nodePresent(const ConnectionPtr &connection, const QString &nodeId,
                                           bool changedByAnother)
{
    const HSharedPtr structure = m_targetStructures.cachedClassStructure(kNodeClass);
    if (!structure)
        return std::nullopt;
    bool ok = false;
    const QVariant idValue = structure->memberValue(kNodeIdMember);
    const QVariant sessionValue = structure->memberValue(kNodeSessionMember);
    if (!idValue.isValid() || !sessionValue.isValid())
        return false;

    if (!m_presentIdsRead || changedByAnother) {
        const QString idColumn = columnNameFor(kNodeIdMember, typeTagOf(memberKindOf(idValue.userType())));
        const QString sessionColumn =
            columnNameFor(kNodeSessionMember, typeTagOf(memberKindOf(sessionValue.userType())));
        const StatementPtr statement = connection->reusableStatement(
            QStringLiteral("SELECT %1, %2 FROM %3")
                .arg(quoteIdentifier(idColumn), quoteIdentifier(sessionColumn), quoteIdentifier(kNodeClass)));
        if (!statement || !statement->exec()) {
            if (statement)
                m_output.statementFailed(kNodeClass, statement->error());
            return std::nullopt;
        }
        m_presentIds.clear();
        for (bool row = statement->columnCount() > 0; row; row = statement->next()) {
            if (m_presentNodeSessions.contains(MigrationPlan::comparedSessionId(statement->columnText(1, ok))))
                m_presentIds.insert(statement->columnText(0, ok));
        }
        if (!statement->finished())
            return std::nullopt;
        m_presentIdsRead = true;
    }
    return m_presentIds.contains(nodeId) && !m_writtenIds.contains(nodeId);
}

// PRAGMA data_version: changed when another connection has committed.
std::optional<qint64> NodeSaver::readDataVersion(const ConnectionPtr &connection)
{
    const StatementPtr statement = connection->reusableStatement(QStringLiteral("PRAGMA data_version"));
    if (!statement || !statement->exec() || statement->columnCount() == 0)
        return std::nullopt;
    bool ok = false;
    const qint64 version = statement->columnInt64(0, ok);
    return ok ? std::optional<qint64>(version) : std::nullopt;
}
