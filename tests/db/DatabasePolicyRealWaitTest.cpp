#include "db/DatabasePolicy.h"

#include "db/CDBDatabase.h"
#include "db/CDBStatement.h"
#include "tests/db/DbTestFixture.h"
#include "tests/db/LockHolder.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

#include <sqlite3.h>

namespace {

using DatabasePolicyRealWaitTest = DbTestFixture;

// The waits as the tool ships them, which the quicker tests shorten: a
// policy left at its defaults tells its listener after 2 s, and a statement
// gives up on a lock held past 30 s.
TEST_F(DatabasePolicyRealWaitTest, TheDefaultPolicyTellsAfterTwoSecondsAndGivesUpAfterThirty)
{
    execSql(databasePath(), "CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);");
    std::vector<qint64> heardAfter;
    QElapsedTimer clock;
    DatabasePolicy policy;
    policy.setLockWaitListener([&](const QString &) { heardAfter.push_back(clock.elapsed()); });
    const ConnectionPtr connection = CDBDatabase::writable(databasePath(), policy).connect();

    LockHolder holder(databasePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, 32000);
    ASSERT_TRUE(holder.locked());
    clock.start();
    const StatementPtr statement = connection->prepareStatement(QStringLiteral("INSERT INTO t(s) VALUES('waiter')"));
    EXPECT_FALSE(statement->exec());
    const qint64 gaveUpAfter = clock.elapsed();
    holder.join();

    ASSERT_EQ(heardAfter.size(), 1u);
    EXPECT_GE(heardAfter[0], 2000);
    EXPECT_LT(heardAfter[0], 3000);
    EXPECT_GE(gaveUpAfter, 30000);
    EXPECT_LT(gaveUpAfter, 32000);
    EXPECT_TRUE(connection->lockWaitExpired());
}

} // namespace
