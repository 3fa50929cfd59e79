#pragma once

#include <QString>

#include <optional>

#include "db/DatabasePolicy.h"

class RunOutput;
class WriteSafety;

// --restore FILE: puts a finished copy of the current database back into
// the current database of the folder the copy lies in, keeping the state it
// replaces. Nothing is changed before the copy has passed every check.
class RestoreRun
{
public:
    // workspace: the folder --workspace named, which must be the copy's.
    // policy: how the databases are opened, and how long to wait for another
    // program's lock.
    RestoreRun(RunOutput &output, WriteSafety &safety, std::optional<QString> workspace, DatabasePolicy policy);

    // The exit code.
    int restore(const QString &copy);

private:
    // The exit code of a copy at copyPath that cannot replace databasePath,
    // with the lines saying why; none when it can.
    std::optional<int> refusal(const QString &copyPath, const QString &databasePath);
    // Why the copy's session and node tables are not the current
    // database's; empty when they are.
    QString tablesRefusal(const QString &copyPath, const QString &databasePath) const;

    RunOutput &m_output;
    WriteSafety &m_safety;
    std::optional<QString> m_workspace;
    DatabasePolicy m_policy;
};
