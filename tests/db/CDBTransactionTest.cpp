/*
 * Exercises a transaction guard against a real database file: work survives only after a
 * successful commit, and a failed commit still leaves the connection usable. Inserts go through
 * the fixture's one connection, while the stored rows are read back by file path.
 */
#include "db/CDBTransaction.h"

#include "db/CDBConnection.h"
#include "db/StatementUtils.h"
#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextRecorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CDBTransactionTest : public DbTestFixture
{
protected:
    void SetUp() override
    {
        DbTestFixture::SetUp();
        // A deferred foreign key is checked only at COMMIT, which then fails
        // with the transaction still open.
        execSql(databasePath(), "CREATE TABLE allowed(a TEXT PRIMARY KEY); INSERT INTO allowed VALUES('ok');"
                                "CREATE TABLE t(a TEXT REFERENCES allowed(a) DEFERRABLE INITIALLY DEFERRED);");
        m_connection = QSharedPointer<CDBConnection>::create(databasePath(), m_printed.policy());
        ASSERT_TRUE(m_connection->open());
        // SQLite keeps this setting per connection and ignores a change inside an open
        // transaction, so it comes before any begin. Without enforcement the "refused" row would
        // commit.
        ASSERT_TRUE(executeOnce(m_connection, "PRAGMA foreign_keys = ON", {}, false));
    }

    bool insert(const QString &value) { return executeOnce(m_connection, "INSERT INTO t VALUES(?)", {value}, false); }
    // group_concat over no rows gives NULL, so "<NULL>" here stands for an empty table.
    std::string rows() const { return queryValue(databasePath(), "SELECT group_concat(a) FROM t"); }

    // What the connection prints, in place of standard output.
    TextRecorder m_printed;
    QSharedPointer<CDBConnection> m_connection;
};

TEST_F(CDBTransactionTest, WhatIsNotCommittedIsRolledBackWhenTheGuardGoes)
{
    m_printed.clear();
    {
        CDBTransaction transaction(m_connection);
        ASSERT_TRUE(transaction.begin());
        ASSERT_TRUE(insert("ok"));
    }
    EXPECT_EQ(rows(), "<NULL>");
    {
        CDBTransaction transaction(m_connection);
        ASSERT_TRUE(transaction.begin());
        ASSERT_TRUE(insert("ok"));
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(transaction.active());
    }
    EXPECT_EQ(rows(), "ok");
    EXPECT_EQ(m_printed.take(), "");
}

TEST_F(CDBTransactionTest, AFailedCommitIsRolledBackSoTheConnectionCanBeginAgain)
{
    m_printed.clear();
    {
        CDBTransaction transaction(m_connection);
        ASSERT_TRUE(transaction.begin());
        // No row in allowed matches, yet the insert succeeds because the key is checked only at
        // the commit.
        ASSERT_TRUE(insert("refused"));
        EXPECT_FALSE(transaction.commit());
        EXPECT_FALSE(transaction.active());
        // Asked while the guard is still in scope, so the rollback must come from commit() and not
        // from the guard's destruction.
        EXPECT_FALSE(transactionOpen(m_connection));
    }
    CDBTransaction next(m_connection);
    EXPECT_TRUE(next.begin());
    ASSERT_TRUE(insert("ok"));
    EXPECT_TRUE(next.commit());
    // One failed commit prints both lines, the second with an empty prefix; the rollback and the
    // next transaction add nothing.
    EXPECT_EQ(m_printed.take(), "Error while executing the statement  19 :: FOREIGN KEY constraint failed\n"
                              " Error 19 :: FOREIGN KEY constraint failed\n");
    EXPECT_EQ(rows(), "ok");
}

} // namespace
