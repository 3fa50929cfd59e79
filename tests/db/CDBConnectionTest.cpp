#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextRecorder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sqlite3.h>

namespace {

const std::string kNotInitialized = "ERROR :: Database not yet initialized";

class CDBConnectionTest : public DbTestFixture
{
};

struct OpenCase
{
    const char *name;
    const char *fileName; // nullptr: empty path
    bool opened;
    int openState;
    std::string openOutput;
    std::string destructionOutput;
};

TEST_F(CDBConnectionTest, OpenReportsItsOutcome)
{
    const OpenCase cases[] = {
        {"empty path", nullptr, false, -1, "", kNotInitialized},
        {"new file", "created.db", true, 0, "", ""},
        {"missing folder", "no/such/folder/x.db", false, SQLITE_CANTOPEN,
         "ERROR 14 :: unable to open database file\n",
         "Error while executing the statement  21 :: unable to open database file\n"
         "Warning :: Failed to shrink memory"},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.fileName ? databasePath(QString::fromUtf8(c.fileName)) : QString();
        bool opened = !c.opened;
        int state = 12345;
        std::string openOutput;
        std::string beforeOpen;
        TextRecorder printed;
        {
            CDBConnection connection(path, printed.policy());
            beforeOpen = printed.take();
            opened = connection.open();
            state = connection.openState();
            openOutput = printed.take();
        }
        EXPECT_EQ(beforeOpen + printed.take(), c.destructionOutput);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(state, c.openState);
        EXPECT_EQ(openOutput, c.openOutput);
        if (c.fileName) {
            EXPECT_EQ(QFileInfo::exists(path), c.opened);
        }
    }
}

TEST_F(CDBConnectionTest, OpensOnlyOnce)
{
    execSql(databasePath(), "CREATE TABLE t(v); INSERT INTO t VALUES(7);");
    TextRecorder capture;
    bool first = false, second = true, afterClose = true, closed = false, executed = false;
    qint64 value = 0;
    {
        CDBConnection connection(databasePath(), capture.policy());
        first = connection.open();
        {
            const StatementPtr statement = connection.prepareStatement(QStringLiteral("SELECT v FROM t"));
            // A second open must leave the handle (and the statement on it) alone.
            second = connection.open();
            bool ok = false;
            executed = statement && statement->exec();
            value = executed ? statement->columnInt64(0, ok) : 0;
        }
        closed = connection.close();
        afterClose = connection.open();
    }
    // The destructor's shrink_memory meets a closed connection.
    EXPECT_EQ(capture.text(), kNotInitialized);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(executed);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(afterClose);
}

TEST_F(CDBConnectionTest, UnopenedConnectionRefusesStatements)
{
    TextRecorder capture;
    bool prepared = true, closed = false;
    {
        CDBConnection connection{QString(), capture.policy()};
        prepared = connection.prepareStatement(QStringLiteral("SELECT 1")) != nullptr;
        closed = connection.close();
    }
    // The refused statement, then the destructor's shrink_memory.
    EXPECT_EQ(capture.text(), kNotInitialized + kNotInitialized);
    EXPECT_FALSE(prepared);
    EXPECT_TRUE(closed);
}

TEST_F(CDBConnectionTest, FailedOpenStillHandsOutStatementsThatFail)
{
    TextRecorder capture;
    bool executed = true;
    bool prepared = false;
    {
        CDBConnection connection(databasePath(QStringLiteral("missing/x.db")), capture.policy());
        static_cast<void>(connection.open());
        const StatementPtr statement = connection.prepareStatement(QStringLiteral("SELECT 1"));
        prepared = statement != nullptr;
        executed = statement && statement->exec();
    }
    EXPECT_EQ(capture.text(), "ERROR 14 :: unable to open database file\n"
                              "Error while executing the statement  21 :: unable to open database file\n"
                              "Error while executing the statement  21 :: unable to open database file\n"
                              "Warning :: Failed to shrink memory");
    EXPECT_TRUE(prepared);
    EXPECT_FALSE(executed);
}

// A statement that does not compile is handed out all the same, failed: its
// error is the compiler's, kept as it was met, and exec reports it.
TEST_F(CDBConnectionTest, SyntaxErrorIsKeptOnTheStatementAndSurfacesAtExec)
{
    TextRecorder capture;
    CDBConnection connection(databasePath(), capture.policy());
    ASSERT_TRUE(connection.open());
    capture.take();
    const StatementPtr statement = connection.prepareStatement(QStringLiteral("SELEC 1"));
    ASSERT_TRUE(statement);
    EXPECT_TRUE(statement->failed());
    const DbError error = statement->error();
    EXPECT_EQ(error.code(), SQLITE_ERROR);
    EXPECT_TRUE(error.isStatementError());
    EXPECT_FALSE(error.concernsStorage());
    EXPECT_EQ(error.message(), QStringLiteral("near \"SELEC\": syntax error"));
    EXPECT_EQ(error.statement(), QStringLiteral("SELEC 1"));
    EXPECT_FALSE(statement->exec());
    EXPECT_EQ(capture.text(), "Error while executing the statement  1 :: near \"SELEC\": syntax error\n");
}

TEST_F(CDBConnectionTest, CloseFinalizesOutstandingStatements)
{
    execSql(databasePath(), "CREATE TABLE t(v); INSERT INTO t VALUES(1), (2);");
    TextRecorder capture;
    bool closed = false, openAfter = true;
    {
        CDBConnection connection(databasePath(), capture.policy());
        ASSERT_TRUE(connection.open());
        {
            const StatementPtr reading = connection.prepareStatement(QStringLiteral("SELECT v FROM t"));
            const StatementPtr unused = connection.prepareStatement(QStringLiteral("SELECT 1"));
            ASSERT_NE(unused, nullptr);
            ASSERT_TRUE(reading && reading->exec()); // left in the middle of its rows
            // sqlite3_close refuses while any statement lives, so success
            // here means both were finalized.
            closed = connection.close();
            openAfter = connection.isOpen();
            // The statements died with the connection: given back now, they
            // are refused without being looked at.
        }
    }
    EXPECT_EQ(capture.text(), kNotInitialized + kNotInitialized + kNotInitialized);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(openAfter);
}

// A text run again and again is compiled once: the connection hands out the
// statement it keeps, reset, as long as it is not handed out already; a text
// that does not compile is never kept. Given back in the middle of its rows,
// a kept SELECT lets go of its read lock at once, as a finalized one does.
TEST_F(CDBConnectionTest, ReusableStatementsAreKeptResetAndLetGoOfTheirLocks)
{
    execSql(databasePath(), "CREATE TABLE t(v); INSERT INTO t VALUES(1), (2);");
    TextRecorder capture;
    std::vector<const CDBStatement *> handedOut;
    bool writerGotIn = false, closed = false;
    {
        CDBConnection connection(databasePath(), capture.policy());
        ASSERT_TRUE(connection.open());
        const QString select = QStringLiteral("SELECT v FROM t ORDER BY v");
        {
            const StatementPtr first = connection.reusableStatement(select);
            ASSERT_TRUE(first && first->exec());
            handedOut.push_back(first.get());
            // Handed out already: another statement of the same text.
            const StatementPtr second = connection.reusableStatement(select);
            ASSERT_TRUE(second && second->exec());
            handedOut.push_back(second.get());
        }
        bool ok = false;
        int value = 0;
        {
            const StatementPtr again = connection.reusableStatement(select);
            ASSERT_TRUE(again && again->exec());
            handedOut.push_back(again.get());
            value = again->columnInt(0, ok);
        }
        // Rollback-journal mode: a reader still holding its lock keeps a
        // writer from committing.
        sqlite3 *writer = nullptr;
        ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &writer), SQLITE_OK);
        writerGotIn = sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO t VALUES(3); COMMIT;", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
        sqlite3_close(writer);

        for (int i = 0; i < 2; ++i) {
            const StatementPtr broken = connection.reusableStatement(QStringLiteral("SELECT * FROM nowhere"));
            ASSERT_TRUE(broken);
            handedOut.push_back(broken.get());
            EXPECT_FALSE(broken->exec());
        }
        EXPECT_EQ(value, 1);
        closed = connection.close();
    }
    // The kept statements die with the close; the destructor's shrink then
    // finds the connection closed.
    EXPECT_EQ(capture.text(), "Error while executing the statement  1 :: no such table: nowhere\n"
                              "Error while executing the statement  1 :: no such table: nowhere\n"
                              + kNotInitialized);
    // The kept one twice; a second of the same text while it was out; and
    // the one that failed to compile, never kept, prepared each time.
    ASSERT_EQ(handedOut.size(), 5u);
    EXPECT_EQ(handedOut[0], handedOut[2]);
    EXPECT_NE(handedOut[0], handedOut[1]);
    EXPECT_TRUE(writerGotIn);
    EXPECT_TRUE(closed);
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t"), "3");
}

// Asking for the WAL's write-back changes nothing that SQLite sees: the rows
// stay, SQLite still removes its WAL at close, and a database without a WAL
// gets no file of that name.
TEST_F(CDBConnectionTest, WalWriteBackLeavesTheFilesToSqlite)
{
    {
        TextRecorder capture; // a connection never opened says so as it goes
        CDBConnection unopened(databasePath(QStringLiteral("never.db")), capture.policy());
        unopened.startWalWriteBack();
    }
    EXPECT_FALSE(QFileInfo::exists(databasePath(QStringLiteral("never.db-wal"))));

    for (const bool wal : {true, false}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        const QString path = databasePath(wal ? QStringLiteral("wal.db") : QStringLiteral("journal.db"));
        execSql(path, std::string(wal ? "PRAGMA journal_mode = WAL;" : "") + "CREATE TABLE t(v TEXT);");
        {
            CDBConnection connection(path, DatabasePolicy());
            ASSERT_TRUE(connection.open());
            for (int i = 0; i < 40; ++i) {
                const StatementPtr statement =
                    connection.prepareStatement(QStringLiteral("INSERT INTO t VALUES (zeroblob(3000))"));
                ASSERT_TRUE(statement && statement->exec());
                connection.startWalWriteBack();
            }
            EXPECT_EQ(QFileInfo::exists(path + QStringLiteral("-wal")), wal);
            EXPECT_FALSE(connection.syncWrittenFiles().failed());
        }
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
        EXPECT_EQ(queryValue(path, "SELECT count(*) FROM t"), "40");
    }
}

// The WAL grows to about as many pages as the checkpoints let accumulate:
// it is reused from its start after each one and never shrinks meanwhile.
TEST_F(CDBConnectionTest, TheWalGrowsAsFarAsTheAutomaticCheckpointLetsIt)
{
    const struct
    {
        int pages;
        qint64 minWalBytes;
        qint64 maxWalBytes;
    } cases[] = {
        {0, 60 * 4096, 1 << 30},  // never: every commit's pages stay in the WAL
        {8, 0, 20 * (4096 + 24)}, // a checkpoint every 8 pages or so
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pages);
        const QString path = databasePath(QStringLiteral("checkpoint-%1.db").arg(c.pages));
        execSql(path, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; CREATE TABLE t(v BLOB);");
        CDBConnection connection(path, DatabasePolicy());
        ASSERT_TRUE(connection.open());
        connection.setWalAutoCheckpoint(c.pages);
        for (int i = 0; i < 80; ++i) {
            const StatementPtr statement = connection.prepareStatement(QStringLiteral("INSERT INTO t VALUES (zeroblob(3000))"));
            ASSERT_TRUE(statement && statement->exec());
        }
        const qint64 walBytes = QFileInfo(path + QStringLiteral("-wal")).size();
        EXPECT_GE(walBytes, c.minWalBytes);
        EXPECT_LE(walBytes, c.maxWalBytes);
    }
}

TEST_F(CDBConnectionTest, CloseWhileBusyWarnsAndStaysUsable)
{
    const QString path = databasePath();
    bool busyClosed = true, stillOpen = false, usable = false, closed = false, openAfter = true;
    TextRecorder capture;
    {
        CDBConnection connection(path, capture.policy());
        ASSERT_TRUE(connection.open());
        // A statement prepared on the raw handle, which the connection does
        // not know about, keeps SQLite from closing.
        sqlite3_stmt *raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(connection.handle(), "SELECT 1", -1, &raw, nullptr), SQLITE_OK);
        busyClosed = connection.close();
        stillOpen = connection.isOpen();
        {
            const StatementPtr statement = connection.prepareStatement(QStringLiteral("CREATE TABLE t(v)"));
            usable = statement && statement->exec();
        }

        sqlite3_finalize(raw);
        closed = connection.close();
        openAfter = connection.isOpen();
    }
    EXPECT_EQ(capture.text(), "Warning :: Sqlite database at " + path.toStdString()
                                  + " is busy. Please try again.\n" + kNotInitialized);
    EXPECT_FALSE(busyClosed);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(usable);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(openAfter);
    EXPECT_EQ(queryValue(path, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), "1");
}

} // namespace
