#include "migration/CMigrationEngine.h"

#include "crypto/CAescipher.h"
#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/CDBTransaction.h"
#include "db/StatementUtils.h"
#include "migration/MigrationOutput.h"
#include "migration/PackedNode.h"
#include "persistence/CHIntent.h"
#include "persistence/RealReference.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"
#include "platform/Platform.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace {

using namespace SchemaNames;

// Every this many nodes written, the disk is asked to start writing the WAL
// (about half a megabyte of it for the sample nodes): the checkpoints' syncs
// then wait for little, and the disk works while the next nodes are built.
constexpr int kNodesPerWriteBack = 16;

// WAL pages between two checkpoints while the nodes are written: four times
// SQLite's default, so a quarter of the checkpoints and of their syncs (about
// 16 MB of WAL at most, with 4 KB pages).
constexpr int kWalPagesPerCheckpoint = 4000;

} // namespace

// A new object graph shaped by the target database's tables, every object in
// it marked new. Members the target lacks are dropped; members it adds, or
// has with another kind, keep the structure's defaults. Null when a class of
// the graph has no structure and no table in the target.
HSharedPtr CMigrationEngine::convertRecord(const HSharedPtr &source, const ConnectionPtr &connection)
{
    if (!source)
        return HSharedPtr();
    const QString className = source->className();
    HSharedPtr structure = cachedClassStructure(className);
    if (!structure) {
        structure = getClassStructure(className, connection);
        if (!structure)
            return HSharedPtr();
        structure->setClassName(className);
        cacheClassStructure(className, structure);
    }

    // A clone of the structure marked new, made once per structure: marking
    // each clone again would give the same object.
    NewObject &newObject = m_newObjects[className];
    if (newObject.structure != structure) {
        newObject.structure = structure;
        newObject.object = HSharedPtr(structure->clone());
        newObject.object->markAsNew();
    }
    HSharedPtr target(newObject.object->clone());

    // The target's members in turn, each found in the source by name (both
    // mostly list their members in the same order, so each search is short).
    for (qsizetype t = 0; t < target->memberCount(); ++t) {
        const QString name = target->memberNameAt(t);
        const int type = target->memberValueAt(t).userType();
        const qsizetype s = source->indexOfMember(name);
        if (s < 0 || source->memberValueAt(s).userType() != type)
            continue;
        const MemberKind kind = memberKindOf(type);
        if (kind == MemberKind::String && m_credentials.reencrypt
            && (name == kUserNameMember || name == kPasswordMember) && !convertCredential(source, name))
            return HSharedPtr();

        // Plain values and value lists are copied as they are; references
        // are converted object by object. The converted objects are this
        // graph's alone, so the target takes them as they are.
        const QVariant value = source->memberValueAt(s);
        if (kind != MemberKind::Reference && kind != MemberKind::ReferenceList) {
            target->setMemberValue(name, value);
        } else if (kind == MemberKind::Reference) {
            const HSharedPtr reference = value.value<HSharedPtr>();
            if (!isRealReference(reference))
                continue; // keeps the structure's default: no reference
            HSharedPtr converted = convertRecord(reference, connection);
            if (!converted)
                return HSharedPtr();
            target->adoptReference(name, std::move(converted));
        } else if (kind == MemberKind::ReferenceList) {
            HIntentList convertedList;
            for (const HSharedPtr &element : value.value<HIntentList>()) {
                if (!isRealReference(element))
                    continue;
                HSharedPtr converted = convertRecord(element, connection);
                if (!converted)
                    return HSharedPtr();
                convertedList.append(std::move(converted));
            }
            target->adoptReferenceList(name, std::move(convertedList));
        }
    }
    return target;
}

// Re-encrypts a credential stored in the older form, in place: the user name
// was plain text, the password the hex form of its plain text. The bytes the
// database holds are what is encrypted, whatever text they are: a password
// that is not UTF-8 must still be the product's password.
//
// False, with the reason in m_conversionProblem, for a password that is not
// well-formed hexadecimal or decodes to nothing: stored empty, or as some
// other text, the product could no longer log in with it. A text that cannot
// be encrypted is reported and stored as empty text.
bool CMigrationEngine::convertCredential(const HSharedPtr &object, const QString &memberName)
{
    if (!object)
        return true;
    bool ok = false;
    QByteArray plain = storedBytesOfText(object->getString(memberName, ok));
    if (memberName != kUserNameMember) {
        QString problem;
        const std::optional<QByteArray> decoded = decodeHexStrictly(plain, &problem);
        if (!decoded) {
            m_output.message(QStringLiteral("Error: Decryption failed.\n"));
            m_conversionProblem = QStringLiteral("the %1 of its %2 holds %3")
                                      .arg(memberName, object->className(), problem);
            return false;
        }
        plain = *decoded;
    }
    const std::optional<QString> encrypted = encryptBytes(plain, m_credentials.keyText);
    if (!encrypted)
        m_output.message(QStringLiteral("Error: Encryption failed.\n"));
    object->setString(memberName, encrypted.value_or(QString()));
    return true;
}

// Converts and writes every node of `nodes` into the pooled (current)
// database, one transaction per node. A node that fails is reported and the
// next one is tried, unless the failure was a wait for a lock that ran out:
// then every later node would wait as long and fail the same way, so they are
// not tried and count as failed.
//
// The commits do not wait for the disk (synchronous = NORMAL; the database
// is in WAL mode): each node is still whole or absent, also when the process
// is killed, and only a crash of the system could lose the nodes committed
// since the last sync. Once the nodes are written, one sync puts them all on
// the disk; the run reports them migrated only after it.
SaveResult CMigrationEngine::saveNodes(const HIntentList &nodes, const std::function<bool()> &stopRequested)
{
    SaveResult result;
    const ConnectionPtr connection = m_pool.acquire();
    // Without it the commits wait for the disk as before, which is safe; but
    // a disk that fails the pragma fails every node after it too. A
    // connection that did not open has reported that already.
    if (!nodes.isEmpty() && connection->isOpen()) {
        static_cast<void>(executeOnce(connection, QStringLiteral("PRAGMA synchronous = NORMAL"), {}, false));
        connection->setWalAutoCheckpoint(kWalPagesPerCheckpoint);
        if (connection->storageError() != SQLITE_OK) {
            result.storageError = connection->storageError();
            result.failed = int(nodes.size());
            return result;
        }
    }
    bool ok = false;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (stopRequested && stopRequested()) {
            result.interrupted = true;
            result.notTried = int(nodes.size() - i);
            break;
        }
        m_output.progress(i + 1, nodes.size());
        const HSharedPtr &node = nodes.at(i);
        // A packed node is unpacked for its own transaction only.
        const auto *packed = dynamic_cast<const PackedNode *>(node.data());
        const HSharedPtr whole = packed ? packed->unpack() : node;
        m_conversionProblem.clear();
        const HSharedPtr converted = whole ? convertRecord(whole, connection) : HSharedPtr();
        std::optional<qint64> newId;
        bool present = false;
        if (converted) {
            converted->resetGraphIdentity();
            // The write lock first, so that no other program can add the node
            // between the check and the write.
            CDBTransaction transaction(connection);
            if (transaction.beginImmediate()) {
                const std::optional<bool> found =
                    m_presentNodeSessions.isEmpty() ? std::optional<bool>(false) : nodePresent(connection, *node);
                present = found.value_or(false);
                if (found && !present)
                    newId = insertRecord(converted, connection, -1, QString(), true);
                if (newId && !transaction.commit())
                    newId.reset();
            }
        }
        if (present) {
            m_output.problem(QStringLiteral("Warn::Leaving out node %1 (node_id %2): it appeared in the current "
                                            "database after the nodes were listed")
                                 .arg(node->getString(kIpMember, ok), node->getString(kNodeIdMember, ok)));
            ++result.leftOut;
            m_output.nodeLeftOut(i);
            continue;
        }
        if (newId) {
            m_output.nodeWritten(i, *newId);
            if (!m_presentNodeSessions.isEmpty())
                m_writtenIds.insert(node->getString(kNodeIdMember, ok));
            if (++result.written % kNodesPerWriteBack == 0)
                connection->startWalWriteBack();
            continue;
        }
        if (!m_conversionProblem.isEmpty())
            m_output.problem(QStringLiteral("ERROR :: The node %1 (node_id %2) is not migrated: %3")
                                 .arg(node->getString(kIpMember, ok), node->getString(kNodeIdMember, ok),
                                      m_conversionProblem));
        // Before its line, so that the lines printed for the node so far are
        // what tells why.
        m_output.nodeFailed(i, QString());
        m_output.message(QStringLiteral("Failed to save Node data for %1").arg(node->getString(kIpMember, ok)));
        ++result.failed;
        // The connection knows when one of its statements gave up waiting
        // for another program's lock, BEGIN and COMMIT included, and when one
        // met an error of the database's storage: every later node would
        // meet the same.
        if (connection->lockWaitExpired() || connection->storageError() != SQLITE_OK) {
            result.stoppedByLock = connection->lockWaitExpired();
            result.storageError = connection->storageError();
            result.failed += int(nodes.size() - i - 1);
            break;
        }
    }
    // Whatever stopped the loop, what was committed goes to the disk: the
    // WAL (or journal) and the file, then the folder, which holds the WAL's
    // name and, in rollback-journal mode, the removal of the last journal.
    if (result.written > 0) {
        result.syncFailed = connection->syncWrittenFiles() != SQLITE_OK;
        QString error;
        if (!platformSyncFolder(QFileInfo(connection->databasePath()).absolutePath(), error))
            result.syncFailed = true;
    }
    return result;
}

// The node ids of the user's nodes are read once, in the first node's
// transaction, and again only when another connection has committed since
// (PRAGMA data_version tells): a scan of the node table per node would make
// the run quadratic. The nodes this run wrote are told apart, so that two
// listed nodes with one id are written as they always were.
std::optional<bool> CMigrationEngine::nodePresent(const ConnectionPtr &connection, const CHIntent &node)
{
    const HSharedPtr structure = cachedClassStructure(kNodeClass);
    if (!structure)
        return std::nullopt;
    bool ok = false;
    const QVariant idValue = structure->memberValue(kNodeIdMember);
    const QVariant sessionValue = structure->memberValue(kNodeSessionMember);
    if (!idValue.isValid() || !sessionValue.isValid())
        return false;

    std::optional<qint64> dataVersion;
    {
        const StatementPtr statement = connection->reusableStatement(QStringLiteral("PRAGMA data_version"));
        if (!statement || !statement->exec() || statement->columnCount() == 0)
            return std::nullopt;
        dataVersion = statement->columnInt64(0, ok);
    }
    if (!m_presentIdsRead || dataVersion != m_presentDataVersion) {
        const QString idColumn = columnNameFor(kNodeIdMember, typeTagOf(memberKindOf(idValue.userType())));
        const QString sessionColumn =
            columnNameFor(kNodeSessionMember, typeTagOf(memberKindOf(sessionValue.userType())));
        const StatementPtr statement = connection->reusableStatement(
            QStringLiteral("SELECT %1, %2 FROM %3")
                .arg(quoteIdentifier(idColumn), quoteIdentifier(sessionColumn), quoteIdentifier(kNodeClass)));
        if (!statement || !statement->exec()) {
            if (statement)
                statement->printError(kNodeClass);
            return std::nullopt;
        }
        m_presentIds.clear();
        for (bool row = statement->columnCount() > 0; row; row = statement->next()) {
            if (m_presentNodeSessions.contains(statement->columnText(1, ok).trimmed()))
                m_presentIds.insert(statement->columnText(0, ok));
        }
        if (statement->lastResult() != SQLITE_DONE)
            return std::nullopt;
        m_presentIdsRead = true;
        m_presentDataVersion = dataVersion;
    }
    const QString id = node.getString(kNodeIdMember, ok);
    return m_presentIds.contains(id) && !m_writtenIds.contains(id);
}
