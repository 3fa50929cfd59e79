/*
 * Tests the copying of a database and the care of what an interrupted copy leaves behind. A copy
 * is written under an unfinished name and renamed when whole, so the tests compare the folder's
 * complete file list after each step. Leftovers are imitated with small files of plain bytes,
 * since their names, and for journals and WALs their size, decide the outcome. The last test sets
 * a copy against a lock held by another thread and measures how long it waits.
 */
#include "db/DatabaseChecks.h"
#include "db/DatabaseCopy.h"
#include "db/DatabasePolicy.h"

#include "tests/db/DbTestFixture.h"
#include "tests/db/LockHolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <sqlite3.h>

namespace {

class DatabaseCopyTest : public DbTestFixture
{
protected:
    void write(const QString &path, const QByteArray &content) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Sorted by name, so a test can compare the whole folder with a fixed list and notice a stray
    // file as well as a missing one.
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }
};

void exec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The copy takes its name only once it is whole: nothing is left under the
// name it had while it was written.
TEST_F(DatabaseCopyTest, ACopyIsNamedOnlyWhenItIsWhole)
{
    const QString database = databasePath("zorva.pdb");
    exec(database, "CREATE TABLE CNodeData (h_id_h_LONGLONG INTEGER PRIMARY KEY, ip_h_STRING TEXT);"
                   "INSERT INTO CNodeData (ip_h_STRING) VALUES ('10.0.0.1');");
    const QString copy = databasePath("zorva.pdb.before-migration-20261216-043012");
    QString error;
    ASSERT_TRUE(backupDatabase(database, copy, error, DatabasePolicy())) << error.toStdString();
    EXPECT_EQ(files(), QStringList({"zorva.pdb", "zorva.pdb.before-migration-20261216-043012"}));
    EXPECT_EQ(integrityCheck(copy, DatabasePolicy()).toStdString(), "ok");
    QStringList columns;
    ASSERT_TRUE(tableColumns(copy, "CNodeData", columns, error, DatabasePolicy()));
    EXPECT_EQ(columns, QStringList({"h_id_h_LONGLONG", "ip_h_STRING"}));
    // A table that does not exist is no failure: the call succeeds with an empty list. The list
    // still holds the two names of the call before, so this also shows that it is cleared.
    ASSERT_TRUE(tableColumns(copy, "CSessionData", columns, error, DatabasePolicy()));
    EXPECT_TRUE(columns.isEmpty());

    // A second copy under the same name is refused, and the first stays.
    EXPECT_FALSE(backupDatabase(database, copy, error, DatabasePolicy()));
    EXPECT_EQ(files(), QStringList({"zorva.pdb", "zorva.pdb.before-migration-20261216-043012"}));
    // The prefix goes before the file's name, not before the path, so the unfinished copy lies in
    // the same folder as the finished one.
    EXPECT_EQ(unfinishedCopyName(copy).toStdString(),
              databasePath("unfinished-zorva.pdb.before-migration-20261216-043012").toStdString());
    EXPECT_TRUE(isUnfinishedCopyName(unfinishedCopyName(copy)));
    EXPECT_FALSE(isUnfinishedCopyName(copy));
}

// What a killed copy leaves is removed with its journal; nothing else is.
TEST_F(DatabaseCopyTest, OnlyUnfinishedCopiesOfTheDatabaseAreRemoved)
{
    // The copy of 050000 has its journal beside it, that of 060000 has none, and of 070000 only
    // the journal is left. The last two names carry the prefix but belong to another database or
    // to none.
    for (const char *name : {"zorva.pdb", "zorva.pdb.before-migration-20261216-043012",
                             "unfinished-zorva.pdb.before-migration-20261216-050000",
                             "unfinished-zorva.pdb.before-migration-20261216-050000-journal",
                             "unfinished-zorva.pdb.before-restore-20261216-060000",
                             "unfinished-zorva.pdb.before-restore-20261216-070000-journal",
                             "unfinished-other.pdb.before-migration-20261216-050000", "unfinished-notes.txt"})
        write(databasePath(name), "bytes");
    const QStringList removed = removeUnfinishedCopies(m_dir.path(), "zorva.pdb");
    // Only copies are reported. Both journals are gone from the folder as well, even the one
    // without a copy, but neither is in this list.
    EXPECT_EQ(removed, QStringList({databasePath("unfinished-zorva.pdb.before-migration-20261216-050000"),
                                    databasePath("unfinished-zorva.pdb.before-restore-20261216-060000")}));
    EXPECT_EQ(files(), QStringList({"unfinished-notes.txt", "unfinished-other.pdb.before-migration-20261216-050000",
                                    "zorva.pdb", "zorva.pdb.before-migration-20261216-043012"}));
}

// Runs through each companion file absent, empty and with content: only one with content counts,
// so an empty journal or WAL left beside a finished file does not condemn it.
TEST_F(DatabaseCopyTest, AJournalOrAWalWithFramesBesideAFileIsAnUnfinishedWrite)
{
    const QString copy = databasePath("copy");
    write(copy, "");
    const struct
    {
        const char *beside;
        QByteArray content;
        bool unfinished;
    } cases[] = {
        {"", "", false},
        {"-journal", "", false},
        {"-journal", "hot", true},
        {"-wal", "", false},
        {"-wal", "frames", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.beside);
        const QString besidePath = copy + c.beside;
        // The first case has no companion. Without this test its path would be the copy itself,
        // which would be overwritten here and removed below.
        if (*c.beside)
            write(besidePath, c.content);
        EXPECT_EQ(!unfinishedWriteBeside(copy).isEmpty(), c.unfinished);
        if (*c.beside)
            QFile::remove(besidePath);
    }
}

// A source another program keeps locked is waited for within the copy's
// policy's bound: a lock held past it fails the copy with SQLite's reason and
// leaves no copy, and a shorter one is waited out.
TEST_F(DatabaseCopyTest, ALockedSourceIsWaitedForWithinThePolicysBound)
{
    const QString database = databasePath("zorva.pdb");
    // With a rollback journal an exclusive transaction keeps readers out; in WAL mode the copy
    // could read past it. The table has the column s because the lock holder inserts into t(s).
    exec(database, "PRAGMA journal_mode = DELETE; CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);");
    const struct
    {
        const char *name;
        qint64 boundMs;
        bool copied;
    } cases[] = {
        {"held past the bound", 200, false},
        {"let go within the bound", 5000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DatabasePolicy policy;
        policy.setBusyTimeoutMs(c.boundMs);
        // Named after the bound, copy-200 and copy-5000, so the cases never meet each other's
        // file, as an existing copy is refused.
        const QString copy = databasePath(QStringLiteral("copy-%1").arg(c.boundMs));
        QString error;
        bool copied = !c.copied;
        qint64 tookMs = 0;
        {
            // The holder's default, BEGIN IMMEDIATE, would still let the copy read. Leaving this
            // block joins the holder's thread, so the lock is gone before the next case begins.
            LockHolder holder(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, 800, "BEGIN EXCLUSIVE;");
            ASSERT_TRUE(holder.locked());
            QElapsedTimer clock;
            clock.start();
            copied = backupDatabase(database, copy, error, policy);
            // Read before the holder is joined, or the time would include the rest of the hold
            // even when the copy gave up early.
            tookMs = clock.elapsed();
        }
        EXPECT_EQ(copied, c.copied) << error.toStdString();
        EXPECT_EQ(QFileInfo::exists(copy), c.copied);
        if (c.copied) {
            // The hold of 800 ms starts in the other thread, a little before the clock does, so
            // the wait seen here can be somewhat shorter.
            EXPECT_GE(tookMs, 700);
        } else {
            EXPECT_EQ(error.toStdString(), "database is locked");
            // Giving up in less than the hold shows that the bound of 200 ms ended the wait, not
            // the release of the lock.
            EXPECT_LT(tookMs, 800);
        }
    }
}

} // namespace
