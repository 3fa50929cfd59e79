/*
 * Writes small SQLite tables and checks what the record reader makes of them: the ids it lists,
 * the values it puts into an object's members, and the children it attaches from a link table. An
 * object is read in two steps, readRecord for its own row and then readChildRecords for the link
 * rows of the id it holds. Database path, structure cache and recorded output are shared through
 * the fixture, so a test clears the output before a call whose printed line it compares.
 */
#include "tests/migration/MigrationFixture.h"

#include "persistence/CHIntent.h"

namespace {

using RecordReaderTest = MigrationTest;

// An empty list alone says nothing about success: CEmpty gives it with ok true, CMissing with ok
// false and a printed line. A caller has to look at ok before taking a table for empty.
TEST_F(RecordReaderTest, RecordIdsTellAnEmptyTableFromAFailedStatement)
{
    // The ids go in as 3, 3000000000, 7 and are expected back in ascending order. 3000000000 is
    // above 2147483647, so it survives only if ids stay 64-bit all the way.
    execSql(m_path, classTable("CEmpty", "") + classTable("CFull", "")
                        + "INSERT INTO CFull (h_id_h_LONGLONG) VALUES (3), (3000000000), (7);");
    bool ok = false;
    EXPECT_TRUE(m_records->readRecordIds("CEmpty", connection(), &ok).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(m_records->readRecordIds("CFull", connection(), &ok), QList<qint64>({3, 7, 3000000000LL}));
    EXPECT_TRUE(ok);

    m_output.clear();
    EXPECT_TRUE(m_records->readRecordIds("CMissing", connection(), &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_output.take(), "Error while executing the statement  1 :: no such table: CMissing\n");
}

TEST_F(RecordReaderTest, RowIdsBeyondThirtyTwoBitsNameTheirOwnRow)
{
    // The sum is 2147483653, outside the signed 32-bit range, and row 5 is the one its low 31 bits
    // alone would name. Reading 'wide' back shows that the full id chose the row.
    execSql(m_path, classTable("CWide", "name_h_STRING TEXT")
                        + "INSERT INTO CWide VALUES (2147483648 + 5, 0, '', '', '', 'wide');"
                          "INSERT INTO CWide VALUES (5, 0, '', '', '', 'narrow');");
    HSharedPtr object(new CHIntent);
    object->setString("name", QString());
    object->setLongLong("h_id", qlonglong(0));
    ASSERT_TRUE(m_records->readRecord("CWide", object, connection(), 2147483653LL));
    bool ok = false;
    EXPECT_EQ(object->getString("name", ok), "wide");
    EXPECT_EQ(object->getLongLong("h_id", ok), 2147483653LL);
}

TEST_F(RecordReaderTest, ColumnsAreDecodedByTheirTag)
{
    execSql(m_path,
            "CREATE TABLE CValues (h_id_h_LONGLONG INTEGER PRIMARY KEY, big_h_LONGLONG INTEGER, d_h_DOUBLE REAL,"
            " b1_h_BOOL TEXT, b2_h_BOOL TEXT, b3_h_BOOL TEXT, b4_h_BOOL TEXT, s_h_STRING TEXT, sn_h_STRING TEXT,"
            " sl_h_STRINGLIST TEXT, sle_h_STRINGLIST TEXT, il_h_INTLIST TEXT, dl_h_DOUBLELIST TEXT,"
            " bl_h_BOOLLIST TEXT, refs_h_HINTENTLIST TEXT, ref_h_HINTENT TEXT, odd_h_WHATEVER TEXT,"
            " lower_h_string TEXT, extra_h_STRING TEXT, n_h_LONGLONG INTEGER);"
            "INSERT INTO CValues VALUES (1, 1099511627776, 2.5, 'TRUE', 'true', '1', NULL, 'héllo', NULL,"
            " 'a|$||$|b', '', '5|$|x', '1.5|$|y', '1|$|0|$|2', 'CInstallSet', 'CNodeSettings', 'w', 'l', 'e', NULL);");
    const HSharedPtr structure = m_structures->getClassStructure("CValues", connection());
    ASSERT_TRUE(structure);
    // A member the object does not have is not read; one of another kind is
    // left alone by the setter of the column's kind.
    HSharedPtr object(structure->clone());
    // Both reference members get content first, so that the read's effect shows: the list ends
    // with size 0, while the single reference still holds the marker object.
    object->setReferenceList("refs", HIntentList{HSharedPtr(new CHIntent)});
    HSharedPtr marker(new CHIntent);
    marker->setString("mark", "kept");
    object->setReference("ref", marker);
    ASSERT_TRUE(m_records->readRecord("CValues", object, connection(), 1));

    bool ok = false;
    EXPECT_EQ(object->getLongLong("big", ok), 1099511627776LL);
    EXPECT_DOUBLE_EQ(object->getDouble("d", ok), 2.5);
    // Of the four stored values only the upper-case TRUE reads as true. The boolean list further
    // down goes by number instead: '1|$|0|$|2' gives true, false, true.
    EXPECT_TRUE(object->getBool("b1", ok));
    EXPECT_FALSE(object->getBool("b2", ok));
    EXPECT_FALSE(object->getBool("b3", ok));
    EXPECT_FALSE(object->getBool("b4", ok));
    EXPECT_EQ(object->getString("s", ok), QString::fromUtf8("héllo"));
    EXPECT_EQ(object->getString("sn", ok), "");
    // Lists are split at '|$|' and empty parts are kept, so 'a|$||$|b' gives three items, but a
    // wholly empty text gives none. A part that is no number, like the x in '5|$|x', becomes 0.
    EXPECT_EQ(object->getStringList("sl", ok), QStringList({"a", "", "b"}));
    EXPECT_TRUE(object->getStringList("sle", ok).isEmpty());
    EXPECT_EQ(object->getIntList("il", ok), IntList({5, 0}));
    EXPECT_EQ(object->getDoubleList("dl", ok), DoubleList({1.5, 0.0}));
    EXPECT_EQ(object->getBoolList("bl", ok), BoolList({true, false, true}));
    EXPECT_EQ(object->listSize("refs"), 0);
    EXPECT_EQ(object->getReference("ref", ok)->getString("mark", ok), "kept");
    EXPECT_EQ(object->getLongLong("n", ok), 0);
    // A tag of no kind adds no member; a lower-case tag is read like any
    // other.
    EXPECT_FALSE(object->hasMember("odd"));
    EXPECT_EQ(object->getString("lower", ok), "l");
}

TEST_F(RecordReaderTest, AnIdIsAlwaysOneRowsId)
{
    execSql(m_path, classTable("CRows", "name_h_STRING TEXT")
                        + "INSERT INTO CRows (h_id_h_LONGLONG, name_h_STRING) VALUES (-1, 'minus one'), (1, 'first'),"
                          " (2, 'last');");
    HSharedPtr object(new CHIntent);
    object->setString("name", "start");
    bool ok = false;
    // No row has the id 99, yet the call succeeds and the object keeps what it held. A true result
    // therefore does not prove that a row was found.
    ASSERT_TRUE(m_records->readRecord("CRows", object, connection(), 99));
    EXPECT_EQ(object->getString("name", ok), "start");
    // -1 is looked up like any other id; it stands neither for the last row nor for a missing one.
    ASSERT_TRUE(m_records->readRecord("CRows", object, connection(), -1));
    EXPECT_EQ(object->getString("name", ok), "minus one");

    m_output.clear();
    EXPECT_FALSE(m_records->readRecord("CNone", object, connection(), 1));
    EXPECT_EQ(m_output.take(), "Error while executing the statement  1 :: no such table: CNone\n");
    EXPECT_EQ(object->getString("name", ok), "minus one");
}

TEST_F(RecordReaderTest, UntypedIdsAreReadByValueAndARowWithoutAnIdMakesTheTableUnreadable)
{
    // Columns declared without a type leave each value in the class it was inserted with, so the
    // ids really are an integer, a text and a real. Without a primary key the table also accepts
    // the NULL and the second 5 added further down.
    execSql(m_path, "CREATE TABLE CLoose (h_id_h_LONGLONG, name_h_STRING);"
                    "INSERT INTO CLoose VALUES (5, 'integer'), ('6', 'text'), (7.0, 'real');");
    bool ok = false;
    EXPECT_EQ(m_records->readRecordIds("CLoose", connection(), &ok), QList<qint64>({5, 6, 7}));
    EXPECT_TRUE(ok);
    for (const auto &[id, name] : {std::pair<qint64, QString>{5, "integer"}, {6, "text"}, {7, "real"}}) {
        HSharedPtr object(new CHIntent);
        object->setString("name", QString());
        ASSERT_TRUE(m_records->readRecord("CLoose", object, connection(), id));
        EXPECT_EQ(object->getString("name", ok), name);
    }

    // A row that cannot be read by its id, or two rows with one id, make the
    // listing fail (with a line on standard error, not on standard output).
    for (const char *row : {"('08', 'not canonical')", "(NULL, 'none')", "(5.0, 'twin')"}) {
        SCOPED_TRACE(row);
        execSql(m_path, std::string("INSERT INTO CLoose VALUES ") + row + ";");
        m_output.clear();
        EXPECT_TRUE(m_records->readRecordIds("CLoose", connection(), &ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_EQ(m_output.take(), "");
        // The row just inserted has the highest rowid, so this removes it alone and the next case
        // starts from the three good rows again.
        execSql(m_path, std::string("DELETE FROM CLoose WHERE rowid = (SELECT max(rowid) FROM CLoose);"));
    }
}

// Gives each test a node with the id 10, read but still without children, and two install sets and
// a settings row to link to. CFederationNodeData stays out of the structure cache, which one test
// relies on.
class ChildRecordsTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        execSql(m_path, nodeSchema()
                            + "INSERT INTO CNodeData (h_id_h_LONGLONG, ip_h_STRING) VALUES (10, '10.0.0.1');"
                              "INSERT INTO CInstallSet (h_id_h_LONGLONG, name_h_STRING) VALUES (1, 'one'), (2, 'two');"
                              "INSERT INTO CNodeSettings (h_id_h_LONGLONG, poll_h_LONGLONG) VALUES (4, 60);");
        for (const char *name : {"CNodeData", "CNodeSettings", "CInstallSet"}) {
            HSharedPtr structure = m_structures->getClassStructure(name, connection());
            ASSERT_TRUE(structure);
            structure->setClassName(name);
            m_structures->cacheClassStructure(name, structure);
        }
        // The row is read into a clone, so the cached structure keeps its defaults for objects
        // made from it later.
        m_node = HSharedPtr(m_structures->cachedClassStructure("CNodeData")->clone());
        ASSERT_TRUE(m_records->readRecord("CNodeData", m_node, connection(), 10));
    }

    // Takes one or more bracketed tuples separated by commas: parent id, child id, child class,
    // member name. The insert names no columns, so a test that replaces the link table must keep
    // that order.
    void link(const std::string &rows) { execSql(m_path, "INSERT INTO CNodeData_polymorphic VALUES " + rows + ";"); }

    HSharedPtr m_node;
};

TEST_F(ChildRecordsTest, LinkRowsAttachFilledChildrenInRowOrder)
{
    // Set 2 is linked before set 1, so the expected order is that of the link rows, not of the
    // ids. Following the row of parent 11 would make the list three long.
    link("(10, 2, 'CInstallSet', 'install_sets'), (10, 1, 'CInstallSet', 'install_sets'),"
         "(10, 4, 'CNodeSettings', 'settings'), (11, 1, 'CInstallSet', 'install_sets')");
    ASSERT_TRUE(m_records->readChildRecords("CNodeData", m_node, connection()));
    bool ok = false;
    ASSERT_EQ(m_node->listSize("install_sets"), 2);
    EXPECT_EQ(m_node->referenceAt("install_sets", 0, ok)->getString("name", ok), "two");
    EXPECT_EQ(m_node->referenceAt("install_sets", 1, ok)->getString("name", ok), "one");
    EXPECT_EQ(m_node->referenceAt("install_sets", 1, ok)->className(), "CInstallSet");
    const HSharedPtr settings = m_node->getReference("settings", ok);
    EXPECT_EQ(settings->getLongLong("poll", ok), 60);
    EXPECT_EQ(settings->getLongLong("h_id", ok), 4);
}

TEST_F(ChildRecordsTest, RowsThatCannotBeFollowedAddNoChild)
{
    link("(10, 1, 'CFederationNodeData', 'federation'),"                       // no cached structure
         "(10, 1, 'CInstallSet', 'no_such_member'),"                          // parent lacks the member
         "(10, 2, 'CInstallSet', 'ip'),"                                      // not a reference member
         "(10, 1, 'CInstallSet\"; DROP TABLE \"CNodeData\"; --', 'install_sets')");
    // Rows that lead nowhere are passed over and the call still succeeds, whereas a missing link
    // table makes it fail.
    ASSERT_TRUE(m_records->readChildRecords("CNodeData", m_node, connection()));
    bool ok = false;
    EXPECT_TRUE(m_node->getReference("federation", ok)->isEmptyDefault());
    EXPECT_FALSE(m_node->hasMember("no_such_member"));
    EXPECT_EQ(m_node->getString("ip", ok), "10.0.0.1");
    EXPECT_EQ(m_node->listSize("install_sets"), 0);
    EXPECT_EQ(queryValue(m_path, "SELECT count(*) FROM CNodeData"), "1");
}

// A link whose child row is absent still adds a child. Its h_id is the default 0 and not the 77 of
// the link, so the child does not show which row was wanted.
TEST_F(ChildRecordsTest, ALinkToAMissingRowAttachesTheDefaults)
{
    link("(10, 77, 'CInstallSet', 'install_sets')");
    ASSERT_TRUE(m_records->readChildRecords("CNodeData", m_node, connection()));
    bool ok = false;
    ASSERT_EQ(m_node->listSize("install_sets"), 1);
    const HSharedPtr child = m_node->referenceAt("install_sets", 0, ok);
    EXPECT_EQ(child->getString("name", ok), "");
    EXPECT_EQ(child->getLongLong("h_id", ok), 0);
}

TEST_F(ChildRecordsTest, ParentIdsBeyondThirtyTwoBitsFindTheirLinks)
{
    // The call has no argument for the parent's id and takes it from this member, so changing it
    // is enough to look for another parent's links.
    m_node->setLongLong("h_id", 4294967306LL); // 2^32 + 10 must not alias id 10
    link("(10, 1, 'CInstallSet', 'install_sets'), (4294967306, 2, 'CInstallSet', 'install_sets')");
    ASSERT_TRUE(m_records->readChildRecords("CNodeData", m_node, connection()));
    bool ok = false;
    ASSERT_EQ(m_node->listSize("install_sets"), 1);
    EXPECT_EQ(m_node->referenceAt("install_sets", 0, ok)->getString("name", ok), "two");
}

TEST_F(ChildRecordsTest, LinkColumnsAreFoundInAnyLetterCase)
{
    execSql(m_path, "DROP TABLE CNodeData_polymorphic;"
                    "CREATE TABLE CNodeData_polymorphic (Parent_Id INTEGER, CHILD_ID INTEGER, Child_Type TEXT,"
                    " child_NAME TEXT);");
    link("(10, 2, 'CInstallSet', 'install_sets'), (10, 4, 'CNodeSettings', 'settings')");
    ASSERT_TRUE(m_records->readChildRecords("CNodeData", m_node, connection()));
    bool ok = false;
    ASSERT_EQ(m_node->listSize("install_sets"), 1);
    EXPECT_EQ(m_node->referenceAt("install_sets", 0, ok)->getString("name", ok), "two");
    EXPECT_EQ(m_node->getReference("settings", ok)->getLongLong("poll", ok), 60);
}

TEST_F(ChildRecordsTest, ChildIdsAreIdsEvenWhenMinusOneAndOthersNameNoRow)
{
    execSql(m_path, "INSERT INTO CInstallSet (h_id_h_LONGLONG, name_h_STRING) VALUES (-1, 'minus one'), (3, 'last');");
    // All three rows add a child: -1 finds the row stored under that id, while 'x' and NULL match
    // none and give a child with an empty name.
    link("(10, -1, 'CInstallSet', 'install_sets'), (10, 'x', 'CInstallSet', 'install_sets'),"
         " (10, NULL, 'CInstallSet', 'install_sets')");
    ASSERT_TRUE(m_records->readChildRecords("CNodeData", m_node, connection()));
    bool ok = false;
    ASSERT_EQ(m_node->listSize("install_sets"), 3);
    EXPECT_EQ(m_node->referenceAt("install_sets", 0, ok)->getString("name", ok), "minus one");
    EXPECT_EQ(m_node->referenceAt("install_sets", 1, ok)->getString("name", ok), "");
    EXPECT_EQ(m_node->referenceAt("install_sets", 2, ok)->getString("name", ok), "");
}

// The links of a node table come from one scan while readNodes runs, and
// from a query per parent otherwise: both must find the same children, in
// the same order, whatever the link table's column types and the stored
// values' classes.
TEST_F(ChildRecordsTest, TheLinkScanAndThePerParentQueryFindTheSameChildren)
{
    for (const std::string type : {"INTEGER", "TEXT", "", "NUMERIC", "REAL"}) {
        SCOPED_TRACE(type);
        // Each pass rebuilds the link table with another column type, and SQLite's type affinity
        // then decides how the same nine rows are stored. The install sets and settings from SetUp
        // stay.
        execSql(m_path, "DELETE FROM CNodeData; DROP TABLE CNodeData_polymorphic;"
                        "CREATE TABLE CNodeData_polymorphic (parent_id " + type + ", child_id " + type
                            + ", child_type, child_name);"
                              "INSERT INTO CNodeData (h_id_h_LONGLONG, ip_h_STRING, node_session_h_STRING)"
                              " VALUES (10, 'a', 'S'), (-1, 'b', 'S'), (11, 'c', 'S');"
                              "INSERT INTO CNodeData_polymorphic VALUES"
                              " (10, 1, 'CInstallSet', 'install_sets'), ('10', '2', 'CInstallSet', 'install_sets'),"
                              " (10.0, 4, 'CNodeSettings', 'settings'), ('010', 2, 'CInstallSet', 'install_sets'),"
                              " (-1, 2, 'CInstallSet', 'install_sets'), ('-1', '1', 'CInstallSet', 'install_sets'),"
                              " (' 11', 1, 'CInstallSet', 'install_sets'), (NULL, 1, 'CInstallSet', 'install_sets'),"
                              " (11, '01', 'CInstallSet', 'install_sets');");
        // Renders a node as its ip, its set names in list order and its poll value, as in
        // a:one,two,60. Without settings the last part is a dash, because reading poll from the
        // default reference leaves ok false.
        const auto describe = [](const HSharedPtr &node) {
            bool ok = false;
            QStringList children;
            for (qint64 i = 0; i < node->listSize("install_sets"); ++i)
                children << node->referenceAt("install_sets", i, ok)->getString("name", ok);
            const qint64 poll = node->getReference("settings", ok)->getLongLong("poll", ok);
            children << (ok ? QString::number(poll) : QString("-"));
            return node->getString("ip", ok) + ":" + children.join(",");
        };
        HIntentList scanned;
        ASSERT_TRUE(readNodes("S", scanned));
        QStringList byScan;
        QStringList byQuery;
        for (const HSharedPtr &node : scanned) {
            byScan << describe(node);
            bool ok = false;
            HSharedPtr alone(m_structures->cachedClassStructure("CNodeData")->clone());
            ASSERT_TRUE(m_records->readRecord("CNodeData", alone, connection(), node->getLongLong("h_id", ok)));
            ASSERT_TRUE(m_records->readChildRecords("CNodeData", alone, connection()));
            byQuery << describe(alone);
        }
        byScan.sort();
        byQuery.sort();
        EXPECT_EQ(byScan.join(" "), byQuery.join(" "));
        // Numeric columns convert what looks like a number when it is stored
        // ('010', ' 11', '01'); the others keep it as it came, and then only
        // exact ids count (10.0 is one in an untyped column, not as text).
        const bool numeric = type == "INTEGER" || type == "NUMERIC" || type == "REAL";
        const bool text = type == "TEXT";
        // In a numeric column the parent ids 10, '10' and '010' give node 10 the sets one, two,
        // two, and 10.0 gives it the settings; a text column stores '10.0', so the settings drop
        // out. For node 11 an unconverted ' 11' is no match and the child id '01' names no row, so
        // one nameless child remains: c:,-.
        QStringList expected = {numeric ? "a:one,two,two,60" : text ? "a:one,two,-" : "a:one,two,60",
                                "b:two,one,-", numeric ? "c:one,one,-" : "c:,-"};
        expected.sort();
        EXPECT_EQ(byScan.join(" "), expected.join(" "));
    }
}

// A link table that cannot be queried is a failure, not a node without children.
TEST_F(ChildRecordsTest, MissingLinkTableFails)
{
    execSql(m_path, "DROP TABLE CNodeData_polymorphic;");
    m_output.clear();
    EXPECT_FALSE(m_records->readChildRecords("CNodeData", m_node, connection()));
    EXPECT_EQ(m_output.take(), "Error while executing the statement  1 :: no such table: CNodeData_polymorphic\n");
}

} // namespace
