#include "db/WalMode.h"

#include "tests/db/DbTestFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using WalModeTest = DbTestFixture;

// The header is read as SQLite wrote it: only a database left in WAL mode
// says so; a file that is no database, or too short to hold the header, or
// none at all does not.
TEST_F(WalModeTest, OnlyADatabaseLeftInWalModeSaysSo)
{
    struct Case
    {
        const char *name;
        const char *sql;
        QByteArray bytes;
        bool wal;
    };
    const Case cases[] = {
        {"wal", "PRAGMA journal_mode = WAL; CREATE TABLE t(a);", {}, true},
        {"rollback", "CREATE TABLE t(a);", {}, false},
        {"back from wal", "PRAGMA journal_mode = WAL; CREATE TABLE t(a); PRAGMA journal_mode = DELETE;", {}, false},
        {"short", nullptr, QByteArray(19, '\2'), false},
        {"no database", nullptr, QByteArray(4096, 'x'), false},
        {"missing", nullptr, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = databasePath(QString::fromLatin1(c.name) + QStringLiteral(".db"));
        if (c.sql)
            execSql(path, c.sql);
        else if (!c.bytes.isEmpty())
            writeTextFile(path, c.bytes);
        EXPECT_EQ(headerSaysWal(path), c.wal);
    }
}

} // namespace
