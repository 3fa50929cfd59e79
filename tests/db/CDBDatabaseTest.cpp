/*
 * Checks a database held as a value: a path with a policy, made writable or read-only, that opens
 * connections to its file and can switch that file to WAL. Two such values serve two files side by
 * side. Messages reach a recorder through the policy, and where several steps print, the tests
 * empty the recorder in between so that each message is tied to its step. Effects on a file are
 * read back by path, apart from the value under test.
 */
#include "db/CDBDatabase.h"
#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextRecorder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

namespace {

class CDBDatabaseTest : public DbTestFixture
{
protected:
    // Runs one statement on the connection and returns its first column as
    // text ("" without a row), or "<failed>".
    static QString firstValue(CDBConnection &connection, const QString &sql)
    {
        // The holder gives the statement back on every way out of this method, so no call to
        // finalize is needed. The text is already in a string of its own by then.
        const StatementPtr statement = connection.prepareStatement(sql);
        if (!statement)
            return QStringLiteral("<failed>");
        bool ok = false;
        QString value = QStringLiteral("<failed>");
        // Success without columns gives an empty string, so a CREATE TABLE that worked is not
        // mistaken for one that failed.
        if (statement->exec())
            value = statement->columnCount() > 0 ? statement->columnText(0, ok) : QString();
        return value;
    }
};

TEST_F(CDBDatabaseTest, EnableWalSwitchesTheFileToWal)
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
            // Makes sure the file starts in SQLite's default mode; otherwise the check for wal
            // below would pass without any switch.
            ASSERT_EQ(queryValue(path, "PRAGMA journal_mode"), "delete");
        }
        TextRecorder capture;
        EXPECT_TRUE(CDBDatabase::writable(path, capture.policy()).enableWal());
        EXPECT_EQ(capture.text(), "");
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(queryValue(path, "PRAGMA journal_mode"), "wal");
        // A second value made from the same path gives the answer, which shows that the mode lives
        // in the file and not in the object that switched it.
        EXPECT_TRUE(CDBDatabase::writable(path, DatabasePolicy()).journalModeIsWal());
        if (c.setupSql) {
            EXPECT_EQ(queryValue(path, "SELECT v FROM t"), "kept");
        }
    }
}

// A database that is only read keeps its journal mode, and no file is made.
TEST_F(CDBDatabaseTest, AReadOnlyDatabaseIsNeverSwitched)
{
    const QString path = databasePath(QStringLiteral("kept.db"));
    execSql(path, "CREATE TABLE t(v);");
    // The refusal is told by the return value, and the mode read back afterwards shows that
    // nothing was written either.
    EXPECT_FALSE(CDBDatabase::readOnly(path, DatabasePolicy()).enableWal());
    EXPECT_EQ(queryValue(path, "PRAGMA journal_mode"), "delete");

    const QString missing = databasePath(QStringLiteral("missing.db"));
    // A connection object is handed out even when the file could not be opened, so the caller has
    // to ask isOpen and not test the pointer.
    const ConnectionPtr connection = CDBDatabase::readOnly(missing, DatabasePolicy()).connect();
    EXPECT_FALSE(connection->isOpen());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(CDBDatabaseTest, EnableWalOnAFileThatIsNoDatabaseFailsAndItsConnectionsReportIt)
{
    const QString path = databasePath(QStringLiteral("junk.pdb"));
    writeTextFile(path, QByteArray("this is not a database, only some text\n").repeated(40));
    TextRecorder capture;
    const CDBDatabase database = CDBDatabase::writable(path, capture.policy());

    // Taking the text also empties the recorder, so the next comparison sees only what enableWal
    // prints.
    capture.take();
    EXPECT_FALSE(database.enableWal());
    EXPECT_EQ(capture.take(), "Error while executing the statement  26 :: file is not a database\n");

    {
        const ConnectionPtr connection = database.connect();
        ASSERT_FALSE(connection.isNull());
        // SQLite reads the header only when a statement first needs the file. The open therefore
        // succeeds, and error 26 waits for the SELECT.
        EXPECT_TRUE(connection->isOpen());
        EXPECT_EQ(connection->databasePath(), path);
        EXPECT_EQ(firstValue(*connection, QStringLiteral("SELECT count(*) FROM sqlite_master")),
                  QStringLiteral("<failed>"));
    }
    // Read after the block so that the connection's end is covered too: the failed SELECT accounts
    // for the only line.
    EXPECT_EQ(capture.take(), "Error while executing the statement  26 :: file is not a database\n");
}

TEST_F(CDBDatabaseTest, EachConnectionIsANewOneToTheFile)
{
    const QString path = databasePath();
    TextRecorder capture;
    const CDBDatabase database = CDBDatabase::writable(path, capture.policy());
    ASSERT_TRUE(database.enableWal());
    const ConnectionPtr first = database.connect();
    const ConnectionPtr second = database.connect();
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(first->isOpen());
    EXPECT_TRUE(second->isOpen());

    capture.take();
    EXPECT_EQ(firstValue(*first, QStringLiteral("CREATE TABLE t(v)")), QString());
    EXPECT_EQ(firstValue(*first, QStringLiteral("INSERT INTO t VALUES('seen')")), QString());
    // This connection was opened before the table existed. It finds the row all the same, because
    // SQLite notices the changed schema and reads it again from the shared file.
    EXPECT_EQ(firstValue(*second, QStringLiteral("SELECT v FROM t")), QStringLiteral("seen"));
    // The 10000-page cache belonged to the set-up's own connection only.
    EXPECT_NE(firstValue(*second, QStringLiteral("PRAGMA cache_size")), QStringLiteral("10000"));
    EXPECT_EQ(capture.text(), "");
}

// Two databases held at once: each connection goes to the file of the value
// that made it, whatever was made in between.
TEST_F(CDBDatabaseTest, ConnectionsGoToTheirOwnDatabase)
{
    const QString firstPath = databasePath(QStringLiteral("first.db"));
    const QString secondPath = databasePath(QStringLiteral("second.db"));
    const CDBDatabase first = CDBDatabase::writable(firstPath, DatabasePolicy());
    const CDBDatabase second = CDBDatabase::writable(secondPath, DatabasePolicy());
    ConnectionPtr early = first.connect();
    // The first file has an open connection while the second is switched, so a switch that reached
    // the wrong file would show in the journal modes compared at the end.
    ASSERT_TRUE(second.enableWal());
    ConnectionPtr late = second.connect();

    EXPECT_EQ(early->databasePath(), firstPath);
    EXPECT_EQ(late->databasePath(), secondPath);
    // Run after both connections exist: had it followed the database used last, the table would be
    // counted in the second file, giving 0 and 1 in place of 1 and 0.
    EXPECT_EQ(firstValue(*early, QStringLiteral("CREATE TABLE only_first(v)")), QString());
    early.reset();
    late.reset();
    EXPECT_EQ(queryValue(firstPath, "SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_EQ(queryValue(secondPath, "SELECT count(*) FROM sqlite_master"), "0");
    // Connecting alone does not change the journal mode. The first database was never asked to
    // enable WAL, so its file keeps SQLite's default.
    EXPECT_EQ(queryValue(firstPath, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(queryValue(secondPath, "PRAGMA journal_mode"), "wal");
}

} // namespace
