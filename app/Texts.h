#pragma once

#include <QString>
#include <QStringList>

#include "db/DbError.h"

// Every line the driver and its steps print or give the report, in one
// place: a change of wording is made here, and a reader sees what the tool
// says without the code around it. Paths are passed as they are; the texts
// show them with shownPath (or in the form the dialogue always had), and
// database values with shownText. Lines that start "hint:" tell an
// administrator what to do next, where the message leaves it unclear.
namespace Texts {

// The tool's own name, as the user types it.
inline const QString kToolName = QStringLiteral("zorva-migrate");

// The command line's refusals: the line, and the reasons in it.
QString usageRefused(const QString &reason);
QString unexpectedArgument(const QString &argument);
QString givenTwice(const QString &option, const QStringList &values);
QString userNeedsName();
QString workspaceNeedsFolder();
QString workspaceMissing(const QString &folder);
QString workspaceNotAFolder(const QString &folder);
QString reportNeedsFile();
QString restoreGoesAlone();
QString verifyNeedsReport();
QString verifyGoesAlone();

// The run's dialogue.
QString userDetected(const QString &userName);
QString noPreviousVersion();
QString removingPresentNode(const QString &ip);
QString nodesToMigrate(const QString &currentFolder, const QString &userName, const QString &sessionId);
QString successfullyMigrated(int count, const QString &currentFolder);
QString failedToMigrate(int count, const QString &currentFolder);

// Progress lines.
QString writingProgress(qsizetype current, qsizetype total);
QString readingProgress(qsizetype current, qsizetype total);

// The report's file.
QString isTheCurrentDatabase(const QString &path);
QString isTheOlderDatabase(const QString &path);
QString reportNotWritten(const QString &reportPath, const QString &why);
QString reportCannotBeWritten(const QString &reportPath, const QString &error);
QString reportWriteFailed(const QString &reportPath, const QString &error);

// The workspace and the credential key.
QString noTemporaryDirectory();
QString noTemporaryDirectoryHint();
QString credentialKeyInvalid(const QString &variable, const QString &keyFile);
QString noCredentialKey(const QString &version);
QString noCredentialKeyLine(const QString &version, const QString &variable, const QString &keyFile);
QString notRegularFile(const QString &what, const QString &path, const QString &kind);
QString theCurrentDatabase();
QString theOlderDatabase();

// The product's start, when the current version has no database.
QString noCurrentFolder(const QString &currentFolder, const QString &workspace);
QString dryRunStartsNoProductHint();
QString dryRunStartsNoProduct(const QString &currentFolder, const QString &workspace);
QString productNeedsFolderName(const QString &workspace, const QString &folderName, const QString &actualName);
QString startProductOnceHint(const QString &currentFolder, const QString &databasePath);
QString startingProduct(const QString &currentFolder);
QString shuttingDownProduct(const QString &currentFolder);
QString productInterrupted();
QString productNotStarted(const QString &currentFolder, const QString &workspace);
QString productNotShutDown();
QString currentDatabaseNotCreated(const QString &currentFolder, const QString &folder);
// The product's batch file at batchPath could not be started; reason is the
// system's. Tells a missing file from one that is there but cannot run.
QString batchFileHint(const QString &batchPath, const QString &reason);

// The menus and the options that answer them.
QString versionMenuPrompt();
QString versionMenuItem();
QString databaseMenuPrompt();
QString notOffered(const QString &option, const QString &value, const QStringList &offer);
QString noVersionSelected();
QString noDatabaseSelected();
QString versionFolderUnreadable(const QString &folder, const QString &reason);
// Standard input ended at a menu: the options that answer the menus, with
// what this one offers. versionMenu tells the version menu from the
// database menu.
QString menuInputHint(bool versionMenu, const QStringList &offer);

// Reading the databases.
QString olderDatabaseDamaged(const QString &path, const QString &found);
QString restoreOlderDatabaseHint(const QString &path, const QString &version);
QString olderSessionsUnreadable();
QString noOlderSession(const QString &userName, const QString &version);
QString severalSessions(const QString &userName, qsizetype count, const QString &path, const QStringList &ids);
QString olderNodesUnreadable();
QString currentSessionsUnreadable();
QString noCurrentSession(const QString &userName, const QString &currentFolder);
QString runProductOnce();
QString currentNodesUnreadable(const QString &currentFolder);
QString sessionUsersHint(const QString &path, const QStringList &users);
QString notADatabaseHint(const QString &path);
QString unreadableHint(const QString &path, const QString &reason);

// A hot journal beside the current database.
QString unfinishedTransaction(const QString &path, const QString &journalName);
QString transactionRolledBack(const QString &held);
QString rollBackFailed(const QString &held, const QString &error);
QString dryRunCannotRecover(const QString &held, const QString &error);
QString dryRunReadsRecoveredCopy(const QString &held);

// A statement has waited a while for a lock on databasePath.
QString lockWaitNotice(const QString &databasePath);

// The checks before writing.
QString readWholeCheck();
QString unreadableNode(const QString &ip, const QString &nodeId);
QString unreadableNodes(qsizetype count, const QStringList &named);
QString keyNotChecked(const QString &detail);
QString dryRunWouldFail(qsizetype count, const QString &currentFolder, const QString &detail);
QString dryRunPassed(qsizetype count, const QString &currentFolder);

// The run lock, the copies and the writes.
QString anotherRun(qint64 process, const QString &path);
QString lockFileFailed(const QString &lockPath, const QString &error);
QString unfinishedCopyRemoved(const QString &path);
QString backupFailed(const QString &target, const QString &error);
QString backupFailedHint();
QString backupMade(const QString &target);
QString undoHint(const QString &target);
QString earlierMigrationHint(const QString &earliestCopy);
QString walNotEnabled(const QString &currentFolder);
QString stayedLocked(const QString &currentFolder);
QString diskFull(const QString &folder, qint64 bytesFree);
QString writingFailed(const QString &currentFolder, const QString &cause);
QString notSynced(int count, const QString &currentFolder);
QString interrupted(int notTried);

// --restore.
QString cannotBeRestored(const QString &copy, const QString &reason);
QString isTheCurrentDatabaseItself(const QString &copy);
QString noDatabaseBeside(const QString &currentFolder, const QString &databasePath);
QString restoreBesideHint(const QString &currentFolder);
QString otherWorkspace(const QString &copy, const QString &ownWorkspace, const QString &namedWorkspace);
QString noSuchFile();
QString neverFinished();
QString notAFile();
QString integrityFails(const QString &found);
QString noTable(const QString &table, const QString &currentFolder);
QString otherTable(const QString &table, const QString &currentFolder);
QString restoreLocked(const QString &databasePath, const QString &reason);
QString restoreBackupFailed(const QString &target, const QString &error);
QString restoreFailed(const QString &copy, const QString &databasePath, const QString &reason);
QString restored(const QString &databasePath, const QString &copy);
QString replacedStateKept(const QString &replaced);
QString integrityLine(const QString &result);

// The checks' lines and what each found.
QString checkFailed(const QString &name, const QString &detail);
QString checkNotChecked(const QString &name, const QString &detail);
QString checkPassed(const QString &name, const QString &detail);
QString writableCheck();
QString folderNotWritable(const QString &folder, const QString &reason);
QString fileNotWritable(const QString &path, const QString &reason);
QString noOtherRunCheck();
QString otherRunMigrating(qint64 process, const QString &path);
QString unlockedCheck();
QString keptLocked(const QString &path, qint64 waitMs);
QString integrityCheck();
QString currentDatabaseDamaged(const QString &path, const QString &found);
QString integrityNotRun(const QString &reason);
QString freeSpaceCheck();
QString copySize(qint64 bytes);
QString writesSize(qint64 newPages, qint64 wal);
QString freeSpaceUnknown(const QString &folder);
QString freeSpaceEnough(qint64 needed, const QString &what, qint64 available);
QString freeSpaceShort(const QString &folder, qint64 available, qint64 needed, const QString &what);
QString credentialKeyCheck();
QString noCredentialsYet();
QString noCipherTexts(int values);
QString keyDecrypts(int decrypted, qsizetype tried);
QString keyDecryptsNone(qsizetype tried);

// The run lock's file.
QString lockFileNotWritten(const QString &error);
QString lockFolderNotWritable(const QString &folder);

// The report's file, when it is refused.
QString reportIsAFolder();
QString reportIsNotARegularFile();
QString reportIsNoReport();
QString reportUnreadable(const QString &error);

// The product's process.
QString processNotStarted();
QString processCrashed();
QString productProcessInterrupted();

// The console's own lines.
QString bannerTitle();
QString bannerVersion(const QString &version);
QString databaseMenuItem();
QString noSelection();
QString invalidChoice();
QString noTemporaryDirectoryLine();

// --verify: its lines, in one place. %-placeholders are filled in order
// with QString::arg.
// Standard error, exit 2: the file named by --verify cannot be verified.
// %1 its path, %2 why (one of the reasons below).
inline const QString kRefused = QStringLiteral("zorva-migrate: %1 cannot be verified: %2");
inline const QString kUnreadable = QStringLiteral("it cannot be read (%1)");
inline const QString kNoReport = QStringLiteral("it is no report of zorva-migrate");
inline const QString kDryRun = QStringLiteral("it is the report of a dry run, which wrote nothing");
inline const QString kVerification = QStringLiteral("it is the report of a verification, not of a migration");
inline const QString kNoNodes =
    QStringLiteral("it lists no nodes (the run it reports ended before it read them)");
inline const QString kNoDatabases = QStringLiteral("it does not name the two databases of the migration");
// A node it says was migrated without a row id a run writes: %1 the node's
// ip, %2 its node id, %3 the new id as the report writes it.
inline const QString kNoNewId = QStringLiteral("it lists the node %1 (node id %2) as migrated without a new id");
inline const QString kNewIdNotRowId =
    QStringLiteral("it lists the node %1 (node id %2) as migrated with the new id %3, which is no integer of "
                   "SQLite's 64-bit range");
// A row id given to two migrated nodes: the node listed twice (%1 its ip, %2
// its node id) and the id (%3); or the two nodes (%1 to %4) and the id (%5).
inline const QString kMigratedTwice =
    QStringLiteral("it lists the node %1 (node id %2) as migrated twice, with the new id %3");
inline const QString kOneRowTwice =
    QStringLiteral("it lists the nodes %1 (node id %2) and %3 (node id %4) as migrated into one row, the new id %5");

// The reasons why the verification's own --report is refused (reportNotWritten).
inline const QString kReportIsVerified = QStringLiteral("it is the report being verified");
inline const QString kReportIsDatabase = QStringLiteral("it is the database %1");

// Standard error, exit -1.
inline const QString kNoKey =
    QStringLiteral("ERROR :: No credential key is configured: the credentials migrated from version %1 were "
                   "re-encrypted with the product's key, and are compared by their plain text; set it in %2 or in "
                   "the file %3");
inline const QString kIrregular =
    QStringLiteral("ERROR :: %1 %2 is not a regular file but %3; nothing was verified");
inline const QString kMissingDatabase = QStringLiteral("ERROR :: %1 %2 does not exist; nothing was verified");
inline const QString kOlderDatabase = QStringLiteral("The database migrated from");
inline const QString kCurrentDatabase = QStringLiteral("The current database");
inline const QString kHotJournal =
    QStringLiteral("%1 %2 holds an unfinished transaction (its journal %3): the verification reads it as it "
                   "will be once recovered, from a private copy, and changes nothing");
inline const QString kHotJournalFailed =
    QStringLiteral("ERROR :: %1 %2 holds an unfinished transaction (its journal %3), and a private copy to read "
                   "it as it will be once recovered cannot be made (%4); nothing was verified");
inline const QString kOlderUnreadable =
    QStringLiteral("ERROR :: The nodes of the database migrated from %1 cannot be read; nothing was verified");
inline const QString kCurrentUnreadable =
    QStringLiteral("ERROR :: The current database %1 cannot be read (%2); the verification is incomplete");
// Before any node is compared: %1 its path, %2 SQLite's reason.
inline const QString kCurrentNotRead =
    QStringLiteral("ERROR :: The current database %1 cannot be read (%2); nothing was verified");

// Standard output, one line per node that is not equal (left out by
// --quiet). %1 the node's ip, %2 its node id.
inline const QString kDiffers = QStringLiteral("Differs: node %1 (node id %2): %3");
// %1 the object, %2 the member, %3 the value the migration makes of the
// source, %4 the value in the current database.
inline const QString kDifference = QStringLiteral("%1 %2: %3 by the migration's rules, %4 in the current database");
inline const QString kCredentialDifference = QStringLiteral("%1 %2: the credentials differ");
inline const QString kMoreDifferences = QStringLiteral("and %1 more");
inline const QString kMissingCurrent =
    QStringLiteral("Missing: node %1 (node id %2) is not in the current database (no %3 row with h_id %4)");
inline const QString kMissingOlder =
    QStringLiteral("Missing: node %1 (node id %2) is not in the older database (no node of that node id in the "
                   "sessions of %3)");
// The last line: %1 nodes the report says were migrated, %2 equal, %3 that
// differ, %4 missing.
inline const QString kSummary = QStringLiteral("Verified %1 nodes: %2 equal, %3 differ, %4 missing");

// The progress line on a terminal.
inline const QString kProgress = QStringLiteral("verifying node %1 of %2");

} // namespace Texts
