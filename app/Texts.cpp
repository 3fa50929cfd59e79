/*
 * Turns the values a caller passes into finished message text: fixed wording with numbered
 * markers, filled by QString::arg and returned, with printing left to the caller. Some results are
 * whole lines; others are clauses that fit a slot of another text, as a reason goes into
 * reportNotWritten or a check's name into checkPassed, which is why those start in lower case and
 * end without a full stop. Two private helpers shorten sizes and session lists. No state is kept
 * between calls, but batchFileHint looks at the disk, and the texts that make a path absolute
 * depend on the current directory.
 */
#include "app/Texts.h"

#include "platform/ShownPath.h"
#include "platform/ShownText.h"

#include <QDir>
#include <QFileInfo>

namespace Texts {

namespace {

QString megabytes(qint64 bytes)
{
    // The division is done in double because an integer division would drop the fraction before it
    // could be shown. The unit is 1024 * 1024 bytes, and the 0 is the field width, so no padding
    // is added.
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// A user's sessions in the line that says all of them are read: the first
// few and how many more, so that thousands of session rows make one short
// line.
constexpr qsizetype kNamedSessions = 5;

// Keeps the order of ids. Seven ids give the first five, then " and 2 more"; five or fewer give
// just the names, and an empty list gives an empty string.
QString namedSessions(const QStringList &ids)
{
    QStringList named;
    // Both bounds are needed: the first stops a list shorter than the limit from being read past
    // its end, the second cuts a longer one. Each id is passed through shownText by itself, so the
    // separators added below are not touched by it.
    for (qsizetype i = 0; i < ids.size() && i < kNamedSessions; ++i)
        named.append(shownText(ids.at(i)));
    QString line = named.join(QStringLiteral(", "));
    // Strictly greater, so that a list of exactly kNamedSessions ids does not end in "and 0 more".
    if (ids.size() > kNamedSessions)
        line += QStringLiteral(" and %1 more").arg(ids.size() - kNamedSessions);
    return line;
}

} // namespace

// Both values go in by one arg call, which fills the markers in a single pass. A reason that
// quotes what the user typed, such as an argument "%1", therefore keeps its percent sign text and
// is not filled a second time. The repeated %1 gets the tool's name in both places.
QString usageRefused(const QString &reason)
{
    return QStringLiteral("%1: %2; see '%1 --help'").arg(kToolName, reason);
}

QString unexpectedArgument(const QString &argument)
{
    return QStringLiteral("unexpected argument '%1'").arg(argument);
}

// Takes the option's name without its dashes, as the text adds them. The template holds the
// outermost quotes and the separator the inner ones, so the values a and b come out as 'a', 'b'.
// The order of values is kept, and duplicates in it are not removed.
QString givenTwice(const QString &option, const QStringList &values)
{
    return QStringLiteral("--%1 is given more than once, with different values: '%2'")
        .arg(option, values.join(QStringLiteral("', '")));
}

QString userNeedsName()
{
    return QStringLiteral("--user needs a name");
}

QString workspaceNeedsFolder()
{
    return QStringLiteral("--workspace needs a folder");
}

// The reason is a clause for usageRefused, which puts the tool's name before it and the pointer to
// --help after it. The folder is quoted just as it is passed in.
QString workspaceMissing(const QString &folder)
{
    return QStringLiteral("--workspace '%1' does not exist").arg(folder);
}

QString workspaceNotAFolder(const QString &folder)
{
    return QStringLiteral("--workspace '%1' is not a folder").arg(folder);
}

QString reportNeedsFile()
{
    return QStringLiteral("--report needs a file name");
}

QString restoreGoesAlone()
{
    return QStringLiteral("--restore goes with --workspace alone");
}

QString verifyNeedsReport()
{
    return QStringLiteral("--verify needs a report file");
}

QString verifyGoesAlone()
{
    return QStringLiteral("--verify goes with --report and --quiet alone");
}

QString userDetected(const QString &userName)
{
    return QStringLiteral("User detected : %1").arg(userName);
}

QString noPreviousVersion()
{
    return QStringLiteral("No previous version of ZORVA detected to migrate");
}

QString removingPresentNode(const QString &ip)
{
    return QStringLiteral("Warn::Removing node %1, since it is already present in the current version")
        .arg(shownText(ip));
}

QString nodesToMigrate(const QString &currentFolder, const QString &userName, const QString &sessionId)
{
    return QStringLiteral("The below mentioned nodes will be migrated into %1, and will be asscoiated to the user %2 "
                          "with session %3")
        .arg(currentFolder, userName, shownText(sessionId));
}

// Each arg in a chain fills the lowest marker still left, so the order matters. The count goes
// first because digits can't bring in a new marker; the folder's name goes last, when no later arg
// would search it for one. With 12 nodes the first step leaves "Successfully migrated 12 nodes
// into %2".
QString successfullyMigrated(int count, const QString &currentFolder)
{
    return QStringLiteral("Successfully migrated %1 nodes into %2").arg(count).arg(currentFolder);
}

QString failedToMigrate(int count, const QString &currentFolder)
{
    return QStringLiteral("Failed to migrate %1 nodes into %2").arg(count).arg(currentFolder);
}

// The position is printed as it is passed, with nothing added, so a caller that counts from zero
// has to add one itself or the first of three nodes would read "node 0 of 3".
QString writingProgress(qsizetype current, qsizetype total)
{
    return QStringLiteral("node %1 of %2").arg(current).arg(total);
}

QString readingProgress(qsizetype current, qsizetype total)
{
    return QStringLiteral("reading node %1 of %2").arg(current).arg(total);
}

// Fits the why of reportNotWritten: "it" is the report's file, named earlier in that line, and the
// missing full stop leaves room for the semicolon that follows there.
QString isTheCurrentDatabase(const QString &path)
{
    return QStringLiteral("it is the current database %1").arg(shownPath(path));
}

QString isTheOlderDatabase(const QString &path)
{
    return QStringLiteral("it is the older database %1").arg(shownPath(path));
}

// For a refusal with a reason of the tool's own, where another file name helps; the why must be a
// clause, as text follows it. The path is made absolute against the current directory, so
// "out.txt" is shown with the folder it would land in. The file need not exist for this, but the
// current directory must still be the one the user's path was meant for.
QString reportNotWritten(const QString &reportPath, const QString &why)
{
    return QStringLiteral("%1: the report %2 is not written: %3; name another file for the report")
        .arg(kToolName, shownPath(QFileInfo(reportPath).absoluteFilePath()), why);
}

// Takes an error instead of a reason of the tool's own and gives no advice to choose another file,
// since the error ends the line.
QString reportCannotBeWritten(const QString &reportPath, const QString &error)
{
    return QStringLiteral("%1: the report %2 cannot be written: %3")
        .arg(kToolName, shownPath(QFileInfo(reportPath).absoluteFilePath()), error);
}

QString reportWriteFailed(const QString &reportPath, const QString &error)
{
    return QStringLiteral("ERROR :: The report could not be written to %1 (%2)")
        .arg(shownPath(QFileInfo(reportPath).absoluteFilePath()), error);
}

// The three variable names are part of the text, here and in noTemporaryDirectoryHint. A change to
// which variables are looked up has to be made in both.
QString noTemporaryDirectory()
{
    return QStringLiteral("Not able to determine the OS temp directory: none of TEMP, TMP and USERPROFILE is set");
}

QString noTemporaryDirectoryHint()
{
    return QStringLiteral("hint: set TEMP (or TMP, or USERPROFILE) to the folder that holds the ZORVA workspace, or "
                          "name the workspace with --workspace DIR");
}

// The arguments say where the key is set, the variable and the file; the key's value is not passed
// and so can't end up in the output. The 64 digits are two for each byte, so a valid key has 32
// bytes.
QString credentialKeyInvalid(const QString &variable, const QString &keyFile)
{
    return QStringLiteral("ERROR :: The credential key is not valid: it must be 64 hexadecimal digits, set in %1 or in "
                          "the file %2")
        .arg(variable, keyFile);
}

// Has neither an "ERROR ::" prefix nor a closing stop, so that it can stand by itself or as the
// first part of noCredentialKeyLine.
QString noCredentialKey(const QString &version)
{
    return QStringLiteral("No credential key is configured: the credentials of version %1 must be re-encrypted with "
                          "the product's key")
        .arg(version);
}

QString noCredentialKeyLine(const QString &version, const QString &variable, const QString &keyFile)
{
    // The inner text is already filled when it becomes %1 here, and the single pass leaves it
    // alone, so the two templates can both number their markers from 1 without mixing.
    return QStringLiteral("ERROR :: %1; set it in %2 or in the file %3").arg(noCredentialKey(version), variable, keyFile);
}

// The what starts the sentence after the prefix and is capitalised, as theCurrentDatabase and
// theOlderDatabase give it. The kind needs its own article, for instance "a folder". As the text
// says that nothing was read or written, it fits only a stop that comes before either.
QString notRegularFile(const QString &what, const QString &path, const QString &kind)
{
    return QStringLiteral("ERROR :: %1 %2 is not a regular file but %3; nothing was read or written")
        .arg(what, shownPath(path), kind);
}

QString theCurrentDatabase()
{
    return QStringLiteral("The current database");
}

QString theOlderDatabase()
{
    return QStringLiteral("The database to migrate from");
}

// The newline at the front ends a line still open or leaves a blank one. Whatever a caller puts
// before this text lands on the earlier line; dryRunStartsNoProduct says the same without that
// newline.
QString noCurrentFolder(const QString &currentFolder, const QString &workspace)
{
    return QStringLiteral("\nCurrent version %1 folder doesn't exist in %2").arg(currentFolder, workspace);
}

QString dryRunStartsNoProductHint()
{
    return QStringLiteral("hint: a dry run does not start ZORVA; run ZORVA once, or run this tool without --dry-run");
}

QString dryRunStartsNoProduct(const QString &currentFolder, const QString &workspace)
{
    return QStringLiteral("Current version %1 folder doesn't exist in %2; a dry run does not start ZORVA")
        .arg(currentFolder, workspace);
}

// Two names side by side: folderName is the one the product requires, actualName the one the
// workspace has. Both are plain strings, so exchanging them would compile and turn the message
// round.
QString productNeedsFolderName(const QString &workspace, const QString &folderName, const QString &actualName)
{
    return QStringLiteral("ERROR :: ZORVA cannot be started for the workspace %1: it keeps its workspace in a folder "
                          "named %2, and this one is named %3; ZORVA was not started")
        .arg(shownPath(workspace), folderName, actualName);
}

QString startProductOnceHint(const QString &currentFolder, const QString &databasePath)
{
    return QStringLiteral("hint: start ZORVA %1 once for this workspace, so that it makes the database %2, then run "
                          "this tool again")
        .arg(currentFolder, shownPath(databasePath));
}

QString startingProduct(const QString &currentFolder)
{
    return QStringLiteral("Starting ZORVA %1 in console mode").arg(currentFolder);
}

QString shuttingDownProduct(const QString &currentFolder)
{
    return QStringLiteral("Shutting down ZORVA %1").arg(currentFolder);
}

// A clause in lower case, to be used as a reason inside another line. productProcessInterrupted is
// the full sentence for the same event and also says how it ended.
QString productInterrupted()
{
    return QStringLiteral("interrupted while ZORVA's batch file ran");
}

QString productNotStarted(const QString &currentFolder, const QString &workspace)
{
    return QStringLiteral("Unable to run ZORVA to create the %1 folder in %2").arg(currentFolder, workspace);
}

QString productNotShutDown()
{
    return QStringLiteral("Failed to shutdown ZORVA service");
}

QString currentDatabaseNotCreated(const QString &currentFolder, const QString &folder)
{
    return QStringLiteral("Current version %1 database was not created in %2").arg(currentFolder, folder);
}

// Decides between the two hints by looking at the disk when it is called, after the start has
// failed, so a file that came or went in between is described as it is now.
QString batchFileHint(const QString &batchPath, const QString &reason)
{
#ifdef Q_OS_WIN
    // Stays empty on Windows, yet is still passed to arg below: the marker is then replaced by
    // nothing. Leaving the argument out would print a bare "%2" or "%3".
    const QString requirement;
#else
    // Started directly, not through a shell: it needs both.
    const QString requirement =
        QStringLiteral("; on Linux it must be an executable script (a first line such as #!/bin/sh, and chmod +x)");
#endif
    // QFileInfo::exists follows symbolic links, so a link whose target is gone counts as missing
    // here. The system's reason is left out of this text, because the absence of the file already
    // explains the failure.
    if (!QFileInfo::exists(batchPath))
        return QStringLiteral("hint: ZORVA's batch file is looked for at %1, in the folder above the tool's own, "
                              "and is not there%2")
            .arg(shownPath(batchPath), requirement);
    // The file is there, so the system's reason is what tells the administrator more; the
    // requirement moves to %3 to make room for it.
    return QStringLiteral("hint: ZORVA's batch file %1 could not be started (%2)%3")
        .arg(shownPath(batchPath), reason, requirement);
}

QString versionMenuPrompt()
{
    return QStringLiteral("Please select the version from which you want to migrate the data to this version");
}

// Returned with %1 and %2 still open: the code that prints the menu fills them for each entry.
// Both markers must stay when the wording changes, or an arg call there finds nothing to replace.
QString versionMenuItem()
{
    return QStringLiteral("\t%1 > %2");
}

QString databaseMenuPrompt()
{
    return QStringLiteral("Please select the database file from which you want to migrate the data to this version");
}

// Here option goes in as it is, with no dashes added, unlike in givenTwice. The user's value
// shares one arg call with the rest, so a value such as "%4" is quoted back as typed and not
// replaced by the list. An empty offer leaves nothing after "the choices are:".
QString notOffered(const QString &option, const QString &value, const QStringList &offer)
{
    return QStringLiteral("%1: %2 '%3' is not offered; the choices are: %4")
        .arg(kToolName, option, value, offer.join(QStringLiteral(", ")));
}

QString noVersionSelected()
{
    return QStringLiteral("ERROR :: No selection was made at the version menu");
}

QString noDatabaseSelected()
{
    return QStringLiteral("ERROR :: No selection was made at the database menu");
}

QString versionFolderUnreadable(const QString &folder, const QString &reason)
{
    return QStringLiteral("Warning :: The version folder %1 cannot be read (%2), so the databases in it cannot be "
                          "offered")
        .arg(shownPath(folder), reason);
}

// The offer belongs to the menu at which the input ended, and versionMenu decides which option it
// is shown beside. With true and the offer 1 and 2 the text says "--from VERSION answers this menu
// (here: 1, 2)", and --database is named for the other menu without choices. A wrong flag would
// list versions as the answer to --database.
QString menuInputHint(bool versionMenu, const QStringList &offer)
{
    const QString choices = offer.join(QStringLiteral(", "));
    if (versionMenu)
        return QStringLiteral("hint: standard input ended before a choice was made; on the command line, "
                              "--from VERSION answers this menu (here: %1) and --database FILE the database menu")
            .arg(choices);
    return QStringLiteral("hint: standard input ended before a choice was made; on the command line, "
                          "--database FILE answers this menu (here: %1) and --from VERSION the version menu")
        .arg(choices);
}

QString olderDatabaseDamaged(const QString &path, const QString &found)
{
    return QStringLiteral("ERROR :: The database to migrate from %1 is damaged (SQLite's integrity check finds: %2); "
                          "nothing was migrated")
        .arg(shownPath(path), found);
}

// Goes with olderDatabaseDamaged: that line says what is wrong, this one what to do. The version
// is the one whose product made the backup, not the version being migrated to.
QString restoreOlderDatabaseHint(const QString &path, const QString &version)
{
    return QStringLiteral("hint: restore %1 from the backup that ZORVA %2 made of it (or another copy of it from "
                          "before the damage), then run this tool again")
        .arg(shownPath(path), version);
}

QString olderSessionsUnreadable()
{
    return QStringLiteral("Error getting sessions from the selected version database");
}

QString noOlderSession(const QString &userName, const QString &version)
{
    return QStringLiteral("Current user %1 doesn't have session in the selected version %2 of zorva")
        .arg(userName, version);
}

// The count is passed apart from ids, while the "and N more" at the end is worked out from the
// size of ids. The figures agree only when count equals that size: with 7 ids and a count of 7 the
// line says 7 sessions, names five and adds 2 more. The path is shown with native separators here,
// not through shownPath.
QString severalSessions(const QString &userName, qsizetype count, const QString &path, const QStringList &ids)
{
    return QStringLiteral("The user %1 has %2 sessions in %3; the nodes of all of them are read: %4")
        .arg(userName)
        .arg(count)
        .arg(QDir::toNativeSeparators(path), namedSessions(ids));
}

QString olderNodesUnreadable()
{
    return QStringLiteral("Error getting node information from the selected database");
}

QString currentSessionsUnreadable()
{
    return QStringLiteral("Error getting session id from the current database");
}

QString noCurrentSession(const QString &userName, const QString &currentFolder)
{
    return QStringLiteral("Current user %1 doesn't have a session in %2 version").arg(userName, currentFolder);
}

QString runProductOnce()
{
    return QStringLiteral("Please run ZORVA once and, then run this migration application again.");
}

QString currentNodesUnreadable(const QString &currentFolder)
{
    return QStringLiteral("Error getting node information from the %1 database").arg(currentFolder);
}

QString sessionUsersHint(const QString &path, const QStringList &users)
{
    // With no users there is no list to show and no name to suggest for --user, so the text stops
    // after the fact.
    if (users.isEmpty())
        return QStringLiteral("hint: no user has a session in %1").arg(shownPath(path));
    // The names are joined first and shownText is applied to the whole list, unlike in
    // namedSessions, where it is applied to each entry.
    return QStringLiteral("hint: the users with a session in %1 are: %2; name one with --user NAME")
        .arg(shownPath(path), shownText(users.join(QStringLiteral(", "))));
}

QString notADatabaseHint(const QString &path)
{
    return QStringLiteral("hint: %1 could not be read as a ZORVA database with sessions").arg(shownPath(path));
}

QString unreadableHint(const QString &path, const QString &reason)
{
    return QStringLiteral("hint: %1 could not be read: %2").arg(shownPath(path), reason);
}

// The opening statement for the four texts below that take held: each continues it after a comma,
// a semicolon or a colon, so it must not end in a full stop.
QString unfinishedTransaction(const QString &path, const QString &journalName)
{
    return QStringLiteral("The current database %1 holds an unfinished transaction left by ZORVA (its journal %2)")
        .arg(shownPath(path), journalName);
}

// In the past tense, so it fits only after the rollback has succeeded. A dry run, which leaves the
// database alone, has dryRunReadsRecoveredCopy for the same situation.
QString transactionRolledBack(const QString &held)
{
    return QStringLiteral("%1; it was recovered as SQLite does, by rolling it back, before the database was read or "
                          "copied")
        .arg(held);
}

QString rollBackFailed(const QString &held, const QString &error)
{
    return QStringLiteral("ERROR :: %1, and rolling it back failed (%2); nothing was migrated").arg(held, error);
}

// For a dry run that has no readable recovered state to work from; the error says why. When the
// private copy could be made and read, dryRunReadsRecoveredCopy is the matching text.
QString dryRunCannotRecover(const QString &held, const QString &error)
{
    return QStringLiteral("ERROR :: %1, which the real run will recover as SQLite does, by rolling it back; this dry "
                          "run cannot read the database as it will be then (%2), and changed nothing")
        .arg(held, error);
}

QString dryRunReadsRecoveredCopy(const QString &held)
{
    return QStringLiteral("%1: the real run will recover it as SQLite does, by rolling it back, before it reads or "
                          "copies the database; this dry run reads the database as it will be then, from a private "
                          "copy, and changes nothing")
        .arg(held);
}

QString lockWaitNotice(const QString &databasePath)
{
    return QStringLiteral("Waiting for %1: another program holds a lock on it; ZORVA may be running")
        .arg(shownPath(databasePath));
}

// A check's name is worded as the thing that should hold, so that one name serves each outcome:
// "check: every node of the user can be read whole … ok", or the same followed by "failed:" and a
// detail.
QString readWholeCheck()
{
    return QStringLiteral("every node of the user can be read whole");
}

// Makes one entry for the named list of unreadableNodes. Both values come from a database and are
// passed through shownText here, so the list can be joined as it is.
QString unreadableNode(const QString &ip, const QString &nodeId)
{
    return QStringLiteral("%1 (node id %2)").arg(shownText(ip), shownText(nodeId));
}

// Joins whatever is in named and adds no "and N more" of its own. If the caller lists fewer nodes
// than count, it has to put that remark into the list itself.
QString unreadableNodes(qsizetype count, const QStringList &named)
{
    return QStringLiteral("%1 nodes cannot be read whole, and the run would fail them: %2")
        .arg(count)
        .arg(named.join(QStringLiteral(", ")));
}

QString keyNotChecked(const QString &detail)
{
    return QStringLiteral("Warning :: The credential key could not be checked against the current database (%1); the "
                          "credentials are encrypted under the key as it is given")
        .arg(detail);
}

// The count is of nodes that would be migrated, even though the outcome is a failure; the detail
// carries the cause and ends the line.
QString dryRunWouldFail(qsizetype count, const QString &currentFolder, const QString &detail)
{
    return QStringLiteral("Dry run: %1 nodes would be migrated into %2, but the run would fail: %3")
        .arg(count)
        .arg(currentFolder, detail);
}

QString dryRunPassed(qsizetype count, const QString &currentFolder)
{
    return QStringLiteral("Dry run: %1 nodes would be migrated into %2; nothing was written")
        .arg(count)
        .arg(currentFolder);
}

// A complete line with the tool's name in front; otherRunMigrating words the same finding as the
// detail of a check. The path is filled last in the chain, after the process number, so that a
// percent sign in a folder's name is not searched for markers.
QString anotherRun(qint64 process, const QString &path)
{
    return QStringLiteral("%1: another run (process %2) is migrating into %3; nothing was read or written. Run this "
                          "tool again when it has ended.")
        .arg(kToolName)
        .arg(process)
        .arg(shownPath(path));
}

QString lockFileFailed(const QString &lockPath, const QString &error)
{
    return QStringLiteral("ERROR :: The lock file %1 could not be made (%2); nothing was read or written")
        .arg(shownPath(lockPath), error);
}

QString unfinishedCopyRemoved(const QString &path)
{
    return QStringLiteral("Removed %1: a copy of the current database that a run ended before it was finished")
        .arg(shownPath(path));
}

QString backupFailed(const QString &target, const QString &error)
{
    return QStringLiteral("ERROR :: The current database could not be copied to %1 before writing (%2); nothing was "
                          "migrated")
        .arg(shownPath(target), error);
}

// Names --no-backup in plain text, so the advice has to be changed along with the option.
QString backupFailedHint()
{
    return QStringLiteral("hint: free some space or fix the folder's permissions, or run with --no-backup to migrate "
                          "without a copy");
}

QString backupMade(const QString &target)
{
    return QStringLiteral("The current database as it was before this migration is copied to %1")
        .arg(shownPath(target));
}

// The copy's path is made absolute so that the command shown still works when it is run later from
// another directory.
QString undoHint(const QString &target)
{
    return QStringLiteral("hint: to undo the migration, stop ZORVA and run: %1 --restore %2")
        .arg(kToolName, shownPath(QFileInfo(target).absoluteFilePath()));
}

QString earlierMigrationHint(const QString &earliestCopy)
{
    return QStringLiteral("hint: an earlier migration was run on this database; the state before the first one is in "
                          "%1")
        .arg(shownPath(earliestCopy));
}

QString walNotEnabled(const QString &currentFolder)
{
    return QStringLiteral("The %1 database could not be switched to WAL mode; it is written in rollback-journal mode, "
                          "each node synced to the disk as it is committed")
        .arg(currentFolder);
}

QString stayedLocked(const QString &currentFolder)
{
    return QStringLiteral("ERROR :: The %1 database stayed locked by another program, so the remaining nodes were not "
                          "migrated. ZORVA may be running: stop it and run this migration application again.")
        .arg(currentFolder);
}

// A clause that fits the cause of writingFailed. The free space is given in exact bytes: on a
// nearly full disk megabytes() would show 40000 bytes as "0.0 MB".
QString diskFull(const QString &folder, qint64 bytesFree)
{
    return QStringLiteral("the disk holding %1 is full, %2 bytes free").arg(shownPath(folder)).arg(bytesFree);
}

QString writingFailed(const QString &currentFolder, const QString &cause)
{
    return QStringLiteral("ERROR :: Writing into the %1 database failed (%2), so the remaining nodes were not migrated")
        .arg(currentFolder, cause);
}

// Separates committed from stored: the nodes are in the database, but the sync to the disk was not
// confirmed. The advice to run again relies on a new run skipping nodes that are present, as
// removingPresentNode reports.
QString notSynced(int count, const QString &currentFolder)
{
    return QStringLiteral("ERROR :: The %1 nodes written into %2 are committed, but the disk did not confirm that they "
                          "are stored: a crash of the system could still lose them. Run this migration application "
                          "again: it migrates any node that is missing.")
        .arg(count)
        .arg(currentFolder);
}

QString interrupted(int notTried)
{
    return QStringLiteral("Interrupted: %1 nodes were not migrated; run the tool again to migrate them").arg(notTried);
}

// The reason is a clause about the copy, such as those of neverFinished, integrityFails and
// noTable, where "it" and "its" refer to the path named just before.
QString cannotBeRestored(const QString &copy, const QString &reason)
{
    return QStringLiteral("%1: %2 cannot be restored: %3").arg(kToolName, shownPath(copy), reason);
}

QString isTheCurrentDatabaseItself(const QString &copy)
{
    return QStringLiteral("%1: %2 is the current database itself").arg(kToolName, shownPath(copy));
}

QString noDatabaseBeside(const QString &currentFolder, const QString &databasePath)
{
    return QStringLiteral("there is no %1 database beside it (%2)").arg(currentFolder, shownPath(databasePath));
}

// The single arg call replaces both occurrences of %1, so the folder's name is passed once.
QString restoreBesideHint(const QString &currentFolder)
{
    return QStringLiteral("hint: a copy is restored into the %1 database of the folder it lies in; put it in the %1 "
                          "folder beside the zorva.pdb it is to replace, then run --restore again")
        .arg(currentFolder);
}

// The two workspaces are easily exchanged: ownWorkspace is where the copy lies, namedWorkspace is
// what the user gave with --workspace.
QString otherWorkspace(const QString &copy, const QString &ownWorkspace, const QString &namedWorkspace)
{
    return QStringLiteral("%1: %2 lies in the workspace %3, not in %4 named by --workspace; nothing was changed")
        .arg(kToolName, shownPath(copy), shownPath(ownWorkspace), shownPath(namedWorkspace));
}

// The same words that Unix systems commonly give for a missing file, fixed here so that they do
// not change with the platform or its language.
QString noSuchFile()
{
    return QStringLiteral("No such file or directory");
}

QString neverFinished()
{
    return QStringLiteral("it is a copy that was never finished");
}

QString notAFile()
{
    return QStringLiteral("not a file");
}

QString integrityFails(const QString &found)
{
    return QStringLiteral("its integrity check fails (%1)").arg(found);
}

QString noTable(const QString &table, const QString &currentFolder)
{
    return QStringLiteral("it has no %1 table: it is no copy of a %2 database").arg(table, currentFolder);
}

QString otherTable(const QString &table, const QString &currentFolder)
{
    return QStringLiteral("its %1 table is not the one of the %2 database: it is no copy of it").arg(table, currentFolder);
}

QString restoreLocked(const QString &databasePath, const QString &reason)
{
    return QStringLiteral("ERROR :: The current database %1 stayed locked by another program (%2); nothing was "
                          "changed. Stop ZORVA and run this tool again.")
        .arg(shownPath(databasePath), reason);
}

QString restoreBackupFailed(const QString &target, const QString &error)
{
    return QStringLiteral("ERROR :: The current database could not be copied to %1 before restoring (%2); nothing was "
                          "changed")
        .arg(shownPath(target), error);
}

// Promises that the database is unchanged, so it may be used only for a failure that leaves it so,
// for instance one whose transaction was rolled back.
QString restoreFailed(const QString &copy, const QString &databasePath, const QString &reason)
{
    return QStringLiteral("ERROR :: %1 could not be restored into %2 (%3); the database is unchanged")
        .arg(shownPath(copy), shownPath(databasePath), reason);
}

// This line and replacedStateKept convert paths with QDir::toNativeSeparators: slashes become
// backslashes on Windows and stay as they are elsewhere.
QString restored(const QString &databasePath, const QString &copy)
{
    return QStringLiteral("Restored %1 from %2").arg(QDir::toNativeSeparators(databasePath), QDir::toNativeSeparators(copy));
}

QString replacedStateKept(const QString &replaced)
{
    return QStringLiteral("The state it replaced is kept in %1").arg(QDir::toNativeSeparators(replaced));
}

QString integrityLine(const QString &result)
{
    return QStringLiteral("Integrity check: %1").arg(result);
}

// The ellipsis is a character outside ASCII in a UTF-16 literal, here and in the two texts below,
// so the compiler has to read this source as UTF-8 or the output is garbled.
QString checkFailed(const QString &name, const QString &detail)
{
    return QStringLiteral("check: %1 … failed: %2").arg(name, detail);
}

QString checkNotChecked(const QString &name, const QString &detail)
{
    return QStringLiteral("check: %1 … not checked (%2)").arg(name, detail);
}

// The detail is optional here: with an empty one the brackets are dropped as well, giving "… ok"
// instead of "… ok ()". The failed and unchecked forms have no such case and expect a detail.
QString checkPassed(const QString &name, const QString &detail)
{
    return detail.isEmpty() ? QStringLiteral("check: %1 … ok").arg(name)
                            : QStringLiteral("check: %1 … ok (%2)").arg(name, detail);
}

QString writableCheck()
{
    return QStringLiteral("current database can be written");
}

QString folderNotWritable(const QString &folder, const QString &reason)
{
    return QStringLiteral("the folder %1 cannot be written (%2)").arg(shownPath(folder), reason);
}

QString fileNotWritable(const QString &path, const QString &reason)
{
    return QStringLiteral("%1 cannot be written (%2)").arg(shownPath(path), reason);
}

QString noOtherRunCheck()
{
    return QStringLiteral("no other run is migrating into the current database");
}

QString otherRunMigrating(qint64 process, const QString &path)
{
    return QStringLiteral("another run (process %1) is migrating into %2; run this tool again when it has ended")
        .arg(process)
        .arg(shownPath(path));
}

QString unlockedCheck()
{
    return QStringLiteral("current database is not locked by another program");
}

// Shows the wait in seconds, with a decimal only when it is not a whole number of them: 5000 ms
// gives "5 s", 2500 ms gives "2.5 s". The remainder is taken from the milliseconds, which is
// exact, and not from the double.
QString keptLocked(const QString &path, qint64 waitMs)
{
    return QStringLiteral("another program kept %1 locked for %2 s; ZORVA may be running: stop it")
        .arg(shownPath(path))
        .arg(double(waitMs) / 1000.0, 0, 'f', waitMs % 1000 == 0 ? 0 : 1);
}

QString integrityCheck()
{
    return QStringLiteral("current database passes SQLite's integrity check");
}

QString currentDatabaseDamaged(const QString &path, const QString &found)
{
    return QStringLiteral("%1 is damaged (SQLite's integrity check finds: %2); restore it from ZORVA's own backup of "
                          "it, or from a copy this tool made before an earlier migration (--restore), then run this "
                          "tool again")
        .arg(shownPath(path), found);
}

// Here "it" is the integrity check, so the text needs the check's name before it: after
// integrityCheck in checkNotChecked it reads "… not checked (SQLite could not run it: …)".
QString integrityNotRun(const QString &reason)
{
    return QStringLiteral("SQLite could not run it: %1").arg(reason);
}

QString freeSpaceCheck()
{
    return QStringLiteral("free space for the copy of the current database and the new nodes");
}

// One part of the what that freeSpaceEnough and freeSpaceShort explain their total with;
// writesSize gives the other part. Neither adds a separator, so a caller that uses both joins them
// itself.
QString copySize(qint64 bytes)
{
    return QStringLiteral("the copy %1").arg(megabytes(bytes));
}

QString writesSize(qint64 newPages, qint64 wal)
{
    return QStringLiteral("the new pages about %1 and the WAL up to its checkpoint about %2")
        .arg(megabytes(newPages), megabytes(wal));
}

QString freeSpaceUnknown(const QString &folder)
{
    return QStringLiteral("the free space of %1 is not known").arg(shownPath(folder));
}

// An empty what also drops its colon. With 12582912 bytes needed, "the copy 12.0 MB" as what and
// 1073741824 bytes available the result is "needs 12.0 MB: the copy 12.0 MB; 1024.0 MB free".
QString freeSpaceEnough(qint64 needed, const QString &what, qint64 available)
{
    return QStringLiteral("needs %1%2; %3 free")
        .arg(megabytes(needed), what.isEmpty() ? QString() : QStringLiteral(": ") + what, megabytes(available));
}

// Mind the order of the numbers: available comes before needed here, the other way round than in
// freeSpaceEnough, and both are qint64, so the compiler would not notice an exchange. An empty
// what drops its brackets and the space before them.
QString freeSpaceShort(const QString &folder, qint64 available, qint64 needed, const QString &what)
{
    return QStringLiteral("the disk holding %1 has %2 free, and the run needs %3%4")
        .arg(shownPath(folder), megabytes(available), megabytes(needed),
             what.isEmpty() ? QString() : QStringLiteral(" (") + what + QLatin1Char(')'));
}

QString credentialKeyCheck()
{
    return QStringLiteral("the credential key decrypts the credentials already in the current database");
}

// "It" is the current database, which credentialKeyCheck names last; without that name in front
// the clause has nothing to refer to.
QString noCredentialsYet()
{
    return QStringLiteral("it holds no credentials yet");
}

QString noCipherTexts(int values)
{
    return QStringLiteral("none of the %1 stored credentials has the form of the product's cipher text").arg(values);
}

// The second number is how many credentials were tried, which need not be how many are stored.
// Chaining is harmless with two numbers, as digits hold no marker.
QString keyDecrypts(int decrypted, qsizetype tried)
{
    return QStringLiteral("%1 of %2 tried").arg(decrypted).arg(tried);
}

QString keyDecryptsNone(qsizetype tried)
{
    return QStringLiteral("The credential key does not decrypt the credentials already in the current database: none "
                          "of the %1 tried decrypts under it, so the product could not log in to the migrated nodes; "
                          "set the product's own key")
        .arg(tried);
}

QString lockFileNotWritten(const QString &error)
{
    return QStringLiteral("the lock file could not be written: %1").arg(error);
}

QString lockFolderNotWritable(const QString &folder)
{
    return QStringLiteral("the folder %1 cannot be written").arg(folder);
}

QString reportIsAFolder()
{
    return QStringLiteral("it is a folder");
}

// One of the reasons for refusing the report's file, with reportIsAFolder, reportIsNoReport and
// reportUnreadable. Each starts with "it", so that it can follow the path in reportNotWritten.
QString reportIsNotARegularFile()
{
    return QStringLiteral("it is not a regular file, and no report of %1").arg(kToolName);
}

QString reportIsNoReport()
{
    return QStringLiteral("it exists and is no report of %1").arg(kToolName);
}

// A file that can't be read might be an earlier report or something else; the text gives that
// doubt as the reason and does not claim that it is no report.
QString reportUnreadable(const QString &error)
{
    return QStringLiteral("it exists and cannot be read (%1), so it cannot be told to be an earlier report").arg(error);
}

QString processNotStarted()
{
    return QStringLiteral("Failed to start the process");
}

QString processCrashed()
{
    return QStringLiteral("The process crashed");
}

QString productProcessInterrupted()
{
    return QStringLiteral("Interrupted while ZORVA's batch file ran: its process was ended, and nothing was migrated");
}

QString bannerTitle()
{
    return QStringLiteral("ZORVA migration tool");
}

QString bannerVersion(const QString &version)
{
    return QStringLiteral("Version %1").arg(version);
}

// Like versionMenuItem a template with both markers open, but with a second tab before %2, so the
// two can't be exchanged without moving the column.
QString databaseMenuItem()
{
    return QStringLiteral("\t%1 > \t%2");
}

// Starts with a newline so that the message gets a line of its own after a prompt that left its
// line open. The texts for one particular menu, noVersionSelected and noDatabaseSelected, have
// none.
QString noSelection()
{
    return QStringLiteral("\nERROR :: No selection was made");
}

QString invalidChoice()
{
    return QStringLiteral("Warn :: Please enter a valid choice");
}

// Carries its own newline at the end, unlike noTemporaryDirectory, so printing it through
// something that ends the line as well leaves an empty line after it.
QString noTemporaryDirectoryLine()
{
    return QStringLiteral("ERROR :: Not able to determine the OS temp directory\n");
}

} // namespace Texts
