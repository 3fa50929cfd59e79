#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "db/CDBDatabase.h"
#include "db/DbError.h"
#include "migration/CredentialPolicy.h"
#include "migration/GraphWriter.h"
#include "migration/ListedNode.h"
#include "migration/MigrationOutput.h"
#include "migration/NodeConverter.h"
#include "migration/NodeOutcome.h"

class ClassStructureCache;

// What saveNodes did, so that the run can report it honestly.
struct SaveResult
{
    int written = 0;
    // Nodes that were tried and failed.
    int failed = 0;
    // Nodes that were not started: after an interrupt, a lock wait that ran
    // out or an error of the storage.
    int notTried = 0;
    // A wait for a lock on the database ran out: the nodes after the one
    // that met it were not tried.
    bool stoppedByLock = false;
    // Asked to stop between two nodes.
    bool interrupted = false;
    // The nodes written are committed, but the sync that should have put
    // them on the disk failed: a crash of the system could still lose them.
    bool syncFailed = false;
    // Nodes left out because the current database had them by the time they
    // were written (the product, or another program, wrote them since they
    // were listed); neither written nor failed.
    int leftOut = 0;
    // An error of the current database's storage that no later node could
    // escape (a full disk, an I/O error, a read-only or damaged file) ended
    // the writes: the error, and the nodes after the one that met it were
    // not tried and count as failed. No failure when none.
    DbError storageError;
};

// Writes the listed nodes into the current database, each node graph in a
// transaction of its own: converted to the current database's tables,
// attached to the user's session there, and left out when the database has
// the node by then.
class NodeSaver
{
public:
    // WAL pages between two checkpoints while the nodes are written: four
    // times SQLite's default, so a quarter of the checkpoints and of their
    // syncs (about 16 MB of WAL at most, with 4 KB pages). The WAL grows to
    // about this many pages and one transaction's, and then starts over.
    static constexpr int kWalPagesPerCheckpoint = 4000;

    // target: the current database, written; targetStructures its class
    // structures (those its nodes were read with).
    NodeSaver(CDBDatabase target, ClassStructureCache &targetStructures, MigrationOutput &output,
              CredentialPolicy credentials = {});
    NodeSaver(const NodeSaver &) = delete;
    NodeSaver &operator=(const NodeSaver &) = delete;

    // Converts and writes every node, attached to the session sessionId
    // (its node_session, with an empty list of baselines), one transaction
    // per node graph, reporting progress before each, and then waits until
    // what it wrote is on the disk. When stopRequested says so, between two
    // nodes, no further node is started.
    SaveResult saveNodes(const ListedNodes &nodes, const QString &sessionId,
                         const std::function<bool()> &stopRequested = {});
    // From now on saveNodes checks, in each node's own transaction, whether
    // the current database has a node with that node_id among the nodes of
    // these sessions (compared trimmed), and leaves such a node out: a node
    // may have appeared since the nodes were listed. Empty: no check.
    void setPresentNodeSessions(const QStringList &sessionIds)
    {
        m_presentNodeSessions = QSet<QString>(sessionIds.cbegin(), sessionIds.cend());
    }

private:
    // The output the converter and the writer say things on: the saver's
    // own, with the last line said about the node in hand kept, so that a
    // node that fails carries why in its outcome.
    class NodeLines : public MigrationOutput
    {
    public:
        explicit NodeLines(MigrationOutput &output)
            : m_output(output)
        {
        }
        void message(const QString &line) override;
        void problem(const QString &line) override;
        void statementFailed(const QString &prefix, const DbError &error) override;
        void progress(qsizetype current, qsizetype total) override;
        void readingProgress(qsizetype current, qsizetype total) override;
        void nodeOutcome(qsizetype index, const NodeOutcome &outcome) override;
        // One of the database layer's own lines, which it printed itself.
        void databaseLine(const QString &line) { m_lastLine = line; }

        // A node begins: nothing said so far is about it.
        void startNode();
        // A failed outcome, with the last line and statement error said
        // about the node.
        NodeOutcome failed() const;

    private:
        MigrationOutput &m_output;
        QString m_lastLine;
        DbError m_lastError;
    };

    // One node in a transaction of its own.
    NodeOutcome saveNode(const ListedNode &node, const QString &sessionId, const ConnectionPtr &connection);
    // Whether the current database has a node with that node_id among the
    // nodes of m_presentNodeSessions; none when that cannot be read.
    std::optional<bool> nodePresent(const ConnectionPtr &connection, const QString &nodeId, bool changedByAnother);
    static std::optional<qint64> readDataVersion(const ConnectionPtr &connection);

    CDBDatabase m_target;
    ClassStructureCache &m_targetStructures;
    NodeLines m_output;
    NodeConverter m_converter;
    GraphWriter m_writer;
    // A set: every node row of the current database is looked up in it.
    QSet<QString> m_presentNodeSessions;
    // The node ids of those sessions as the current database held them when
    // last read, the data version then, and the ids this run wrote.
    QSet<QString> m_presentIds;
    bool m_presentIdsRead = false;
    // The database's data_version in the last node's transaction.
    std::optional<qint64> m_dataVersion;
    QSet<QString> m_writtenIds;
};
