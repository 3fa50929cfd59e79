#include "db/SqliteHandle.h"

#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using SqliteHandleTest = DbTestFixture;

// A statement SQLite compiles is owned by the result; one it refuses gives
// none, with SQLite's code, and leaves the handle's message saying why.
TEST_F(SqliteHandleTest, PreparedStatementsAreOwnedAndRefusalsCarryTheCode)
{
    execSql(databasePath(), "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(7);");
    QString error;
    const SqliteHandle db = openSqliteHandleForReading(databasePath(), error);
    ASSERT_TRUE(db) << error.toStdString();
    const struct
    {
        const char *sql;
        int result;
        const char *message;
    } cases[] = {
        {"SELECT v FROM t", SQLITE_OK, nullptr},
        {"SELEC v FROM t", SQLITE_ERROR, "near \"SELEC\": syntax error"},
        {"SELECT v FROM missing", SQLITE_ERROR, "no such table: missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        int result = -1;
        const SqliteStatement statement = prepareSqliteStatement(db.get(), c.sql, result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(statement != nullptr, c.result == SQLITE_OK);
        if (statement) {
            ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int64(statement.get(), 0), 7);
        } else {
            EXPECT_STREQ(sqlite3_errmsg(db.get()), c.message);
        }
    }
    // Every statement is finalized with its owner: the handle closes cleanly.
    EXPECT_EQ(sqlite3_next_stmt(db.get(), nullptr), nullptr);
}

} // namespace
