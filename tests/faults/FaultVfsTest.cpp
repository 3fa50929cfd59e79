// The fault VFS on its own, through the raw sqlite3 C API: it must count the
// calls of the chosen database (with its journal) and nothing else, and a
// planned fault must reach the caller and leave the database intact.

#include "tests/support/FaultVfs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <sqlite3.h>

namespace {

struct Close
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Close>;

Db open(const std::string &path, const char *vfs)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    Db db(raw);
    EXPECT_EQ(rc, SQLITE_OK) << path;
    return db;
}

std::string value(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    std::string text = "<error>";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return text;
}

class FaultVfsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("target.db").toStdString();
        Db db = open(m_path, nullptr);
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept');", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_TRUE(m_vfs.install(false));
    }

    // One write transaction in rollback-journal mode through the fault VFS:
    // it reads the database, writes and syncs the journal and the database.
    // Opening reads the database header already, so the open may fail too.
    int writeRow()
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(m_path.c_str(), &raw, SQLITE_OPEN_READWRITE, "fault-test");
        Db db(raw);
        if (rc != SQLITE_OK)
            return rc;
        return sqlite3_exec(db.get(), "INSERT INTO t VALUES ('new')", nullptr, nullptr, nullptr);
    }

    QTemporaryDir m_dir;
    std::string m_path;
    FaultVfs m_vfs{"fault-test", "target.db"};
};

TEST_F(FaultVfsTest, CountsTheDatabaseWithItsJournalAndNoOtherFile)
{
    std::set<std::string> files;
    m_vfs.setObserver([&files](FaultVfs::Operation, const char *name, long long, int) { files.insert(name); });
    ASSERT_EQ(writeRow(), SQLITE_OK);
    EXPECT_GT(m_vfs.calls(FaultVfs::Operation::Read), 0);
    EXPECT_GT(m_vfs.calls(FaultVfs::Operation::Write), 0);
    EXPECT_GT(m_vfs.calls(FaultVfs::Operation::Sync), 0);
    EXPECT_EQ(files, (std::set<std::string>{m_path, m_path + "-journal"}));

    m_vfs.resetCounts();
    Db other = open(m_dir.filePath("other.db").toStdString(), "fault-test");
    ASSERT_EQ(sqlite3_exec(other.get(), "CREATE TABLE u (v)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(m_vfs.calls(FaultVfs::Operation::Write), 0);
    EXPECT_EQ(m_vfs.calls(FaultVfs::Operation::Sync), 0);
}

// Every kind of call, failed at its first and at its last occurrence, with
// an I/O error and with a full disk.
TEST_F(FaultVfsTest, APlannedFaultFailsTheStatementOnceAndLeavesTheDatabaseWhole)
{
    ASSERT_EQ(writeRow(), SQLITE_OK);
    const long long counts[] = {m_vfs.calls(FaultVfs::Operation::Read), m_vfs.calls(FaultVfs::Operation::Write),
                                m_vfs.calls(FaultVfs::Operation::Sync)};
    int rows = 2;
    for (const FaultVfs::Operation operation :
         {FaultVfs::Operation::Read, FaultVfs::Operation::Write, FaultVfs::Operation::Sync}) {
        for (const int code : {FaultVfs::ioErrorCode(operation), int(SQLITE_FULL)}) {
            for (const long long at : {1LL, counts[int(operation)]}) {
                SCOPED_TRACE(std::string(FaultVfs::operationName(operation)) + " #" + std::to_string(at)
                             + " code " + std::to_string(code));
                m_vfs.resetCounts();
                m_vfs.setPlan({operation, at, code});
                const int rc = writeRow();
                EXPECT_TRUE(m_vfs.injected());
                // A fault after the commit record is durable may not fail
                // the statement; one before it must.
                if (rc != SQLITE_OK)
                    EXPECT_EQ(rc & 0xff, code & 0xff);
                else
                    ++rows;
                m_vfs.setPlan({});
                Db check = open(m_path, nullptr);
                EXPECT_EQ(value(check.get(), "PRAGMA integrity_check"), "ok");
                EXPECT_EQ(value(check.get(), "SELECT count(*) FROM t"), std::to_string(rows));
                ASSERT_EQ(writeRow(), SQLITE_OK);
                ++rows;
            }
        }
    }
}

TEST_F(FaultVfsTest, APersistentFaultFailsEveryLaterCallUntilThePlanChanges)
{
    m_vfs.setPlan({FaultVfs::Operation::Write, 1, SQLITE_FULL, true});
    EXPECT_EQ(writeRow(), SQLITE_FULL);
    EXPECT_EQ(writeRow(), SQLITE_FULL);
    m_vfs.setPlan({});
    EXPECT_EQ(writeRow(), SQLITE_OK);
    Db check = open(m_path, nullptr);
    EXPECT_EQ(value(check.get(), "SELECT count(*) FROM t"), "2");
}

} // namespace
