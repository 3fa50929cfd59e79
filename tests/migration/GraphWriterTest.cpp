/*
 * Writes small object graphs to a temporary SQLite database and reads the rows back with plain
 * SQL, so that values, ids, parent links, error output and rollback can be checked. The fixture
 * creates the tables, and its helpers build objects whose shape comes from those tables; a test
 * then changes the object or the schema before inserting. Most inserts go through
 * insertInTransaction, which gives the id of the top row or no value on failure. The last test
 * stands apart from the fixture and calls the writer directly, once for each of two database
 * encodings.
 */
#include "tests/migration/MigrationFixture.h"

#include "db/StatementUtils.h"
#include "persistence/CHIntent.h"
#include "persistence/StorageFormat.h"

#include <QRegularExpression>

namespace {

// A target database with a node class, two child classes and their link
// tables, written with plain SQL.
class GraphWriterTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        createSchema();
    }

    // Writes to whatever database m_path names at the time, so a test that switches to another
    // file has to call it again. Only CNodeData and CNodeSettings get link tables, since they are
    // the classes here with reference members.
    void createSchema()
    {
        // A column is named after the member, then _h_ and its type: member node_id of type STRING
        // becomes node_id_h_STRING. The HINTENT and HINTENTLIST columns are TEXT because they hold
        // the class name of the children; the ids go into the link tables.
        execSql(m_path,
                classTable("CNodeData",
                           "node_id_h_STRING TEXT, big_h_LONGLONG INTEGER, ratio_h_DOUBLE REAL, on_h_BOOL TEXT,"
                           " off_h_BOOL TEXT, names_h_STRINGLIST TEXT, ids_h_INTLIST TEXT, ds_h_DOUBLELIST TEXT,"
                           " bs_h_BOOLLIST TEXT, settings_h_HINTENT TEXT, install_sets_h_HINTENTLIST TEXT,"
                           " federation_h_HINTENT TEXT")
                    + classTable("CNodeSettings", "poll_h_LONGLONG INTEGER, node_specific_data_h_HINTENT TEXT")
                    + classTable("CNodeSpecificDataPlaceHolder", "data_h_STRING TEXT")
                    + classTable("CInstallSet", "name_h_STRING TEXT")
                    + linkTable("CNodeData") + linkTable("CNodeSettings"));
    }

    // A new object of the class, shaped by its table.
    HSharedPtr newObject(const QString &className)
    {
        // Callers need a separate object from each call: nodeGraph names one CInstallSet "one" and
        // another "two", and both must keep their own name.
        HSharedPtr structure = m_structures->getClassStructure(className, connection());
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded
        // here, and the empty object returned below keeps callers from going through a null
        // pointer.
        EXPECT_TRUE(structure) << className.toStdString();
        if (!structure)
            return HSharedPtr(new CHIntent);
        // The class name decides which table the object is written to; an object named CStranger
        // fails with "no such table: CStranger".
        structure->setClassName(className);
        structure->markAsNew();
        return structure;
    }

    HSharedPtr installSet(const QString &name)
    {
        HSharedPtr set = newObject("CInstallSet");
        set->setString("name", name);
        return set;
    }

    // A node with settings (holding a placeholder) and two install sets.
    HSharedPtr nodeGraph()
    {
        // The members off and federation are left unset on purpose, so that the first test also
        // sees what is written for an untouched bool and an untouched reference. The value 1 << 40
        // is too large for 32 bits, and the empty middle name checks that a list keeps its empty
        // elements.
        HSharedPtr node = newObject("CNodeData");
        node->setString("node_id", "n-1");
        node->setLongLong("big", qlonglong(1) << 40);
        node->setDouble("ratio", 0.125);
        node->setBool("on", true);
        node->setStringList("names", {"a", "", "b"});
        node->setIntList("ids", {-5, qlonglong(1) << 40});
        node->setDoubleList("ds", {1.23456789, 3.0});
        node->setBoolList("bs", {true, false});
        HSharedPtr settings = newObject("CNodeSettings");
        settings->setLongLong("poll", qlonglong(60));
        settings->setReference("node_specific_data", newObject("CNodeSpecificDataPlaceHolder"));
        node->setReference("settings", settings);
        node->setReferenceList("install_sets", {installSet("one"), installSet("two")});
        return node;
    }

    // Holds the id of the top object's row, or no value if the graph was not written. An id may be
    // zero or negative, so test whether there is a value and not its sign.
    std::optional<qint64> insertTopLevel(const HSharedPtr &object)
    {
        return insertInTransaction(object, connection());
    }

    // The count comes back as text, so compare it with "0" and not with a number. The table name
    // is placed between double quotes and must not contain one itself.
    std::string count(const std::string &table)
    {
        return queryValue(m_path, "SELECT count(*) FROM \"" + table + "\"");
    }
};

TEST_F(GraphWriterTest, AGraphIsWrittenWithEncodingsBookkeepingAndLinks)
{
    const HSharedPtr node = nodeGraph();
    // Drops anything printed while the graph was being built, so that the check below sees only
    // the output of the insert.
    m_output.clear();
    const std::optional<qint64> id = insertTopLevel(node);
    EXPECT_EQ(m_output.take(), "");
    ASSERT_EQ(id, 1);
    bool ok = false;
    // The insert also stores the new id in the object itself, as its h_id member.
    EXPECT_EQ(node->getLongLong("h_id", ok), 1);

    // Values are compared as text, where the integer 1 and the string "1" look alike, so typeof is
    // needed to tell how SQLite stored them.
    const Rows rows = querySql(m_path,
                               "SELECT node_id_h_STRING, big_h_LONGLONG, typeof(big_h_LONGLONG), ratio_h_DOUBLE,"
                               " on_h_BOOL, off_h_BOOL, names_h_STRINGLIST, ids_h_INTLIST, ds_h_DOUBLELIST,"
                               " bs_h_BOOLLIST, settings_h_HINTENT, install_sets_h_HINTENTLIST,"
                               " federation_h_HINTENT, attachable_id_h_LONGLONG, attachable_type_h_STRING"
                               " FROM CNodeData");
    ASSERT_EQ(rows.size(), 1u);
    // List elements are joined with |$|, so "a", "", "b" becomes a|$||$|b with two separators side
    // by side. A single bool is written as TRUE or FALSE but as 1 or 0 inside a list, and
    // 1.23456789 in a list is cut to six significant digits. Two children of one class give its
    // name once. The final -1 and empty type mark an object without a parent.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"n-1", "1099511627776", "integer", "0.125", "TRUE", "FALSE",
                                                 "a|$||$|b", "-5|$|1099511627776", "1.23457|$|3", "1|$|0",
                                                 "CNodeSettings", "CInstallSet", "", "-1", ""}));
    // The federation member never held an object: no row, no link.
    EXPECT_EQ(queryValue(m_path, "SELECT count(*) FROM CNodeData_polymorphic WHERE child_name = 'federation'"), "0");

    // Ids are counted per table, so the node and its settings both have id 1. The parent is known
    // only from attachable_id together with attachable_type.
    EXPECT_EQ(querySql(m_path, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                               " poll_h_LONGLONG, node_specific_data_h_HINTENT FROM CNodeSettings"),
              (Rows{{"1", "1", "CNodeData", "60", "CNodeSpecificDataPlaceHolder"}}));
    EXPECT_EQ(querySql(m_path, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                               " data_h_STRING FROM CNodeSpecificDataPlaceHolder"),
              (Rows{{"1", "1", "CNodeSettings", ""}}));
    EXPECT_EQ(querySql(m_path, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                               " name_h_STRING FROM CInstallSet ORDER BY 1"),
              (Rows{{"1", "1", "CNodeData", "one"}, {"2", "1", "CNodeData", "two"}}));
    // Sorting by rowid shows the order in which the links were written: the two install sets
    // follow their order in the list.
    EXPECT_EQ(querySql(m_path, "SELECT parent_id, child_id, child_type, child_name, typeof(child_id)"
                               " FROM CNodeData_polymorphic ORDER BY rowid"),
              (Rows{{"1", "1", "CNodeSettings", "settings", "integer"},
                    {"1", "1", "CInstallSet", "install_sets", "integer"},
                    {"1", "2", "CInstallSet", "install_sets", "integer"}}));
    EXPECT_EQ(querySql(m_path, "SELECT parent_id, child_id, child_type, child_name FROM CNodeSettings_polymorphic"),
              (Rows{{"1", "1", "CNodeSpecificDataPlaceHolder", "node_specific_data"}}));

    // The hour is on the twelve-hour clock: 01 to 12, then am or pm.
    const QRegularExpression timestamp(
        "^[A-Z][a-z]{2}-\\d{2}-\\d{4} (0[1-9]|1[0-2]):\\d{2}:\\d{2}:\\d{3} [ap]m$");
    // One node and two install sets with two stamps each give six values. They are matched against
    // a pattern because they change with every run, which is also why the comparisons above leave
    // these columns out.
    for (const auto &row : querySql(m_path, "SELECT created_at_h_STRING, update_at_h_STRING FROM CNodeData"
                                            " UNION ALL SELECT created_at_h_STRING, update_at_h_STRING FROM CInstallSet"))
        for (const std::string &value : row)
            EXPECT_TRUE(timestamp.match(QString::fromStdString(value)).hasMatch()) << value;
}

// Without their underscores, node_id, nodeid and _node__id_ are all the same word. Parameter names
// made that way would collide, and one value would land in several columns.
TEST_F(GraphWriterTest, EveryColumnHasAParameterOfItsOwnAndHIdIsNeverBound)
{
    // Members whose names differ only in underscores are still two columns.
    execSql(m_path, "ALTER TABLE CNodeData ADD COLUMN nodeid_h_STRING TEXT;"
                    "ALTER TABLE CNodeData ADD COLUMN _node__id__h_STRING TEXT;");
    // Created after the ALTER TABLE statements, so that the shape read from the table includes the
    // two new columns.
    HSharedPtr node = newObject("CNodeData");
    node->setString("node_id", "with one underscore");
    node->setString("nodeid", "without");
    node->setString("_node__id_", "with four");
    // If this value were bound, the row would get id -1. The row gets 1 instead, because SQLite
    // assigns the id.
    node->setLongLong("h_id", qlonglong(-1));
    ASSERT_EQ(insertTopLevel(node), 1);
    EXPECT_EQ(querySql(m_path, "SELECT h_id_h_LONGLONG, node_id_h_STRING, nodeid_h_STRING, _node__id__h_STRING"
                               " FROM CNodeData"),
              (Rows{{"1", "with one underscore", "without", "with four"}}));
}

// Whatever the table does to an INSERT, the graph is written whole under the
// ids its rows really have, or not at all.
TEST_F(GraphWriterTest, AnInsertThatWritesNoRowOrGivesItNoIdFailsTheGraph)
{
    // In the first four cases SQLite reports success although a row was skipped, so the result
    // code alone does not show the loss. In the fourth, the name "one" is already in the table and
    // the UNIQUE rule silently ignores the first install set.
    const char *cases[] = {
        "CREATE TRIGGER skip BEFORE INSERT ON CNodeData BEGIN SELECT RAISE(IGNORE); END;",
        "CREATE TRIGGER skip BEFORE INSERT ON CInstallSet WHEN NEW.name_h_STRING = 'two'"
        " BEGIN SELECT RAISE(IGNORE); END;",
        "CREATE TRIGGER skip BEFORE INSERT ON CNodeSettings_polymorphic BEGIN SELECT RAISE(IGNORE); END;",
        "DROP TABLE CInstallSet; CREATE TABLE CInstallSet (h_id_h_LONGLONG INTEGER PRIMARY KEY,"
        " attachable_id_h_LONGLONG, attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING,"
        " name_h_STRING TEXT UNIQUE ON CONFLICT IGNORE);"
        "INSERT INTO CInstallSet (name_h_STRING) VALUES ('one');",
        // h_id is no row id here: the new row would carry none.
        "DROP TABLE CInstallSet; CREATE TABLE CInstallSet (h_id_h_LONGLONG, attachable_id_h_LONGLONG,"
        " attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING, name_h_STRING);",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const char *sql = cases[i];
        SCOPED_TRACE(sql);
        // Each case gets its own file, since the triggers and replaced tables of one case would
        // otherwise affect the next.
        useDatabase(QString("case-%1.pdb").arg(i));
        createSchema();
        execSql(m_path, sql);
        // This is "1" in the fourth case, which puts a row in beforehand, and "0" in the others.
        const std::string before = queryValue(m_path, "SELECT count(*) FROM CInstallSet");
        EXPECT_EQ(insertTopLevel(nodeGraph()), std::nullopt);
        for (const char *table : {"CNodeData", "CNodeSettings", "CNodeSpecificDataPlaceHolder",
                                  "CNodeData_polymorphic", "CNodeSettings_polymorphic"})
            EXPECT_EQ(count(table), "0") << table;
        EXPECT_EQ(count("CInstallSet"), before);
    }
}

// SQLite gives a new row the highest id plus one: after -5 the node gets -4, and after -1 the
// install sets get 0 and 1. Code that took zero or a negative id for a failure would break here.
TEST_F(GraphWriterTest, NewIdsOfZeroAndBelowAreIdsLikeAnyOther)
{
    execSql(m_path, "INSERT INTO CNodeData (h_id_h_LONGLONG) VALUES (-5);"
                    "INSERT INTO CInstallSet (h_id_h_LONGLONG) VALUES (-1);");
    HSharedPtr node = newObject("CNodeData");
    node->setReferenceList("install_sets", {installSet("zero"), installSet("one")});
    EXPECT_EQ(insertTopLevel(node), -4);
    EXPECT_EQ(querySql(m_path, "SELECT parent_id, child_id FROM CNodeData_polymorphic ORDER BY child_id"),
              (Rows{{"-4", "0"}, {"-4", "1"}}));
    // The row inserted beforehand has no name, so this condition leaves it out.
    EXPECT_EQ(querySql(m_path, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG FROM CInstallSet"
                               " WHERE name_h_STRING IS NOT NULL ORDER BY 1"),
              (Rows{{"0", "-4"}, {"1", "-4"}}));
}

TEST_F(GraphWriterTest, AnAlreadyWrittenChildRollsTheGraphBack)
{
    const HSharedPtr node = nodeGraph();
    bool ok = false;
    // Giving one of the install sets an id after markAsNew makes it count as already written. The
    // returned pointer refers to the object inside the graph, so the change reaches the insert.
    node->referenceAt("install_sets", 1, ok)->setLongLong("h_id", qlonglong(12));
    m_output.clear();
    EXPECT_EQ(insertTopLevel(node), std::nullopt);
    // This refusal prints nothing; the missing id is the only sign of it.
    EXPECT_EQ(m_output.take(), "");
    for (const char *table : {"CNodeData", "CNodeSettings", "CNodeSpecificDataPlaceHolder", "CInstallSet",
                              "CNodeData_polymorphic", "CNodeSettings_polymorphic"})
        EXPECT_EQ(count(table), "0") << table;
}

TEST_F(GraphWriterTest, TheSecondChildFailingRollsBackTheFirstAndTheParent)
{
    const HSharedPtr node = nodeGraph();
    // Built by hand because newObject takes its shape from a table, and CStranger has none. It is
    // appended after two valid install sets, so there are good siblings to undo.
    HSharedPtr stranger(new CHIntent);
    stranger->setClassName("CStranger");
    stranger->markAsNew();
    node->appendReference("install_sets", stranger);
    m_output.clear();
    EXPECT_EQ(insertTopLevel(node), std::nullopt);
    // A failed statement is reported twice: first by the code that runs it, then with the class
    // name of the object in front.
    EXPECT_EQ(m_output.take(),
              "Error while executing the statement  1 :: no such table: CStranger\n"
              "CStranger Error 1 :: no such table: CStranger\n");
    for (const char *table : {"CNodeData", "CNodeSettings", "CInstallSet", "CNodeData_polymorphic"})
        EXPECT_EQ(count(table), "0") << table;

    // The connection is usable again afterwards: no transaction was left open.
    EXPECT_EQ(insertTopLevel(nodeGraph()), 1);
}

TEST_F(GraphWriterTest, MissingTargetTableOrColumnFailsTheObject)
{
    HSharedPtr node = newObject("CNodeData");
    // The table has no such column, but the object accepts the member. The insert then names
    // colour_h_STRING, and SQLite rejects the whole statement.
    node->setString("colour", "red");
    m_output.clear();
    EXPECT_EQ(insertTopLevel(node), std::nullopt);
    EXPECT_EQ(m_output.take(),
              "Error while executing the statement  1 :: table CNodeData has no column named colour_h_STRING\n"
              "CNodeData Error 1 :: table CNodeData has no column named colour_h_STRING\n");
    EXPECT_EQ(count("CNodeData"), "0");
}

TEST_F(GraphWriterTest, AMissingLinkTableRollsBackWithAnEmptyPrefix)
{
    // The tables of the objects stay in place, so the failure comes from writing a link and not
    // from writing an object.
    execSql(m_path, "DROP TABLE CNodeSettings_polymorphic;");
    m_output.clear();
    EXPECT_EQ(insertTopLevel(nodeGraph()), std::nullopt);
    // The second line starts with a space because the class name before it is empty when a link
    // fails.
    EXPECT_EQ(m_output.take(),
              "Error while executing the statement  1 :: no such table: CNodeSettings_polymorphic\n"
              " Error 1 :: no such table: CNodeSettings_polymorphic\n");
    for (const char *table : {"CNodeData", "CNodeSettings", "CNodeSpecificDataPlaceHolder"})
        EXPECT_EQ(count(table), "0") << table;
}

TEST_F(GraphWriterTest, AFailedCommitIsRolledBackAndTheNextObjectIsWritten)
{
    // A deferred foreign key is checked only at COMMIT, which then fails and
    // leaves the transaction open.
    execSql(m_path, "DROP TABLE CNodeData; CREATE TABLE allowed (id TEXT PRIMARY KEY);"
                    " INSERT INTO allowed VALUES ('good');"
                    " CREATE TABLE CNodeData (" + bookkeepingColumns() + ", node_id_h_STRING TEXT"
                    " REFERENCES allowed (id) DEFERRABLE INITIALLY DEFERRED);");
    // Both inserts must share this connection: the foreign key setting belongs to a connection,
    // and so would a transaction left open by the first insert.
    const ConnectionPtr writer = connection();
    // SQLite ignores this setting inside a transaction, so it is made before the first insert.
    ASSERT_TRUE(executeOnce(writer, "PRAGMA foreign_keys = ON", {}, false));
    HSharedPtr bad = newObject("CNodeData");
    bad->setString("node_id", "bad");
    HSharedPtr good = newObject("CNodeData");
    good->setString("node_id", "good");

    m_output.clear();
    // The INSERT itself succeeds, as "bad" is compared with the allowed table only at COMMIT.
    // Without a rollback after that, the next insert could not begin its own transaction.
    const std::optional<qint64> badId = insertInTransaction(bad, writer);
    const std::optional<qint64> goodId = insertInTransaction(good, writer);
    EXPECT_EQ(m_output.take(), "Error while executing the statement  19 :: FOREIGN KEY constraint failed\n"
                              " Error 19 :: FOREIGN KEY constraint failed\n");
    EXPECT_FALSE(badId);
    EXPECT_TRUE(goodId);
    EXPECT_EQ(querySql(m_path, "SELECT node_id_h_STRING FROM CNodeData"), (Rows{{"good"}}));
}

TEST_F(GraphWriterTest, EmptyReferenceListsWriteNoLinks)
{
    HSharedPtr node = newObject("CNodeData");
    // The first element is an object without a class, not a null pointer. It is skipped: it adds
    // no row, and the column names only the class of the real install set.
    node->setReferenceList("install_sets", {HSharedPtr(new CHIntent), installSet("real")});
    ASSERT_EQ(insertTopLevel(node), 1);
    EXPECT_EQ(queryValue(m_path, "SELECT install_sets_h_HINTENTLIST FROM CNodeData"), "CInstallSet");
    EXPECT_EQ(count("CInstallSet"), "1");

    HSharedPtr bare = newObject("CNodeData");
    ASSERT_EQ(insertTopLevel(bare), 2);
    // In SQL, joining with NULL gives NULL, so a lone "|" shows that both columns hold empty text.
    EXPECT_EQ(queryValue(m_path, "SELECT install_sets_h_HINTENTLIST || '|' || settings_h_HINTENT FROM CNodeData"
                                 " WHERE h_id_h_LONGLONG = 2"),
              "|");
    EXPECT_EQ(queryValue(m_path, "SELECT count(*) FROM CNodeData_polymorphic WHERE parent_id = 2"), "0");
}

TEST_F(GraphWriterTest, NewIdsBeyondThirtyTwoBitsArePassedOn)
{
    // These ids lie just above 2^32 and 2^33. Cut to 32 bits, the new ids 4294967301 and
    // 8589934601 would become 5 and 9, and the links would point to rows that do not exist.
    execSql(m_path, "INSERT INTO CNodeData (h_id_h_LONGLONG) VALUES (4294967300);"
                    "INSERT INTO CInstallSet (h_id_h_LONGLONG) VALUES (8589934600);");
    HSharedPtr node = newObject("CNodeData");
    node->setReferenceList("install_sets", {installSet("wide")});
    EXPECT_EQ(insertTopLevel(node), 4294967301LL);
    EXPECT_EQ(querySql(m_path, "SELECT parent_id, child_id FROM CNodeData_polymorphic"),
              (Rows{{"4294967301", "8589934601"}}));
    EXPECT_EQ(queryValue(m_path, "SELECT attachable_id_h_LONGLONG FROM CInstallSet WHERE name_h_STRING = 'wide'"),
              "4294967301");
}

} // namespace

namespace {

// Bytes that are not UTF-8 are written as they came into a UTF-8 database; a
// UTF-16 database would convert them, replacing them, so it refuses the
// object, naming the member.
TEST(RawBytesWriterTest, BytesThatAreNotUtf8AreWrittenAsTheyCameOrRefused)
{
    for (const char *encoding : {"UTF-8", "UTF-16le"}) {
        SCOPED_TRACE(encoding);
        // Declared first so that it is destroyed last: the connection is gone before the directory
        // is removed. The output likewise outlives the cache and the writer that are given it.
        QTemporaryDir dir;
        const QString path = dir.filePath("target.pdb");
        // The encoding has to be set before the first table is created, because SQLite fixes it
        // from then on.
        execSql(path, std::string("PRAGMA encoding = '") + encoding + "';"
                          + classTable("CInstallSet", "name_h_STRING TEXT"));
        RecordingOutput output;
        ClassStructureCache structures(output);
        GraphWriter writer(output);
        const ConnectionPtr connection = CDBDatabase::writable(path, output.policy()).connect();
        HSharedPtr set = structures.getClassStructure("CInstallSet", connection);
        ASSERT_TRUE(set);
        set->setClassName("CInstallSet");
        set->markAsNew();
        set->setString("name", textOfStoredBytes(QByteArray::fromHex("4dfc6c6c6572")));

        output.clear();
        // Here -1 and the empty string stand for no parent, the same pair the first test finds in
        // the row of a top object.
        const std::optional<qint64> id = writer.insertRecord(set, connection, -1, QString());
        const std::string errors = output.takeProblems();
        if (std::string(encoding) == "UTF-8") {
            EXPECT_TRUE(id);
            EXPECT_EQ(errors, "");
            // Reading the column as a blob in hex shows the stored bytes themselves, with no text
            // conversion on the way that could alter them.
            EXPECT_EQ(querySql(path, "SELECT hex(CAST(name_h_STRING AS BLOB)) FROM CInstallSet"),
                      (Rows{{"4DFC6C6C6572"}}));
        } else {
            EXPECT_FALSE(id);
            // There is no number after "Error", unlike the messages for failed statements, because
            // the refusal does not come from an SQLite result code.
            EXPECT_EQ(errors, "CInstallSet Error :: the member name holds bytes that are not UTF-8 text, which this "
                              "database (not UTF-8) cannot store unchanged\n");
            EXPECT_EQ(queryValue(path, "SELECT count(*) FROM CInstallSet"), "0");
        }
    }
}

} // namespace
