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
    // How long the product is given after it is started and after it is
    // shut down, instead of 5 s and 3 s; set only by the test build, so that
    // the tests of the product's start need not wait as a user does.
    std::optional<int> productWaitMsForTests;
    // How long a statement waits for another program's lock, and how long a
    // wait lasts before it is said, instead of 30 s and 2 s; set only by the
    // test build, so that the tests of a locked database need not wait them.
    std::optional<qint64> busyTimeoutMsForTests;
    std::optional<qint64> lockNoticeMsForTests;
};
