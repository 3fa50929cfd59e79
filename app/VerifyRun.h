#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <optional>

#include "app/RunEnvironment.h"
#include "app/RunOptions.h"
#include "migration/CredentialPolicy.h"
#include "migration/MigrationOutput.h"

class Console;
class ReportReader;

// --verify REPORT: checks, node by node, that what an earlier migration
// wrote into the current database is what the migration makes of the older
// database's nodes (GraphComparison). The report names the databases, the
// user, the sessions and each migrated node with its new row id. Both
// databases are opened read-only as a dry run opens them; nothing is
// written but the verification's own report when --report asks for one.
//
// Exit codes: 0 when every node is present and equal; kVerifyDifferences
// when any differs or is missing; 2 for a file that is no report of a
// migration of this tool (a dry run's included) or whose migrated nodes
// name no row ids a run writes (ReportReader); -1 when a database or the
// credential key cannot be used.
class VerifyRun : public MigrationOutput
{
public:
    VerifyRun(Console &console, RunOptions options, RunEnvironment environment);
    ~VerifyRun() override;

    int run();

    void message(const QString &line) override;
    void problem(const QString &line) override;
    // The database layer's line for it, where the layer's own lines go.
    void statementFailed(const QString &prefix, const DbError &error) override;
    void readingProgress(qsizetype current, qsizetype total) override;

private:
    // Reads and checks the report to verify; false (with the line, exit 2)
    // when it cannot be verified.
    bool readReport(ReportReader &report);
    // Refuses the verification's own report file where it must not be
    // written; the exit code with the line saying why.
    std::optional<int> refuseOwnReport(const QString &older, const QString &current);
    int verify(const ReportReader &report);
    // The key as a migration from sourceVersion reads it: none (with the
    // line) when that version's credentials need one and it is missing or
    // not valid.
    std::optional<CredentialPolicy> credentialsFor(const QString &sourceVersion);
    // Where a database of the report is read: itself, or, with a hot
    // journal beside it, a copy rolled back in privateFolder; none (with
    // the line) when it cannot be read. what: how the lines name it.
    std::optional<QString> readablePath(const QString &path, const QString &what, const QTemporaryDir &privateFolder);
    // The exit code, after writing the verification's report when asked.
    int finish(int exitCode);

    Console &m_console;
    RunOptions m_options;
    RunEnvironment m_environment;
    // How the databases are read, and where the database layer's texts go.
    DatabasePolicy m_dbPolicy;
    QJsonObject m_result;
    // Each node's result, kept only for the verification's own report.
    QJsonArray m_nodes;
};
