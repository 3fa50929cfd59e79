/*
 * Tests the helpers that run one statement or a transaction step on a connection: executeOnce,
 * beginOrCommit and rollback. Each test checks three things together: the returned bool, the exact
 * text printed, and the rows found in the file afterwards. The connection's policy sends its text
 * to a recorder, which a test clears before the calls it judges and takes after them. Exact texts
 * matter because a failed execution is told twice, once by the statement and once by the helper.
 */
#include "db/StatementUtils.h"
#include "db/CDBConnection.h"
#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextRecorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class StatementUtilsTest : public DbTestFixture
{
protected:
    // The primary key on a gives the tests a constraint to violate. Being TEXT, it still admits
    // NULL, which the cases with unbound parameters rely on.
    void SetUp() override
    {
        DbTestFixture::SetUp();
        execSql(databasePath(), "CREATE TABLE t(a TEXT PRIMARY KEY, b TEXT);");
        m_connection = QSharedPointer<CDBConnection>::create(databasePath(), m_printed.policy());
        ASSERT_TRUE(m_connection->open());
    }

    std::string count() const { return queryValue(databasePath(), "SELECT count(*) FROM t"); }

    // What the connections print, in place of standard output.
    TextRecorder m_printed;
    // Declared after the recorder, so it is destroyed first: a connection can still print while it
    // closes.
    QSharedPointer<CDBConnection> m_connection;
};

// Values go to the placeholders from the left, and a placeholder without a value stays NULL, as
// SQLite leaves it. Too few values are thus no error, while too many are.
TEST_F(StatementUtilsTest, ExecuteOnceBindsTextsInOrder)
{
    struct Case
    {
        const char *name;
        QVariantList parameters;
        Rows expected;
    };
    const Case cases[] = {
        {"two texts", {QStringLiteral("first"), QStringLiteral("second")}, {{"first", "second"}}},
        {"fewer texts than parameters", {QString::fromUtf8("ŝtono €")}, {{"ŝtono €", "<NULL>"}}},
        {"no texts", {}, {{"<NULL>", "<NULL>"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        execSql(databasePath(), "DELETE FROM t;");
        m_printed.clear();
        const bool executed =
            executeOnce(m_connection, QStringLiteral("INSERT INTO t(a, b) VALUES(?, ?)"), c.parameters, false);
        EXPECT_EQ(m_printed.take(), "");
        EXPECT_TRUE(executed);
        EXPECT_EQ(querySql(databasePath(), "SELECT a, b FROM t"), c.expected);
    }
}

// A column that declares no type keeps the storage class it is given: an id
// bound as text would stay text, and no query for the integer finds it.
TEST_F(StatementUtilsTest, ExecuteOnceBindsEachValueInItsStorageClass)
{
    execSql(databasePath(), "CREATE TABLE u(a, b, c, d);");
    // The first value is 2^53 + 1, which a double cannot hold: on a detour through one it would
    // come back as 9007199254740992. The text 12 must not turn into a number either.
    ASSERT_TRUE(executeOnce(m_connection, QStringLiteral("INSERT INTO u VALUES(?, ?, ?, ?)"),
                            {QVariant::fromValue<qint64>(Q_INT64_C(9007199254740993)), 2.5, QStringLiteral("12"),
                             QVariant::fromValue<int>(-7)},
                            false));
    EXPECT_EQ(querySql(databasePath(), "SELECT typeof(a), a, typeof(b), b, typeof(c), c, typeof(d), d FROM u"),
              (Rows{{"integer", "9007199254740993", "real", "2.5", "text", "12", "integer", "-7"}}));
}

// A null connection or a null SQL text gives false without a word, even with rollback on failure
// asked for. Callers therefore have only the returned value to tell them that nothing ran.
TEST_F(StatementUtilsTest, ExecuteOnceRefusesNothingToRunSilently)
{
    const QSharedPointer<CDBConnection> none;
    m_printed.clear();
    const bool withoutConnection = executeOnce(none, QStringLiteral("INSERT INTO t(a) VALUES('x')"), {}, true);
    const bool withoutSql = executeOnce(m_connection, QString(), {}, true);
    const bool beginWithoutConnection = beginOrCommit(none, true);
    const bool rollbackWithoutConnection = rollback(none);
    EXPECT_EQ(m_printed.take(), "");
    EXPECT_FALSE(withoutConnection);
    EXPECT_FALSE(withoutSql);
    EXPECT_FALSE(beginWithoutConnection);
    EXPECT_FALSE(rollbackWithoutConnection);
    EXPECT_EQ(count(), "0");
}

// The flag of beginOrCommit chooses the statement: true begins, false commits. The second begin
// can succeed only because the rollback has ended the first transaction, as SQLite does not nest
// them.
TEST_F(StatementUtilsTest, TransactionCommitsOrRollsBack)
{
    m_printed.clear();
    EXPECT_TRUE(beginOrCommit(m_connection, true));
    EXPECT_TRUE(executeOnce(m_connection, QStringLiteral("INSERT INTO t(a) VALUES('gone')"), {}, false));
    EXPECT_TRUE(rollback(m_connection));
    EXPECT_TRUE(beginOrCommit(m_connection, true));
    EXPECT_TRUE(executeOnce(m_connection, QStringLiteral("INSERT INTO t(a) VALUES('kept')"), {}, false));
    EXPECT_TRUE(beginOrCommit(m_connection, false));
    EXPECT_EQ(m_printed.take(), "");
    EXPECT_EQ(querySql(databasePath(), "SELECT a FROM t"), (Rows{{"kept"}}));
}

TEST_F(StatementUtilsTest, FailedTransactionStatementsPrintTwoLines)
{
    struct Case
    {
        const char *name;
        bool (*run)(const QSharedPointer<CDBConnection> &);
        std::string message;
    };
    // The nested begin has to stay last: its first begin succeeds and leaves a transaction open on
    // the shared connection, in which the commit and rollback cases would no longer fail.
    const Case cases[] = {
        {"commit", [](const QSharedPointer<CDBConnection> &c) { return beginOrCommit(c, false); },
         "cannot commit - no transaction is active"},
        {"rollback", [](const QSharedPointer<CDBConnection> &c) { return rollback(c); },
         "cannot rollback - no transaction is active"},
        {"nested begin",
         [](const QSharedPointer<CDBConnection> &c) { return beginOrCommit(c, true) && beginOrCommit(c, true); },
         "cannot start a transaction within a transaction"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_printed.clear();
        const bool succeeded = c.run(m_connection);
        // The execution error line from the statement, then the utility's own
        // line with its empty prefix.
        EXPECT_EQ(m_printed.take(), "Error while executing the statement  1 :: " + c.message + "\n Error 1 :: "
                                      + c.message + "\n");
        EXPECT_FALSE(succeeded);
    }
}

// Inserts the same key twice within a transaction and then commits, to see whether the first row
// survived the failure of the second.
TEST_F(StatementUtilsTest, FailureRollsBackOnlyWhenAsked)
{
    const std::string duplicate = "UNIQUE constraint failed: t.a";
    const std::string failureLines =
        "Error while executing the statement  19 :: " + duplicate + "\n Error 19 :: " + duplicate + "\n";
    const std::string noTransaction = "cannot commit - no transaction is active";
    struct Case
    {
        bool rollbackOnFailure;
        std::string commitOutput;
        std::string rowsAfterCommit;
    };
    // SQLite undoes only the failed statement on a constraint error. Without the flag the
    // transaction therefore stays open, the commit succeeds and 1 row remains. With it the
    // transaction is already rolled back, so the commit finds none, prints its two lines and
    // leaves 0 rows.
    const Case cases[] = {
        {false, "", "1"},
        {true,
         "Error while executing the statement  1 :: " + noTransaction + "\n Error 1 :: " + noTransaction + "\n",
         "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rollbackOnFailure);
        execSql(databasePath(), "DELETE FROM t;");
        ASSERT_TRUE(beginOrCommit(m_connection, true));
        ASSERT_TRUE(executeOnce(m_connection, QStringLiteral("INSERT INTO t(a) VALUES(?)"),
                                {QStringLiteral("same")}, false));
        // Drops what the setup printed, so that the next text is the failed insert's alone. The
        // rollback that follows it in the second case adds no line.
        m_printed.clear();
        const bool executed = executeOnce(m_connection, QStringLiteral("INSERT INTO t(a) VALUES(?)"),
                                          {QStringLiteral("same")}, c.rollbackOnFailure);
        EXPECT_EQ(m_printed.take(), failureLines);
        EXPECT_FALSE(executed);

        m_printed.clear();
        const bool committed = beginOrCommit(m_connection, false);
        EXPECT_EQ(m_printed.take(), c.commitOutput);
        EXPECT_EQ(committed, !c.rollbackOnFailure);
        EXPECT_EQ(count(), c.rowsAfterCommit);
    }
}

// The second value has no placeholder, so binding it fails with SQLite's range error, 25. The
// statement is not run with the one value that did fit: the table stays empty.
TEST_F(StatementUtilsTest, ExtraTextMakesTheBindFail)
{
    m_printed.clear();
    const bool executed = executeOnce(m_connection, QStringLiteral("INSERT INTO t(a) VALUES(?)"),
                                      {QStringLiteral("one"), QStringLiteral("two")}, false);
    EXPECT_EQ(m_printed.take(), "Error while executing the statement  25 :: column index out of range\n"
                              " Error 25 :: column index out of range\n");
    EXPECT_FALSE(executed);
    EXPECT_EQ(count(), "0");
}

TEST_F(StatementUtilsTest, UnopenedConnectionFailsAtPrepare)
{
    m_printed.clear();
    // Both start as true, so the false expected below has to come from the calls.
    bool begun = true;
    bool executed = true;
    {
        // Created but never opened. The block ends its life before the output is taken, because
        // closing adds the third line.
        const auto unopened = QSharedPointer<CDBConnection>::create(QString(), m_printed.policy());
        begun = beginOrCommit(unopened, true);
        // Rollback on failure is asked for, yet the output below has no further line for it: a
        // refused prepare prints once, without the helper's own line.
        executed = executeOnce(unopened, QStringLiteral("SELECT 1"), {}, true);
    }
    // Two refused prepares, then the connection's own shrink_memory.
    EXPECT_EQ(m_printed.take(), "ERROR :: Database not yet initialized"
                              "ERROR :: Database not yet initialized"
                              "ERROR :: Database not yet initialized");
    EXPECT_FALSE(begun);
    EXPECT_FALSE(executed);
}

} // namespace
