#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/DbMessages.h"
#include "tests/db/DbTestFixture.h"
#include "tests/db/LockHolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextRecorder.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

namespace {

class CDBStatementTest : public DbTestFixture
{
protected:
    void SetUp() override
    {
        DbTestFixture::SetUp();
        execSql(databasePath(), "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT);"
                                "INSERT INTO t VALUES(1, 5000000000, 2.5, 'één');"
                                "INSERT INTO t VALUES(2, -7, NULL, NULL);"
                                "INSERT INTO t VALUES(3, 0, 0.0, '');");
        ASSERT_TRUE(m_connection.open());
    }

    void TearDown() override { m_statement.reset(); }

    // The statement, kept by the fixture until the next one or the end.
    CDBStatement *prepare(const char *sql)
    {
        m_statement.reset();
        m_statement = m_connection.prepareStatement(QString::fromUtf8(sql));
        return m_statement.get();
    }

    // A connection of its own to the test database, whose statements wait up
    // to boundMs for a lock; it lives until the next one or the end.
    CDBConnection &connectionWaiting(qint64 boundMs)
    {
        DatabasePolicy policy = m_printed.policy();
        policy.setBusyTimeoutMs(boundMs);
        m_waiting = std::make_unique<CDBConnection>(databasePath(), policy);
        EXPECT_TRUE(m_waiting->open());
        return *m_waiting;
    }

    // What the connections print, in place of standard output.
    TextRecorder m_printed;
    CDBConnection m_connection{databasePath(), m_printed.policy()};
    std::unique_ptr<CDBConnection> m_waiting;
    StatementPtr m_statement;
};

TEST_F(CDBStatementTest, ReadsRowsAndTypedColumns)
{
    CDBStatement *statement = prepare("SELECT id, n, r, s FROM t ORDER BY id");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    ASSERT_TRUE(statement->exec());

    bool ok = false;
    EXPECT_EQ(statement->columnCount(), 4);
    EXPECT_EQ(statement->columnName(0), QStringLiteral("id"));
    EXPECT_EQ(statement->columnName(3), QStringLiteral("s"));
    EXPECT_EQ(statement->columnInt64(1, ok), Q_INT64_C(5000000000));
    EXPECT_TRUE(ok);
    EXPECT_EQ(statement->columnDouble(2, ok), 2.5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(statement->columnText(3, ok), QString::fromUtf8("één"));
    EXPECT_TRUE(ok);

    ASSERT_TRUE(statement->next());
    EXPECT_EQ(statement->columnInt(1, ok), -7);
    EXPECT_TRUE(ok);
    const QString nullText = statement->columnText(3, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(nullText.isNull());
    EXPECT_EQ(statement->columnDouble(2, ok), 0.0);
    EXPECT_TRUE(ok);

    ASSERT_TRUE(statement->next());
    const QString emptyText = statement->columnText(3, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(emptyText.isEmpty());
    EXPECT_FALSE(emptyText.isNull());

    EXPECT_FALSE(statement->next());
    EXPECT_EQ(statement->columnCount(), 0);
    EXPECT_EQ(statement->columnInt64(0, ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(statement->next());
    EXPECT_EQ(m_printed.take(), "");
}

TEST_F(CDBStatementTest, TextKeepsEveryByte)
{
    // An embedded NUL: the byte count, not the C string, decides the length.
    CDBStatement *statement = prepare("SELECT CAST(x'61006263' AS TEXT)");
    ASSERT_NE(statement, nullptr);
    ASSERT_TRUE(statement->exec());
    bool ok = false;
    EXPECT_EQ(statement->columnText(0, ok), QString::fromUtf8("a\0bc", 4));
    EXPECT_TRUE(ok);
}

// A value is read in the storage class SQLite holds it in, nothing converted:
// the integer 2, the real 2.0, the text "2" and the BLOB of that byte are four
// values, NULL a fifth; the declared types are the table's, as written.
TEST_F(CDBStatementTest, AColumnValueKeepsItsStorageClass)
{
    execSql(databasePath(), "CREATE TABLE kept(i INTEGER, r REAL, v VARCHAR(20), u);"
                            "INSERT INTO kept VALUES (2, 2, '2', x'32'),"
                            " (-9223372036854775808, 0.5, NULL, 'a' || x'00' || 'b');");
    CDBStatement *statement = prepare("SELECT i, r, v, u, i + 1 FROM kept ORDER BY rowid");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->columnDeclaredType(0), "INTEGER");
    EXPECT_EQ(statement->columnDeclaredType(2), "VARCHAR(20)");
    EXPECT_EQ(statement->columnDeclaredType(3), "");
    EXPECT_EQ(statement->columnDeclaredType(4), "");
    ASSERT_TRUE(statement->exec());
    bool ok = false;
    const struct
    {
        int column;
        ColumnValue expected;
    } first[] = {
        {0, ColumnValue::ofInteger(2)},
        {1, ColumnValue::ofReal(2.0)},
        {2, ColumnValue::ofText("2")},
        {3, ColumnValue::ofBlob("2")},
        {4, ColumnValue::ofInteger(3)},
    };
    for (const auto &c : first) {
        SCOPED_TRACE(c.column);
        EXPECT_TRUE(statement->columnValue(c.column, ok) == c.expected);
        EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(statement->columnValue(0, ok) != ColumnValue::ofReal(2.0));
    EXPECT_TRUE(statement->columnValue(2, ok) != ColumnValue::ofBlob("2"));

    ASSERT_TRUE(statement->next());
    EXPECT_TRUE(statement->columnValue(0, ok) == ColumnValue::ofInteger(std::numeric_limits<qint64>::min()));
    EXPECT_TRUE(statement->columnValue(1, ok) == ColumnValue::ofReal(0.5));
    EXPECT_TRUE(statement->columnValue(2, ok) == ColumnValue());
    EXPECT_TRUE(statement->columnValue(2, ok) != ColumnValue::ofText(""));
    EXPECT_TRUE(statement->columnValue(3, ok) == ColumnValue::ofText(QByteArray("a\0b", 3)));
    EXPECT_TRUE(ok);

    EXPECT_FALSE(statement->next());
    EXPECT_TRUE(statement->columnValue(0, ok) == ColumnValue());
    EXPECT_FALSE(ok);
}

TEST_F(CDBStatementTest, ColumnGuardRejectsIndexesOutsideTheRow)
{
    CDBStatement *statement = prepare("SELECT n, s FROM t WHERE id = 1");
    ASSERT_NE(statement, nullptr);
    ASSERT_TRUE(statement->exec());
    ASSERT_EQ(statement->columnCount(), 2);
    for (int index : {2, -1, 100}) {
        SCOPED_TRACE(index);
        bool ok = true;
        EXPECT_EQ(statement->columnInt(index, ok), 0);
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_EQ(statement->columnInt64(index, ok), 0);
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_EQ(statement->columnDouble(index, ok), 0.0);
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_TRUE(statement->columnText(index, ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_TRUE(statement->columnName(index).isEmpty());
    }
}

TEST_F(CDBStatementTest, QueryWithoutRows)
{
    CDBStatement *statement = prepare("SELECT n FROM t WHERE id = 99");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    const bool executed = statement->exec();
    bool ok = true;
    const int value = statement->columnInt(0, ok);
    const QString name = statement->columnName(0);
    const bool more = statement->next();
    EXPECT_EQ(m_printed.take(), "");
    EXPECT_TRUE(executed);
    EXPECT_EQ(statement->columnCount(), 0);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(name.isEmpty());
    EXPECT_FALSE(more);
}

TEST_F(CDBStatementTest, BindsValuesByPositionAndName)
{
    CDBStatement *statement = prepare("INSERT INTO t(id, n, r, s) VALUES(:id, :n, :r, :s)");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->bindParameterIndex(QStringLiteral(":id")), 1);
    EXPECT_EQ(statement->bindParameterIndex(QStringLiteral(":s")), 4);
    EXPECT_EQ(statement->bindParameterIndex(QStringLiteral("s")), 0);
    EXPECT_EQ(statement->bindParameterIndex(QStringLiteral(":missing")), 0);

    // Beyond the 53 bits a double could carry.
    const qint64 big = Q_INT64_C(9007199254740993);
    const QByteArray text = QStringLiteral("ĳsland-and-more").toUtf8();
    EXPECT_TRUE(statement->bindInt64(1, 10));
    EXPECT_TRUE(statement->bindInt64(statement->bindParameterIndex(QStringLiteral(":n")), big));
    EXPECT_TRUE(statement->bindDouble(3, -0.125));
    // Only the given byte length is taken.
    EXPECT_TRUE(statement->bindText(4, text.constData(), QStringLiteral("ĳsland").toUtf8().size()));
    m_printed.clear();
    EXPECT_TRUE(statement->exec());
    EXPECT_EQ(m_printed.take(), "");
    m_statement.reset();

    const Rows rows = querySql(databasePath(), "SELECT n, r, s FROM t WHERE id = 10");
    EXPECT_EQ(rows, (Rows{{"9007199254740993", "-0.125", "ĳsland"}}));
}

TEST_F(CDBStatementTest, FailedBindPoisonsTheStatement)
{
    CDBStatement *statement = prepare("INSERT INTO t(s) VALUES(?)");
    ASSERT_NE(statement, nullptr);
    EXPECT_FALSE(statement->bindInt64(2, 1));
    EXPECT_EQ(statement->error().code(), SQLITE_RANGE);
    EXPECT_TRUE(statement->error().concernsValues());
    // Every later bind fails, also one that would be valid on its own.
    EXPECT_FALSE(statement->bindText(1, "x", 1));
    EXPECT_FALSE(statement->bindDouble(1, 1.0));
    EXPECT_EQ(statement->bindParameterIndex(QStringLiteral("?1")), 0);
    EXPECT_EQ(statement->error().code(), SQLITE_RANGE);

    m_printed.clear();
    const bool executed = statement->exec();
    m_statement.reset();
    EXPECT_EQ(m_printed.take(), "Error while executing the statement  25 :: column index out of range\n");
    EXPECT_FALSE(executed);
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t"), "3");
}

TEST_F(CDBStatementTest, ExecutesOnlyOnce)
{
    CDBStatement *statement = prepare("INSERT INTO t(s) VALUES('once')");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    const bool first = statement->exec();
    const bool second = statement->exec();
    EXPECT_EQ(m_printed.take(), "Error while executing the statement  101 :: no more rows available\n");
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t WHERE s = 'once'"), "1");
}

// reset makes a statement run again from its start, whatever its last run
// did, with no value left bound from it; each failure is reported once, by
// the run that met it.
TEST_F(CDBStatementTest, ResetRunsTheStatementAgainFromItsStart)
{
    CDBStatement *statement = prepare("INSERT INTO t(id, s) VALUES(?, ?) RETURNING id, s");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    bool ok = false;
    std::vector<std::string> runs;

    // 1: a run that gives its row and is reset before it ends.
    EXPECT_TRUE(statement->bindInt64(1, 10));
    EXPECT_TRUE(statement->bindText(2, "ten", 3));
    ASSERT_TRUE(statement->exec());
    runs.push_back(statement->columnText(1, ok).toStdString());
    EXPECT_TRUE(statement->reset());
    EXPECT_FALSE(statement->failed());
    EXPECT_EQ(statement->columnCount(), 0);

    // 2: a run that fails (the id is taken) and is reported once.
    EXPECT_TRUE(statement->bindInt64(1, 1));
    EXPECT_FALSE(statement->exec());
    EXPECT_EQ(statement->error().code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(statement->error().message(), QStringLiteral("UNIQUE constraint failed: t.id"));
    EXPECT_TRUE(statement->reset());
    EXPECT_FALSE(statement->error().failed());

    // 3: nothing bound: the values of run 1 are gone, both parameters NULL.
    ASSERT_TRUE(statement->exec());
    runs.push_back(statement->columnText(1, ok).isNull() ? "<NULL>" : "bound");
    EXPECT_FALSE(statement->next());
    EXPECT_TRUE(statement->finished());
    EXPECT_FALSE(statement->failed());
    EXPECT_TRUE(statement->reset());

    EXPECT_EQ(m_printed.take(), "Error while executing the statement  19 :: UNIQUE constraint failed: t.id\n");
    EXPECT_EQ(runs, (std::vector<std::string>{"ten", "<NULL>"}));
    EXPECT_EQ(querySql(databasePath(), "SELECT id, coalesce(s, '<NULL>') FROM t WHERE id > 3 OR s IS NULL ORDER BY id"),
              (Rows{{"2", "<NULL>"}, {"10", "ten"}, {"11", "<NULL>"}}));
}

// Bytes bound without SQLite's copy live as long as the binding: the
// caller's array may be gone before the step, and run after run (the
// sanitizer build catches a read of freed bytes).
TEST_F(CDBStatementTest, TextsBoundWithoutACopyLiveUntilTheReset)
{
    CDBStatement *statement = prepare("INSERT INTO t(id, s) VALUES(?, ?) RETURNING s");
    ASSERT_NE(statement, nullptr);
    bool ok = false;
    std::vector<std::string> runs;
    for (const char *text : {"first", "", "dritte ĳ"}) {
        EXPECT_TRUE(statement->bindInt64(1, qint64(20 + runs.size())));
        EXPECT_TRUE(statement->bindText(2, QString::fromUtf8(text).toUtf8()));
        ASSERT_TRUE(statement->exec());
        runs.push_back(statement->columnText(0, ok).toStdString());
        EXPECT_TRUE(statement->reset());
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"first", "", "dritte ĳ"}));
    EXPECT_EQ(querySql(databasePath(), "SELECT id, quote(s) FROM t WHERE id >= 20 ORDER BY id"),
              (Rows{{"20", "'first'"}, {"21", "''"}, {"22", "'dritte ĳ'"}}));
}

TEST_F(CDBStatementTest, AStatementThatNeverCompiledCannotBeReset)
{
    CDBStatement *statement = prepare("SELECT * FROM nowhere");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    EXPECT_FALSE(statement->reset());
    EXPECT_EQ(statement->error().code(), SQLITE_ERROR);
    EXPECT_FALSE(statement->exec());
    EXPECT_EQ(m_printed.take(), "Error while executing the statement  1 :: no such table: nowhere\n");
}

TEST_F(CDBStatementTest, RuntimeErrorOnALaterRow)
{
    // abs() of the smallest integer overflows; only the second row asks for it.
    CDBStatement *statement = prepare("SELECT CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) ELSE id END "
                                      "FROM t ORDER BY id");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    const bool executed = statement->exec();
    const bool second = statement->next();
    const DbError error = statement->error();
    const bool third = statement->next();
    EXPECT_EQ(m_printed.take(), "Failed getting the next row 1 :: integer overflow\n");
    EXPECT_TRUE(executed);
    EXPECT_FALSE(second);
    EXPECT_EQ(error.code(), SQLITE_ERROR);
    EXPECT_EQ(error.message(), QStringLiteral("integer overflow"));
    EXPECT_FALSE(statement->finished());
    EXPECT_FALSE(third);
    EXPECT_EQ(statement->columnCount(), 0);
}

// The line a caller prints for a statement's failure, from the error kept on
// the statement.
TEST_F(CDBStatementTest, TheStatementErrorLineShowsPrefixCodeAndMessage)
{
    CDBStatement *statement = prepare("SELECT * FROM nowhere");
    ASSERT_NE(statement, nullptr);
    m_printed.clear();
    DbMessages::statementError(m_printed.policy(), QString::fromUtf8("Saving nœud"), statement->error());
    DbMessages::statementError(m_printed.policy(), QString(), statement->error());
    EXPECT_EQ(m_printed.take(), "Saving nœud Error 1 :: no such table: nowhere\n"
                              " Error 1 :: no such table: nowhere\n");
}

// SQLite's message can quote text of the database, here a trigger's: its
// control characters are shown escaped, and a message without any keeps its
// bytes, UTF-8 or not.
TEST_F(CDBStatementTest, TheStatementErrorLineShowsTheMessagesControlCharactersEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"refused\x1b[2J\r\nSuccessfully migrated", "T Error 19 :: refused\\x1b[2J\\r\\nSuccessfully migrated\n"},
        {"caf\xe9 \\x1b", "T Error 19 :: caf\xe9 \\x1b\n"},
    };
    for (const auto &[message, line] : cases) {
        execSql(databasePath(), "DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE INSERT ON t"
                                " BEGIN SELECT RAISE(ABORT, '" + message + "'); END;");
        CDBStatement *statement = prepare("INSERT INTO t(s) VALUES('x')");
        ASSERT_NE(statement, nullptr);
        EXPECT_FALSE(statement->exec());
        m_printed.clear();
        DbMessages::statementError(m_printed.policy(), QStringLiteral("T"), statement->error());
        EXPECT_EQ(m_printed.take(), line);
    }
}

struct LockCase
{
    const char *name;
    int holderFlags;
    std::string giveUpLine;
};

// Another process's writer makes SQLite answer BUSY; a connection of this
// process sharing our page cache makes it answer LOCKED. exec treats both
// alike.
const LockCase kLockCases[] = {
    {"separate connection", SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
     "Error while executing the statement  5 :: database is locked\n"},
    {"shared cache", SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE,
     "Error while executing the statement  6 :: database table is locked\n"},
};

TEST_F(CDBStatementTest, ExecWaitsOutAShortLock)
{
    EXPECT_EQ(m_connection.policy().busyTimeoutMs(), 30000);
    for (const LockCase &c : kLockCases) {
        SCOPED_TRACE(c.name);
        execSql(databasePath(), "DELETE FROM t;");
        CDBStatement *statement = prepare("INSERT INTO t(s) VALUES('waiter')");
        ASSERT_NE(statement, nullptr);
        bool executed = false;
        std::string output;
        {
            LockHolder holder(databasePath(), c.holderFlags, 1000);
            ASSERT_TRUE(holder.locked());
            m_printed.clear();
            executed = statement->exec();
            output = m_printed.take();
        }
        EXPECT_EQ(output, "");
        EXPECT_TRUE(executed);
        // The waiter's row follows the holder's: it was written after the commit.
        EXPECT_EQ(querySql(databasePath(), "SELECT s FROM t ORDER BY id"), (Rows{{"holder"}, {"waiter"}}));
    }
}

TEST_F(CDBStatementTest, ExecGivesUpAfterTheBusyBound)
{
    for (const LockCase &c : kLockCases) {
        SCOPED_TRACE(c.name);
        execSql(databasePath(), "DELETE FROM t;");
        const StatementPtr statement =
            connectionWaiting(300).prepareStatement(QStringLiteral("INSERT INTO t(s) VALUES('waiter')"));
        ASSERT_NE(statement, nullptr);
        bool executed = true;
        bool executedAgain = true;
        std::string output;
        {
            LockHolder holder(databasePath(), c.holderFlags, 1200);
            ASSERT_TRUE(holder.locked());
            m_printed.clear();
            executed = statement->exec();
            // The busy code now poisons the statement: no second wait.
            executedAgain = statement->exec();
            output = m_printed.take();
        }
        EXPECT_EQ(output, c.giveUpLine + c.giveUpLine);
        EXPECT_FALSE(executed);
        EXPECT_FALSE(executedAgain);
        EXPECT_EQ(querySql(databasePath(), "SELECT s FROM t ORDER BY id"), (Rows{{"holder"}}));
    }
    // The bound is the connection's: the fixture's own kept the default.
    EXPECT_EQ(m_connection.policy().busyTimeoutMs(), 30000);
}

// A run that gave up on a lock poisons the statement until it is reset; the
// run after the reset waits within a bound of its own, not the rest of the
// one the earlier run used up.
TEST_F(CDBStatementTest, ResetGivesTheNextRunABusyBoundOfItsOwn)
{
    const LockCase &c = kLockCases[0];
    const StatementPtr statement =
        connectionWaiting(500).prepareStatement(QStringLiteral("INSERT INTO t(s) VALUES('waiter')"));
    ASSERT_NE(statement, nullptr);
    std::string output;
    bool gaveUp = false, executed = false;
    {
        LockHolder holder(databasePath(), c.holderFlags, 1200);
        ASSERT_TRUE(holder.locked());
        m_printed.clear();
        gaveUp = !statement->exec();
        output = m_printed.take();
    }
    {
        // The first bound has long run out by now; a fresh one outlasts this lock.
        LockHolder holder(databasePath(), c.holderFlags, 200);
        ASSERT_TRUE(holder.locked());
        m_printed.clear();
        EXPECT_TRUE(statement->reset());
        executed = statement->exec();
        output += m_printed.take();
    }
    EXPECT_TRUE(gaveUp);
    EXPECT_TRUE(executed);
    EXPECT_EQ(output, c.giveUpLine);
    EXPECT_EQ(querySql(databasePath(), "SELECT s FROM t WHERE id > 3 ORDER BY id"), (Rows{{"holder"}, {"holder"}, {"waiter"}}));
}

// In rollback-journal mode an exclusive lock keeps readers out as well, so a
// new connection already meets it when preparing reads the schema.
TEST_F(CDBStatementTest, PreparingWaitsForTheSchemaWithinTheSameBound)
{
    struct Case
    {
        const char *name;
        int holdMs;
        qint64 boundMs;
        bool executes;
        std::string output;
    };
    const Case cases[] = {
        {"released in time", 1000, 30000, true, ""},
        {"held past the bound", 1200, 300, false, "Error while executing the statement  5 :: database is locked\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DatabasePolicy policy = m_printed.policy();
        policy.setBusyTimeoutMs(c.boundMs);
        CDBConnection fresh(databasePath(), policy);
        ASSERT_TRUE(fresh.open());
        bool executed = !c.executes;
        std::string output;
        {
            LockHolder holder(databasePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, c.holdMs,
                              "BEGIN EXCLUSIVE;");
            ASSERT_TRUE(holder.locked());
            m_printed.clear();
            const StatementPtr statement = fresh.prepareStatement(QStringLiteral("SELECT count(*) FROM t"));
            ASSERT_NE(statement, nullptr);
            executed = statement->exec();
            output = m_printed.take();
        }
        EXPECT_EQ(executed, c.executes);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(fresh.lockWaitExpired(), !c.executes);
    }
}

// A wait for another program's lock is made known once it has lasted the
// policy's delay, through its listener alone: not for a short wait, and once
// per database file however many statements and connections wait on it.
TEST_F(CDBStatementTest, ALongWaitForALockIsNoticedOncePerDatabaseFile)
{
    struct Notice
    {
        QString path;
        qint64 afterMs;
    };
    std::vector<Notice> notices;
    QElapsedTimer clock;
    DatabasePolicy policy = m_printed.policy();
    policy.setLockNoticeAfterMs(300);
    policy.setLockWaitListener([&](const QString &path) { notices.push_back({path, clock.elapsed()}); });
    CDBConnection first(databasePath(), policy);
    ASSERT_TRUE(first.open());
    CDBConnection second(databasePath(), policy);
    ASSERT_TRUE(second.open());
    const QString otherPath = databasePath(QStringLiteral("other.db"));
    execSql(otherPath, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT);");
    CDBConnection other(otherPath, policy);
    ASSERT_TRUE(other.open());

    struct Step
    {
        const char *name;
        CDBConnection *connection;
        int holdMs;
        bool noticed;
    };
    const Step steps[] = {
        {"a short wait", &first, 100, false},
        {"a long one", &first, 700, true},
        {"another long one on the same file, from another connection", &second, 700, false},
        {"a long one on another file", &other, 700, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        notices.clear();
        StatementPtr statement = step.connection->prepareStatement(QStringLiteral("INSERT INTO t(s) VALUES('waiter')"));
        ASSERT_NE(statement, nullptr);
        bool executed = false;
        std::string output;
        {
            LockHolder holder(step.connection->databasePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                              step.holdMs);
            ASSERT_TRUE(holder.locked());
            m_printed.clear();
            clock.start();
            executed = statement->exec();
            output = m_printed.take();
        }
        statement.reset();
        EXPECT_TRUE(executed);
        EXPECT_EQ(output, "");
        if (step.noticed) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].path.toStdString(), step.connection->databasePath().toStdString());
            // After the policy's delay, while the lock was still held.
            EXPECT_GE(notices[0].afterMs, 300);
            EXPECT_LT(notices[0].afterMs, step.holdMs);
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
}

} // namespace
