#pragma once

#include "migration/ListedNode.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <mutex>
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
// The nodes' outcomes are recorded whether or not a report is written: the
// summary's counts are taken from them too (totals), so that the summary and
// the report cannot disagree. Without a path nothing is written.
//
// Every member may be called from any thread: a signal's thread may finish
// the report (finishInterrupted) while the run's thread still fills it in.
// Once finished, the report is written no more.
class RunReport
{
public:
    // Where the run was, for the failure and for an interrupt.
    enum class Stage {
        // The options, and the answers that stand for the menus.
        CommandLine,
        // The workspace, the key, the product's start, the run lock and the
        // choice of the older database.
        Workspace,
        // The user's sessions in either database.
        Sessions,
        // The nodes of either database.
        Reading,
        // The checks before writing.
        Checks,
        // The copy of the current database.
        Backup,
        // The nodes written, and the summary.
        Writing,
    };

    // The counts of the outcomes: the report's totals and the summary's
    // numbers.
    struct Totals
    {
        int listed = 0;
        int migrated = 0;
        int alreadyPresent = 0;
        int failed = 0;
        int notTried = 0;
        int wouldMigrate = 0;
    };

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
    // The workspace and the current database as set; empty until then.
    QString workspace() const;
    QString currentDatabase() const;

    // The user's nodes in the older database, in the order they are listed,
    // followed by those that could not be read whole (failed, each with its
    // ListedNode::problem as the reason).
    void setListedNodes(const ListedNodes &nodes, const ListedNodes &unreadable = {});
    // Of the nodes that could not be read whole, those the current database
    // has already: not failed, but present.
    void setUnreadablePresent(const ListedNodes &present);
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

    // One check of a dry run and its result; key is its stable machine name.
    void addCheck(const QString &name, bool ok, const QString &detail = QString(), const QString &key = QString());

    // The stage the run has reached; an interrupt is reported there.
    void setStage(Stage stage);
    // Why the run fails: the stage, a stable machine name for the cause and
    // the reason as the line the run printed. The first one recorded stands.
    void setFailure(Stage stage, const QString &cause, const QString &reason);
    // The cause recorded, empty when none.
    QString failureCause() const;

    // The outcomes counted.
    Totals totals() const;

    // The report as it stands; exit_code and end are null until finish.
    QJsonDocument document() const;
    // Writes the report as it stands. False, with the reason, when it cannot
    // be written (the earlier file, if any, is then left as it was). Once
    // the report is finished, writes nothing and is true.
    bool write(QString &error);
    // Records the exit code and the end time, and writes the report; the
    // failure is dropped when the exit code is 0. Only the first finish
    // counts: a later one writes nothing and is true.
    bool finish(int exitCode, QString &error);
    // Finishes the report as ended by the signal signalNumber before the
    // run could end on its own: exit code 128 + signalNumber, the failure
    // "interrupt" at the stage reached. For the signal's thread; as finish.
    bool finishInterrupted(int signalNumber, QString &error);
    // Whether the report was finished.
    bool finished() const;

    // The name of an outcome, and of a stage, in the report.
    static QString outcomeName(Outcome outcome);
    static QString stageName(Stage stage);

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
        // It could not be read whole in the older database.
        bool unreadable = false;
    };
    struct Failure
    {
        Stage stage = Stage::CommandLine;
        QString cause;
        QString reason;
    };
    // The members below, each under m_mutex.
    QJsonDocument documentLocked() const;
    Totals totalsLocked() const;
    bool writeLocked(QString &error) const;
    bool finishLocked(int exitCode, QString &error);
    // The listed node at a position of the nodes to write; null when there
    // is none.
    Node *toWrite(qsizetype index);

    mutable std::mutex m_mutex;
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
    Stage m_stage = Stage::CommandLine;
    std::optional<Failure> m_failure;
    bool m_finished = false;
};
