#include "migration/StoredCredentials.h"

#include "db/CDBConnection.h"
#include "db/CDBDatabase.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const std::string kUnitA(64, 'a');
const std::string kUnitB(64, 'b');
const std::string kUnitC(128, 'c');

class StoredCredentialsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("zorva.pdb");
        execSql(m_path,
                "CREATE TABLE CSessionData (h_id_h_LONGLONG INTEGER PRIMARY KEY, username_h_STRING TEXT);"
                "CREATE TABLE CInstallSet (h_id_h_LONGLONG INTEGER PRIMARY KEY, username_h_STRING TEXT,"
                " Password_h_STRING TEXT);"
                "CREATE TABLE CNodeData (h_id_h_LONGLONG INTEGER PRIMARY KEY, username_h_STRING TEXT,"
                " password_h_STRING TEXT);"
                // A session's user name is plain text of the product's own.
                "INSERT INTO CSessionData (username_h_STRING) VALUES ('" + kUnitA + "');");
    }

    StoredCredentials read(int limit) const
    {
        return StoredCredentials::read(CDBDatabase::readOnly(m_path, DatabasePolicy()).connect(), limit);
    }

    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(StoredCredentialsTest, OnlyValuesOfTheCipherTextsFormAreTakenTheOthersCounted)
{
    execSql(m_path, "INSERT INTO CNodeData (username_h_STRING, password_h_STRING) VALUES"
                    " ('admin', '" + kUnitB + "'), ('', NULL), ('" + kUnitC + "', '00aa11bb'), (NULL, x'" + kUnitA
                        + "');"
                    // Not the column the product stores credentials in.
                    "INSERT INTO CInstallSet (username_h_STRING, Password_h_STRING) VALUES ('x', '" + kUnitA + "');");
    const StoredCredentials found = read(5);
    // Table order, then username before password; a BLOB is no stored text,
    // and empty values say nothing.
    EXPECT_EQ(found.cipherTexts, QStringList({QString::fromStdString(kUnitC), QString::fromStdString(kUnitB)}));
    // "x", "admin" and "00aa11bb".
    EXPECT_EQ(found.otherValues, 3);
}

TEST_F(StoredCredentialsTest, ReadingStopsAtTheLimitAndAnEmptyDatabaseGivesNothing)
{
    EXPECT_TRUE(read(5).cipherTexts.isEmpty());
    EXPECT_EQ(read(5).otherValues, 0);
    execSql(m_path, "INSERT INTO CNodeData (username_h_STRING, password_h_STRING) VALUES"
                    " ('" + kUnitA + "', '" + kUnitB + "'), ('" + kUnitB + "', '" + kUnitA + "');");
    EXPECT_EQ(read(3).cipherTexts.size(), 3);
    EXPECT_EQ(read(1).cipherTexts, QStringList({QString::fromStdString(kUnitA)}));
    EXPECT_TRUE(read(0).cipherTexts.isEmpty());
    // A database that cannot be read gives nothing, which passes no check.
    const StoredCredentials missing =
        StoredCredentials::read(CDBDatabase::readOnly(m_dir.filePath("missing.pdb"), DatabasePolicy()).connect(), 5);
    EXPECT_TRUE(missing.cipherTexts.isEmpty());
}

} // namespace
