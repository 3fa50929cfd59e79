// A run finds what would make it fail before it writes, through the real
// executable: a folder it cannot write, a database another program keeps
// locked, a credential key that is not the product's, a disk that fills up,
// a product that hangs, options that cannot be right.

#include "tests/support/Installation.h"
#include "tests/support/ToolExpectations.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

namespace {

const QString kUser = "alice";
const char kOtherKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

bool processExists(qint64 pid)
{
    return pid > 0 && QFileInfo::exists(QString("/proc/%1").arg(pid));
}

class BeforeWritingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 5);
        m_installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
    }

    QStringList scripted(const QStringList &more = {}) const
    {
        return m_installation.scriptedArguments(kUser, more);
    }

    ProcessResult run(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        return runProgram(m_installation.path("tool/bin/zorva-migrate"), arguments, QByteArray(), environment);
    }

    QStringList backups() const
    {
        return QDir(m_installation.workspace() + "/7_6_2_0").entryList({"zorva.pdb.before-migration-*"}, QDir::Files);
    }

    Installation m_installation;
};

// A folder the account cannot write: the dry run says so and that the run
// would fail. Needs root to run as another account.
TEST_F(BeforeWritingTest, ADryRunFindsAFolderItCannotWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another account needs root";
    const QString setpriv = "/usr/bin/setpriv";
    if (!QFileInfo(setpriv).isExecutable())
        GTEST_SKIP() << "no setpriv here";
    const QString currentFolder = m_installation.workspace() + "/7_6_2_0";
    for (const QString &path : {m_installation.path(""), m_installation.path("tool"), m_installation.path("tool/bin"),
                                m_installation.temp(), m_installation.workspace(),
                                m_installation.workspace() + "/6_5_0_0", currentFolder})
        ASSERT_EQ(::chmod(path.toUtf8().constData(), 0755), 0);
    for (const QString &database : {m_installation.database("6_5_0_0"), m_installation.current()})
        ASSERT_EQ(::chmod(database.toUtf8().constData(), 0644), 0);

    const ProcessResult result = runProgram(
        setpriv, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", m_installation.path("tool/bin/zorva-migrate")}
                     + scripted({"--dry-run"}),
        QByteArray(), m_installation.environment());
    EXPECT_EQ(result.exitCode, 255) << str(result.errors);
    const QString reason = "the folder " + currentFolder + " cannot be written (Permission denied)";
    EXPECT_TRUE(result.output.contains("\ncheck: current database can be written … failed: " + reason + "\n"))
        << str(result.output);
    EXPECT_TRUE(result.output.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0, but the run would fail: "
                                       + reason + "\n"))
        << str(result.output);
}

// A current database that another program keeps locked: the dry run waits a
// few seconds for it, not the real run's thirty, and reports it.
TEST_F(BeforeWritingTest, ADryRunFindsTheDatabaseLocked)
{
    execSql(m_installation.current(), "PRAGMA journal_mode = WAL;");
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(m_installation.current().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer timer;
    timer.start();
    const ProcessResult result = run(scripted({"--dry-run"}), m_installation.environment());
    const qint64 waited = timer.elapsed();
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // Another program's lock is "try again later", as another run's is.
    EXPECT_EQ(result.exitCode, 75) << str(result.errors);
    const QString reason =
        "another program kept " + m_installation.current() + " locked for 3 s; ZORVA may be running: stop it";
    EXPECT_TRUE(result.output.contains("\ncheck: current database is not locked by another program … failed: " + reason
                                       + "\n"))
        << str(result.output);
    EXPECT_TRUE(result.output.endsWith("but the run would fail: " + reason + "\n")) << str(result.output);
    EXPECT_GE(waited, 3000);
    EXPECT_LT(waited, 20000);
}

// The real run finds the lock in its checks before writing, after its own
// wait (shortened by the test build), and ends with 75 as the dry run does,
// having written nothing and made no copy.
TEST(BeforeWritingLockTest, ARealRunFindingTheDatabaseLockedEndsWithTryAgainLater)
{
    Installation installation(testToolPath());
    installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 2);
    installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 0);
    execSql(installation.current(), "PRAGMA journal_mode = WAL;");
    const QByteArray before = fileHash(installation.current());
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(installation.current().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", "500");
    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"), installation.scriptedArguments(kUser), QByteArray(),
                   environment);
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_EQ(result.exitCode, 75) << str(result.errors);
    EXPECT_TRUE(result.errors.contains("check: current database is not locked by another program … failed: another "
                                       "program kept " + installation.current() + " locked for 0.5 s"))
        << str(result.errors);
    EXPECT_FALSE(result.output.contains("Successfully migrated")) << str(result.output);
    EXPECT_EQ(fileHash(installation.current()), before);
    EXPECT_TRUE(QDir(installation.workspace() + "/7_6_2_0").entryList({"*.before-migration-*"}).isEmpty());
}

// Credentials already in the current database that the key does not
// decrypt: the key is not the product's, and the product could log in to
// none of the nodes the run would encrypt under it. Nothing is written and no
// copy is made; a current database that holds no credentials yet cannot tell,
// and the run goes on.
// A dry run while another run migrates (here waiting at its menu, holding the
// run lock): the real run would be refused, so the dry run fails the check
// that names the other run, without taking the lock or making any file.
TEST_F(BeforeWritingTest, ADryRunDuringARealRunSaysTheRealRunWouldBeRefused)
{
    QProcess other;
    other.setProcessEnvironment(m_installation.environment());
    other.start(m_installation.path("tool/bin/zorva-migrate"), {"--workspace", m_installation.workspace(), "--user", kUser});
    ASSERT_TRUE(other.waitForStarted());
    QByteArray otherOutput;
    ASSERT_TRUE(readOutputUntil(other, otherOutput, "Please enter your selection > "));
    const QString folder = m_installation.workspace() + "/7_6_2_0";
    const QStringList before = folderState(folder);

    const ProcessResult dry = run(scripted({"--dry-run", "--quiet"}), m_installation.environment());
    const QString detail = QString("another run (process %1) is migrating into %2; run this tool again when it has "
                                   "ended")
                               .arg(other.processId())
                               .arg(m_installation.current());
    EXPECT_EQ(dry.exitCode, 75) << str(dry.output) << str(dry.errors);
    EXPECT_TRUE(dry.output.contains("check: no other run is migrating into the current database … failed: " + detail
                                    + "\n"))
        << str(dry.output);
    EXPECT_TRUE(dry.output.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0, but the run would fail: "
                                    + detail + "\n"))
        << str(dry.output);
    EXPECT_EQ(folderState(folder), before);

    // Once the other run has ended, the dry run passes it.
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(30000));
    const ProcessResult after = run(scripted({"--dry-run", "--quiet"}), m_installation.environment());
    EXPECT_EQ(after.exitCode, 0) << str(after.output) << str(after.errors);
    EXPECT_TRUE(after.output.contains("check: no other run is migrating into the current database … ok\n"))
        << str(after.output);
}

TEST_F(BeforeWritingTest, AKeyThatIsNotTheProductsIsCaughtBeforeWriting)
{
    QProcessEnvironment environment = m_installation.environment(false);
    environment.insert("ZORVA_CREDENTIAL_KEY", kOtherKey);
    const QString refusal = "The credential key does not decrypt the credentials already in the current database: "
                            "none of the 4 tried decrypts under it";
    const QByteArray before = fileHash(m_installation.current());

    const ProcessResult real = run(scripted(), environment);
    EXPECT_EQ(real.exitCode, 255);
    EXPECT_FALSE(real.output.contains("Successfully migrated")) << str(real.output);
    EXPECT_TRUE(real.errors.contains("check: the credential key decrypts the credentials already in the current "
                                     "database … failed: " + refusal))
        << str(real.errors);
    EXPECT_FALSE(real.errors.contains(kOtherKey)) << "the key was printed";
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_EQ(fileHash(m_installation.current()), before);

    const ProcessResult dry = run(scripted({"--dry-run"}), environment);
    EXPECT_EQ(dry.exitCode, 255);
    EXPECT_TRUE(dry.output.contains("but the run would fail: " + refusal)) << str(dry.output);
    EXPECT_FALSE(dry.output.contains(kOtherKey)) << "the key was printed";
    EXPECT_EQ(fileHash(m_installation.current()), before);

    // No credentials to try: the run goes on with the key it was given.
    Installation empty;
    empty.generate("6_5_0_0", "legacy", kUser, kOldSession, 2);
    empty.generate("7_6_2_0", "current", kUser, kCurrentSession, 0);
    const ProcessResult unchecked =
        runProgram(empty.path("tool/bin/zorva-migrate"),
                   {"--workspace", empty.workspace(), "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser},
                   QByteArray(), environment);
    EXPECT_EQ(unchecked.exitCode, 0) << str(unchecked.errors);
    EXPECT_TRUE(unchecked.output.endsWith("Successfully migrated 2 nodes into 7_6_2_0\n")) << str(unchecked.output);
}

// Only a value of the cipher text's form (hex of whole 32-byte units) can
// tell whether a key is the product's. Current databases whose credentials
// are plain or short hex hold no such value: the run goes on with the key,
// says on standard error that it could not be checked, and the dry run's
// line says "not checked". Plain values beside real cipher texts are passed
// over, not tried.
TEST_F(BeforeWritingTest, CredentialsThatCannotBeCipherTextsDoNotRefuseTheKey)
{
    const QString name = "check: the credential key decrypts the credentials already in the current database … ";
    const QString warning = "Warning :: The credential key could not be checked against the current database (";
    struct Case
    {
        const char *name;
        std::string sql;
        QString line;
        bool warned;
    };
    // 31 bytes of hex: hex, but not whole units.
    const std::string shortUnits(62, 'a');
    const std::vector<Case> cases = {
        {"plain credentials",
         "UPDATE CNodeData SET username_h_STRING = 'admin', password_h_STRING = 'secret';"
         "UPDATE CFederationNodeData SET username_h_STRING = 'admin', password_h_STRING = 'secret';",
         "not checked (none of the 4 stored credentials has the form of the product's cipher text)", true},
        {"short hex and hex of a part of a unit",
         "UPDATE CNodeData SET username_h_STRING = '00aa11bb', password_h_STRING = '00AA11BB';"
         "UPDATE CFederationNodeData SET username_h_STRING = '" + shortUnits + "', password_h_STRING = 'zz"
             + std::string(62, '0') + "';",
         "not checked (none of the 4 stored credentials has the form of the product's cipher text)", true},
        {"plain credentials beside cipher texts",
         "UPDATE CNodeData SET username_h_STRING = 'admin', password_h_STRING = '00aa11bb';",
         "ok (2 of 2 tried)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 3);
        installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 1);
        execSql(installation.current(), c.sql);
        const QStringList arguments = installation.scriptedArguments(kUser, {"--quiet"});
        const QString program = installation.path("tool/bin/zorva-migrate");

        const ProcessResult dry =
            runProgram(program, arguments + QStringList{"--dry-run"}, QByteArray(), installation.environment());
        EXPECT_EQ(dry.exitCode, 0) << str(dry.output + dry.errors);
        EXPECT_TRUE(dry.output.contains("\n" + name + c.line + "\n")) << str(dry.output);
        EXPECT_TRUE(dry.output.endsWith("Dry run: 2 nodes would be migrated into 7_6_2_0; nothing was written\n"))
            << str(dry.output);
        EXPECT_EQ(dry.errors.contains(warning), c.warned) << str(dry.errors);

        const ProcessResult real = runProgram(program, arguments, QByteArray(), installation.environment());
        EXPECT_EQ(real.exitCode, 0) << str(real.output + real.errors);
        EXPECT_TRUE(real.output.endsWith("Successfully migrated 2 nodes into 7_6_2_0\n")) << str(real.output);
        EXPECT_EQ(real.errors.count(warning), c.warned ? 1 : 0) << str(real.errors);
        // Encrypted under the key it was given, which the product decrypts.
        EXPECT_EQ(queryValue(installation.current(),
                             "SELECT password_h_STRING FROM CNodeData WHERE node_id_h_STRING = 'node-000001'"),
                  opensslCipherHex("secret-1"));
    }
}

// A node of the user that cannot be read whole is failed by the real run; the
// dry run fails a check naming it, and says the run would fail.
TEST(BeforeWritingReadTest, ADryRunFailsForANodeThatCannotBeReadWhole)
{
    Installation installation;
    installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 2);
    installation.generate("7_6_2_0", "current", kUser, kCurrentSession, 0);
    // A generated column that fails on the first node's install set.
    execSql(installation.database("6_5_0_0"),
            "ALTER TABLE CInstallSet ADD COLUMN meta TEXT; UPDATE CInstallSet SET meta = '{}';"
            "UPDATE CInstallSet SET meta = '{bad' WHERE h_id_h_LONGLONG = 1;"
            "ALTER TABLE CInstallSet ADD COLUMN tag_h_STRING TEXT AS (json_extract(meta, '$.tag'));");
    const QString program = installation.path("tool/bin/zorva-migrate");
    const QStringList arguments = installation.scriptedArguments(kUser, {"--quiet"});

    const ProcessResult dry =
        runProgram(program, arguments + QStringList{"--dry-run"}, QByteArray(), installation.environment());
    EXPECT_EQ(dry.exitCode, 255) << str(dry.errors);
    const QString reason = "1 nodes cannot be read whole, and the run would fail them: 10.0.0.1 (node id node-000000)";
    EXPECT_TRUE(dry.output.contains("\ncheck: every node of the user can be read whole … failed: " + reason + "\n"))
        << str(dry.output);
    EXPECT_TRUE(dry.output.endsWith("Dry run: 1 nodes would be migrated into 7_6_2_0, but the run would fail: "
                                    + reason + "\n"))
        << str(dry.output);

    // The real run's verdict is the same.
    const ProcessResult real = runProgram(program, arguments, QByteArray(), installation.environment());
    EXPECT_EQ(real.exitCode, 255);
    EXPECT_TRUE(real.output.endsWith("Successfully migrated 1 nodes into 7_6_2_0\nFailed to migrate 1 nodes into "
                                     "7_6_2_0\n"))
        << str(real.output);
}

// A small tmpfs at path, for as long as it lives; only root may mount one.
class SmallDisk
{
public:
    SmallDisk(const QString &path, const QString &size)
        : m_path(path)
    {
        QDir().mkpath(path);
        if (::geteuid() != 0) {
            m_why = "a small tmpfs needs root";
            return;
        }
        const ProcessResult mounted = runProgram("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path},
                                                 QByteArray(), QProcessEnvironment::systemEnvironment());
        m_mounted = mounted.exitCode == 0;
        if (!m_mounted)
            m_why = "no tmpfs here: " + str(mounted.output + mounted.errors);
    }
    ~SmallDisk()
    {
        if (m_mounted)
            runProgram("umount", {m_path}, QByteArray(), QProcessEnvironment::systemEnvironment());
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted.
    const std::string &why() const { return m_why; }

private:
    QString m_path;
    bool m_mounted = false;
    std::string m_why;
};

// A workspace on a small disk: its current database there with the user's
// session and currentNodes, the older database of olderNodes outside it,
// linked from the workspace's version folder.
QString workspaceOnDisk(const Installation &installation, const QString &disk, int olderNodes, int currentNodes)
{
    const QString olderFolder = installation.path("older/6_5_0_0");
    QDir().mkpath(olderFolder);
    const ProcessResult made =
        runProgram(builtSampleToolPath(),
                   {"--db", olderFolder + "/zorva.pdb", "--flavour", "legacy", "--user", kUser, "--session",
                    kOldSession, "--nodes", QString::number(olderNodes), "--node-offset", QString::number(currentNodes)},
                   QByteArray(), QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(made.exitCode, 0) << str(made.output);
    const QString workspace = disk + "/ZORVA";
    QDir().mkpath(workspace + "/7_6_2_0");
    EXPECT_TRUE(QFile::link(olderFolder, workspace + "/6_5_0_0"));
    const ProcessResult current =
        runProgram(builtSampleToolPath(),
                   {"--db", workspace + "/7_6_2_0/zorva.pdb", "--flavour", "current", "--user", kUser, "--session",
                    kCurrentSession, "--nodes", QString::number(currentNodes), "--key", kCredentialKey},
                   QByteArray(), QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(current.exitCode, 0) << str(current.output);
    return workspace;
}

// Writing nodes takes their new pages and a WAL of every page each node's
// transaction changes, up to the checkpoint: far more than the nodes' rows.
// A disk with room for the copy and the rows but not for that WAL fails the
// dry run's check, and the real run is refused before its copy, with nothing
// written; with the room, the same run goes through. Needs root for the tmpfs.
TEST(BeforeWritingDiskTest, ARunThatWouldNotFitIsRefusedBeforeItsCopy)
{
    Installation installation;
    const QString disk = installation.path("disk");
    const SmallDisk small(disk, "6m");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    // 1,000 nodes there (1.2 MB), 50 to write: their rows take about 0.1 MB,
    // their WAL about 1.5 MB.
    const QString workspace = workspaceOnDisk(installation, disk, 50, 1000);
    const QString current = workspace + "/7_6_2_0/zorva.pdb";
    // Leaves about 2 MB free: room for the copy and the rows, not the WAL.
    const qint64 copy = QFileInfo(current).size();
    const qint64 filler = QStorageInfo(disk).bytesAvailable() - copy - 800 * 1024;
    ASSERT_GT(filler, 0);
    writeTextFile(disk + "/filler", QByteArray(filler, 'x'));
    const QByteArray before = fileHash(current);
    const QString program = installation.path("tool/bin/zorva-migrate");
    const QStringList arguments = {"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb",
                                   "--user", kUser, "--quiet"};
    const QString check = "check: free space for the copy of the current database and the new nodes … ";

    const ProcessResult dry =
        runProgram(program, arguments + QStringList{"--dry-run"}, QByteArray(), installation.environment());
    EXPECT_EQ(dry.exitCode, 255) << str(dry.errors);
    EXPECT_TRUE(dry.output.contains("\n" + check + "failed: the disk holding " + workspace + "/7_6_2_0 has "))
        << str(dry.output);
    EXPECT_TRUE(dry.output.contains(" and the WAL up to its checkpoint about 1.")) << str(dry.output);

    const ProcessResult real = runProgram(program, arguments, QByteArray(), installation.environment());
    EXPECT_EQ(real.exitCode, 255) << str(real.errors);
    EXPECT_TRUE(real.errors.contains(check + "failed: the disk holding ")) << str(real.errors);
    EXPECT_FALSE(real.output.contains("Successfully migrated")) << str(real.output);
    EXPECT_EQ(fileHash(current), before);
    EXPECT_EQ(QDir(workspace + "/7_6_2_0").entryList(QDir::Files), QStringList{"zorva.pdb"});

    // With the room, the estimate passes and the run does fit.
    ASSERT_TRUE(QFile::remove(disk + "/filler"));
    const ProcessResult fits = runProgram(program, arguments, QByteArray(), installation.environment());
    EXPECT_EQ(fits.exitCode, 0) << str(fits.errors);
    EXPECT_TRUE(fits.output.endsWith("Successfully migrated 50 nodes into 7_6_2_0\n")) << str(fits.output);
    EXPECT_EQ(queryValue(current, "PRAGMA integrity_check"), "ok");
}

// A disk that fills while nodes are written (another program takes the room
// after the checks) ends the writes: the node in hand is rolled back, the
// rest are not tried, one line names the folder and its free space, and the
// output stays short. Needs root for the tmpfs.
TEST(BeforeWritingDiskTest, AFullDiskEndsTheWritesWithOneLine)
{
    constexpr int kNodes = 3000;
    Installation installation(testToolPath());
    const QString disk = installation.path("disk");
    // Room for what the checks estimate (the WAL up to its checkpoint, 16.5
    // MB, and the rows).
    const SmallDisk small(disk, "24m");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    const QString workspace = workspaceOnDisk(installation, disk, kNodes, 0);
    // After the checks, another program leaves the writes about 1 MB.
    const qint64 filler = QStorageInfo(disk).bytesAvailable() - 1024 * 1024;
    ASSERT_GT(filler, 0);
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_SQL_BEFORE_WRITING",
                       QString("CREATE TABLE filler(b BLOB); INSERT INTO filler VALUES (zeroblob(%1));").arg(filler));

    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"),
                   {"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser,
                    "--no-backup"},
                   QByteArray(), environment);
    const std::string written = queryValue(workspace + "/7_6_2_0/zorva.pdb", "SELECT count(*) FROM CNodeData");
    const std::string integrity = queryValue(workspace + "/7_6_2_0/zorva.pdb", "PRAGMA integrity_check");

    EXPECT_EQ(result.exitCode, 255) << str(result.errors);
    EXPECT_EQ(integrity, "ok");
    const int count = std::stoi(written);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, kNodes);
    EXPECT_TRUE(result.output.endsWith(QString("Successfully migrated %1 nodes into 7_6_2_0\nFailed to migrate %2 nodes "
                                               "into 7_6_2_0\n")
                                           .arg(count)
                                           .arg(kNodes - count)))
        << str(result.output.right(600));
    // The two tables of 3,000 nodes and a handful of lines about the failure.
    EXPECT_LT(outputLines(result.output).size(), 2 * (kNodes + 4) + 20);
    EXPECT_EQ(result.errors.count("ERROR :: Writing into the 7_6_2_0 database failed (the disk holding "
                                  + workspace + "/7_6_2_0 is full, "),
              1)
        << str(result.errors);
}

// A product whose batch file hangs: a signal ends its process (at once, or
// killed two seconds after it ignores the request), the banner already
// printed is not lost, and the run ends with 130.
TEST(BeforeWritingProductTest, ASignalWhileTheProductHangsEndsBoth)
{
    struct Case
    {
        const char *name;
        int signalNumber;
        const char *body;
    };
    const Case cases[] = {
        {"terminated", SIGTERM, "exec sleep 600"},
        {"interrupted, ignoring the request to terminate", SIGINT, "trap '' TERM INT; while :; do sleep 1; done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        QDir().mkpath(installation.workspace() + "/6_5_0_0");
        writeTextFile(installation.path("tool/zorva.bat"),
                      QByteArray("#!/bin/sh\necho $$ > \"$TEMP/product.pid\"\n") + c.body + "\n", true);
        QProcess tool;
        tool.setProcessEnvironment(installation.environment());
        tool.start(installation.path("tool/bin/zorva-migrate"), {});
        ASSERT_TRUE(tool.waitForStarted());
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(installation.temp() + "/product.pid") && timer.elapsed() < 30000)
            QThread::msleep(20);
        // Printed, and flushed, before the product started.
        EXPECT_TRUE(readOutputUntil(tool, output, "Starting ZORVA 7_6_2_0 in console mode", 10000))
            << output.toStdString();
        QFile pidFile(installation.temp() + "/product.pid");
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
        const qint64 product = pidFile.readAll().trimmed().toLongLong();
        ASSERT_TRUE(processExists(product));

        ASSERT_TRUE(signalRunningChild(tool, c.signalNumber)) << "the tool ended before the signal";
        timer.restart();
        ASSERT_TRUE(tool.waitForFinished(15000));
        output += tool.readAllStandardOutput();
        const QString errors = QString::fromUtf8(tool.readAllStandardError());
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 130);
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_TRUE(output.startsWith(expectedHeader().toUtf8())) << output.toStdString();
        EXPECT_FALSE(output.contains("Unable to run ZORVA")) << output.toStdString();
        EXPECT_EQ(str(errors), "Interrupted while ZORVA's batch file ran: its process was ended, and nothing was "
                               "migrated\n");
        timer.restart();
        while (processExists(product) && timer.elapsed() < 5000)
            QThread::msleep(20);
        EXPECT_FALSE(processExists(product)) << "the product's process was left running";
    }
}

// Options that cannot be right end the run before anything starts: a
// --workspace that is no folder, and a --from that names no version even
// once the product would have made the current database.
TEST(BeforeWritingOptionsTest, AnswersThatCannotBeRightAreRefusedBeforeTheProductStarts)
{
    Installation installation;
    installation.generate("6_5_0_0", "legacy", kUser, kOldSession, 1);
    writeTextFile(installation.path("a-file"), "x");
    // A product that would leave a mark.
    writeTextFile(installation.path("tool/zorva.bat"), "#!/bin/sh\ntouch \"$TEMP/product-started\"\n", true);
    struct Case
    {
        const char *name;
        QStringList arguments;
        QString errors;
    };
    const Case cases[] = {
        {"an empty workspace", {"--workspace", ""}, "zorva-migrate: --workspace needs a folder"},
        {"an option where the folder belongs", {"--workspace", "--dry-run"},
         "zorva-migrate: --workspace '--dry-run' does not exist"},
        {"a file", {"--workspace", installation.path("a-file")},
         "zorva-migrate: --workspace '" + installation.path("a-file") + "' is not a folder"},
        {"a version no folder holds", {"--workspace", installation.workspace(), "--from", "9_9_9_9"},
         "zorva-migrate: --from '9_9_9_9' is not offered; the choices are: 6_5_0_0, 7_6_2_0"},
        {"a database the version's folder does not hold",
         {"--workspace", installation.workspace(), "--from", "6_5_0_0", "--database", "other.pdb"},
         "zorva-migrate: --database 'other.pdb' is not offered; the choices are: zorva.pdb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"), c.arguments, QByteArray(),
                                                installation.environment());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.errors.startsWith(c.errors)) << str(result.errors);
        EXPECT_EQ(outputLines(result.errors).size(), 1) << str(result.errors);
        EXPECT_FALSE(QFile::exists(installation.temp() + "/product-started"));
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

} // namespace
