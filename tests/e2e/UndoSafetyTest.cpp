// The safety net itself must do no harm, through the real executable:
// --restore takes only a finished copy of the database beside it, a copy is
// named only once it is whole, and a lock that no process holds never
// blocks, whatever its file holds.

#include "tests/e2e/SafetyFixture.h"
#include "tests/support/Installation.h"
#include "tests/support/ToolExpectations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <sqlite3.h>

namespace {

class UndoSafetyTest : public SafetyFixture
{
protected:
    // A migration with its copy; the copy's path.
    QString migrateWithCopy() const
    {
        const ProcessResult migrated = run(m_installation.scriptedArguments(kUser, {"--quiet"}));
        EXPECT_EQ(migrated.exitCode, 0) << str(migrated.errors);
        EXPECT_EQ(copies().size(), 1);
        return copies().isEmpty() ? QString() : folder("7_6_2_0") + "/" + copies().last();
    }
};

// The hint names the copy by its absolute path, and that is enough: pasted
// where TEMP names another installation, or none, it restores into the
// database beside the copy.
TEST_F(UndoSafetyTest, ThePrintedUndoRestoresTheDatabaseBesideTheCopyWhereverItIsPasted)
{
    const std::string before = databaseContents(current());
    // Found through TEMP, as without options.
    const ProcessResult migrated =
        run({"--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser, "--quiet"});
    ASSERT_EQ(migrated.exitCode, 0) << str(migrated.errors);
    ASSERT_EQ(copies().size(), 1);
    const QString copy = folder("7_6_2_0") + "/" + copies().first();
    const QString hint = "hint: to undo the migration, stop ZORVA and run: zorva-migrate --restore " + copy + "\n";
    EXPECT_TRUE(migrated.errors.contains(hint)) << str(migrated.errors);
    const std::string migratedContents = databaseContents(current());
    ASSERT_NE(migratedContents, before);

    // Another installation B, which TEMP names where the hint is pasted.
    Installation other;
    other.generate("7_6_2_0", "current", kUser, kCurrentSession, 3);
    const QByteArray otherBefore = fileHash(other.current());
    const QStringList command = {"--restore", copy};
    const ProcessResult restored = run(command, other.environment());
    EXPECT_EQ(restored.exitCode, 0) << str(restored.output) << str(restored.errors);
    EXPECT_TRUE(restored.output.startsWith("Restored " + current() + " from " + copy + "\n")) << str(restored.output);
    EXPECT_EQ(databaseContents(current()), before);
    EXPECT_EQ(fileHash(other.current()), otherBefore);
    EXPECT_EQ(QDir(other.workspace() + "/7_6_2_0").entryList({"*.before-*"}, QDir::Files), QStringList());

    // No temporary directory at all: a restore needs none.
    QProcessEnvironment none = other.environment();
    none.remove("TEMP");
    const ProcessResult again = run(command, none);
    EXPECT_EQ(again.exitCode, 0) << str(again.output) << str(again.errors);
    EXPECT_EQ(databaseContents(current()), before);
}

// Each refused restore leaves the current database's rows and the folder's
// files as they were, makes no before-restore copy, and says why in one line.
TEST_F(UndoSafetyTest, OnlyAFinishedCopyOfThisDatabaseIsRestored)
{
    const QString copy = migrateWithCopy();
    ASSERT_FALSE(copy.isEmpty());
    const QString beside = folder("7_6_2_0") + "/";
    // Files a user might give, in the current database's folder.
    writeTextFile(beside + "empty.copy", QByteArray());
    execSql(beside + "foreign.copy", "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    ASSERT_TRUE(QFile::copy(older(), beside + "older.copy"));
    ASSERT_TRUE(QFile::copy(copy, beside + "unfinished-zorva.pdb.before-migration-20261216-043012"));
    ASSERT_EQ(::link(current().toUtf8().constData(), (beside + "hard.copy").toUtf8().constData()), 0);
    ASSERT_TRUE(QFile::link(current(), m_installation.path("symbolic.copy")));
    // A copy opened by hand while its journal was left beside it: the shell
    // would roll it back on opening.
    ASSERT_TRUE(QFile::copy(copy, beside + "journalled.copy"));
    writeTextFile(beside + "journalled.copy-journal", QByteArray(4096, '\x5a'));
    ASSERT_TRUE(QDir().mkpath(beside + "folder.copy"));
    // A copy that does not lie beside any current database.
    ASSERT_TRUE(QFile::copy(copy, m_installation.path("elsewhere.copy")));
    Installation other;
    other.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);

    const std::string rowsBefore = databaseContents(current());
    const QStringList filesBefore = folderState(folder("7_6_2_0"));
    const QStringList olderBefore = folderState(folder("6_5_0_0"));
    const QString noBeside = " cannot be restored: there is no 7_6_2_0 database beside it (";
    const struct
    {
        const char *what;
        QStringList arguments;
        QString error;
    } cases[] = {
        {"an empty file", {"--restore", beside + "empty.copy"},
         "zorva-migrate: " + beside + "empty.copy cannot be restored: it has no CSessionData table: it is no copy of "
         "a 7_6_2_0 database\n"},
        {"another program's database", {"--restore", beside + "foreign.copy"},
         "zorva-migrate: " + beside + "foreign.copy cannot be restored: it has no CSessionData table: it is no copy "
         "of a 7_6_2_0 database\n"},
        {"the older version's database", {"--restore", beside + "older.copy"},
         "zorva-migrate: " + beside + "older.copy cannot be restored: its CNodeData table is not the one of the "
         "7_6_2_0 database: it is no copy of it\n"},
        {"the older version's database where it lies", {"--restore", older()},
         "zorva-migrate: " + older() + noBeside + folder("6_5_0_0") + "/zorva.pdb)\n"
         "hint: a copy is restored into the 7_6_2_0 database of the folder it lies in; put it in the 7_6_2_0 folder "
         "beside the zorva.pdb it is to replace, then run --restore again\n"},
        {"a copy that was never finished", {"--restore", beside + "unfinished-zorva.pdb.before-migration-20261216-043012"},
         "zorva-migrate: " + beside + "unfinished-zorva.pdb.before-migration-20261216-043012 cannot be restored: it "
         "is a copy that was never finished\n"},
        {"a hard link of the current database", {"--restore", beside + "hard.copy"},
         "zorva-migrate: " + beside + "hard.copy is the current database itself\n"},
        {"a symbolic link of the current database", {"--restore", m_installation.path("symbolic.copy")},
         "zorva-migrate: " + m_installation.path("symbolic.copy") + " is the current database itself\n"},
        {"a copy with a journal beside it", {"--restore", beside + "journalled.copy"},
         "zorva-migrate: " + beside + "journalled.copy cannot be restored: an unfinished transaction's journal lies "
         "beside it (journalled.copy-journal)\n"},
        {"a folder", {"--restore", beside + "folder.copy"},
         "zorva-migrate: " + beside + "folder.copy cannot be restored: not a file\n"},
        {"a missing file", {"--restore", beside + "missing.copy"},
         "zorva-migrate: " + beside + "missing.copy cannot be restored: No such file or directory\n"},
        {"a copy not beside a current database", {"--restore", m_installation.path("elsewhere.copy")},
         "zorva-migrate: " + m_installation.path("elsewhere.copy") + noBeside + m_installation.path("zorva.pdb")
             + ")\nhint: a copy is restored into the 7_6_2_0 database of the folder it lies in; put it in the 7_6_2_0 "
               "folder beside the zorva.pdb it is to replace, then run --restore again\n"},
        {"another workspace named", {"--restore", copy, "--workspace", other.workspace()},
         "zorva-migrate: " + copy + " lies in the workspace " + m_installation.workspace() + ", not in "
             + other.workspace() + " named by --workspace; nothing was changed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2) << str(refused.output);
        EXPECT_EQ(str(refused.output), "");
        EXPECT_EQ(str(refused.errors), str(c.error));
        EXPECT_EQ(databaseContents(current()), rowsBefore);
        EXPECT_EQ(folderState(folder("7_6_2_0")), filesBefore);
        EXPECT_EQ(folderState(folder("6_5_0_0")), olderBefore);
    }

    // The same workspace, however it is named, is no other.
    const ProcessResult restored =
        run({"--restore", copy, "--workspace", m_installation.workspace() + "/../ZORVA/"});
    EXPECT_EQ(restored.exitCode, 0) << str(restored.output) << str(restored.errors);
}

// A run killed while it copies a large current database leaves no file with
// a finished copy's name that is not one; the next run removes what it left
// and names only finished copies.
TEST_F(UndoSafetyTest, ACopyKilledHalfWayNeverLooksFinished)
{
    // About 300 MB, so that the copy takes a moment.
    execSql(current(), "CREATE TABLE filler(x BLOB);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                       " INSERT INTO filler SELECT randomblob(1000000) FROM n;");
    QProcess running;
    running.setProcessEnvironment(m_installation.environment());
    running.start(tool(), m_installation.scriptedArguments(kUser, {"--quiet"}));
    ASSERT_TRUE(running.waitForStarted());
    QByteArray output;
    const auto unfinished = [this] { return copies("unfinished-zorva.pdb.*"); };
    ASSERT_TRUE(
        readOutputUntil(running, output, [&] { return !unfinished().isEmpty() || !copies().isEmpty(); }, 120000, 1));
    ASSERT_TRUE(signalRunningChild(running, SIGKILL)) << "the tool ended before it could be killed";
    ASSERT_TRUE(running.waitForFinished(30000));

    // Whatever carries a finished copy's name is one.
    for (const QString &name : copies()) {
        const QString path = folder("7_6_2_0") + "/" + name;
        EXPECT_FALSE(QFileInfo::exists(path + "-journal")) << name.toStdString();
        EXPECT_EQ(queryValue(path, "PRAGMA integrity_check"), "ok") << name.toStdString();
        EXPECT_EQ(queryValue(path, "SELECT count(*) FROM filler"), "300") << name.toStdString();
    }
    const QStringList left = unfinished();
    if (left.isEmpty())
        GTEST_SKIP() << "the copy was finished before the kill landed";
    const QString leftCopy = folder("7_6_2_0") + "/" + left.first();
    ASSERT_FALSE(left.first().endsWith("-journal"));

    // Never taken by --restore.
    const ProcessResult refused = run({"--restore", leftCopy});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(str(refused.errors), str("zorva-migrate: " + leftCopy + " cannot be restored: it is a copy that was "
                                       "never finished\n"));

    // The next run removes it, says so, and its hint names only its own copy.
    const ProcessResult rerun = run(m_installation.scriptedArguments(kUser, {"--quiet"}));
    EXPECT_EQ(rerun.exitCode, 0) << str(rerun.errors);
    EXPECT_TRUE(rerun.errors.startsWith("Removed " + leftCopy + ": a copy of the current database that a run ended "
                                        "before it was finished\n"))
        << str(rerun.errors);
    EXPECT_EQ(unfinished(), QStringList());
    ASSERT_EQ(copies().size(), 1);
    EXPECT_TRUE(rerun.errors.contains("hint: to undo the migration, stop ZORVA and run: zorva-migrate --restore "
                                      + folder("7_6_2_0") + "/" + copies().first() + "\n"))
        << str(rerun.errors);
    EXPECT_FALSE(rerun.errors.contains("earlier migration")) << str(rerun.errors);
}

// Runs sql on the database as a program that ends without checkpointing its
// WAL would: what it wrote is only in the -wal beside the database.
void writeOnlyIntoTheWal(const QString &database, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_GT(QFileInfo(database + "-wal").size(), 0) << "nothing was left in the WAL";
}

// A copy whose page size is not the current database's (the product rebuilt
// the database with another page size after the copy was made) is put back
// whole, in its own page size, whatever the database's journal mode: the rows
// are the copy's, the state replaced is kept whole, rows only in its WAL
// included, and the database keeps its journal mode.
TEST(UndoPageSizeTest, ACopyOfAnotherPageSizeIsRestoredWhateverTheJournalMode)
{
    const struct
    {
        const char *what;
        int copyPageSize;
        int currentPageSize;
        bool wal;
    } cases[] = {
        {"4096 into 8192, WAL", 4096, 8192, true},
        {"8192 into 4096, WAL", 8192, 4096, true},
        {"4096 into 8192, rollback journal", 4096, 8192, false},
        {"8192 into 4096, rollback journal", 8192, 4096, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation installation;
        installation.generate("7_6_2_0", "current", SafetyFixture::kUser, kCurrentSession, 3);
        const QString current = installation.current();
        const QString folder = installation.workspace() + "/7_6_2_0";
        const QString copy = folder + "/zorva.pdb.before-migration-20261216-043012";
        ASSERT_TRUE(QFile::copy(current, copy));
        execSql(copy, "PRAGMA journal_mode = DELETE; PRAGMA page_size = " + std::to_string(c.copyPageSize)
                          + "; VACUUM;");
        ASSERT_EQ(queryValue(copy, "PRAGMA page_size"), std::to_string(c.copyPageSize));
        const std::string copyRows = databaseContents(copy);

        // Changed since the copy, and rebuilt with the other page size.
        execSql(current, "PRAGMA journal_mode = DELETE; PRAGMA page_size = " + std::to_string(c.currentPageSize)
                             + "; VACUUM; DELETE FROM CNodeData WHERE node_id_h_STRING = 'node-000000';"
                               " INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING) VALUES ('added', '10.9.9.9');"
                             + (c.wal ? " PRAGMA journal_mode = WAL;" : ""));
        ASSERT_EQ(queryValue(current, "PRAGMA page_size"), std::to_string(c.currentPageSize));
        if (c.wal)
            writeOnlyIntoTheWal(current, "INSERT INTO CNodeData (node_id_h_STRING) VALUES ('only-in-the-wal');");

        const ProcessResult restored = runProgram(installation.path("tool/bin/zorva-migrate"), {"--restore", copy},
                                                  QByteArray(), installation.environment());
        EXPECT_EQ(restored.exitCode, 0) << str(restored.output) << str(restored.errors);
        EXPECT_EQ(str(restored.errors), "");
        const QStringList kept = QDir(folder).entryList({"zorva.pdb.before-restore-*"}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        const QString replaced = folder + "/" + kept.first();
        EXPECT_EQ(str(restored.output), str("Restored " + current + " from " + copy + "\nThe state it replaced is "
                                            "kept in " + replaced + "\nIntegrity check: ok\n"));

        EXPECT_EQ(databaseContents(current), copyRows);
        EXPECT_EQ(queryValue(current, "PRAGMA page_size"), std::to_string(c.copyPageSize));
        EXPECT_EQ(queryValue(current, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(queryValue(current, "PRAGMA journal_mode"), c.wal ? "wal" : "delete");
        EXPECT_FALSE(QFileInfo::exists(current + "-journal"));
        // The state replaced, as it was: the rows added since the copy, and
        // the one the WAL alone held.
        EXPECT_EQ(queryValue(replaced, "PRAGMA page_size"), std::to_string(c.currentPageSize));
        EXPECT_EQ(count(replaced, "CNodeData WHERE node_id_h_STRING IN ('added', 'node-000000')"), "1");
        EXPECT_EQ(count(replaced, "CNodeData WHERE node_id_h_STRING = 'only-in-the-wal'"), c.wal ? "1" : "0");
    }
}

// A database in WAL mode can only be written in another page size by the one
// connection that has it open: while another program keeps it open, the
// restore of such a copy waits as for a lock, then changes nothing.
TEST(UndoPageSizeTest, ACopyOfAnotherPageSizeIsNotRestoredWhileAnotherProgramHasTheDatabaseOpen)
{
    Installation installation(testToolPath());
    installation.generate("7_6_2_0", "current", SafetyFixture::kUser, kCurrentSession, 3);
    const QString current = installation.current();
    const QString copy = installation.workspace() + "/7_6_2_0/zorva.pdb.before-migration-20261216-043012";
    ASSERT_TRUE(QFile::copy(current, copy));
    execSql(copy, "PRAGMA journal_mode = DELETE; PRAGMA page_size = 8192; VACUUM;");
    execSql(current, "PRAGMA journal_mode = WAL; INSERT INTO CNodeData (node_id_h_STRING) VALUES ('added');");
    const std::string rowsBefore = databaseContents(current);

    // Open, and read, but holding no lock that a writer would wait for.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(current.toUtf8().constData(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "SELECT count(*) FROM CNodeData;", nullptr, nullptr, nullptr), SQLITE_OK);
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", "300");
    const ProcessResult refused = runProgram(installation.path("tool/bin/zorva-migrate"), {"--restore", copy},
                                             QByteArray(), environment);
    sqlite3_close(other);

    EXPECT_EQ(refused.exitCode, 255) << str(refused.output);
    EXPECT_EQ(str(refused.output), "");
    EXPECT_EQ(str(refused.errors), str("ERROR :: " + copy + " could not be restored into " + current
                                       + " (database is locked); the database is unchanged\n"));
    EXPECT_EQ(databaseContents(current), rowsBefore);
    EXPECT_EQ(queryValue(current, "PRAGMA page_size"), "4096");
    EXPECT_EQ(queryValue(current, "PRAGMA journal_mode"), "wal");
}

// A restore waits for a database another program keeps locked as a migration
// waits: the notice after its delay, then a clear line.
TEST_F(UndoSafetyTest, ARestoreSaysItWaitsForALockedDatabase)
{
    const QString copy = migrateWithCopy();
    ASSERT_FALSE(copy.isEmpty());
    Installation hooked(testToolPath());
    // Before the lock is held: reading the -shm file from this process, and
    // closing it, would drop this process's locks on it.
    const QStringList filesBefore = folderState(folder("7_6_2_0"));
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(current().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    QProcessEnvironment environment = m_installation.environment();
    environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", "800");
    environment.insert("ZORVA_TEST_LOCK_NOTICE_MS", "300");
    const ProcessResult locked =
        runProgram(hooked.path("tool/bin/zorva-migrate"), {"--restore", copy}, QByteArray(), environment);
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(locked.exitCode, 75);
    EXPECT_EQ(str(locked.errors),
              str("Waiting for " + current() + ": another program holds a lock on it; ZORVA may be running\n"
                  "ERROR :: The current database " + current() + " stayed locked by another program (database is "
                  "locked); nothing was changed. Stop ZORVA and run this tool again.\n"));
    EXPECT_EQ(folderState(folder("7_6_2_0")), filesBefore);
}

// A lock file that no process holds, whatever a power loss left in it, is
// taken over; a run interrupted at a menu takes its lock file with it.
TEST_F(UndoSafetyTest, ALockFileNoProcessHoldsNeverBlocks)
{
    const QString lockFile = current() + ".migration-lock";
    const struct
    {
        const char *what;
        QByteArray content;
    } leftovers[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x00\x13\xff\xfe garbage\n", 13)},
        {"this test's own process id", QByteArray::number(qint64(::getpid())) + "\nzorva-migrate\nhost\n"},
    };
    for (const auto &leftover : leftovers) {
        SCOPED_TRACE(leftover.what);
        writeTextFile(lockFile, leftover.content);
        const ProcessResult result = run(m_installation.scriptedArguments(kUser, {"--quiet", "--no-backup"}));
        EXPECT_EQ(result.exitCode, 0) << str(result.output) << str(result.errors);
        EXPECT_FALSE(QFileInfo::exists(lockFile));
    }

    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const QStringList before = folderState(folder("7_6_2_0"));
        QProcess running;
        running.setProcessEnvironment(m_installation.environment());
        running.start(tool(), {"--workspace", m_installation.workspace(), "--user", kUser});
        ASSERT_TRUE(running.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(readOutputUntil(running, output, "Please enter your selection > "));
        ASSERT_TRUE(QFileInfo::exists(lockFile));
        ASSERT_TRUE(signalRunningChild(running, signalNumber));
        ASSERT_TRUE(running.waitForFinished(10000));
        EXPECT_EQ(running.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(folderState(folder("7_6_2_0")), before);
    }
}

} // namespace
