// Databases as a writer that ended badly leaves them, through the real
// executable: a WAL with frames never checkpointed (with no -shm, or a stale
// one), a torn file whose journal was lost, a hot journal beside the current
// database, and something that is no regular file in a database's place.

#include "tests/e2e/SafetyFixture.h"
#include "tests/support/Installation.h"
#include "tests/support/ToolExpectations.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kUser = SafetyFixture::kUser;
// A run that blocks is killed after this long, and the test fails.
constexpr int kRunTimeoutMs = 60000;

// A process writes in WAL mode and ends without closing the database: its
// frames stay in the -wal, never checkpointed, with the -shm it left.
void leaveWalFrames(const QString &database)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3 *db = nullptr;
        if (sqlite3_open(database.toUtf8().constData(), &db) != SQLITE_OK)
            ::_exit(1);
        const int rc = sqlite3_exec(db,
                                    "PRAGMA journal_mode = WAL; UPDATE CNodeData SET hostname_h_STRING ="
                                    " 'from-the-wal';",
                                    nullptr, nullptr, nullptr);
        ::_exit(rc == SQLITE_OK ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(QFileInfo(database + "-wal").size(), 0) << "no frames were left";
}

// A writer in rollback-journal mode that dies in the middle of a big
// transaction, after its tiny cache made it write changed pages into the
// database file: the file is torn, and only its journal can mend it.
void killWriterMidTransaction(const QString &database)
{
    const QByteArray before = fileHash(database);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        sqlite3 *db = nullptr;
        if (sqlite3_open(database.toUtf8().constData(), &db) != SQLITE_OK)
            ::_exit(1);
        const int rc = sqlite3_exec(db,
                                    "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2; BEGIN;"
                                    " UPDATE CNodeData SET hostname_h_STRING = hex(randomblob(200));"
                                    " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                    " INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING)"
                                    " SELECT 'torn-' || i, hex(randomblob(100)) FROM n;",
                                    nullptr, nullptr, nullptr);
        const char done = rc == SQLITE_OK ? 'y' : 'n';
        if (::write(ready[1], &done, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    const bool told = ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
    // Still running: it waits to be killed, in the middle of its transaction.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(told && done == 'y');
    ASSERT_NE(fileHash(database), before) << "the transaction wrote nothing into the file";
    ASSERT_GT(QFileInfo(database + "-journal").size(), 0);
}

// folderState for a folder that may hold a FIFO, which must not be opened:
// the regular files with their hashes, and the names of the rest.
QStringList folderEntries(const QString &folder)
{
    QStringList entries;
    const QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const QFileInfo info(dir.filePath(name));
        entries.append(name + " " + (info.isFile() ? QString::fromLatin1(fileHash(info.filePath())) : "not a file"));
    }
    return entries;
}

class DamagedDatabaseTest : public SafetyFixture
{
protected:
    // A scripted run, the options given after the scripted ones.
    ProcessResult runScripted(const QStringList &more = {}) const
    {
        return runProgram(tool(), scripted(more), QByteArray(), m_installation.environment(), QString(),
                          kRunTimeoutMs);
    }
};

// A WAL with frames never checkpointed is read through, frames and all, and
// no -shm appears or changes beside it: the older database in every run, the
// current one in a dry run.
TEST_F(DamagedDatabaseTest, WalFramesAreReadWithoutAnySharedMemoryFile)
{
    struct Case
    {
        const char *name;
        bool keepStaleShm;
        bool dryRun;
    };
    const Case cases[] = {
        {"no -shm, dry run", false, true},
        {"no -shm, real run", false, false},
        {"a stale -shm, dry run", true, true},
        {"a stale -shm, real run", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
        installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
        for (const char *version : {"6_5_0_0", "7_6_2_0"}) {
            const QString database = installation.database(version);
            leaveWalFrames(database);
            if (c.keepStaleShm)
                ASSERT_TRUE(QFileInfo::exists(database + "-shm"));
            else
                ASSERT_TRUE(QFile::remove(database + "-shm"));
        }
        const QString olderFolder = installation.workspace() + "/6_5_0_0";
        const QString currentFolder = installation.workspace() + "/7_6_2_0";
        const QStringList olderBefore = folderState(olderFolder);
        const QStringList currentBefore = folderState(currentFolder);
        const ProcessResult result =
            runProgram(installation.path("tool/bin/zorva-migrate"),
                       installation.scriptedArguments(kUser, c.dryRun ? QStringList{"--dry-run"} : QStringList{}),
                       QByteArray(), installation.environment(), QString(), kRunTimeoutMs);
        EXPECT_EQ(result.exitCode, 0) << str(result.output) << str(result.errors);
        EXPECT_EQ(folderState(olderFolder), olderBefore);
        if (c.dryRun) {
            EXPECT_TRUE(result.output.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0; nothing was written\n"))
                << str(result.output);
            EXPECT_EQ(folderState(currentFolder), currentBefore);
        } else {
            EXPECT_TRUE(result.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(result.output);
            // What the frames hold was read: the nodes as the WAL has them,
            // beside the node the current WAL changed.
            EXPECT_EQ(count(installation.current(), "CNodeData WHERE hostname_h_STRING = 'from-the-wal'"), "5");
        }
    }
}

// Something that is no regular file in a database's place is refused before
// anything opens it (a FIFO's open would block the run forever), with a
// line naming it, in dry and real runs.
TEST_F(DamagedDatabaseTest, ADatabaseThatIsNoRegularFileIsRefusedBeforeItIsOpened)
{
    struct Case
    {
        const char *name;
        bool fifo;
        bool dryRun;
        const char *kind;
    };
    const Case cases[] = {
        {"FIFO, dry run", true, true, "a FIFO"},
        {"FIFO, real run", true, false, "a FIFO"},
        {"folder, real run", false, false, "a folder"},
    };
    ASSERT_TRUE(QFile::rename(current(), current() + ".kept"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(current().toUtf8().constData(), 0600), 0);
        else
            ASSERT_TRUE(QDir().mkdir(current()));
        const QStringList before = folderEntries(folder("7_6_2_0"));
        const ProcessResult result = runScripted(c.dryRun ? QStringList{"--dry-run"} : QStringList{});
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 255) << str(result.output);
        EXPECT_EQ(str(result.errors), str("ERROR :: The current database " + current() + " is not a regular file but "
                                          + c.kind + "; nothing was read or written\n"));
        EXPECT_FALSE(result.output.contains("Node IP")) << str(result.output);
        EXPECT_EQ(folderEntries(folder("7_6_2_0")), before);
        EXPECT_FALSE(QFileInfo::exists(current() + ".migration-lock"));
        ASSERT_TRUE(c.fifo ? QFile::remove(current()) : QDir().rmdir(current()));
    }
}

// A torn older database (its writer died mid-transaction and its journal is
// lost) is refused before it is read, with the problem and the next step,
// instead of migrating the few nodes it still shows; a torn current
// database fails the check before writing, in a dry and a real run.
TEST_F(DamagedDatabaseTest, ATornDatabaseIsRefused)
{
    // Enough nodes that the node table's b-tree has an interior page, which
    // the dying writer leaves out of step with its leaves.
    const QStringList others{"--other-user", "bob", "--other-nodes", "3"};
    ASSERT_TRUE(QFile::remove(older()));
    m_installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 40, others);
    const QString torn = older();
    killWriterMidTransaction(torn);
    ASSERT_TRUE(QFile::remove(torn + "-journal"));
    ASSERT_NE(queryValue(torn, "PRAGMA integrity_check"), "ok");
    const QStringList currentBefore = folderState(folder("7_6_2_0"));
    const QStringList olderBefore = folderState(folder("6_5_0_0"));
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        const ProcessResult result = runScripted(dryRun ? QStringList{"--dry-run"} : QStringList{});
        EXPECT_EQ(result.exitCode, 255) << str(result.output) << str(result.errors);
        EXPECT_FALSE(result.output.contains("Successfully migrated")) << str(result.output);
        EXPECT_FALSE(result.output.contains("Node IP")) << str(result.output);
        const QStringList lines = outputLines(result.errors);
        ASSERT_EQ(lines.size(), 2) << str(result.errors);
        EXPECT_TRUE(lines.at(0).startsWith("ERROR :: The database to migrate from " + torn
                                           + " is damaged (SQLite's integrity check finds: "))
            << str(lines.at(0));
        EXPECT_TRUE(lines.at(0).endsWith("); nothing was migrated")) << str(lines.at(0));
        EXPECT_EQ(str(lines.at(1)), str("hint: restore " + torn + " from the backup that ZORVA 6_5_0_0 made of it (or "
                                        "another copy of it from before the damage), then run this tool again"));
        EXPECT_EQ(folderState(folder("7_6_2_0")).filter("zorva.pdb "), currentBefore.filter("zorva.pdb "));
        EXPECT_EQ(folderState(folder("6_5_0_0")), olderBefore);
    }

    // The older database mended, the current one torn.
    Installation installation;
    installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
    installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 40, others + QStringList{"--node-offset", "100"});
    killWriterMidTransaction(installation.current());
    ASSERT_TRUE(QFile::remove(installation.current() + "-journal"));
    const QStringList before = folderState(installation.workspace() + "/7_6_2_0");
    const QString report = installation.path("report.json");
    const QString check = "check: current database passes SQLite's integrity check … failed: " + installation.current()
                          + " is damaged (SQLite's integrity check finds: ";
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "torn current, dry run" : "torn current, real run");
        QStringList more{"--report", report};
        if (dryRun)
            more.append("--dry-run");
        const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"),
                                                installation.scriptedArguments(kUser, more), QByteArray(),
                                                installation.environment(), QString(), kRunTimeoutMs);
        EXPECT_EQ(result.exitCode, 255) << str(result.output) << str(result.errors);
        EXPECT_TRUE((dryRun ? result.output : result.errors).contains("\n" + check) || result.errors.startsWith(check))
            << str(result.output) << str(result.errors);
        EXPECT_FALSE(result.output.contains("Successfully migrated")) << str(result.output);
        EXPECT_EQ(folderState(installation.workspace() + "/7_6_2_0"), before);
        EXPECT_TRUE(QFileInfo(report).exists());
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray json = file.readAll();
        EXPECT_TRUE(json.contains("\"cause\": \"integrity\"")) << json.toStdString();
        EXPECT_TRUE(json.contains("\"stage\": \"checks\"")) << json.toStdString();
    }
}

// A hot journal beside the current database: the real run rolls it back as
// SQLite does, then copies and writes; a dry run says so, reads the
// database as it will be, and changes nothing.
TEST_F(DamagedDatabaseTest, AHotJournalOfTheCurrentDatabaseIsRecovered)
{
    const std::string intact = databaseContents(current());
    killWriterMidTransaction(current());
    const QStringList before = folderState(folder("7_6_2_0"));
    const QString said = "The current database " + current() + " holds an unfinished transaction left by ZORVA (its "
                         "journal zorva.pdb-journal)";

    const ProcessResult dry = runScripted({"--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << str(dry.output) << str(dry.errors);
    EXPECT_EQ(str(withoutNotes(dry.errors)),
              str(said + ": the real run will recover it as SQLite does, by rolling it back, before it reads or copies "
                         "the database; this dry run reads the database as it will be then, from a private copy, and "
                         "changes nothing\n"));
    // The node the current database has, as it is once rolled back.
    EXPECT_TRUE(dry.output.contains("Warn::Removing node 10.0.0.1, since it is already present in the current "
                                    "version\n"))
        << str(dry.output);
    EXPECT_TRUE(dry.output.contains("check: current database passes SQLite's integrity check … ok\n"))
        << str(dry.output);
    EXPECT_TRUE(dry.output.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0; nothing was written\n"))
        << str(dry.output);
    EXPECT_EQ(folderState(folder("7_6_2_0")), before);

    const ProcessResult real = runScripted();
    EXPECT_EQ(real.exitCode, 0) << str(real.output) << str(real.errors);
    EXPECT_TRUE(real.errors.startsWith(said + "; it was recovered as SQLite does, by rolling it back, before the "
                                              "database was read or copied\n"))
        << str(real.errors);
    EXPECT_TRUE(real.output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << str(real.output);
    EXPECT_FALSE(QFileInfo::exists(current() + "-journal"));
    EXPECT_EQ(queryValue(current(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(count(current(), "CNodeData WHERE node_id_h_STRING LIKE 'torn-%'"), "0");
    // The copy made before writing is the database as recovered.
    const QStringList copies =
        QDir(folder("7_6_2_0")).entryList({"zorva.pdb.before-migration-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(databaseContents(folder("7_6_2_0") + "/" + copies.first()), intact);
}

} // namespace
