/*
 * Checks that two pieces of SQL agree on what counts as an id: storedIdSql, whose column idAt
 * turns into a number or nothing, and storedIdMatchSql, which compares a column with a bound id.
 * Both run over one table of eleven differently stored values, and the rows that read as 7 are
 * those that matching 7 finds.
 */
#include "migration/RowScan.h"

#include "db/CDBConnection.h"
#include "db/CDBDatabase.h"
#include "db/CDBStatement.h"
#include "persistence/StorageFormat.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Link rows hold ids as the product wrote them: integers, reals, texts.
// Reading one gives the id or none; matching one by a bound id finds every
// stored form of it, and nothing else.
TEST(RowScanTest, AnIdIsReadAndMatchedInEveryStoredForm)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("links.pdb");
    // The blob x'37' holds the same byte as the text '7' but counts as no id, as do 7.5, '07' and
    // ' 7'.
    execSql(path, "CREATE TABLE links (n INTEGER PRIMARY KEY, parent_id);"
                  "INSERT INTO links (n, parent_id) VALUES (1, 7), (2, '7'), (3, 7.0), (4, '07'), (5, ' 7'),"
                  " (6, NULL), (7, x'37'), (8, -1), (9, '-1'), (10, 7.5), (11, 9223372036854775807);");
    const ConnectionPtr connection = CDBDatabase::readOnly(path, DatabasePolicy()).connect();

    const StatementPtr read =
        connection->prepareStatement(QStringLiteral("SELECT %1 FROM links ORDER BY n").arg(storedIdSql("parent_id")));
    ASSERT_TRUE(read && read->exec());
    std::vector<std::string> ids;
    // After exec() the statement already stands on the first row, so the loop uses that row before
    // calling next(); a column count of 0 ends it at once.
    for (bool row = read->columnCount() > 0; row; row = read->next()) {
        const std::optional<qint64> id = idAt(*read, 0);
        ids.push_back(id ? std::to_string(*id) : "none");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"7", "7", "7", "none", "none", "none", "none", "-1", "-1", "none",
                                             "9223372036854775807"}));

    // The last case, 70, is stored nowhere and gives an empty result, not an error.
    const struct
    {
        qint64 id;
        std::vector<std::string> rows;
    } cases[] = {
        {7, {"1", "2", "3"}},
        {-1, {"8", "9"}},
        {9223372036854775807, {"11"}},
        {70, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const StatementPtr match = connection->prepareStatement(
            QStringLiteral("SELECT n FROM links WHERE %1 ORDER BY n").arg(storedIdMatchSql("parent_id")));
        ASSERT_TRUE(match);
        bindStoredId(*match, 1, c.id);
        ASSERT_TRUE(match->exec());
        std::vector<std::string> rows;
        bool ok = false;
        for (bool row = match->columnCount() > 0; row; row = match->next())
            rows.push_back(match->columnText(0, ok).toStdString());
        EXPECT_EQ(rows, c.rows);
    }
}

} // namespace
