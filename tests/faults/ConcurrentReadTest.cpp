// Another program writes a database while the tool reads it: the reads must
// be one committed state of the database (or a refusal), never a mix.
//
// The database read starts in WAL mode with frames that were never
// checkpointed and no -shm beside it, as a writer that ended without closing
// leaves it. zorva-migrate-faults stops itself (SIGSTOP) in the middle of
// reading the node table; while it stands still, another connection of this
// test commits, checkpoints (PASSIVE, FULL, RESTART or TRUNCATE) and commits
// again, which restarts the WAL from its beginning once every frame is in the
// database file. The tool goes on (SIGCONT) as soon as that writer has done
// everything or has to wait for a lock. Each commit gives every row a new
// generation mark and deletes some of the user's nodes, so that what the
// tool wrote (or, in a dry run, counted) shows which state it read.

#include "tests/support/DatabaseView.h"
#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <signal.h>

#include <sqlite3.h>

namespace {

const QString kOlder = "7_0_0_0";
const QString kCurrent = "7_6_2_0";
constexpr int kUserNodes = 1500;
// The current database's own nodes of the user, the first of the older's:
// the run migrates the others.
constexpr int kPresentNodes = 300;
// Nodes of the user each commit of the other writer deletes.
constexpr int kDeletedPerCommit = 50;
constexpr int kCommits = 3;
constexpr int kRunTimeoutMs = 120000;

QString faultToolPath()
{
    return QStringLiteral(ZORVA_FAULT_TOOL_PATH);
}

std::string marked(int generation)
{
    return "gen-" + std::to_string(generation);
}

// What a commit of generation g changes: every install set's version and
// every node's host name carry the mark, and the user's first nodes that are
// still there are deleted (their link rows stay, as the product leaves them).
std::string generationSql(int generation, const std::string &session, int deleted)
{
    std::string sql = "UPDATE CInstallSet SET version_h_STRING = '" + marked(generation)
                      + "'; UPDATE CNodeData SET hostname_h_STRING = '" + marked(generation)
                      + "-' || h_id_h_LONGLONG;";
    if (deleted > 0)
        sql += " DELETE FROM CNodeData WHERE h_id_h_LONGLONG IN (SELECT h_id_h_LONGLONG FROM CNodeData"
               " WHERE node_session_h_STRING = '"
               + session + "' ORDER BY h_id_h_LONGLONG LIMIT " + std::to_string(deleted) + ");";
    return sql;
}

struct Connection
{
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

bool exec(sqlite3 *db, const std::string &sql, std::string &error)
{
    char *message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK)
        error = sql + ": " + (message ? message : sqlite3_errstr(result));
    sqlite3_free(message);
    return result == SQLITE_OK;
}

// Leaves the database in WAL mode with generation 1 only in WAL frames that
// were never checkpointed, and no -shm: the database file keeps the rows as
// they were, so that a page read from the wrong place shows.
void leaveUncheckpointedWal(const QString &path, const std::string &session)
{
    const QString saved = path + ".saved";
    {
        Connection connection;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &connection.db), SQLITE_OK);
        std::string error;
        ASSERT_TRUE(exec(connection.db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;", error)) << error;
        ASSERT_TRUE(exec(connection.db, "BEGIN; " + generationSql(1, session, 0) + " COMMIT;", error)) << error;
        // The files as a writer that died now would leave them.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile::remove(saved + suffix);
            ASSERT_TRUE(QFile::copy(path + suffix, saved + suffix));
        }
    }
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    for (const QString &suffix : {QString(), QStringLiteral("-wal")})
        ASSERT_TRUE(QFile::rename(saved + suffix, path + suffix));
    ASSERT_GT(QFileInfo(path + "-wal").size(), 0);
}

// The other program: its own connection, which waits for locks (saying that
// it had to), and its commits and checkpoints.
class OtherWriter
{
public:
    OtherWriter(QString path, std::string session, std::string checkpoint)
        : m_path(std::move(path))
        , m_session(std::move(session))
        , m_checkpoint(std::move(checkpoint))
    {
    }
    ~OtherWriter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // Opens the database and reads it, so that the connection holds it open
    // from now on, as a running program does.
    bool open(std::string &error)
    {
        if (sqlite3_open(m_path.toUtf8().constData(), &m_connection.db) != SQLITE_OK) {
            error = sqlite3_errmsg(m_connection.db);
            return false;
        }
        sqlite3_busy_handler(m_connection.db, &OtherWriter::waited, this);
        return exec(m_connection.db, "SELECT count(*) FROM CNodeData;", error);
    }

    void start()
    {
        m_thread = std::thread([this] {
            std::string error;
            if (!m_connection.db && !open(error)) {
                m_error = error;
                m_done = true;
                return;
            }
            for (int commit = 1; commit <= kCommits; ++commit) {
                const std::string sql =
                    "BEGIN IMMEDIATE; " + generationSql(commit + 1, m_session, kDeletedPerCommit) + " COMMIT;";
                if (!exec(m_connection.db, sql, m_error)
                    || !exec(m_connection.db, "PRAGMA wal_checkpoint(" + m_checkpoint + ");", m_error))
                    break;
            }
            m_done = true;
        });
    }

    // Until the writer is done or waits for a lock; false after timeoutMs.
    bool waitUntilDoneOrWaiting(int timeoutMs) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_done && !m_waited) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::string &error() const { return m_error; }

private:
    // Waits for a lock up to about a minute, as a program with a busy
    // timeout does.
    static int waited(void *context, int attempts)
    {
        auto *self = static_cast<OtherWriter *>(context);
        self->m_waited = true;
        if (attempts > 60000)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }

    QString m_path;
    std::string m_session;
    std::string m_checkpoint;
    Connection m_connection;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_waited{false};
    std::string m_error;
};

// The state letter of a process in /proc ('T' when stopped), or 0.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end >= 0 && end + 2 < text.size() ? text.at(end + 2) : 0;
}

bool waitUntilStopped(QProcess &tool, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (tool.state() == QProcess::Running) {
        if (processState(tool.processId()) == 'T')
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        tool.waitForFinished(5);
    }
    return false;
}

enum class Target { Older, Current };

struct Case
{
    const char *name;
    Target target;
    // The other program has the database open before the tool starts.
    bool openFirst;
    const char *checkpoint;
    bool dryRun;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ConcurrentReadTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ConcurrentReadTest, ReadsOneCommittedState)
{
    const Case &c = GetParam();
    const Installation installation;
    const QString user = expectedUserName();
    installation.generate(kOlder, "current", user, kOldSession, kUserNodes);
    installation.generate(kCurrent, "current", user, kCurrentSession,
                          c.target == Target::Current ? kPresentNodes : 0);
    const QString older = installation.database(kOlder);
    const QString current = installation.current();
    const QString written = c.target == Target::Older ? older : current;
    const std::string session = (c.target == Target::Older ? kOldSession : kCurrentSession).toStdString();
    leaveUncheckpointedWal(written, session);
    if (HasFatalFailure())
        return;

    OtherWriter writer(written, session, c.checkpoint);
    std::string error;
    if (c.openFirst) {
        ASSERT_TRUE(writer.open(error)) << error;
    }

    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_FAULT_FILE", kOlder + "/zorva.pdb");
    if (c.target == Target::Current)
        environment.insert("ZORVA_FAULT_FILE", kCurrent + "/zorva.pdb");
    // A few reads into the scan of the node table's link rows: the node
    // rows and their children are still to be read.
    environment.insert("ZORVA_FAULT_STOP_SQL", "CNodeData_polymorphic");
    environment.insert("ZORVA_FAULT_STOP_READS", "3");
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setStandardInputFile(QProcess::nullDevice());
    QStringList arguments{"--workspace", installation.workspace(), "--from", kOlder, "--database", "zorva.pdb",
                          "--user", user, "--no-backup"};
    if (c.dryRun)
        arguments << "--dry-run";
    tool.start(faultToolPath(), arguments);
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(waitUntilStopped(tool, kRunTimeoutMs)) << "the tool did not stop in the node table's reading";

    writer.start();
    ASSERT_TRUE(writer.waitUntilDoneOrWaiting(kRunTimeoutMs));
    ASSERT_TRUE(signalRunningChild(tool, SIGCONT));
    if (!tool.waitForFinished(kRunTimeoutMs))
        signalRunningChild(tool, SIGKILL);
    writer.join();
    EXPECT_EQ(writer.error(), "");

    const QString output = QString::fromUtf8(tool.readAllStandardOutput());
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit) << str(output) << str(errors);
    ASSERT_EQ(tool.exitCode(), 0) << str(output) << str(errors);
    EXPECT_FALSE(errors.contains("damaged")) << str(errors);

    // The states the database went through, by the user's nodes left in it.
    const int firstState = c.target == Target::Older ? kUserNodes : kUserNodes - kPresentNodes;
    const QRegularExpression summary(c.dryRun ? "Dry run: (\\d+) nodes would be migrated into 7_6_2_0; nothing was "
                                                "written"
                                              : "Successfully migrated (\\d+) nodes into 7_6_2_0");
    const QRegularExpressionMatch match = summary.match(output);
    ASSERT_TRUE(match.hasMatch()) << str(output);
    const int counted = match.captured(1).toInt();
    if (c.target == Target::Current) {
        // The current database's changes leave the user's node ids alone,
        // except for deleting some: each state says which are there.
        EXPECT_TRUE(counted >= firstState && counted <= kUserNodes) << counted;
        if (!c.dryRun) {
            const DatabaseView db(current);
            EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
            // Every node of the older database is in the current one once.
            EXPECT_EQ(db.value("SELECT count(DISTINCT node_id_h_STRING) FROM CNodeData WHERE node_session_h_STRING = ?",
                               {kCurrentSession.toStdString()}),
                      db.value("SELECT count(*) FROM CNodeData WHERE node_session_h_STRING = ?",
                               {kCurrentSession.toStdString()}));
        }
        return;
    }

    // Older: which generation was read, by the count, and then everything
    // written must be of that generation.
    int generation = 0;
    for (int g = 1; g <= kCommits + 1; ++g) {
        if (counted == kUserNodes - (g - 1) * kDeletedPerCommit)
            generation = g;
    }
    ASSERT_NE(generation, 0) << counted << " nodes is no state the older database was in";
    if (c.dryRun)
        return;
    const DatabaseView db(current);
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.value("SELECT count(*) FROM CNodeData"), std::to_string(counted));
    const std::string mark = marked(generation);
    EXPECT_EQ(db.rows("SELECT DISTINCT version_h_STRING FROM CInstallSet"), (Rows{{mark}}));
    EXPECT_EQ(db.value("SELECT count(*) FROM CInstallSet"), std::to_string(2 * counted));
    EXPECT_EQ(db.value("SELECT count(*) FROM CNodeData WHERE hostname_h_STRING NOT LIKE ?", {mark + "-%"}), "0");
    // The nodes that state held, none of those it had lost.
    const int deleted = (generation - 1) * kDeletedPerCommit;
    EXPECT_EQ(db.value("SELECT min(node_id_h_STRING) FROM CNodeData"),
              QString("node-%1").arg(deleted, 6, 10, QChar('0')).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    OtherProgram, ConcurrentReadTest,
    ::testing::Values(Case{"OlderPassive", Target::Older, false, "PASSIVE", false},
                      Case{"OlderRestart", Target::Older, false, "RESTART", false},
                      Case{"OlderTruncateDryRun", Target::Older, false, "TRUNCATE", true},
                      Case{"OlderOpenFirstFull", Target::Older, true, "FULL", false},
                      Case{"OlderOpenFirstTruncateDryRun", Target::Older, true, "TRUNCATE", true},
                      Case{"CurrentRestart", Target::Current, false, "RESTART", false},
                      Case{"CurrentPassiveDryRun", Target::Current, false, "PASSIVE", true},
                      Case{"CurrentOpenFirstTruncate", Target::Current, true, "TRUNCATE", false}),
    [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

} // namespace
