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

    EXPECT_EQ(result.exitCode, 255) << str(result.errors);
    const QString reason =
        "another program kept " + m_installation.current() + " locked for 3 s; ZORVA may be running: stop it";
    EXPECT_TRUE(result.output.contains("\ncheck: current database is not locked by another program … failed: " + reason
                                       + "\n"))
        << str(result.output);
    EXPECT_TRUE(result.output.endsWith("but the run would fail: " + reason + "\n")) << str(result.output);
    EXPECT_GE(waited, 3000);
    EXPECT_LT(waited, 20000);
}

// Credentials already in the current database that the key does not
// decrypt: the key is not the product's, and the product could log in to
// none of the nodes the run would encrypt under it. Nothing is written and no
// copy is made; a current database that holds no credentials yet cannot tell,
// and the run goes on.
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

// A disk that fills while nodes are written ends the writes: the node in
// hand is rolled back, the rest are not tried, one line names the folder and
// its free space, and the output stays short. Needs root for the tmpfs.
TEST(BeforeWritingDiskTest, AFullDiskEndsTheWritesWithOneLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small tmpfs needs root";
    constexpr int kNodes = 3000;
    Installation installation;
    const QString disk = installation.path("disk");
    QDir().mkpath(disk);
    // The older database lies outside the small disk; the workspace's
    // version folder links to it.
    const QString olderFolder = installation.path("older/6_5_0_0");
    QDir().mkpath(olderFolder);
    const ProcessResult made = runProgram(builtSampleToolPath(),
                                          {"--db", olderFolder + "/zorva.pdb", "--flavour", "legacy", "--user", kUser,
                                           "--session", kOldSession, "--nodes", QString::number(kNodes)},
                                          QByteArray(), QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(made.exitCode, 0) << str(made.output);
    const ProcessResult mounted = runProgram("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", disk}, QByteArray(),
                                             QProcessEnvironment::systemEnvironment());
    if (mounted.exitCode != 0)
        GTEST_SKIP() << "no tmpfs here: " << str(mounted.output + mounted.errors);
    const QString workspace = disk + "/ZORVA";
    QDir().mkpath(workspace + "/7_6_2_0");
    ASSERT_TRUE(QFile::link(olderFolder, workspace + "/6_5_0_0"));
    const ProcessResult current =
        runProgram(builtSampleToolPath(),
                   {"--db", workspace + "/7_6_2_0/zorva.pdb", "--flavour", "current", "--user", kUser, "--session",
                    kCurrentSession, "--nodes", "0"},
                   QByteArray(), QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(current.exitCode, 0) << str(current.output);

    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"),
                   {"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", kUser,
                    "--no-backup"},
                   QByteArray(), installation.environment());
    const std::string written = queryValue(workspace + "/7_6_2_0/zorva.pdb", "SELECT count(*) FROM CNodeData");
    const std::string integrity = queryValue(workspace + "/7_6_2_0/zorva.pdb", "PRAGMA integrity_check");
    runProgram("umount", {disk}, QByteArray(), QProcessEnvironment::systemEnvironment());

    EXPECT_EQ(result.exitCode, 255);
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
