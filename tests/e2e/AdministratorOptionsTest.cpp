// The command line as an administrator uses it: options that answer the
// dialogue, a dry run that writes nothing, the copy made before writing and
// how it undoes a migration, refused options, and interrupts by real
// signals. Everything through the real executable.

#include "tests/support/Installation.h"
#include "tests/support/ToolExpectations.h"
#include "tests/e2e/LockWaitRun.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

const QString kUser = "alice";

// The workspace of the standard migration, with the product user alice
// (not the account running the tests), and no temporary directory known.
class AdministratorOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5,
                                {"--other-user", "someone", "--other-session", "S-OLD-2", "--other-nodes", "2"});
        m_installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_installation.environment();
        environment.remove("TEMP");
        return environment;
    }

    ProcessResult run(const QStringList &arguments, const QByteArray &input = QByteArray()) const
    {
        return runProgram(m_installation.path("tool/bin/zorva-migrate"), arguments, input, environment());
    }

    QStringList scripted(const QStringList &more = {}) const
    {
        return m_installation.scriptedArguments(kUser, more);
    }

    QString header() const
    {
        const QString stars(62, '*');
        return stars + "\nZORVA migration tool\nVersion 7.6.2.0\n" + stars + "\nUser detected : " + kUser + "\n";
    }

    // Copies the current database left beside it.
    QStringList backups() const
    {
        return QDir(m_installation.workspace() + "/7_6_2_0").entryList({"zorva.pdb.before-migration-*"}, QDir::Files);
    }

    Installation m_installation;
};

TEST_F(AdministratorOptionsTest, OptionsThatEndTheRunBeforeAnyDatabaseIsRead)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
        QString output;      // exact, or empty for "starts with outputStart"
        QString outputStart;
        QString errors;
    };
    const QString ws = m_installation.workspace();
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, "", "Usage: ", ""},
        {"short help", {"-h"}, 0, "", "Usage: ", ""},
        {"version", {"--version"}, 0, "zorva-migrate 7.6.2.0\n", "", ""},
        {"short version", {"-v"}, 0, "zorva-migrate 7.6.2.0\n", "", ""},
        {"unknown option", {"--dry"}, 2, "", "", "zorva-migrate: Unknown option 'dry'; see 'zorva-migrate --help'\n"},
        {"stray argument", {"now"}, 2, "", "", "zorva-migrate: unexpected argument 'now'; see 'zorva-migrate --help'\n"},
        {"option without its value", {"--user"}, 2, "", "",
         "zorva-migrate: Missing value after '--user'; see 'zorva-migrate --help'\n"},
        {"Qt's help for its own options", {"--help-all"}, 2, "", "",
         "zorva-migrate: Unknown option 'help-all'; see 'zorva-migrate --help'\n"},
        {"an empty user", {"--user", ""}, 2, "", "", "zorva-migrate: --user needs a name; see 'zorva-migrate --help'\n"},
        {"a blank user", {"--user=  "}, 2, "", "", "zorva-migrate: --user needs a name; see 'zorva-migrate --help'\n"},
        {"two versions", {"--from", "6_5_0_0", "--dry-run", "--from=7_6_2_0"}, 2, "", "",
         "zorva-migrate: --from is given more than once, with different values: '6_5_0_0', '7_6_2_0'; see "
         "'zorva-migrate --help'\n"},
        {"two users, one of them twice", {"--user", "alice", "--user", "bob", "--user", "alice"}, 2, "", "",
         "zorva-migrate: --user is given more than once, with different values: 'alice', 'bob'; see "
         "'zorva-migrate --help'\n"},
        {"a version the menu would not offer", {"--workspace", ws, "--user", kUser, "--from", "6_4_0_0"}, 2, "", "",
         "zorva-migrate: --from '6_4_0_0' is not offered; the choices are: 6_5_0_0, 7_6_2_0\n"},
        {"a file the menu would not offer",
         {"--workspace", ws, "--user", kUser, "--from", "6_5_0_0", "--database", "other.pdb"}, 2, "", "",
         "zorva-migrate: --database 'other.pdb' is not offered; the choices are: zorva.pdb\n"},
    };
    const QByteArray oldBefore = fileHash(m_installation.database("6_5_0_0"));
    const QByteArray currentBefore = fileHash(m_installation.current());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (!c.outputStart.isEmpty()) {
            EXPECT_TRUE(result.output.startsWith(c.outputStart)) << str(result.output);
            EXPECT_TRUE(result.output.contains("--dry-run")) << str(result.output);
        } else if (c.exitCode == 2 && c.arguments.contains("--workspace")) {
            // The dialogue got as far as the banner; no menu was shown.
            EXPECT_EQ(str(result.output), str(header()));
        } else {
            EXPECT_EQ(str(result.output), str(c.output));
        }
        EXPECT_EQ(str(result.errors), str(c.errors));
        EXPECT_EQ(fileHash(m_installation.database("6_5_0_0")), oldBefore);
        EXPECT_EQ(fileHash(m_installation.current()), currentBefore);
        EXPECT_TRUE(backups().isEmpty());
    }
}

TEST_F(AdministratorOptionsTest, AScriptedUpgradeNeedsNoMenuNoTemporaryDirectoryAndNoAccountMatch)
{
    const std::string before = databaseContents(m_installation.current());
    const ProcessResult result = run(scripted());
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    const QList<QPair<QString, QString>> &nodes = kOldNodes;
    EXPECT_EQ(str(result.output),
              str(header() + table(nodes)
                  + "Warn::Removing node 10.0.0.1, since it is already present in the current version\n"
                    "The below mentioned nodes will be migrated into 7_6_2_0, and will be asscoiated to the user "
                  + kUser + " with session " + kCurrentSession + "\n" + table(nodes.mid(1))
                  + "Successfully migrated 4 nodes into 7_6_2_0\n"));
    expectWholeGraphs(m_installation.current());
    EXPECT_EQ(count(m_installation.current(), "CNodeData WHERE node_session_h_STRING = 'S-CUR-1'"), "5");
    // The journal mode the tool set is left in the file.
    EXPECT_EQ(queryValue(m_installation.current(), "PRAGMA journal_mode"), "wal");

    // The copy beside the database undoes the migration.
    const QStringList copies = backups();
    ASSERT_EQ(copies.size(), 1);
    const QString copy = m_installation.workspace() + "/7_6_2_0/" + copies.first();
    EXPECT_TRUE(result.errors.contains("The current database as it was before this migration is copied to " + copy))
        << str(result.errors);
    EXPECT_TRUE(result.errors.contains("hint: to undo the migration, stop ZORVA and run: zorva-migrate --restore "
                                       + copy + "\n"))
        << str(result.errors);
    // The copy is as private as the database, and the older database was
    // only read.
    EXPECT_EQ(QFileInfo(copy).permissions(), QFileInfo(m_installation.current()).permissions());
    EXPECT_EQ(QDir(m_installation.workspace() + "/6_5_0_0").entryList(QDir::Files), QStringList{"zorva.pdb"});

    // The manual way: with the leftovers of the WAL removed, the copy put back.
    QFile::remove(m_installation.current() + "-wal");
    QFile::remove(m_installation.current() + "-shm");
    ASSERT_TRUE(QFile::remove(m_installation.current()));
    ASSERT_TRUE(QFile::copy(copy, m_installation.current()));
    EXPECT_EQ(databaseContents(m_installation.current()), before);
}

TEST_F(AdministratorOptionsTest, ADryRunShowsWhatWouldBeMigratedAndTouchesNoFile)
{
    const QByteArray oldBefore = fileHash(m_installation.database("6_5_0_0"));
    const QByteArray currentBefore = fileHash(m_installation.current());
    const ProcessResult result = run(scripted({"--dry-run"}));
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    // The table, what the real run would need, all of it there, and the
    // count.
    const QString tail = result.output.mid(result.output.lastIndexOf(table({{"10.0.0.2", "MGMT_PROC"},
                                                                            {"10.0.0.3", "ENCL_MGR"},
                                                                            {"10.0.0.4", "INTERCONNECT"},
                                                                            {"10.0.0.5", "STORAGE_SWITCH"}})));
    const QStringList lines = outputLines(tail).mid(8);
    ASSERT_EQ(lines.size(), 8) << str(result.output);
    EXPECT_EQ(str(lines.at(0)), "check: no other run is migrating into the current database … ok");
    EXPECT_EQ(str(lines.at(1)), "check: current database can be written … ok");
    EXPECT_EQ(str(lines.at(2)), "check: current database is not locked by another program … ok");
    EXPECT_EQ(str(lines.at(3)), "check: current database passes SQLite's integrity check … ok");
    EXPECT_TRUE(lines.at(4).startsWith("check: free space for the copy of the current database and the new nodes … "
                                       "ok (needs "))
        << str(lines.at(4));
    EXPECT_EQ(str(lines.at(5)),
              "check: the credential key decrypts the credentials already in the current database … ok (4 of 4 tried)");
    EXPECT_EQ(str(lines.at(6)), "check: every node of the user can be read whole … ok");
    EXPECT_EQ(str(lines.at(7)), "Dry run: 4 nodes would be migrated into 7_6_2_0; nothing was written");
    EXPECT_EQ(fileHash(m_installation.database("6_5_0_0")), oldBefore);
    EXPECT_EQ(fileHash(m_installation.current()), currentBefore);
    EXPECT_TRUE(backups().isEmpty());
}

// With --workspace and no current database, the product is started for that
// workspace: with TEMP and TMP naming its parent, where the product looks for
// ZORVA. A workspace of another name, the product cannot be pointed at: the
// run says so, with a hint, and does not start it.
TEST(AdministratorWorkspaceTest, TheProductIsStartedForTheWorkspaceGiven)
{
    // The test build, which gives the product no time after its start and
    // its shut-down.
    Installation installation(testToolPath());
    // The current database the product would make, made beforehand.
    const QString made = installation.path("made/7_6_2_0/zorva.pdb");
    QDir().mkpath(installation.path("made/7_6_2_0"));
    {
        Installation source;
        source.generate("7_6_2_0", "current", kUser, kCurrentSession, 0);
        ASSERT_TRUE(QFile::copy(source.current(), made));
    }
    const QString calls = installation.path("calls.log");
    writeTextFile(installation.path("tool/zorva.bat"),
                  ("#!/bin/sh\n"
                   "echo \"$1 TEMP=$TEMP TMP=$TMP\" >> '" + calls + "'\n"
                   "if [ \"$1\" = login ]; then mkdir -p \"$TEMP/ZORVA/7_6_2_0\" && cp '" + made
                   + "' \"$TEMP/ZORVA/7_6_2_0/zorva.pdb\"; fi\n")
                      .toUtf8(),
                  true);
    struct Case
    {
        const char *name;
        QString parent;
        QString folder;
    };
    const Case cases[] = {
        {"a workspace named ZORVA", installation.path("srv/site1"), "ZORVA"},
        {"a workspace of another name", installation.path("srv/site2"), "zorva-site2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(calls);
        const QString workspace = c.parent + "/" + c.folder;
        QDir().mkpath(workspace);
        {
            // The user's older nodes in the workspace.
            Installation older;
            older.generate("6_5_0_0", "legacy", kUser, kOldSession, 2);
            QDir().mkpath(workspace + "/6_5_0_0");
            ASSERT_TRUE(QFile::copy(older.database("6_5_0_0"), workspace + "/6_5_0_0/zorva.pdb"));
        }
        // The caller's TEMP names another folder.
        QProcessEnvironment quickProduct = installation.environment();
        quickProduct.insert("ZORVA_TEST_PRODUCT_WAIT_MS", "0");
        const ProcessResult result = runProgram(
            installation.path("tool/bin/zorva-migrate"),
            {"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser, "--quiet"},
            QByteArray(), quickProduct);
        const QString current = workspace + "/7_6_2_0/zorva.pdb";
        if (c.folder == "ZORVA") {
            EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
            QFile log(calls);
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            EXPECT_EQ(str(QString::fromUtf8(log.readAll())),
                      str("login TEMP=" + c.parent + " TMP=" + c.parent + "\nshutdownengine TEMP=" + c.parent
                          + " TMP=" + c.parent + "\n"));
            EXPECT_TRUE(result.output.endsWith("Successfully migrated 2 nodes into 7_6_2_0\n")) << str(result.output);
            EXPECT_EQ(count(current, "CNodeData"), "2");
            EXPECT_FALSE(QFile::exists(installation.temp() + "/ZORVA/7_6_2_0/zorva.pdb"));
        } else {
            EXPECT_EQ(result.exitCode, 255);
            EXPECT_FALSE(QFile::exists(calls)) << "the product was started";
            EXPECT_FALSE(QFile::exists(current));
            EXPECT_EQ(str(result.errors),
                      str("ERROR :: ZORVA cannot be started for the workspace " + workspace
                          + ": it keeps its workspace in a folder named ZORVA, and this one is named " + c.folder
                          + "; ZORVA was not started\n"
                            "hint: start ZORVA 7_6_2_0 once for this workspace, so that it makes the database "
                          + current + ", then run this tool again\n"));
        }
    }
}

// A version folder the account cannot read is named, with the system's
// reason, on standard error: when the menu is built without it, and when
// --from names it. As root, permission bits do not stop reading: the tool
// then runs as another account.
TEST(AdministratorWorkspaceTest, AVersionFolderThatCannotBeReadIsNamedWithTheReason)
{
    Installation installation;
    installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 1);
    installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 0);
    const QString hidden = installation.workspace() + "/6_5_0_0";
    QStringList prefix;
    QString program = installation.path("tool/bin/zorva-migrate");
    if (::geteuid() == 0) {
        const QString setpriv = "/usr/bin/setpriv";
        if (!QFileInfo(setpriv).isExecutable())
            GTEST_SKIP() << "running as root, and no setpriv to run as another account, whom permission bits stop";
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
        program = setpriv;
        for (const QString &path : {installation.path(""), installation.path("tool"), installation.path("tool/bin"),
                                    installation.temp(), installation.workspace(),
                                    installation.workspace() + "/7_6_2_0"})
            ASSERT_EQ(::chmod(path.toUtf8().constData(), 0755), 0);
        ASSERT_EQ(::chmod(installation.current().toUtf8().constData(), 0644), 0);
        ASSERT_EQ(::chmod(hidden.toUtf8().constData(), 0700), 0);
    } else {
        ASSERT_EQ(::chmod(hidden.toUtf8().constData(), 0), 0);
    }
    const QString named = "Warning :: The version folder " + hidden
                          + " cannot be read (Permission denied), so the databases in it cannot be offered\n";
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
        QString errors;
    };
    const Case cases[] = {
        {"the menu", {}, 255, named},
        {"--from", {"--from", "6_5_0_0"}, 2,
         named + "zorva-migrate: --from '6_5_0_0' is not offered; the choices are: 7_6_2_0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = runProgram(
            program, prefix + QStringList{"--workspace", installation.workspace(), "--user", kUser, "--dry-run"}
                         + c.arguments,
            QByteArray(), installation.environment());
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.errors.startsWith(c.errors)) << str(result.errors);
        EXPECT_FALSE(result.output.contains("> 6_5_0_0")) << str(result.output);
    }
    ::chmod(hidden.toUtf8().constData(), 0755);
}

TEST_F(AdministratorOptionsTest, NoBackupMeansNoCopyAndAFailedCopyMeansNothingWritten)
{
    const ProcessResult skipped = run(scripted({"--no-backup"}));
    EXPECT_EQ(skipped.exitCode, 0) << str(skipped.errors);
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_FALSE(skipped.errors.contains("copied to")) << str(skipped.errors);

    // The test build puts the copy where the test says: under a plain file,
    // which no one can make a folder of.
    Installation fresh(testToolPath());
    fresh.generate("6_5_0_0", "legacy", kUser, kOldSession, 3);
    fresh.generate("7_6_2_0", "current", kUser, kCurrentSession, 0);
    writeTextFile(fresh.path("not-a-folder"), "x");
    QProcessEnvironment environment = fresh.environment();
    environment.insert("ZORVA_TEST_BACKUP_FOLDER", fresh.path("not-a-folder"));
    // In WAL mode, as after any earlier run: a failed copy must leave even
    // the file's bytes as they were, with nothing beside it.
    execSql(fresh.current(), "PRAGMA journal_mode = WAL;");
    const QByteArray bytesBefore = fileHash(fresh.current());
    const std::string before = databaseContents(fresh.current());
    const ProcessResult failed =
        runProgram(fresh.path("tool/bin/zorva-migrate"),
                   {"--workspace", fresh.workspace(), "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser},
                   QByteArray(), environment);
    EXPECT_EQ(failed.exitCode, 255);
    EXPECT_FALSE(failed.output.contains("Successfully migrated")) << str(failed.output);
    EXPECT_TRUE(failed.errors.startsWith("ERROR :: The current database could not be copied to "
                                         + fresh.path("not-a-folder/zorva.pdb.before-migration-")))
        << str(failed.errors);
    EXPECT_TRUE(failed.errors.contains("nothing was migrated")) << str(failed.errors);
    EXPECT_EQ(fileHash(fresh.current()), bytesBefore);
    EXPECT_FALSE(QFile::exists(fresh.current() + "-wal"));
    EXPECT_FALSE(QFile::exists(fresh.current() + "-shm"));
    EXPECT_EQ(databaseContents(fresh.current()), before);
}

TEST_F(AdministratorOptionsTest, AnotherProductUserIsNamedAndTheUsersWithSessionsAreHinted)
{
    const ProcessResult result = run(
        {"--workspace", m_installation.workspace(), "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", "Bob"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.output.contains("User detected : Bob\n")) << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Current user Bob doesn't have session in the selected version 6_5_0_0 of zorva\n"))
        << str(result.output);
    EXPECT_EQ(str(result.errors), str("hint: the users with a session in " + m_installation.database("6_5_0_0")
                                      + " are: alice, someone; name one with --user NAME\n"));
}

// The product keeps a user's name as the user gave it; --user must name it
// the same way, and the name the hint lists is the one that works.
TEST(AdministratorUserTest, ANameGivenWithUserIsTakenAsTyped)
{
    Installation installation;
    installation.generate("6_5_0_0", "legacy", "Alice", kOldSession, 2);
    installation.generate("7_6_2_0", "current", "Alice", kCurrentSession, 0);
    const struct
    {
        const char *name;
        QString user;
        int exitCode;
        QString outputEnd;
        QString errors;
    } cases[] = {
        {"the stored name", "Alice", 0, "Dry run: 2 nodes would be migrated into 7_6_2_0; nothing was written\n", ""},
        {"in other letters", "alice", 255,
         "Current user alice doesn't have session in the selected version 6_5_0_0 of zorva\n",
         "hint: the users with a session in " + installation.database("6_5_0_0")
             + " are: Alice; name one with --user NAME\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same value twice is no contradiction.
        const ProcessResult result = runProgram(
            installation.path("tool/bin/zorva-migrate"),
            {"--workspace", installation.workspace(), "--user", c.user, "--from", "6_5_0_0", "--database", "zorva.pdb",
             "--from", "6_5_0_0", "--dry-run"},
            QByteArray(), installation.environment());
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.output.contains("User detected : " + c.user + "\n")) << str(result.output);
        EXPECT_TRUE(result.output.endsWith(c.outputEnd)) << str(result.output);
        EXPECT_EQ(str(result.errors), str(c.errors));
    }
}

// Paths in the lines on standard error are quoted for the shell when they
// hold a blank; the dialogue on standard output shows them as it always did.
TEST_F(AdministratorOptionsTest, PathsWithABlankAreQuotedInHintsAndNotes)
{
    const QString workspace = m_installation.path("my workspace");
    ASSERT_TRUE(QDir().rename(m_installation.workspace(), workspace));
    const auto quoted = [](const QString &path) { return "'" + path + "'"; };

    const ProcessResult stranger =
        run({"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", "bob"});
    EXPECT_EQ(stranger.exitCode, 255);
    EXPECT_EQ(str(stranger.errors), str("hint: the users with a session in " + quoted(workspace + "/6_5_0_0/zorva.pdb")
                                        + " are: alice, someone; name one with --user NAME\n"));

    const ProcessResult migrated =
        run({"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser});
    EXPECT_EQ(migrated.exitCode, 0) << str(migrated.errors);
    const QStringList copies = QDir(workspace + "/7_6_2_0").entryList({"zorva.pdb.before-migration-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(str(migrated.errors),
              str("The current database as it was before this migration is copied to "
                  + quoted(workspace + "/7_6_2_0/" + copies.first()) + "\n"
                  + "hint: to undo the migration, stop ZORVA and run: zorva-migrate --restore "
                  + quoted(workspace + "/7_6_2_0/" + copies.first()) + "\n"));
}

TEST(AdministratorHintsTest, WithoutATemporaryDirectoryTheHintNamesTheVariablesAndTheOption)
{
    Installation installation;
    QProcessEnvironment environment = installation.environment();
    environment.remove("TEMP");
    const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"), {}, "", environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(str(result.output), "ERROR :: Not able to determine the OS temp directory\n\n");
    EXPECT_EQ(str(result.errors), "hint: set TEMP (or TMP, or USERPROFILE) to the folder that holds the ZORVA "
                                  "workspace, or name the workspace with --workspace DIR\n");
}

// Another program holds the current database: once the wait has lasted the
// notice's delay (shortened here; the shipped tool's 2 s are kept by
// LockWaitEndToEndTest), one line on standard error names it, and nothing more follows however long
// the wait goes on; standard output is the dialogue of a run without a lock.
TEST(AdministratorHintsTest, AWaitForALockedDatabaseIsAnnouncedOnce)
{
    Installation installation(testToolPath());
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_LOCK_NOTICE_MS", "300");
    expectAWaitAnnouncedOnce(installation, environment, 300, 500);
}

// A run over 2,000 nodes that answers both menus, started through program
// (the tool itself, or a launcher that becomes it), once its first node is
// in the current database: what a signal while writing lands on.
constexpr int kNodesWhileWriting = 2000;
void startWriting(QProcess &tool, const Installation &installation, const QString &program,
                  const QStringList &arguments, QByteArray &output)
{
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, kNodesWhileWriting);
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 0);
    tool.setProcessEnvironment(installation.environment());
    tool.start(program, arguments);
    ASSERT_TRUE(tool.waitForStarted());
    tool.write("1\n1\n");
    tool.closeWriteChannel();
    const QString db = installation.current();
    ASSERT_TRUE(readOutputUntil(tool, output, [&] { return std::stoi(count(db, "CNodeData")) > 0; }, 120000, 5));
}

// A signal while nodes are written: the node in hand is finished or rolled
// back, no other starts, the summary counts what was written, and a second
// run completes the set.
TEST(InterruptTest, AnInterruptWhileWritingEndsCleanlyAfterTheNodeInHand)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        Installation installation;
        // Enough nodes that the tool is still writing when the signal lands.
        const int nodes = kNodesWhileWriting;
        const QString db = installation.current();
        QProcess tool;
        QByteArray output;
        startWriting(tool, installation, installation.path("tool/bin/zorva-migrate"), {"--no-backup"}, output);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(signalRunningChild(tool, signalNumber)) << "the tool ended before the signal";
        ASSERT_TRUE(tool.waitForFinished(60000));
        output += tool.readAllStandardOutput();
        const QString errors = QString::fromUtf8(tool.readAllStandardError());

        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 130);
        const int written = std::stoi(count(db, "CNodeData"));
        EXPECT_LT(written, nodes);
        EXPECT_TRUE(QString::fromUtf8(output).endsWith(
            QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(written)))
            << output.right(300).toStdString();
        EXPECT_EQ(str(errors), str(QString("Interrupted: %1 nodes were not migrated; run the tool again to migrate them\n")
                                       .arg(nodes - written)));
        expectWholeGraphs(db);
        EXPECT_EQ(count(db, "CInstallSet"), std::to_string(2 * written));

        const ProcessResult again = installation.run("1\n1\n");
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(count(db, "CNodeData"), std::to_string(nodes));
        EXPECT_EQ(queryValue(db, "SELECT count(DISTINCT node_id_h_STRING) FROM CNodeData"), std::to_string(nodes));
    }
}

// An interrupt that comes once the last node is written ends the run one way
// on every channel: standard output, the exit code and the report agree.
// Until the summary is decided it ends the run as interrupted, with nothing
// left to migrate; once the report is written it changes nothing, and the
// process is not ended by it with its output unflushed. The test build sends
// itself SIGINT at those very moments, so no timing decides where it lands.
TEST(InterruptTest, AnInterruptAfterTheLastNodeIsWrittenEndsTheRunOneWayEverywhere)
{
    const struct
    {
        const char *moment;
        int exitCode;
        QString errors;
        // The report's failure.cause; none for a run that succeeded.
        const char *cause;
    } cases[] = {
        {"writes", 130, "Interrupted: 0 nodes were not migrated; run the tool again to migrate them\n", "interrupt"},
        {"report", 0, "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.moment);
        Installation installation(testToolPath());
        installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
        installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
        QProcessEnvironment environment = installation.environment();
        environment.insert("ZORVA_TEST_INTERRUPT_AT", c.moment);
        const QString reportPath = installation.path("run.json");
        const ProcessResult result =
            runProgram(installation.path("tool/bin/zorva-migrate"),
                       installation.scriptedArguments(kUser, {"--no-backup", "--quiet", "--report", reportPath}),
                       QByteArray(), environment);

        EXPECT_FALSE(result.crashed) << "ended by the signal; output: " << str(result.output);
        EXPECT_EQ(result.exitCode, c.exitCode) << str(result.errors);
        EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
        EXPECT_EQ(str(result.errors), str(c.errors));
        const QJsonObject report = readReport(reportPath);
        EXPECT_EQ(report["exit_code"], QJsonValue(c.exitCode));
        EXPECT_NE(report["end"], QJsonValue(QJsonValue::Null));
        if (c.cause) {
            const QJsonObject failure = report["failure"].toObject();
            EXPECT_EQ(str(failure["stage"].toString()), "writing");
            EXPECT_EQ(str(failure["cause"].toString()), c.cause);
            EXPECT_EQ(str(failure["reason"].toString()), str(c.errors.trimmed()));
        } else {
            EXPECT_EQ(report["failure"], QJsonValue(QJsonValue::Null));
        }
        // Nothing ended the writes early: every node was written.
        EXPECT_EQ(report["writes_stopped_by"], QJsonValue(QJsonValue::Null));
        EXPECT_EQ(report["synced"], QJsonValue(true));
        EXPECT_EQ(report["totals"].toObject(), (QJsonObject{{"listed", 5}, {"already_present", 1}, {"migrated", 4},
                                                            {"failed", 0}, {"not_tried", 0}}));
        EXPECT_EQ(count(installation.current(), "CNodeData"), "5");
        EXPECT_FALSE(QFileInfo::exists(installation.current() + ".migration-lock"));
    }
}

// Under nohup a hang-up is ignored: the tool started that way keeps ignoring
// it, while writing too, and migrates every node.
TEST(InterruptTest, AHangUpIgnoredAtStartStaysIgnored)
{
    const QString nohup = "/usr/bin/nohup";
    if (!QFileInfo(nohup).isExecutable())
        GTEST_SKIP() << "no nohup here";
    Installation installation;
    const int nodes = kNodesWhileWriting;
    const QString db = installation.current();
    QProcess tool;
    QByteArray output;
    // nohup replaces itself with the tool, which keeps its process id.
    startWriting(tool, installation, nohup, {installation.path("tool/bin/zorva-migrate"), "--no-backup", "--quiet"},
                 output);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(signalRunningChild(tool, SIGHUP)) << "the tool ended before the signal";
    ASSERT_TRUE(tool.waitForFinished(120000));
    output += tool.readAllStandardOutput();
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(output.endsWith(QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(nodes).toUtf8()))
        << output.right(300).toStdString();
    EXPECT_EQ(count(db, "CNodeData"), std::to_string(nodes));
}

// Before writing begins an interrupt ends the run at once, with nothing
// written: here while the tool waits for an answer at the menu.
TEST(InterruptTest, AnInterruptBeforeWritingEndsTheRunAtOnce)
{
    Installation installation;
    installation.standardWorkspace();
    const QByteArray before = fileHash(installation.current());
    QProcess tool;
    tool.setProcessEnvironment(installation.environment());
    tool.start(installation.path("tool/bin/zorva-migrate"), {});
    ASSERT_TRUE(tool.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(readOutputUntil(tool, output, "Please enter your selection > "));
    ASSERT_TRUE(signalRunningChild(tool, SIGINT));
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(fileHash(installation.current()), before);
}

} // namespace
