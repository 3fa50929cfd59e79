/*
 * Checks a finished migration by comparing node graphs in the two databases its report names. The
 * user's nodes are read from the older database first and indexed by id; each report entry marked
 * migrated is then paired with one of them and compared with the node its new_id names in the
 * current database. Whatever prevents the check comes back as text in the same list as the
 * differences.
 */
#include "tests/support/MigratedGraphs.h"

#include "db/DatabasePolicy.h"
#include "db/DbMessages.h"
#include "migration/ClassStructureCache.h"
#include "migration/GraphComparison.h"
#include "migration/MigrationOutput.h"
#include "migration/MigrationPlan.h"
#include "migration/SessionNodeReader.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The readers' lines are kept, to be shown with a failure.
class CollectedOutput : public MigrationOutput
{
public:
    void message(const QString &line) override { lines.append(line); }
    void problem(const QString &line) override { lines.append(line); }
    void statementFailed(const QString &prefix, const DbError &error) override
    {
        lines.append(QString::fromUtf8(DbMessages::statementErrorText(prefix, error)).trimmed());
    }
    QStringList lines;
};

} // namespace

QStringList migratedGraphDifferences(const QString &reportPath, bool reencrypted)
{
    QFile file(reportPath);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("the report %1 cannot be read").arg(reportPath)};
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const QString older = report["source"].toObject()["database"].toString();
    const QString current = report["current"].toObject()["database"].toString();

    // Declared ahead of the policy, the readers and the comparison, which write to it: locals are
    // destroyed in reverse order, so it outlives them.
    CollectedOutput output;
    // The database layer's own lines join the readers'.
    DatabasePolicy policy;
    policy.setObserver([&output](const QString &line) { output.lines.append(line); });
    ClassStructureCache structures(output);
    SessionNodeReader reader(CDBDatabase::readOnly(older, policy), structures, output);
    HIntentList sessions;
    ListedNodes nodes;
    // The order counts: readSessions() fills the list from which sessionsOf() picks the user's ids
    // for readNodes().
    if (!reader.readSessions(sessions)
        || !reader.readNodes(MigrationPlan::sessionsOf(sessions, report["user"].toString()).ids, nodes))
        return QStringList{QStringLiteral("the older database cannot be read")} + output.lines;
    // An id can occur more than once among the nodes, so each keeps its positions in reading
    // order: ids A, B, A give A the list 0, 2 and B the list 1.
    QHash<QString, QList<qsizetype>> byNodeId;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        byNodeId[nodes.at(i).nodeId].append(i);

    GraphComparison::Rules rules;
    rules.currentSession = report["current"].toObject()["session"].toString();
    rules.credentials.reencrypt = reencrypted;
    rules.credentials.keyText = QByteArray(kCredentialKey);
    GraphComparison comparison(CDBDatabase::readOnly(current, policy), output, rules);
    QStringList differences;
    for (const QJsonValue &value : report["nodes"].toArray()) {
        const QJsonObject node = value.toObject();
        if (node["outcome"].toString() != QStringLiteral("migrated"))
            continue;
        const QString nodeId = node["node_id"].toString();
        // A reference, so that takeFirst() below uses up a position for good: with A at 0 and 2,
        // the first migrated A takes node 0, the second node 2, and a third is reported as not in
        // the older database.
        QList<qsizetype> &found = byNodeId[nodeId];
        if (found.isEmpty()) {
            differences.append(nodeId + QStringLiteral(": not in the older database"));
            continue;
        }
        const NodeComparison result =
            comparison.compareNode(nodes.at(found.takeFirst()).wholeGraph(), node["new_id"].toInteger());
        if (comparison.failed())
            return QStringList{QStringLiteral("the current database cannot be read: ") + comparison.failure().message()};
        if (result.result == NodeComparison::Result::Missing)
            differences.append(nodeId + QStringLiteral(": not in the current database"));
        // The expected value comes first, then the one found. For a credential both are replaced
        // by fixed words, which keeps the values out of the test's log.
        for (const GraphDifference &difference : result.differences)
            differences.append(QStringLiteral("%1: %2 %3: %4 / %5")
                                   .arg(nodeId, difference.object, difference.member,
                                        difference.credential ? QStringLiteral("credential") : difference.expected,
                                        difference.credential ? QStringLiteral("differs") : difference.found));
    }
    return differences;
}
