#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the command line asks of a run. Without options the run is the
// interactive dialogue; each option answers one of its questions or changes
// how the run writes.
struct RunOptions
{
    // The folder that holds the version folders, instead of ZORVA in the
    // temporary directory.
    std::optional<QString> workspace;
    // The answer to the version menu.
    std::optional<QString> fromVersion;
    // The answer to the database menu: a file name in the version's folder.
    std::optional<QString> databaseFile;
    // The product user whose sessions are matched, instead of the account.
    std::optional<QString> user;
    // Everything up to the table of nodes to migrate; nothing is written.
    bool dryRun = false;
    // A copy of the current database before the first write.
    bool backup = true;
    // Instead of a migration: put this copy of the current database back.
    std::optional<QString> restoreFrom;
    // Instead of a migration: compare what this report of an earlier run
    // says was migrated with both databases, writing nothing.
    std::optional<QString> verifyReport;
    // Where the run's JSON report goes, whatever the run's end.
    std::optional<QString> reportPath;
    // No node tables and no line per duplicate; the summary keeps the counts.
    bool quiet = false;
    // Where that copy goes instead of beside the database; set only by the
    // test build of the tool, to make the copy fail on purpose.
    std::optional<QString> backupFolderForTests;
    // Called with the current database's path once the nodes are listed and
    // checked, before the copy and the writes; set only by the test build,
    // to change the database behind the run's back.
    std::function<void(const QString &)> beforeWritingForTests;
    // Called once the last node is written and on the disk, before the
    // summary, and once the report is written at the end of the run; set
    // only by the test build, to interrupt the run at those very moments.
    std::function<void()> afterWritingForTests;
    std::function<void()> afterReportForTests;
};
