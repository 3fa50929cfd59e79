#include "db/DatabasePolicy.h"

#include "db/CDBDatabase.h"
#include "db/CDBStatement.h"
#include "db/DbMessages.h"
#include "tests/db/DbTestFixture.h"
#include "tests/db/LockHolder.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sqlite3.h>

namespace {

using DatabasePolicyTest = DbTestFixture;

// The listener hears of a wait once it has lasted the delay, once per file,
// and the files it heard of are shared by the copies of its policy; a new
// listener starts afresh.
TEST_F(DatabasePolicyTest, TheListenerHearsOfAWaitOncePerFileAfterTheDelay)
{
    std::vector<std::string> heard;
    DatabasePolicy policy;
    policy.setLockNoticeAfterMs(500);
    policy.setLockWaitListener([&heard](const QString &path) { heard.push_back(path.toStdString()); });
    const DatabasePolicy copy = policy;

    struct Step
    {
        const char *name;
        const DatabasePolicy *policy;
        const char *path;
        qint64 waitedMs;
        bool heard;
    };
    const Step steps[] = {
        {"short of the delay", &policy, "a.db", 499, false},
        {"at the delay", &policy, "a.db", 500, true},
        {"the same file again", &policy, "a.db", 5000, false},
        {"the same file through a copy of the policy", &copy, "a.db", 5000, false},
        {"another file", &copy, "b.db", 501, true},
        {"that file again", &policy, "b.db", 900, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        heard.clear();
        step.policy->lockWaiting(QString::fromUtf8(step.path), step.waitedMs);
        EXPECT_EQ(heard, step.heard ? std::vector<std::string>{step.path} : std::vector<std::string>{});
    }

    // A listener of its own remembers nothing of the first one's files.
    std::vector<std::string> heardByNew;
    policy.setLockWaitListener([&heardByNew](const QString &path) { heardByNew.push_back(path.toStdString()); });
    heard.clear();
    policy.lockWaiting(QStringLiteral("a.db"), 500);
    copy.lockWaiting(QStringLiteral("a.db"), 500);
    EXPECT_EQ(heardByNew, std::vector<std::string>{"a.db"});
    EXPECT_TRUE(heard.empty());

    // Without a listener, a wait is told to nobody.
    DatabasePolicy silent;
    silent.lockWaiting(QStringLiteral("a.db"), 1000000);
}

TEST_F(DatabasePolicyTest, DefaultsAreTheRealWaitsAndABoundIsNeverNegative)
{
    DatabasePolicy policy;
    EXPECT_EQ(policy.busyTimeoutMs(), 30000);
    EXPECT_EQ(policy.lockNoticeAfterMs(), 2000);
    policy.setBusyTimeoutMs(-5);
    policy.setLockNoticeAfterMs(-5);
    EXPECT_EQ(policy.busyTimeoutMs(), 0);
    EXPECT_EQ(policy.lockNoticeAfterMs(), 0);
}

// Each text reaches the observer, trimmed, just before the sink has it as it
// is printed, line break or not, in the order the layer says them.
TEST_F(DatabasePolicyTest, TextsReachTheObserverThenTheSinkInOrder)
{
    std::vector<std::string> events;
    DatabasePolicy policy;
    policy.setObserver([&events](const QString &line) { events.push_back("heard " + line.toStdString()); });
    policy.setSink([&events](const QByteArray &text) { events.push_back("printed " + text.toStdString()); });

    DbMessages::notInitialized(policy);
    DbMessages::statementError(policy, QStringLiteral("Saving"), DbError(19, 2067, "UNIQUE constraint failed: t.s"));
    // A statement of a connection made with the policy says its failure there.
    const ConnectionPtr connection = CDBDatabase::writable(databasePath(), policy).connect();
    const StatementPtr statement = connection->prepareStatement(QStringLiteral("SELEC 1"));
    ASSERT_NE(statement, nullptr);
    EXPECT_FALSE(statement->exec());

    const std::vector<std::string> expected = {
        "heard ERROR :: Database not yet initialized",
        "printed ERROR :: Database not yet initialized",
        "heard Saving Error 19 :: UNIQUE constraint failed: t.s",
        "printed Saving Error 19 :: UNIQUE constraint failed: t.s\n",
        "heard Error while executing the statement  1 :: near \"SELEC\": syntax error",
        "printed Error while executing the statement  1 :: near \"SELEC\": syntax error\n",
    };
    EXPECT_EQ(events, expected);
}

// Without a sink the layer prints nothing anywhere: nothing reaches file
// descriptor 1, whatever fails. The observer still hears.
TEST_F(DatabasePolicyTest, WithoutASinkNothingReachesStandardOutput)
{
    std::vector<std::string> heard;
    DatabasePolicy policy;
    policy.setObserver([&heard](const QString &line) { heard.push_back(line.toStdString()); });
    StdoutCapture capture;
    {
        CDBConnection missing(databasePath(QStringLiteral("missing/x.db")), policy);
        EXPECT_FALSE(missing.open());
        CDBConnection connection(databasePath(), policy);
        ASSERT_TRUE(connection.open());
        const StatementPtr statement = connection.prepareStatement(QStringLiteral("SELEC 1"));
        ASSERT_NE(statement, nullptr);
        EXPECT_FALSE(statement->exec());
        DbMessages::walNotEnabled(DatabasePolicy());
    }
    EXPECT_EQ(capture.text(), "");
    // Every text of the connections, the failed one's closing included; the
    // other policy's text was heard by nobody.
    const std::vector<std::string> expected = {
        "ERROR 14 :: unable to open database file",
        "Error while executing the statement  1 :: near \"SELEC\": syntax error",
        "Error while executing the statement  21 :: unable to open database file",
        "Warning :: Failed to shrink memory",
    };
    EXPECT_EQ(heard, expected);
}

// Two databases of one process keep their own bounds: against the same lock,
// one gives up after its short bound while the other waits the lock out.
TEST_F(DatabasePolicyTest, TwoDatabasesInOneProcessWaitTheirOwnBounds)
{
    execSql(databasePath(), "CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);");
    DatabasePolicy impatient;
    impatient.setBusyTimeoutMs(200);
    DatabasePolicy patient;
    patient.setBusyTimeoutMs(10000);
    const ConnectionPtr hurried = CDBDatabase::writable(databasePath(), impatient).connect();
    const ConnectionPtr waiting = CDBDatabase::writable(databasePath(), patient).connect();

    LockHolder holder(databasePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, 1000);
    ASSERT_TRUE(holder.locked());
    QElapsedTimer clock;
    clock.start();
    const StatementPtr gaveUp = hurried->prepareStatement(QStringLiteral("INSERT INTO t(s) VALUES('hurried')"));
    EXPECT_FALSE(gaveUp->exec());
    const qint64 gaveUpAfter = clock.elapsed();
    const StatementPtr waitedOut = waiting->prepareStatement(QStringLiteral("INSERT INTO t(s) VALUES('waiting')"));
    EXPECT_TRUE(waitedOut->exec());
    holder.join();

    EXPECT_GE(gaveUpAfter, 200);
    EXPECT_LT(gaveUpAfter, 1000);
    EXPECT_TRUE(hurried->lockWaitExpired());
    EXPECT_FALSE(waiting->lockWaitExpired());
    EXPECT_EQ(querySql(databasePath(), "SELECT s FROM t ORDER BY id"), (Rows{{"holder"}, {"waiting"}}));
}

} // namespace
