/*
 * Drives the one shared pool through init, acquire, release and reset. After init has stored a
 * path and tried to switch that file to WAL, acquire opens a new connection to it; reset forgets
 * the path but leaves connections already handed out as they are. The pool outlives each test, so
 * its path has to be cleared before the next one starts. Messages go to stdout, and the tests
 * compare the captured text, including what a connection prints as it is destroyed.
 */
#include "db/CDBConnectionPool.h"
#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QWeakPointer>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kNotInitialized = "ERROR :: Database not yet initialized";

class CDBConnectionPoolTest : public DbTestFixture
{
protected:
    // The pool is a single object for the whole process, so a path left in it would carry over
    // into the next test, even when this one stopped at a failed assertion.
    void TearDown() override { pool().reset(); }

    static CDBConnectionPool &pool() { return CDBConnectionPool::instance(); }

    // Runs one statement on the connection and returns its first column as
    // text ("" without a row), or "<failed>".
    static QString firstValue(CDBConnection &connection, const QString &sql)
    {
        CDBStatement *statement = connection.prepare(sql);
        if (!statement)
            return QStringLiteral("<failed>");
        bool ok = false;
        QString value = QStringLiteral("<failed>");
        // A statement without columns, such as CREATE TABLE, yields an empty string on success,
        // which keeps it apart from the marker for a failure.
        if (statement->exec())
            value = statement->columnCount() > 0 ? statement->columnText(0, ok) : QString();
        // The statement goes back whether exec succeeded or not, and only after the value has been
        // read from it.
        connection.finalize(statement);
        return value;
    }
};

TEST_F(CDBConnectionPoolTest, InstanceIsOneObject)
{
    EXPECT_EQ(&CDBConnectionPool::instance(), &CDBConnectionPool::instance());
}

TEST_F(CDBConnectionPoolTest, InitSwitchesTheFileToWal)
{
    struct Case
    {
        const char *name;
        const char *setupSql; // nullptr: the file does not exist yet
    };
    const Case cases[] = {
        {"new file", nullptr},
        {"existing database", "CREATE TABLE t(v); INSERT INTO t VALUES('kept');"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = databasePath(QString::fromUtf8(c.name) + QStringLiteral(".db"));
        if (c.setupSql) {
            execSql(path, c.setupSql);
            // SQLite starts a database in delete mode, so a later answer of wal can only come from
            // init.
            ASSERT_EQ(queryValue(path, "PRAGMA journal_mode"), "delete");
        }
        StdoutCapture capture;
        pool().init(path);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(pool().databasePath(), path);
        EXPECT_TRUE(QFileInfo::exists(path));
        // WAL mode is recorded in the database file itself, so it can be read back by path,
        // without the pool.
        EXPECT_EQ(queryValue(path, "PRAGMA journal_mode"), "wal");
        if (c.setupSql) {
            EXPECT_EQ(queryValue(path, "SELECT v FROM t"), "kept");
        }
        pool().reset();
    }
}

TEST_F(CDBConnectionPoolTest, InitOnAFileThatIsNoDatabaseWarnsAndKeepsThePath)
{
    const QString path = databasePath(QStringLiteral("junk.pdb"));
    // The 39 characters repeated 40 times make 1560 bytes, well past SQLite's 100-byte header, so
    // the file is turned down for its content and not taken for an empty new database.
    writeTextFile(path, QByteArray("this is not a database, only some text\n").repeated(40));

    StdoutCapture capture;
    pool().init(path);
    EXPECT_EQ(capture.text(), "Error while executing the statement  26 :: file is not a database\n"
                              "Failed to enable WAL journal mode\n");
    EXPECT_EQ(pool().databasePath(), path);

    StdoutCapture later;
    {
        ConnectionPtr connection = pool().acquire();
        ASSERT_FALSE(connection.isNull());
        EXPECT_TRUE(connection->isOpen());
        EXPECT_EQ(connection->databasePath(), path);
        EXPECT_EQ(firstValue(*connection, QStringLiteral("SELECT count(*) FROM sqlite_master")),
                  QStringLiteral("<failed>"));
    }
    // A single line, read after the connection is gone: the failed SELECT printed it, and neither
    // acquiring the connection nor letting go of it added anything.
    EXPECT_EQ(later.text(), "Error while executing the statement  26 :: file is not a database\n");
}

TEST_F(CDBConnectionPoolTest, InitWithoutAPathExecutesNothingAndWarns)
{
    StdoutCapture capture;
    pool().init(QString());
    // One refusal from the set-up's prepare, one from its connection's
    // shrink_memory on the way out.
    EXPECT_EQ(capture.text(), kNotInitialized + kNotInitialized + "Failed to enable WAL journal mode\n");
    EXPECT_TRUE(pool().databasePath().isEmpty());
}

TEST_F(CDBConnectionPoolTest, EachAcquireOpensANewConnectionToTheFile)
{
    const QString path = databasePath();
    pool().init(path);
    ConnectionPtr first = pool().acquire();
    ConnectionPtr second = pool().acquire();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(first->isOpen());
    EXPECT_TRUE(second->isOpen());

    StdoutCapture capture;
    // Each statement commits by itself, so the row is in the file by the time the second
    // connection reads it.
    EXPECT_EQ(firstValue(*first, QStringLiteral("CREATE TABLE t(v)")), QString());
    EXPECT_EQ(firstValue(*first, QStringLiteral("INSERT INTO t VALUES('seen')")), QString());
    EXPECT_EQ(firstValue(*second, QStringLiteral("SELECT v FROM t")), QStringLiteral("seen"));
    // The 10000-page cache belonged to the set-up's own connection only.
    EXPECT_NE(firstValue(*second, QStringLiteral("PRAGMA cache_size")), QStringLiteral("10000"));
    EXPECT_EQ(capture.text(), "");
}

TEST_F(CDBConnectionPoolTest, AcquireAfterResetGivesAnUnopenedConnection)
{
    pool().init(databasePath());
    pool().reset();
    EXPECT_TRUE(pool().databasePath().isEmpty());

    StdoutCapture capture;
    // The results are kept outside the block because the connection prints once more as it is
    // destroyed, and the text is compared after that. Each starts as the opposite of what is
    // expected, so a value that was never assigned fails the test.
    bool open = true;
    int state = 0;
    bool prepared = true;
    {
        ConnectionPtr connection = pool().acquire();
        ASSERT_FALSE(connection.isNull());
        open = connection->isOpen();
        state = connection->openState();
        prepared = connection->prepare(QStringLiteral("SELECT 1")) != nullptr;
    }
    // The first refusal answers the SELECT, the second comes from the connection's destruction at
    // the end of the block.
    EXPECT_EQ(capture.text(), kNotInitialized + kNotInitialized);
    EXPECT_FALSE(open);
    EXPECT_EQ(state, -1);
    EXPECT_FALSE(prepared);
}

TEST_F(CDBConnectionPoolTest, ReleaseClosesTheLastCopyOnly)
{
    pool().init(databasePath());
    ConnectionPtr connection = pool().acquire();
    // A weak pointer does not keep the connection alive. It becomes null when the last strong one
    // goes, which shows the destruction without touching the object.
    const QWeakPointer<CDBConnection> watcher = connection;
    ConnectionPtr copy = connection;

    // The pointer is moved in, so the caller keeps no share in the connection; of the two owners
    // only the copy is left.
    pool().release(std::move(connection));
    ASSERT_FALSE(watcher.isNull());
    EXPECT_TRUE(copy->isOpen());

    pool().release(std::move(copy));
    EXPECT_TRUE(watcher.isNull());
}

TEST_F(CDBConnectionPoolTest, ConnectionsKeepTheFileTheyWereOpenedOn)
{
    const QString firstPath = databasePath(QStringLiteral("first.db"));
    const QString secondPath = databasePath(QStringLiteral("second.db"));
    pool().init(firstPath);
    ConnectionPtr early = pool().acquire();
    pool().reset();
    pool().init(secondPath);
    ConnectionPtr late = pool().acquire();

    EXPECT_EQ(early->databasePath(), firstPath);
    EXPECT_EQ(late->databasePath(), secondPath);
    // By now the pool points at the second file. The table must still land in the first, which the
    // counts of 1 and 0 below confirm.
    EXPECT_EQ(firstValue(*early, QStringLiteral("CREATE TABLE only_first(v)")), QString());
    early.reset();
    late.reset();
    EXPECT_EQ(queryValue(firstPath, "SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_EQ(queryValue(secondPath, "SELECT count(*) FROM sqlite_master"), "0");
    EXPECT_EQ(queryValue(secondPath, "PRAGMA journal_mode"), "wal");
}

} // namespace
