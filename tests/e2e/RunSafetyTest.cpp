// What happens around a migration, through the real executable: the older
// database is only read, one run at a time writes into a current database, a
// node that appears behind the run's back is left out, the copy made before
// writing is as private as the database, and --restore puts a copy back
// through SQLite, whatever WAL is left beside the database.

#include "tests/e2e/SafetyFixture.h"
#include "tests/support/Installation.h"
#include "tests/support/ToolExpectations.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kUser = SafetyFixture::kUser;

// Bytes 18 and 19 of a database's header: 1 1 in rollback-journal mode, 2 2
// in WAL mode.
std::string headerModes(const QString &database)
{
    QFile file(database);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    const QByteArray header = file.read(20);
    return std::to_string(int(header.at(18))) + " " + std::to_string(int(header.at(19)));
}

class RunSafetyTest : public SafetyFixture
{
protected:
    QStringList backups() const { return copies(); }
};

// Whatever the journal modes, a run never writes to the older database nor
// leaves a file beside it, and a dry run leaves both folders as it found
// them, also when the databases are in WAL mode (as after any earlier run).
TEST_F(RunSafetyTest, TheOlderDatabaseIsOnlyReadAndADryRunTouchesNoFolder)
{
    struct Case
    {
        const char *name;
        bool wal;
        bool dryRun;
    };
    const Case cases[] = {
        {"rollback-journal databases, real run", false, false},
        {"WAL databases, real run", true, false},
        {"WAL databases, dry run", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
        installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
        const QString mode = c.wal ? "WAL" : "DELETE";
        for (const char *version : {"6_5_0_0", "7_6_2_0"})
            execSql(installation.database(version), "PRAGMA journal_mode = " + mode.toStdString() + ";");
        const QString olderFolder = installation.workspace() + "/6_5_0_0";
        const QString currentFolder = installation.workspace() + "/7_6_2_0";
        const QStringList olderBefore = folderState(olderFolder);
        const QStringList currentBefore = folderState(currentFolder);
        const std::string modesBefore = headerModes(installation.database("6_5_0_0"));

        QStringList arguments{"--workspace", installation.workspace(), "--from", "6_5_0_0", "--database",
                              "zorva.pdb", "--user", kUser};
        if (c.dryRun)
            arguments.append("--dry-run");
        const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"), arguments, QByteArray(),
                                                installation.environment());
        EXPECT_EQ(result.exitCode, 0) << str(result.output) << str(result.errors);
        EXPECT_FALSE(result.output.contains("Failed to enable WAL journal mode")) << str(result.output);
        EXPECT_EQ(folderState(olderFolder), olderBefore);
        EXPECT_EQ(headerModes(installation.database("6_5_0_0")), modesBefore);
        if (c.dryRun) {
            EXPECT_TRUE(result.output.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0; nothing was written\n"))
                << str(result.output);
            EXPECT_EQ(folderState(currentFolder), currentBefore);
        } else {
            EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
        }
    }
}

// A dry run reads databases on a read-only mount, WAL mode and all, and
// says that the real run could not write there. Needs root for the bind
// mount.
TEST_F(RunSafetyTest, ADryRunReadsDatabasesOnAReadOnlyMount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a read-only bind mount needs root";
    for (const char *version : {"6_5_0_0", "7_6_2_0"})
        execSql(m_installation.database(version), "PRAGMA journal_mode = WAL;");
    const QString mountPoint = m_installation.path("read-only");
    QDir().mkpath(mountPoint);
    const auto mount = [](const QStringList &arguments) {
        return runProgram("mount", arguments, QByteArray(), QProcessEnvironment::systemEnvironment());
    };
    const ProcessResult bound = mount({"--bind", m_installation.workspace(), mountPoint});
    if (bound.exitCode != 0)
        GTEST_SKIP() << "no bind mount here: " << str(bound.output + bound.errors);
    const ProcessResult readOnly = mount({"-o", "remount,ro,bind", mountPoint});
    if (readOnly.exitCode != 0) {
        mount({"-u", mountPoint});
        runProgram("umount", {mountPoint}, QByteArray(), QProcessEnvironment::systemEnvironment());
        GTEST_SKIP() << "no read-only remount here: " << str(readOnly.output + readOnly.errors);
    }
    const ProcessResult result =
        run({"--workspace", mountPoint, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser, "--dry-run"});
    runProgram("umount", {mountPoint}, QByteArray(), QProcessEnvironment::systemEnvironment());
    // Read to the end, and found unfit for the real run.
    EXPECT_EQ(result.exitCode, 255) << str(result.output) << str(result.errors);
    EXPECT_TRUE(result.output.contains(table(kOldNodes.mid(1)))) << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0, but the run would fail: the "
                                       "folder " + mountPoint + "/7_6_2_0 cannot be written (Read-only file system)\n"))
        << str(result.output);
}

// Two runs at once: the second refuses at once, naming the first, with
// nothing read or written; a lock whose process is gone does not block.
TEST_F(RunSafetyTest, OneRunAtATimeAndAStaleLockDoesNotBlock)
{
    // The first run holds the lock while it waits at the version menu.
    QProcess first;
    first.setProcessEnvironment(m_installation.environment());
    first.start(m_installation.path("tool/bin/zorva-migrate"), {"--workspace", m_installation.workspace(), "--user", kUser});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstOutput;
    ASSERT_TRUE(readOutputUntil(first, firstOutput, "Please enter your selection > "));

    const QStringList currentBefore = folderState(folder("7_6_2_0"));
    const ProcessResult second = run(scripted());
    EXPECT_EQ(second.exitCode, 75);
    EXPECT_EQ(str(second.errors), str(QString("zorva-migrate: another run (process %1) is migrating into %2; nothing "
                                              "was read or written. Run this tool again when it has ended.\n")
                                          .arg(first.processId())
                                          .arg(current())));
    EXPECT_FALSE(second.output.contains("Node IP")) << str(second.output);
    EXPECT_EQ(folderState(folder("7_6_2_0")).filter("zorva.pdb "), currentBefore.filter("zorva.pdb "));

    first.write("1\n1\n");
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(current() + ".migration-lock"));
    EXPECT_EQ(count(current(), "CNodeData"), "5");

    // The lock file of a run that was killed: its process no longer exists.
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 deadProcess = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    writeTextFile(current() + ".migration-lock",
                  QString("%1\nzorva-migrate\n%2\n").arg(deadProcess).arg(QSysInfo::machineHostName()).toUtf8());
    execSql(older(), "INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, node_session_h_STRING)"
                     " VALUES ('late-node', '10.9.9.9', 1001, '" + kOldSession.toStdString() + "');");
    const ProcessResult afterKill = run(scripted());
    EXPECT_EQ(afterKill.exitCode, 0) << str(afterKill.output) << str(afterKill.errors);
    EXPECT_TRUE(afterKill.output.endsWith("Successfully migrated 1 nodes into 7_6_2_0\n")) << str(afterKill.output);
}

// A node written into the current database after the nodes were listed (by
// the product, or anything else) is left out in its own transaction: not
// written twice, not counted as migrated or failed.
TEST(RunSafetyHookTest, ANodeThatAppearsBeforeItIsWrittenIsLeftOut)
{
    Installation installation(testToolPath());
    installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
    installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_SQL_BEFORE_WRITING",
                       "INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, node_session_h_STRING)"
                       " VALUES ('node-000003', '10.0.0.4', 4000, ' S-CUR-1 ')");
    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"),
                   {"--workspace", installation.workspace(), "--from", "6_5_0_0", "--database", "zorva.pdb", "--user",
                    kUser, "--no-backup"},
                   QByteArray(), environment);
    EXPECT_EQ(result.exitCode, 0) << str(result.output) << str(result.errors);
    // The tables still list it: it was not there when they were printed.
    EXPECT_TRUE(result.output.endsWith(table(kOldNodes.mid(1)) + "Successfully migrated 3 nodes into 7_6_2_0\n"))
        << str(result.output);
    EXPECT_EQ(str(result.errors), "Warn::Leaving out node 10.0.0.4 (node_id node-000003): it appeared in the current "
                                  "database after the nodes were listed\n");
    EXPECT_EQ(count(installation.current(), "CNodeData WHERE node_id_h_STRING = 'node-000003'"), "1");
    EXPECT_EQ(count(installation.current(), "CNodeData"), "5");
}

// The copy made before writing has the database's permission bits and, for
// root, its owner and group; a rerun's hint names the earliest copy.
TEST_F(RunSafetyTest, TheCopyIsAsPrivateAsTheDatabaseAndTheEarliestCopyIsNamed)
{
    ASSERT_EQ(::chmod(current().toUtf8().constData(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Owned by another account, as when root migrates a service's files.
        ASSERT_EQ(::chown(current().toUtf8().constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(folder("7_6_2_0").toUtf8().constData(), 0755), 0);
    }
    // A copy an earlier run left.
    const QString earliest = current() + ".before-migration-20200101-000000";
    ASSERT_TRUE(QFile::copy(current(), earliest));

    const ProcessResult result = run(scripted());
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    const QStringList copies = backups();
    ASSERT_EQ(copies.size(), 2);
    const QString copy = folder("7_6_2_0") + "/" + copies.last();
    struct stat status {};
    ASSERT_EQ(::stat(copy.toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
    EXPECT_TRUE(result.errors.contains("hint: an earlier migration was run on this database; the state before the "
                                       "first one is in " + earliest + "\n"))
        << str(result.errors);
}

// --restore puts a copy back through SQLite: a WAL left beside the database
// by a process that ended without closing it cannot be replayed over it. The
// state it replaces is kept, and a file that is no database, or a database
// that another program keeps locked, changes nothing.
TEST_F(RunSafetyTest, RestoreUndoesAMigrationWhateverWalIsLeft)
{
    const std::string before = databaseContents(current());
    const ProcessResult migrated = run(scripted());
    ASSERT_EQ(migrated.exitCode, 0) << str(migrated.errors);
    ASSERT_EQ(backups().size(), 1);
    const QString copy = folder("7_6_2_0") + "/" + backups().first();

    // A process writes in WAL mode and ends without closing the database.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3 *db = nullptr;
        if (sqlite3_open(current().toUtf8().constData(), &db) != SQLITE_OK)
            ::_exit(1);
        const int rc = sqlite3_exec(db,
                                    "PRAGMA journal_mode = WAL; INSERT INTO CNodeData (node_id_h_STRING) VALUES"
                                    " ('written-by-the-product');",
                                    nullptr, nullptr, nullptr);
        ::_exit(rc == SQLITE_OK ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo(current() + "-wal").size() > 0) << "no WAL was left";

    // Refused: a file that is no database, and a database held locked.
    const QString notADatabase = folder("7_6_2_0") + "/not-a-database";
    writeTextFile(notADatabase, QByteArray(4096, 'x'));
    const QStringList stateBefore = folderState(folder("7_6_2_0"));
    const ProcessResult notDatabase = run({"--restore", notADatabase, "--workspace", m_installation.workspace()});
    EXPECT_EQ(notDatabase.exitCode, 2);
    EXPECT_EQ(str(notDatabase.errors),
              str("zorva-migrate: " + notADatabase + " cannot be restored: file is not a database\n"));
    EXPECT_EQ(folderState(folder("7_6_2_0")), stateBefore);
    QFile::remove(notADatabase);
    {
        Installation hooked(testToolPath());
        sqlite3 *holder = nullptr;
        ASSERT_EQ(sqlite3_open(current().toUtf8().constData(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        QProcessEnvironment environment = m_installation.environment();
        environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", "300");
        const ProcessResult locked = runProgram(hooked.path("tool/bin/zorva-migrate"),
                                                {"--restore", copy, "--workspace", m_installation.workspace()},
                                                QByteArray(), environment);
        sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        EXPECT_EQ(locked.exitCode, 75);
        EXPECT_TRUE(locked.errors.startsWith("ERROR :: The current database " + current()
                                             + " stayed locked by another program"))
            << str(locked.errors);
        EXPECT_EQ(count(current(), "CNodeData WHERE node_id_h_STRING = 'written-by-the-product'"), "1");
    }

    const ProcessResult restored = run({"--restore", copy, "--workspace", m_installation.workspace()});
    EXPECT_EQ(restored.exitCode, 0) << str(restored.output) << str(restored.errors);
    const QStringList kept = QDir(folder("7_6_2_0")).entryList({"zorva.pdb.before-restore-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString replaced = folder("7_6_2_0") + "/" + kept.first();
    EXPECT_EQ(str(restored.output), str("Restored " + current() + " from " + copy + "\nThe state it replaced is kept in "
                                        + replaced + "\nIntegrity check: ok\n"));
    EXPECT_EQ(queryValue(current(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(databaseContents(current()), before);
    // The state replaced holds what the WAL held, and can be put back too.
    EXPECT_EQ(count(replaced, "CNodeData WHERE node_id_h_STRING = 'written-by-the-product'"), "1");
    EXPECT_EQ(count(replaced, "CNodeData"), "6");
}

// Run as an account that cannot read the databases, the hint gives the file
// and the system's reason instead of calling it no database. Needs root to
// run as another account.
TEST_F(RunSafetyTest, AnUnreadableDatabaseIsHintedWithTheSystemsReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another account needs root";
    const QString setpriv = "/usr/bin/setpriv";
    if (!QFileInfo(setpriv).isExecutable())
        GTEST_SKIP() << "no setpriv here";
    for (const QString &path : {m_installation.path(""), m_installation.path("tool"), m_installation.path("tool/bin"),
                                m_installation.temp(), m_installation.workspace(), folder("6_5_0_0"),
                                folder("7_6_2_0")})
        ASSERT_EQ(::chmod(path.toUtf8().constData(), 0755), 0);
    ASSERT_EQ(::chmod(older().toUtf8().constData(), 0600), 0);
    const ProcessResult result = runProgram(
        setpriv, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", m_installation.path("tool/bin/zorva-migrate")}
                     + scripted({"--dry-run"}),
        QByteArray(), m_installation.environment());
    EXPECT_EQ(result.exitCode, 255) << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Error getting sessions from the selected version database\n"))
        << str(result.output);
    EXPECT_EQ(str(result.errors), str("hint: " + older() + " could not be read: Permission denied\n"));
}

} // namespace
