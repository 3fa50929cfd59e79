/*
 * Checks that an index loaded once from a class's link table gives each parent its own rows in
 * table order, and that a failed load leaves it unloaded and without rows. Each test sets up the
 * table with plain SQL or leaves it out, loads the index through the fixture's connection, and
 * compares rows as text. The captured output is compared too, so a stray message fails a test.
 */
#include "migration/LinkIndex.h"

#include "tests/migration/MigrationFixture.h"

#include <QStringList>

namespace {

using LinkIndexTest = MigrationTest;

// Each parent's rows as "child_id/child_type/child_name", in index order.
QStringList rowsText(const LinkIndex &index, qint64 parentId)
{
    QStringList rows;
    // The child id is optional: a row without a usable one still counts and shows as "none".
    for (const LinkRow &row : index.rowsOf(parentId)) {
        rows.append(QStringLiteral("%1/%2/%3")
                        .arg(row.childId ? QString::number(*row.childId) : QStringLiteral("none"), row.childType,
                             row.childName));
    }
    return rows;
}

TEST_F(LinkIndexTest, OneScanGivesEachParentItsRowsInTableOrder)
{
    // Untyped columns keep what they are given: ids as integers, reals and
    // text, and values that are no id at all.
    execSql(m_path, "CREATE TABLE CNodeData_polymorphic (parent_id, Child_Id, CHILD_TYPE, child_name, extra);"
                    "INSERT INTO CNodeData_polymorphic VALUES"
                    " (2, 20, 'CInstallSet', 'install_sets', 'x'),"
                    " ('1', '10', 'CNodeSettings', 'settings', NULL),"
                    " (2, 21.0, 'CInstallSet', 'install_sets', NULL),"
                    " (1.0, 'eleven', 'CFederationNodeData', 'federation', NULL),"
                    " ('01', 99, 'CInstallSet', 'install_sets', NULL),"
                    " (NULL, 98, 'CInstallSet', 'install_sets', NULL),"
                    " (-1, 5, 'CInstallSet', 'install_sets', NULL);");
    LinkIndex index("CNodeData");
    EXPECT_FALSE(index.loaded());
    // Emptied here so that the next check sees only what load prints.
    m_output.clear();
    ASSERT_TRUE(index.load(connection()));
    EXPECT_EQ(m_output.take(), "");
    EXPECT_TRUE(index.loaded());

    // Text '1' and real 1.0 both mean parent 1. 'eleven' is no id, yet its row stays, without a
    // child id.
    EXPECT_EQ(rowsText(index, 1), (QStringList{"10/CNodeSettings/settings", "none/CFederationNodeData/federation"}));
    EXPECT_EQ(rowsText(index, 2), (QStringList{"20/CInstallSet/install_sets", "21/CInstallSet/install_sets"}));
    // -1 is an id like any other; "01" and NULL are none.
    EXPECT_EQ(rowsText(index, -1), (QStringList{"5/CInstallSet/install_sets"}));
    // A NULL parent converted to a number would give 0, so the empty answer for 0 shows that row
    // was dropped.
    EXPECT_TRUE(rowsText(index, 3).isEmpty());
    EXPECT_TRUE(rowsText(index, 0).isEmpty());
}

TEST_F(LinkIndexTest, ATableThatCannotBeReadIsNoIndex)
{
    LinkIndex index("CMissing");
    m_output.clear();
    EXPECT_FALSE(index.load(connection()));
    EXPECT_EQ(m_output.take(), "Error while executing the statement  1 :: no such table: CMissing_polymorphic\n");
    EXPECT_FALSE(index.loaded());
    EXPECT_TRUE(rowsText(index, 1).isEmpty());
}

} // namespace
