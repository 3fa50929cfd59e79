#pragma once

#include "migration/ListedNode.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "persistence/MemberTypes.h"

struct SaveResult;

// The run's report for scripts (--report FILE): what the run was asked and
// found, what became of each node listed in the older database, the totals,
// the checks of a dry run and the exit code, as one JSON document. The run
// fills it in as it goes and writes it at its start (so that a run that is
// killed leaves a report saying it did not end, and none of an earlier run)
// and at its end, whatever the end. Each write goes to a temporary file
// beside the report's, renamed over it when complete.
//
// Without a path the report records nothing and writes nothing, so the run
// can call it unconditionally.
class RunReport
{
public:
    // What became of a listed node, as the report names it.
    enum class Outcome {
        // Not (yet) known: written as not-tried once the run ends.
        None,
        Migrated,
        AlreadyPresent,
        Failed,
        NotTried,
        WouldMigrate,
    };

    explicit RunReport(std::optional<QString> path = std::nullopt);

    bool active() const { return m_path.has_value(); }
    const QString &path() const { return m_path ? *m_path : m_noPath; }

    void setToolVersion(const QString &version);
    // Outcomes of a dry run are would-migrate, and it reports its checks.
    void setDryRun(bool dryRun);
    void setWorkspace(const QString &path);
    void setUser(const QString &user);
    void setSource(const QString &version, const QString &databasePath);
    void setSourceSession(const QString &sessionId);
    void setCurrent(const QString &version, const QString &databasePath);
    void setCurrentSession(const QString &sessionId);
    // The copy of the current database made before writing.
    void setBackup(const QString &path);

    // The user's nodes in the older database, in the order they are listed.
    void setListedNodes(const ListedNodes &nodes);
    // Of the listed nodes (told by their listedAt), those that remain to be written;
    // the others were in the current database already. Later outcomes name
    // a node by its position in this list.
    void setNodesToWrite(const ListedNodes &nodes);
    void nodeWritten(qsizetype index, qint64 newId);
    void nodeFailed(qsizetype index, const QString &reason);
    // It appeared in the current database while the nodes were written.
    void nodeLeftOut(qsizetype index);
    // How the writes ended: what stopped them early, and whether what was
    // written is confirmed on the disk.
    void setWritesEnded(const SaveResult &saved);

    // One check of a dry run and its result.
    void addCheck(const QString &name, bool ok, const QString &detail = QString());

    // The report as it stands; exit_code and end are null until finish.
    QJsonDocument document() const;
    // Writes the report as it stands. False, with the reason, when it cannot
    // be written (the earlier file, if any, is then left as it was).
    bool write(QString &error) const;
    // Records the exit code and the end time, and writes the report.
    bool finish(int exitCode, QString &error);

    // The name of an outcome in the report.
    static QString outcomeName(Outcome outcome);

private:
    struct Node
    {
        QString ip;
        std::optional<int> type;
        QString nodeId;
        Outcome outcome = Outcome::None;
        qint64 newId = 0;
        // Why it failed, or how it was found present.
        QString text;
    };
    // The listed node at a position of the nodes to write; null when there
    // is none.
    Node *toWrite(qsizetype index);

    std::optional<QString> m_path;
    QString m_noPath;
    QDateTime m_start;
    std::optional<QDateTime> m_end;
    std::optional<int> m_exitCode;
    QString m_toolVersion;
    bool m_dryRun = false;
    QString m_workspace;
    QString m_user;
    QString m_sourceVersion;
    QString m_sourceDatabase;
    QString m_sourceSession;
    QString m_currentVersion;
    QString m_currentDatabase;
    QString m_currentSession;
    QString m_backup;
    bool m_nodesListed = false;
    std::vector<Node> m_nodes;
    // Per position in the nodes to write, the position in m_nodes.
    std::vector<qsizetype> m_writeOrder;
    QString m_writesStoppedBy;
    std::optional<bool> m_synced;
    QJsonArray m_checks;
};
