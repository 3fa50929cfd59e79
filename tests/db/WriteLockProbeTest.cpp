#include "db/WriteLockProbe.h"

#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another process running SQL on a database and keeping its connection (and
// whatever lock the SQL took) until the holder goes; or, with exitAtOnce,
// leaving at once without closing, as a crashed writer would. The system
// reports a lock to a process only when another one holds it, so the holder
// cannot be a second connection in this one. The child ends when its pipe is
// closed; it is never signalled.
class OtherProcess
{
public:
    OtherProcess(const QString &databasePath, const char *sql, bool exitAtOnce = false)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3 *db = nullptr;
            const bool done = sqlite3_open(databasePath.toUtf8().constData(), &db) == SQLITE_OK
                              && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = done ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored = 0;
            if (!exitAtOnce)
                (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 'n';
        m_started = m_child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
        if (exitAtOnce)
            finish();
    }
    ~OtherProcess() { finish(); }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;

    bool started() const { return m_started; }

private:
    void finish()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

    pid_t m_child = -1;
    int m_release = -1;
    bool m_started = false;
};

using WriteLockProbeTest = DbTestFixture;

// Both probes see the write lock another process holds, in either journal
// mode; SQLite's answer names the lock.
TEST_F(WriteLockProbeTest, BothProbesSeeAWriteLockHeldByAnotherProcess)
{
    struct Case
    {
        const char *journalMode;
        bool held;
    };
    for (const Case &c : {Case{"DELETE", false}, Case{"DELETE", true}, Case{"WAL", false}, Case{"WAL", true}}) {
        SCOPED_TRACE(std::string(c.journalMode) + (c.held ? " held" : " free"));
        const QString path = databasePath(QStringLiteral("%1-%2.db").arg(c.journalMode).arg(c.held));
        execSql(path, std::string("PRAGMA journal_mode = ") + c.journalMode + "; CREATE TABLE t(a);");
        const WriteLockProbe probe(path, DatabasePolicy());
        QString error;
        if (!c.held) {
            EXPECT_TRUE(probe.waitUntilFree(0));
            EXPECT_TRUE(probe.tryTake(0, error)) << str(error);
            EXPECT_TRUE(error.isEmpty());
            continue;
        }
        OtherProcess holder(path, "BEGIN IMMEDIATE;");
        ASSERT_TRUE(holder.started());
        EXPECT_FALSE(probe.waitUntilFree(200));
        bool lockHeld = false;
        EXPECT_FALSE(probe.tryTake(200, error, &lockHeld));
        EXPECT_EQ(str(error), "database is locked");
        EXPECT_TRUE(lockHeld);
    }
}

// A database that cannot be written at all is no lock to wait out: the
// caller tells the two apart by SQLite's answer, not by its words.
TEST_F(WriteLockProbeTest, AFileThatIsNoDatabaseIsNoHeldLock)
{
    const QString path = databasePath();
    writeTextFile(path, QByteArray(4096, 'x'));
    QString error;
    bool lockHeld = true;
    EXPECT_FALSE(WriteLockProbe(path, DatabasePolicy()).tryTake(0, error, &lockHeld));
    EXPECT_EQ(str(error), "file is not a database");
    EXPECT_FALSE(lockHeld);
}

// Why there are two probes: a journal left by a writer that died is rolled
// back by SQLite as soon as it is asked for the lock, so only waitUntilFree
// leaves the files as they were.
TEST_F(WriteLockProbeTest, OnlyTakingTheLockRollsBackAJournalLeftByADeadWriter)
{
    const QString path = databasePath();
    execSql(path, "PRAGMA journal_mode = DELETE; CREATE TABLE t(a); INSERT INTO t VALUES('before');");
    // A cache of one page spills the changed pages into the file before the
    // commit, with the journal that undoes them beside it.
    {
        OtherProcess writer(path,
                            "PRAGMA cache_size = 1; BEGIN; INSERT INTO t SELECT randomblob(4000) FROM "
                            "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                            "SELECT i FROM n);",
                            true);
        ASSERT_TRUE(writer.started());
    }
    const QString journal = path + QStringLiteral("-journal");
    ASSERT_TRUE(QFileInfo(journal).size() > 0);
    const QByteArray before = fileHash(path);

    const WriteLockProbe probe(path, DatabasePolicy());
    EXPECT_TRUE(probe.waitUntilFree(0));
    EXPECT_EQ(fileHash(path), before);
    EXPECT_TRUE(QFileInfo::exists(journal));

    QString error;
    EXPECT_TRUE(probe.tryTake(0, error)) << str(error);
    EXPECT_FALSE(QFileInfo::exists(journal));
    EXPECT_EQ(queryValue(path, "SELECT group_concat(a) FROM t"), "before");
}

} // namespace
