/*
 * Checks how a table's column names become a structure, an object that holds the members and their
 * defaults but no row. The tests create tables with plain SQL, ask m_structures for the structure
 * over a connection, and compare its member names, types and default values. A table that cannot
 * be used gives a null pointer, and the tests that check the printed text clear m_output first so
 * that earlier output does not count. The last test needs no table: it stores a structure by hand
 * and looks it up again.
 */
#include "tests/migration/MigrationFixture.h"

#include "persistence/CHIntent.h"

#include <QMetaType>

namespace {

using ClassStructureCacheTest = MigrationTest;

TEST_F(ClassStructureCacheTest, BookkeepingOnlyTableGivesTheFiveMembersWithDefaults)
{
    execSql(m_path, classTable("CEmpty", ""));
    const HSharedPtr structure = m_structures->getClassStructure("CEmpty", connection());
    ASSERT_TRUE(structure);
    // The structure does not carry the table's name: code that needs "CEmpty" cannot get it from
    // here.
    EXPECT_EQ(structure->className(), "CHIntent");
    EXPECT_EQ(structure->memberNames(),
              QStringList({"h_id", "attachable_id", "attachable_type", "created_at", "update_at"}));
    bool ok = false;
    EXPECT_EQ(structure->memberType("h_id"), int(QMetaType::LongLong));
    EXPECT_EQ(structure->getLongLong("h_id", ok), 0);
    EXPECT_EQ(structure->memberType("attachable_type"), int(QMetaType::QString));
    EXPECT_EQ(structure->getString("attachable_type", ok), "");
}

TEST_F(ClassStructureCacheTest, ColumnNamesBecomeMembersOnlyWithAKnownTag)
{
    struct Case
    {
        const char *column;
        const char *member; // nullptr: no member
        int type;           // QMetaType id, or -1 for a registered id checked by name
    };
    // The tag decides the type, whatever its case and whatever SQL type is declared: ok_h_BOOL is
    // TEXT yet gives a Bool. Four columns give no member: flag has an unknown tag, a_h_b_h_STRING
    // has two separators, plain has none, and _h_STRING has no name before its tag.
    execSql(m_path, "CREATE TABLE \"CShape\" (ip_h_string TEXT, count_h_LongLong INTEGER, flag_h_BOOLEAN TEXT, "
                    "a_h_b_h_STRING TEXT, plain TEXT, ratio_h_DOUBLE REAL, ok_h_BOOL TEXT, "
                    "names_h_STRINGLIST TEXT, ids_h_INTLIST TEXT, ds_h_DOUBLELIST TEXT, bs_h_BOOLLIST TEXT, "
                    "ref_h_HINTENT TEXT, refs_h_HINTENTLIST TEXT, _h_STRING TEXT);");
    const HSharedPtr structure = m_structures->getClassStructure("CShape", connection());
    ASSERT_TRUE(structure);
    const Case cases[] = {
        {"ip_h_string", "ip", QMetaType::QString},
        {"count_h_LongLong", "count", QMetaType::LongLong},
        {"ratio_h_DOUBLE", "ratio", QMetaType::Double},
        {"ok_h_BOOL", "ok", QMetaType::Bool},
        {"names_h_STRINGLIST", "names", QMetaType::QStringList},
        {"ids_h_INTLIST", "ids", intListMetaTypeId()},
        {"ds_h_DOUBLELIST", "ds", doubleListMetaTypeId()},
        {"bs_h_BOOLLIST", "bs", boolListMetaTypeId()},
        {"ref_h_HINTENT", "ref", sharedPtrMetaTypeId()},
        {"refs_h_HINTENTLIST", "refs", intentListMetaTypeId()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(structure->memberType(c.member), c.type) << c.column;
    // Fourteen columns less the four without a member leave ten. The count also catches a name the
    // next loop does not try, such as a_h_b.
    EXPECT_EQ(structure->memberNames().size(), int(std::size(cases)));
    for (const char *absent : {"flag", "a", "b", "plain", ""})
        EXPECT_FALSE(structure->hasMember(absent)) << absent;

    bool ok = false;
    // An unfilled reference is an object without members, not null, so a null test alone does not
    // show that it is empty.
    const HSharedPtr reference = structure->getReference("ref", ok);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->className(), "CHIntent");
    EXPECT_TRUE(reference->memberNames().isEmpty());
}

TEST_F(ClassStructureCacheTest, MissingTableOrFailedStatementGivesNull)
{
    EXPECT_FALSE(m_structures->getClassStructure("CNowhere", connection()));

    // A connection to no file cannot prepare.
    m_output.clear();
    EXPECT_FALSE(m_structures->getClassStructure("CNowhere", CDBDatabase::readOnly(QString(), m_output.policy()).connect()));
    // The refused prepare, then the connection's own clean-up on the way out.
    EXPECT_EQ(m_output.take(), "ERROR :: Database not yet initializedERROR :: Database not yet initialized");
}

// Two columns of known tags for one member: each row would give the member
// two values, so the table is refused, naming both; a column of no known tag
// beside a member's column is no second column.
TEST_F(ClassStructureCacheTest, TwoColumnsForOneMemberRefuseTheTable)
{
    // In twins only weight collides, since STRINGX is no known tag and x keeps one column. In
    // single, weight and Weight are two members because member names are case-sensitive.
    execSql(m_path, "CREATE TABLE twins (h_id_h_LONGLONG INTEGER PRIMARY KEY, weight_h_DOUBLE REAL, "
                    "weight_h_longlong INTEGER, x_h_STRING TEXT, x_h_STRINGX TEXT);"
                    "CREATE TABLE single (weight_h_DOUBLE REAL, weight_h_NOTATAG TEXT, Weight_h_LONGLONG INTEGER);");
    m_output.clear();
    EXPECT_FALSE(m_structures->getClassStructure("twins", connection()));
    const HSharedPtr single = m_structures->getClassStructure("single", connection());
    // Both lookups ran before this, so the single message also shows that the second table raised
    // no problem.
    EXPECT_EQ(m_output.takeProblems(),
              "ERROR :: The table twins has two columns for the member weight, weight_h_DOUBLE and weight_h_longlong; "
              "its rows cannot be read\n");
    EXPECT_EQ(m_output.take(), "");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->memberNames(), QStringList({"weight", "Weight"}));
}

TEST_F(ClassStructureCacheTest, TableNamesAreQuotedAsIdentifiers)
{
    execSql(m_path, "CREATE TABLE \"odd \"\"name\" (x_h_STRING TEXT);"
                    "CREATE TABLE victim (v_h_STRING TEXT);");
    const HSharedPtr odd = m_structures->getClassStructure("odd \"name", connection());
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->memberNames(), QStringList({"x"}));

    // Unless the quote after victim is doubled, it ends the identifier and the rest is read as
    // SQL. Quoted whole, the text is just the name of a table that does not exist, hence null.
    EXPECT_FALSE(m_structures->getClassStructure("victim\"); DROP TABLE victim; --", connection()));
    EXPECT_EQ(queryValue(m_path, "SELECT count(*) FROM sqlite_master WHERE name = 'victim'"), "1");
}

TEST_F(ClassStructureCacheTest, ClonesOfAStructureDoNotShareReferencedObjects)
{
    execSql(m_path, classTable("CHolder", "ref_h_HINTENT TEXT"));
    const HSharedPtr structure = m_structures->getClassStructure("CHolder", connection());
    ASSERT_TRUE(structure);
    HSharedPtr first(structure->clone());
    HSharedPtr second(structure->clone());
    bool ok = false;
    const HSharedPtr firstReference = first->getReference("ref", ok);
    const HSharedPtr secondReference = second->getReference("ref", ok);
    ASSERT_TRUE(firstReference && secondReference);
    EXPECT_NE(firstReference.data(), secondReference.data());
    firstReference->setString("changed", "yes");
    EXPECT_FALSE(secondReference->hasMember("changed"));
    // The original matters too: a change that reached it would pass into clones made from it
    // later.
    EXPECT_FALSE(structure->getReference("ref", ok)->hasMember("changed"));
}

TEST_F(ClassStructureCacheTest, CacheLookupIsByExactName)
{
    EXPECT_FALSE(m_structures->cachedClassStructure("CNodeData"));
    HSharedPtr structure(new CHIntent);
    m_structures->cacheClassStructure("CNodeData", structure);
    // The cache hands back the stored object itself, not a copy, so a change made through one
    // pointer is seen through the other.
    EXPECT_EQ(m_structures->cachedClassStructure("CNodeData").data(), structure.data());
    // SQLite ignores ASCII case in table names, but the cache's key does not.
    EXPECT_FALSE(m_structures->cachedClassStructure("cnodedata"));
}

} // namespace
