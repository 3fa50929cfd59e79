// The whole migration through the real executable: workspaces written by the
// sample generator, the tool copied into its own layout, TEMP pointing at the
// workspace and the menus answered on standard input. Every result is read
// back with plain SQL, never with the tool's own reader.

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <set>

namespace {





TEST(MigrationEndToEndTest, LegacyMigrationMovesTheUsersNewNodesWithWholeGraphs)
{
    Installation installation;
    installation.standardWorkspace();
    const std::string before = count(installation.current(), "CNodeData");

    // The two answers go to the two menus in turn: the first picks the version folder, here
    // 6_5_0_0, the second the database file in it.
    const ProcessResult result = installation.run("1\n1\n");
    EXPECT_EQ(str(result.output),
              str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + table(kOldNodes)
                  + "Warn::Removing node 10.0.0.1, since it is already present in the current version\n"
                  + migratedLines(kOldNodes.mid(1)) + "Successfully migrated 4 nodes into 7_6_2_0\n"));
    EXPECT_EQ(result.exitCode, 0);

    const QString db = installation.current();
    // The two rows present at the start become six: five old nodes less the duplicate makes four
    // new ones.
    EXPECT_EQ(std::stoi(count(db, "CNodeData")), std::stoi(before) + 4);
    // The other user's nodes stay behind; no old session is carried.
    EXPECT_EQ(count(db, "CNodeData WHERE node_id_h_STRING LIKE 'node-9%'"), "0");
    // Migrated nodes are rewritten to the current session, S-CUR-1, as the rows read below show.
    EXPECT_EQ(count(db, "CNodeData WHERE node_session_h_STRING = 'S-OLD-1'"), "0");

    // The first and last migrated nodes are compared column by column. The capacities are 2^40 + 1
    // and 2^40 + 4, so a value cut to 32 bits on its way would show up as 1 or 4. The lists must
    // keep their |$| separators, and the credentials must equal the cipher text computed apart
    // from the tool.
    const Rows migrated = querySql(db,
                                   "SELECT node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, node_session_h_STRING,"
                                   " baselines_h_STRINGLIST, description_h_STRING, capacity_h_LONGLONG,"
                                   " ports_h_INTLIST, flags_h_BOOLLIST, managed_h_BOOL, attachable_id_h_LONGLONG,"
                                   " attachable_type_h_STRING, username_h_STRING, password_h_STRING"
                                   " FROM CNodeData WHERE node_id_h_STRING IN ('node-000001', 'node-000004')"
                                   " ORDER BY node_id_h_STRING");
    EXPECT_EQ(migrated,
              (Rows{{"node-000001", "10.0.0.2", "2000", "S-CUR-1", "", "", "1099511627777", "22|$|443|$|1",
                     "1|$|0|$|1", "FALSE", "-1", "", opensslCipherHex("admin-1"), opensslCipherHex("secret-1")},
                    {"node-000004", "10.0.0.5", "5001", "S-CUR-1", "", "", "1099511627780", "22|$|443|$|4",
                     "1|$|0|$|1", "TRUE", "-1", "", opensslCipherHex("admin-4"), opensslCipherHex("secret-4")}}));
    // The federation credentials sit in a child row that points to its node through
    // attachable_id_h_LONGLONG. Joining on the node's h_id_h_LONGLONG finds them only if the child
    // was linked to the id the node has in the current database.
    EXPECT_EQ(querySql(db, "SELECT f.username_h_STRING, f.password_h_STRING FROM CFederationNodeData f JOIN"
                           " CNodeData n ON f.attachable_id_h_LONGLONG = n.h_id_h_LONGLONG WHERE"
                           " n.node_id_h_STRING = 'node-000002'"),
              (Rows{{opensslCipherHex("fed-admin-2"), opensslCipherHex("fed-secret-2")}}));
    expectWholeGraphs(db);
    // The current version's own rows are untouched.
    EXPECT_EQ(count(db, "CNodeData WHERE node_id_h_STRING = 'node-000000'"), "1");
}

// Here the old version is 7_0_0_0, whose stored credentials are carried over as they stand. The
// false passed to run leaves the credential key out of the environment, so the run succeeds only
// if it does not ask for one.
TEST(MigrationEndToEndTest, NonLegacyMigrationNeedsNoKeyAndCopiesCredentials)
{
    Installation installation;
    installation.standardWorkspace("7_0_0_0", "plain");
    // Read from the old database before the run, so that the comparison at the end is against what
    // the tool was given.
    const Rows oldCredentials = querySql(installation.database("7_0_0_0"),
                                         "SELECT username_h_STRING, password_h_STRING FROM CNodeData"
                                         " WHERE node_id_h_STRING = 'node-000003'");
    const ProcessResult result = installation.run("1\n1\n", false);
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
    EXPECT_EQ(querySql(installation.current(), "SELECT username_h_STRING, password_h_STRING FROM CNodeData"
                                               " WHERE node_id_h_STRING = 'node-000003'"),
              oldCredentials);
}

TEST(MigrationEndToEndTest, ASecondRunMigratesNothingAndChangesNothing)
{
    Installation installation;
    installation.standardWorkspace();
    ASSERT_EQ(installation.run("1\n1\n").exitCode, 0);
    // Row ids are part of the dump, so nodes deleted and written again under new ids would be
    // noticed even if their addresses stayed the same.
    const std::string dump = str(QString::fromStdString(
        queryValue(installation.current(), "SELECT group_concat(h_id_h_LONGLONG || ip_h_STRING) FROM CNodeData")));

    const ProcessResult again = installation.run("1\n1\n");
    EXPECT_EQ(again.exitCode, 0);
    QString warnings;
    // After the first run all five old nodes are in the current database, so the second run warns
    // about each of them and not just about 10.0.0.1.
    for (int i = 0; i < kOldNodes.size(); ++i)
        warnings += "Warn::Removing node " + kOldNodes.at(i).first
                    + ", since it is already present in the current version\n";
    // Having nothing to migrate counts as success: the closing line reports 0 nodes and the exit
    // code stays 0.
    EXPECT_EQ(str(again.output), str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + table(kOldNodes)
                                     + warnings + migratedLines({}) + "Successfully migrated 0 nodes into 7_6_2_0\n"));
    EXPECT_EQ(queryValue(installation.current(), "SELECT group_concat(h_id_h_LONGLONG || ip_h_STRING) FROM CNodeData"),
              dump);
}

TEST(MigrationEndToEndTest, TheCurrentVersionsOwnFolderMigratesNothing)
{
    Installation installation;
    installation.standardWorkspace();
    // The second entry of the version menu is 7_6_2_0 itself, so the database is both source and
    // target, and its two nodes must not be doubled.
    const ProcessResult result = installation.run("2\n1\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output.endsWith("Successfully migrated 0 nodes into 7_6_2_0\n")) << str(result.output);
    EXPECT_EQ(count(installation.current(), "CNodeData"), "2");
}

TEST(MigrationEndToEndTest, AnOlderDatabaseWithoutNodeSpecificDataStillGivesEachSettingsItsPlaceHolder)
{
    // The old settings then hold no node-specific data at all. That is no
    // reason to fail the node: like every migrated settings object it gets
    // the current version's new empty placeholder.
    Installation installation;
    installation.standardWorkspace();
    // Only the old database is changed. The current one keeps its tables, and the whole-graph
    // check at the end looks for the placeholders there.
    execSql(installation.database("6_5_0_0"),
            "DROP TABLE CNodeSpecificDataPlaceHolder; DELETE FROM CNodeSettings_polymorphic;");
    const ProcessResult result = installation.run("1\n1\n");
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
    expectWholeGraphs(installation.current());
}

TEST(MigrationEndToEndTest, NodesNeedingAMissingTableFailAndLeaveNothingBehind)
{
    Installation installation;
    installation.standardWorkspace();
    // The table is missing from the current database alone, so the old nodes are still read and
    // listed in full, and the saves are what fail.
    execSql(installation.current(), "DROP TABLE CFederationNodeData;");
    const ProcessResult result = installation.run("1\n1\n");
    // One failed node is enough for a failing exit code, even though another node was migrated in
    // the same run.
    EXPECT_EQ(result.exitCode, 255);
    const QString failure = "Error while executing the statement  1 :: no such table: CFederationNodeData\n"
                            "CFederationNodeData Error 1 :: no such table: CFederationNodeData\n";
    // Reading the current node's federation link already meets the missing
    // table; the child is then left with its defaults.
    EXPECT_EQ(str(result.output),
              str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + table(kOldNodes)
                  + "Error while executing the statement  1 :: no such table: CFederationNodeData\n"
                  + "Warn::Removing node 10.0.0.1, since it is already present in the current version\n"
                  + migratedLines(kOldNodes.mid(1)) + failure + "Failed to save Node data for 10.0.0.2\n" + failure
                  + "Failed to save Node data for 10.0.0.3\n" + failure + "Failed to save Node data for 10.0.0.4\n"
                  + "Successfully migrated 1 nodes into 7_6_2_0\n" + "Failed to migrate 3 nodes into 7_6_2_0\n"));
    const QString db = installation.current();
    // The two are node-000000, which was there before, and node-000004, the one that could be
    // saved.
    EXPECT_EQ(count(db, "CNodeData WHERE node_session_h_STRING = 'S-CUR-1' AND node_id_h_STRING LIKE 'node-%'"), "2");
    EXPECT_EQ(count(db, "CNodeData WHERE node_id_h_STRING = 'node-000004'"), "1");
    // These counts cover tables written along with a node. Rows left over from any of the three
    // failed saves would push them up.
    EXPECT_EQ(count(db, "CInstallSet"), "4");
    EXPECT_EQ(count(db, "CNodeSettings"), "2");
    EXPECT_EQ(count(db, "CNodeData_polymorphic"), "7");
}

TEST(MigrationEndToEndTest, ALockedCurrentDatabaseIsWaitedOut)
{
    Installation installation;
    installation.standardWorkspace();
    // In WAL mode an exclusive transaction still lets readers in, so the lock stands in the way of
    // the tool's writes and not of its reads. The test with both databases held covers the mode in
    // which readers are shut out too.
    execSql(installation.current(), "PRAGMA journal_mode = WAL;");

    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(installation.current().toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE; INSERT INTO CInstallSet (name_h_STRING) VALUES ('held');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // From start() on, the connection belongs to this thread, which commits and closes it. The
    // main thread must not use raw again, and it must wait for the thread before deleting it,
    // since destroying a running QThread aborts the program.
    QThread *releaser = QThread::create([raw] {
        QThread::msleep(1000);
        sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    });
    releaser->start();
    QElapsedTimer timer;
    timer.start();
    const ProcessResult result = installation.run("1\n1\n");
    releaser->wait();
    delete releaser;
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    EXPECT_GE(timer.elapsed(), 800);
    EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
    // The holder's row must survive next to the migrated nodes, which shows that its commit went
    // through and that the tool did not write over it.
    EXPECT_EQ(count(installation.current(), "CInstallSet WHERE name_h_STRING = 'held'"), "1");
    expectWholeGraphs(installation.current());
}

// Another process's connection holding a transaction on a database.
class HeldDatabase
{
public:
    // A constructor cannot use the ASSERT macros, which return from the function they stand in, so
    // a failed open is only recorded here.
    explicit HeldDatabase(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
    }
    // The releasing thread uses the connection, so it has to finish before the connection is
    // closed. If no release was ever scheduled, closing rolls the open transaction back.
    ~HeldDatabase()
    {
        release();
        sqlite3_close(m_db);
    }
    // The SQL must leave its transaction open, or nothing stays locked. No busy timeout is set on
    // this connection, so a lock held by someone else gives false at once instead of a wait.
    bool hold(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Commits after a pause, on a thread of its own.
    void releaseAfter(int ms)
    {
        // The thread works through this object, which must therefore stay alive until release()
        // has returned. Call this once for each hold, and leave the connection alone in the
        // meantime.
        m_releaser = QThread::create([this, ms] {
            QThread::msleep(ms);
            sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        });
        m_releaser->start();
    }
    // Waits for the scheduled commit rather than committing by itself; without a scheduled one it
    // does nothing. Clearing the pointer lets the destructor call it again after a test already
    // has.
    void release()
    {
        if (!m_releaser)
            return;
        m_releaser->wait();
        delete m_releaser;
        m_releaser = nullptr;
    }

private:
    // Owned by this object, but used by the releasing thread between releaseAfter() and the end of
    // release().
    sqlite3 *m_db = nullptr;
    // Null unless a commit has been scheduled and not yet waited for.
    QThread *m_releaser = nullptr;
};

// In rollback-journal mode an exclusive lock keeps out readers too, so the
// tool meets it while preparing its very first statements (the journal mode
// pragma reads the schema) on both databases.
TEST(MigrationEndToEndTest, BothDatabasesHeldExclusiveFromTheStartAreWaitedOut)
{
    Installation installation;
    installation.standardWorkspace();
    const QString old = installation.database("6_5_0_0");
    // The journal modes are set before the holders take their locks, because the mode cannot be
    // switched while another connection has the database locked.
    execSql(old, "PRAGMA journal_mode = DELETE;");
    execSql(installation.current(), "PRAGMA journal_mode = DELETE;");

    // Declared after the installation, so the holders are destroyed first and their connections
    // are closed before the workspace goes away.
    HeldDatabase oldHolder(old);
    HeldDatabase currentHolder(installation.current());
    ASSERT_TRUE(oldHolder.hold("BEGIN EXCLUSIVE;"));
    ASSERT_TRUE(currentHolder.hold("BEGIN EXCLUSIVE; INSERT INTO CInstallSet (name_h_STRING) VALUES ('held');"));
    // Both pauses run side by side, so both locks are let go after about one second, not one after
    // the other.
    oldHolder.releaseAfter(1000);
    currentHolder.releaseAfter(1000);
    QElapsedTimer timer;
    timer.start();
    const ProcessResult result = installation.run("1\n1\n");
    oldHolder.release();
    currentHolder.release();

    EXPECT_GE(timer.elapsed(), 800);
    EXPECT_EQ(result.exitCode, 0);
    // The text is the same as for a run that meets no lock: the wait leaves neither an error nor
    // any extra line in it.
    EXPECT_EQ(str(result.output),
              str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + table(kOldNodes)
                  + "Warn::Removing node 10.0.0.1, since it is already present in the current version\n"
                  + migratedLines(kOldNodes.mid(1)) + "Successfully migrated 4 nodes into 7_6_2_0\n"));
    EXPECT_EQ(count(installation.current(), "CInstallSet WHERE name_h_STRING = 'held'"), "1");
    expectWholeGraphs(installation.current());
}

// A writer killed in the middle of a transaction leaves frames in the WAL
// that every new connection must recover past; another process reading in a
// tight loop keeps the locks moving while the tool starts.
TEST(MigrationEndToEndTest, AWalDatabaseWhoseWriterWasKilledIsReadAndWrittenWhileOthersRead)
{
    Installation installation;
    installation.standardWorkspace();
    const QString db = installation.current();
    execSql(db, "PRAGMA journal_mode = WAL;");

    // The writer is the sqlite3 command-line shell in a process of its own, because a kill must
    // end the writer without ending the test.
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start("sqlite3", {db});
    ASSERT_TRUE(writer.waitForStarted());
    // A small cache makes the open transaction spill its pages into the WAL.
    writer.write("PRAGMA cache_size = 2;\nBEGIN;\n"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                 " INSERT INTO CInstallSet (name_h_STRING) SELECT printf('uncommitted-%08d', i) FROM n;\n"
                 "SELECT 'spilled';\n");
    // The shell runs its input in order, so the marker appears only once the insert is done. Its
    // input is left open on purpose: at end of input the shell would exit and roll back in good
    // order.
    QElapsedTimer timer;
    timer.start();
    while (!writer.readAll().contains("spilled") && timer.elapsed() < 60000)
        writer.waitForReadyRead(100);
    // Makes sure that the spill took place. The 20000 names of 20 characters come to 400000 bytes
    // of text, far more than a cache of two pages can hold back from the WAL.
    ASSERT_GT(QFileInfo(db + "-wal").size(), 100000);
    // SIGKILL cannot be caught, so the shell gets no chance to roll back or to tidy the WAL away.
    ASSERT_TRUE(signalRunningChild(writer, SIGKILL));
    // Once the writer has ended, the system has dropped its locks, and only its frames without a
    // commit are left.
    writer.waitForFinished();

    // Both are shared between the main thread and the reader, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    QThread *reader = QThread::create([&] {
        // Each round opens a new connection, so the locks taken on opening are taken again and
        // again. A round that fails, for instance because the database is busy, is just not
        // counted.
        while (!stop) {
            sqlite3 *raw = nullptr;
            if (sqlite3_open_v2(db.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
                && sqlite3_exec(raw, "SELECT count(*) FROM CNodeData;", nullptr, nullptr, nullptr) == SQLITE_OK)
                ++reads;
            // Closed after a failed open as well, since SQLite usually hands out a handle even
            // then.
            sqlite3_close(raw);
        }
    });
    reader->start();
    const ProcessResult result = installation.run("1\n1\n");
    // The reader holds references to locals of this test, so it must be told to stop and be waited
    // for before they go out of scope.
    stop = true;
    reader->wait();
    delete reader;

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
    // Recovery keeps WAL frames only up to the last commit, so none of the killed writer's rows
    // may appear.
    EXPECT_EQ(count(db, "CInstallSet WHERE name_h_STRING LIKE 'uncommitted-%'"), "0");
    EXPECT_EQ(queryValue(db, "PRAGMA integrity_check"), "ok");
    expectWholeGraphs(db);
}

TEST(MigrationEndToEndTest, AChosenFileThatIsNoDatabaseEndsTheRunWithNothingWritten)
{
    Installation installation;
    installation.standardWorkspace();
    writeTextFile(installation.workspace() + "/7_0_0_0/zorva.pdb", QByteArray(4096, 'x'));
    const std::string before = queryValue(installation.current(), "SELECT count(*) FROM CNodeData");
    // The added folder takes second place in the version menu, between 6_5_0_0 and 7_6_2_0, so 2
    // now picks the broken file. SQLite does not read a file's header on opening it, which is why
    // the error, code 26, comes from the first statement.
    const ProcessResult result = installation.run("2\n1\n");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(str(result.output),
              str(expectedHeader() + menus({"6_5_0_0", "7_0_0_0", "7_6_2_0"}, {"zorva.pdb"})
                  + "Error while executing the statement  26 :: file is not a database\n"
                    "Error getting sessions from the selected version database\n"));
    EXPECT_EQ(queryValue(installation.current(), "SELECT count(*) FROM CNodeData"), before);
}

TEST(MigrationEndToEndTest, CredentialKeyProblemsStopTheRunBeforeAnyDatabaseIsOpened)
{
    Installation installation;
    installation.standardWorkspace();
    QProcessEnvironment environment = installation.environment(false);
    environment.insert("ZORVA_CREDENTIAL_KEY", "not-a-key");
    // The installation's own run only chooses between a key and none, so a malformed key needs the
    // program started directly.
    const ProcessResult invalid = runProgram(installation.path("tool/bin/zorva-migrate"), {}, "1\n1\n", environment);
    EXPECT_EQ(invalid.exitCode, 255);
    QStringList lines = outputLines(invalid.output);
    // The exact count matters: a further message, such as one about a database, would make it more
    // than six.
    ASSERT_EQ(lines.size(), 6) << str(invalid.output);
    EXPECT_TRUE(lines.last().contains("credential key")) << str(lines.last());

    const std::string before = queryValue(installation.current(), "SELECT count(*) FROM CNodeData");
    // With neither the variable nor a key file present, the message must also name the variable to
    // set. This has to come before the key file is written below, as that file would supply the
    // key.
    const ProcessResult absent = installation.run("1\n1\n", false);
    EXPECT_EQ(absent.exitCode, 255);
    EXPECT_TRUE(absent.output.startsWith(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"})));
    lines = outputLines(absent.output);
    EXPECT_TRUE(lines.last().contains("credential key")) << str(absent.output);
    EXPECT_TRUE(lines.last().contains("ZORVA_CREDENTIAL_KEY")) << str(absent.output);
    EXPECT_EQ(queryValue(installation.current(), "SELECT count(*) FROM CNodeData"), before);

    // The key may also sit in a file beside the tool.
    writeTextFile(installation.path("tool/bin/credential.key"), QByteArray(kCredentialKey) + "\r\n");
    const ProcessResult fromFile = installation.run("1\n1\n", false);
    EXPECT_EQ(fromFile.exitCode, 0) << str(fromFile.output);
    // The cipher text matches the one made with the plain key, so the line ending after the key in
    // the file was not taken as part of it.
    EXPECT_EQ(queryValue(installation.current(), "SELECT username_h_STRING FROM CNodeData"
                                                 " WHERE node_id_h_STRING = 'node-000002'"),
              opensslCipherHex("admin-2"));
}

} // namespace
