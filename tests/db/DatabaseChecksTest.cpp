/*
 * Checks readableDatabase and integrityCheck against real files in the test's temporary folder.
 * The files are made either by SQLite, through a raw connection that is closed again before the
 * check runs, or byte by byte. The second way yields what SQLite would not write itself: plain
 * text under a database name, or an index that disagrees with its table.
 */
#include "db/DatabaseChecks.h"

#include "db/DatabasePolicy.h"
#include "tests/db/DbTestFixture.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace {

class DatabaseChecksTest : public DbTestFixture
{
protected:
    // ReadWrite keeps the bytes already there, where WriteOnly alone would truncate, so content
    // can replace a few bytes in the middle of a database. Empty content still creates the file.
    void write(const QString &path, const QByteArray &content, qint64 at = 0) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        file.write(content);
    }

    void exec(const QString &path, const char *sql) const
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(DatabaseChecksTest, ReadableDatabaseTellsTheSystemsReasonFromNoDatabase)
{
    exec(databasePath("good.db"), "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    write(databasePath("empty.db"), QByteArray());
    write(databasePath("text.db"), QByteArray(4096, 'x'));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.db"));
    const struct
    {
        const char *name;
        bool readable;
        bool notADatabase;
        const char *error;
    } cases[] = {
        {"good.db", true, false, ""},
        // SQLite reads an empty file as an empty database.
        {"empty.db", true, false, ""},
        {"text.db", false, true, "file is not a database"},
        {"folder.db", false, false, "not a file"},
        {"missing.db", false, false, "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start out wrong for the case, so a call that leaves one untouched fails: a
        // readable database has to clear the error.
        QString error = "left over";
        bool notADatabase = !c.notADatabase;
        EXPECT_EQ(readableDatabase(databasePath(c.name), error, &notADatabase), c.readable);
        EXPECT_EQ(notADatabase, c.notADatabase);
        EXPECT_EQ(error.toStdString(), c.error);
    }
    // Nothing was left beside any of them.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files, QDir::Name),
              QStringList({"empty.db", "good.db", "text.db"}));
}

TEST_F(DatabaseChecksTest, TheIntegrityCheckFindsADamagedIndex)
{
    const QString path = databasePath("damaged.db");
    // The page size has to come before the first table, as it is fixed once the database has
    // content.
    exec(path, "PRAGMA page_size = 1024; CREATE TABLE t(a TEXT); CREATE INDEX t_a ON t(a);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
               " INSERT INTO t SELECT printf('value-%05d', i) FROM n;");
    EXPECT_EQ(integrityCheck(path, DatabasePolicy()).toStdString(), "ok");
    // A value changed in the table's row behind SQLite's back: the index
    // no longer matches it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 at = file.readAll().indexOf("value-00100");
    file.close();
    ASSERT_GE(at, 0);
    // The new text is as long as the old, 11 bytes, so the record's layout stays valid and only
    // the value differs.
    write(path, "value-0010X", at);
    const QString answer = integrityCheck(path, DatabasePolicy());
    EXPECT_NE(answer.toStdString(), "ok");
    EXPECT_FALSE(answer.isEmpty());
}

} // namespace
