#include "tests/migration/MigrationFixture.h"

#include "persistence/CHIntent.h"
#include "tests/support/FaultVfs.h"

namespace {

using SessionReaderTest = MigrationTest;

TEST_F(SessionReaderTest, SessionsAreAppendedInRowOrder)
{
    execSql(m_path, nodeSchema()
                        + "INSERT INTO CSessionData (h_id_h_LONGLONG, username_h_STRING, sessionId_h_STRING)"
                          " VALUES (1, 'alice', 'S1'), (2, 'bob', 'S2');");
    ASSERT_TRUE(m_reader->readSessions(m_sessions));
    ASSERT_EQ(m_sessions.size(), 2);
    bool ok = false;
    EXPECT_EQ(m_sessions[0]->getString("username", ok), "alice");
    EXPECT_EQ(m_sessions[1]->getString("sessionId", ok), "S2");
    EXPECT_TRUE(m_structures->cachedClassStructure("CSessionData"));
}

TEST_F(SessionReaderTest, NoSessionsOrNoTableIsAFailure)
{
    execSql(m_path, nodeSchema());
    EXPECT_FALSE(m_reader->readSessions(m_sessions));
    execSql(m_path, "DROP TABLE CSessionData;");
    m_output.clear();
    EXPECT_FALSE(m_reader->readSessions(m_sessions));
    EXPECT_EQ(m_output.take(), "Error while executing the statement  1 :: no such table: CSessionData\n");
    EXPECT_TRUE(m_sessions.isEmpty());
}

class NodeReaderTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        // Node 1 is the user's, with settings (whose old node-specific data
        // holds a value), two install sets and federation data; node 2 has
        // blanks around its session; node 3 differs in letter case; node 4
        // belongs to someone else.
        execSql(m_path,
                nodeSchema()
                    + "INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, ip_h_STRING, type_h_LONGLONG,"
                      " node_session_h_STRING) VALUES (1, 'n1', '10.0.0.1', 2000, 'S1'),"
                      " (2, 'n2', '10.0.0.2', 7003, '  S1 '), (3, 'n3', '10.0.0.3', 1001, 's1'),"
                      " (4, 'n4', '10.0.0.4', 1001, 'S2');"
                      "INSERT INTO CNodeSettings VALUES (5, 1, 'CNodeData', '', '', 60, 'CNodeSpecificDataPlaceHolder'),"
                      " (6, 2, 'CNodeData', '', '', 30, 'CNodeSpecificDataPlaceHolder');"
                      "INSERT INTO CNodeSpecificDataPlaceHolder VALUES (8, 5, 'CNodeSettings', '', '', 'old data');"
                      "INSERT INTO CInstallSet (h_id_h_LONGLONG, name_h_STRING) VALUES (1, 'a'), (2, 'b');"
                      "INSERT INTO CFederationNodeData (h_id_h_LONGLONG, federation_id_h_STRING) VALUES (3, 'fed');"
                      "INSERT INTO CNodeData_polymorphic VALUES (1, 5, 'CNodeSettings', 'settings'),"
                      " (1, 1, 'CInstallSet', 'install_sets'), (1, 2, 'CInstallSet', 'install_sets'),"
                      " (1, 3, 'CFederationNodeData', 'federation'), (2, 6, 'CNodeSettings', 'settings');"
                      "INSERT INTO CNodeSettings_polymorphic VALUES (5, 8, 'CNodeSpecificDataPlaceHolder',"
                      " 'node_specific_data');");
    }

    QStringList nodeIds(const HIntentList &list)
    {
        QStringList ids;
        bool ok = false;
        for (const HSharedPtr &node : list)
            ids << node->getString("node_id", ok);
        return ids;
    }
};

TEST_F(NodeReaderTest, OnlyTheSessionsNodesAreReturnedWithTheirLinks)
{
    HIntentList list;
    ASSERT_TRUE(readNodes("S1", list));
    EXPECT_EQ(nodeIds(list), QStringList({"n1", "n2"}));

    bool ok = false;
    const HSharedPtr node = list.at(0);
    EXPECT_EQ(node->className(), "CNodeData");
    EXPECT_EQ(node->listSize("install_sets"), 2);
    EXPECT_EQ(node->getReference("federation", ok)->getString("federation_id", ok), "fed");
    EXPECT_EQ(node->getReference("federation", ok)->className(), "CFederationNodeData");
    EXPECT_EQ(node->getReference("settings", ok)->getLongLong("poll", ok), 60);
    // The second node has no federation link: its member keeps the empty default.
    EXPECT_TRUE(list.at(1)->getReference("federation", ok)->isEmptyDefault());

    for (const char *name : {"CNodeData", "CNodeSettings", "CInstallSet", "CNodeSpecificDataPlaceHolder",
                             "CFederationNodeData"})
        EXPECT_TRUE(m_structures->cachedClassStructure(name)) << name;
}

TEST_F(NodeReaderTest, EverySettingsObjectGetsItsOwnNewEmptyPlaceHolder)
{
    HIntentList list;
    ASSERT_TRUE(readNodes("S1", list));
    ASSERT_EQ(list.size(), 2);
    bool ok = false;
    const HSharedPtr first = list.at(0)->getReference("settings", ok)->getReference("node_specific_data", ok);
    const HSharedPtr second = list.at(1)->getReference("settings", ok)->getReference("node_specific_data", ok);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first->className(), "CNodeSpecificDataPlaceHolder");
    EXPECT_TRUE(first->isNew());
    EXPECT_EQ(first->getString("data", ok), ""); // the old value is not carried
    EXPECT_EQ(first->getLongLong("h_id", ok), -1);
    EXPECT_EQ(first->getLongLong("attachable_id", ok), -1);
}

TEST_F(NodeReaderTest, EmptyNodeTableIsNoNodes)
{
    execSql(m_path, "DELETE FROM CNodeData;");
    HIntentList list;
    EXPECT_TRUE(readNodes("S1", list));
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(NodeReaderTest, AMissingRequiredClassFailsWithItsMessage)
{
    execSql(m_path, "DROP TABLE CInstallSet;");
    HIntentList list;
    m_output.clear();
    EXPECT_FALSE(readNodes("S1", list));
    EXPECT_EQ(m_output.take(), "Error getting CNodeData,CNodeSettings or CInstallSet class structure\n");
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(NodeReaderTest, OptionalClassesMayBeMissing)
{
    execSql(m_path, "DROP TABLE CFederationNodeData; DROP TABLE CNodeSpecificDataPlaceHolder;");
    HIntentList list;
    ASSERT_TRUE(readNodes("S1", list));
    ASSERT_EQ(list.size(), 2);
    bool ok = false;
    EXPECT_TRUE(list.at(0)->getReference("federation", ok)->isEmptyDefault());
    EXPECT_TRUE(list.at(0)->getReference("settings", ok)->getReference("node_specific_data", ok)->isEmptyDefault());
}

// A damaged node table must end the run, not look like a table without nodes.
TEST_F(NodeReaderTest, UnreadableNodesOrLinksFail)
{
    struct Case
    {
        const char *damage;
        const char *printed;
    };
    const Case cases[] = {
        {"DROP TABLE CNodeData_polymorphic;",
         "Error while executing the statement  1 :: no such table: CNodeData_polymorphic\n"},
        {"ALTER TABLE CNodeData RENAME COLUMN h_id_h_LONGLONG TO hid_h_LONGLONG;",
         "Error while executing the statement  1 :: no such column: h_id_h_LONGLONG\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damage);
        useDatabase(QString("damaged-%1.pdb").arg(int(&c - cases)));
        execSql(m_path, nodeSchema() + "INSERT INTO CNodeData (h_id_h_LONGLONG, node_session_h_STRING) VALUES (1, 'S1');"
                        + c.damage);
        HIntentList list;
        m_output.clear();
        EXPECT_FALSE(readNodes("S1", list));
        EXPECT_EQ(m_output.take(), c.printed);
        EXPECT_TRUE(list.isEmpty());
    }
}

// Nodes 1 to 3 belong to S1, node 4 to S2. The link rows are out of parent
// order, give node 1 two settings (the last one wins) and hold parent ids
// stored as text, as a real, with a leading zero and as NULL, which the
// column's declared type may or may not turn into the integer ids.
class NodeLinksTest : public MigrationTest
{
protected:
    void writeDatabase(const std::string &parentIdType, bool indexed)
    {
        execSql(m_path,
                nodeSchema()
                    + "DROP TABLE CNodeData_polymorphic;"
                      "CREATE TABLE CNodeData_polymorphic (parent_id " + parentIdType
                    + ", child_id INTEGER, child_type TEXT, child_name TEXT);"
                    + (indexed ? "CREATE INDEX links_by_parent ON CNodeData_polymorphic (parent_id);" : "")
                    + "INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, node_session_h_STRING) VALUES"
                      " (1, 'n1', 'S1'), (2, 'n2', 'S1'), (3, 'n3', 'S1'), (4, 'n4', 'S2');"
                      "INSERT INTO CNodeSettings (h_id_h_LONGLONG, poll_h_LONGLONG) VALUES (5, 50), (6, 60), (7, 70);"
                      "INSERT INTO CInstallSet (h_id_h_LONGLONG, name_h_STRING) VALUES"
                      " (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e'), (6, 'f');"
                      "INSERT INTO CFederationNodeData (h_id_h_LONGLONG, federation_id_h_STRING) VALUES (3, 'fed');"
                      "INSERT INTO CNodeData_polymorphic VALUES"
                      " (3, 7, 'CNodeSettings', 'settings'), (2, 4, 'CInstallSet', 'install_sets'),"
                      " (1, 3, 'CInstallSet', 'install_sets'), (4, 6, 'CInstallSet', 'install_sets'),"
                      " (1, 1, 'CInstallSet', 'install_sets'), (2, 5, 'CNodeSettings', 'settings'),"
                      " (1, 6, 'CNodeSettings', 'settings'), (1, 5, 'CNodeSettings', 'settings'),"
                      " ('1', 2, 'CInstallSet', 'install_sets'), (2.0, 6, 'CInstallSet', 'install_sets'),"
                      " ('02', 5, 'CInstallSet', 'install_sets'), (NULL, 1, 'CInstallSet', 'install_sets'),"
                      " (3, 3, 'CFederationNodeData', 'federation'), (2, 1, 'CInstallSet', 'install_sets');");
    }

    // The node's id and the ids of the children attached to it.
    static std::string children(const HSharedPtr &node)
    {
        bool ok = false;
        const auto id = [&ok](const HSharedPtr &child) {
            return child->isEmptyDefault() ? QStringLiteral("-") : QString::number(child->getLongLong("h_id", ok));
        };
        QStringList sets;
        for (qint64 i = 0; i < node->listSize("install_sets"); ++i)
            sets << id(node->referenceAt("install_sets", i, ok));
        return QStringLiteral("node %1: settings %2, install sets %3, federation %4")
            .arg(node->getLongLong("h_id", ok))
            .arg(id(node->getReference("settings", ok)), sets.join(QLatin1Char(',')),
                 id(node->getReference("federation", ok)))
            .toStdString();
    }

    // The same node read again with a query for its own links only.
    std::string childrenByOwnQuery(const HSharedPtr &readNode)
    {
        bool ok = false;
        const HSharedPtr node(m_structures->cachedClassStructure("CNodeData")->clone());
        EXPECT_TRUE(m_records->readRecord("CNodeData", node, connection(), readNode->getLongLong("h_id", ok)));
        EXPECT_TRUE(m_records->readChildRecords("CNodeData", node, connection()));
        return children(node);
    }
};

// readNodes reads the link table once for all its nodes; each node must get
// the children, in the order, that a query for its own links gives, whatever
// the parent_id column's type and whether it is indexed.
TEST_F(NodeLinksTest, NodesGetTheChildrenOfTheirOwnLinkQuery)
{
    struct Case
    {
        const char *parentIdType;
        bool indexed;
    };
    const Case cases[] = {{"INTEGER", false}, {"INTEGER", true}, {"TEXT", false}, {"TEXT", true},
                          {"", false},        {"REAL", true},    {"NUMERIC", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("parent_id ") + c.parentIdType + (c.indexed ? " indexed" : ""));
        useDatabase(QString("links-%1.pdb").arg(int(&c - cases)));
        writeDatabase(c.parentIdType, c.indexed);
        HIntentList list;
        m_output.clear();
        ASSERT_TRUE(readNodes("S1", list));
        ASSERT_EQ(list.size(), 3);
        for (const HSharedPtr &node : list)
            EXPECT_EQ(children(node), childrenByOwnQuery(node));
        EXPECT_EQ(m_output.take(), "");
    }
}

TEST_F(NodeLinksTest, IntegerParentIdsAttachInLinkRowOrder)
{
    writeDatabase("INTEGER", false);
    HIntentList list;
    ASSERT_TRUE(readNodes("S1", list));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(children(list.at(0)), "node 1: settings 5, install sets 3,1,2, federation -");
    EXPECT_EQ(children(list.at(1)), "node 2: settings 5, install sets 4,6,5,1, federation -");
    EXPECT_EQ(children(list.at(2)), "node 3: settings 7, install sets , federation 3");
    bool ok = false;
    EXPECT_EQ(list.at(0)->referenceAt("install_sets", 2, ok)->getString("name", ok), "b");
    EXPECT_EQ(list.at(2)->getReference("settings", ok)->getLongLong("poll", ok), 70);
}

// What readNodes read at once is forgotten when it returns: a later read sees
// the link table as it is then.
TEST_F(NodeLinksTest, LinksAddedAfterReadingNodesAreSeenByALaterRead)
{
    writeDatabase("INTEGER", false);
    HIntentList list;
    ASSERT_TRUE(readNodes("S1", list));
    execSql(m_path, "INSERT INTO CNodeData_polymorphic VALUES (3, 4, 'CInstallSet', 'install_sets');");
    EXPECT_EQ(childrenByOwnQuery(list.at(2)), "node 3: settings 7, install sets 4, federation 3");
    HIntentList again;
    ASSERT_TRUE(readNodes("S1", again));
    EXPECT_EQ(children(again.at(2)), "node 3: settings 7, install sets 4, federation 3");
}

// Without nodes there are no links to read: a missing link table goes unnoticed.
TEST_F(NodeLinksTest, AnEmptyNodeTableNeverReadsTheLinks)
{
    execSql(m_path, nodeSchema() + "DROP TABLE CNodeData_polymorphic;");
    HIntentList list;
    m_output.clear();
    EXPECT_TRUE(readNodes("S1", list));
    EXPECT_EQ(m_output.take(), "");
    EXPECT_TRUE(list.isEmpty());
}

// Forty nodes whose rows span several pages, each with settings and an
// install set, read through a VFS that fails one read in turn.
class ReadFaultTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        std::string sql = nodeSchema(", note_h_STRING TEXT")
                          + "INSERT INTO CSessionData (h_id_h_LONGLONG, username_h_STRING, sessionId_h_STRING)"
                            " VALUES (1, 'alice', 'S1'), (2, 'bob', 'S2');";
        for (int k = 1; k <= 40; ++k) {
            const std::string id = std::to_string(k);
            sql += "INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, node_session_h_STRING, note_h_STRING)"
                   " VALUES (" + id + ", 'n" + id + "', '" + (k % 4 == 0 ? "S2" : "S1") + "', '"
                   + std::string(400, char('a' + k % 26)) + "');"
                   "INSERT INTO CNodeSettings (h_id_h_LONGLONG, poll_h_LONGLONG) VALUES (" + id + ", " + id + ");"
                   "INSERT INTO CInstallSet (h_id_h_LONGLONG, name_h_STRING) VALUES (" + id + ", 'set-" + id + "');"
                   "INSERT INTO CNodeData_polymorphic VALUES (" + id + ", " + id + ", 'CNodeSettings', 'settings'),"
                   " (" + id + ", " + id + ", 'CInstallSet', 'install_sets');";
        }
        execSql(m_path, sql);
    }

    // The sessions, the nodes of S1 with their children, and node 1's
    // children read again with its own link query, as text; empty when a
    // read reported failure.
    std::string readAll()
    {
        // Its lines join the fixture's, beside the database's texts.
        RecordingOutput output(m_output.dialogue());
        ClassStructureCache structures(output);
        SessionNodeReader reader(database(), structures, output);
        HIntentList sessions;
        ListedNodes nodes;
        if (!reader.readSessions(sessions) || !reader.readNodes({"S1"}, nodes))
            return std::string();
        bool ok = false;
        QString text;
        for (const HSharedPtr &session : sessions)
            text += session->getString("username", ok) + "=" + session->getString("sessionId", ok) + ";";
        const auto describe = [&ok](const HSharedPtr &node) {
            return QString("%1:%2:%3:%4;")
                .arg(node->getString("node_id", ok), node->getString("note", ok).left(3))
                .arg(node->getReference("settings", ok)->getLongLong("poll", ok))
                .arg(node->listSize("install_sets") == 1
                         ? node->referenceAt("install_sets", 0, ok)->getString("name", ok)
                         : QString("%1 sets").arg(node->listSize("install_sets")));
        };
        for (const ListedNode &node : nodes)
            text += describe(node.graph);
        const HSharedPtr again(structures.cachedClassStructure("CNodeData")->clone());
        const ConnectionPtr connection = database().connect();
        RecordReader records(structures, output);
        if (!records.readRecord("CNodeData", again, connection, 1)
            || !records.readChildRecords("CNodeData", again, connection))
            return std::string();
        return (text + describe(again)).toStdString();
    }
};

// Whichever read fails, reading either reports the failure or gives exactly
// what a clean read gives: never fewer nodes, and never a node whose child
// kept its defaults because the child's row could not be read.
TEST_F(ReadFaultTest, AFailedReadAnywhereFailsTheReadingAndNeverShortensIt)
{
    FaultVfs vfs("reader-faults", "test.pdb");
    ASSERT_TRUE(vfs.install(true));
    const std::string clean = readAll();
    ASSERT_NE(clean, "");
    const long long reads = vfs.calls(FaultVfs::Operation::Read);
    int cutOffScans = 0;
    for (long long at = 1; at <= reads; ++at) {
        SCOPED_TRACE("read " + std::to_string(at) + " of " + std::to_string(reads));
        vfs.resetCounts();
        vfs.setPlan({FaultVfs::Operation::Read, at, FaultVfs::ioErrorCode(FaultVfs::Operation::Read)});
        m_output.clear();
        const std::string text = readAll();
        const std::string printed = m_output.take();
        EXPECT_TRUE(vfs.injected());
        EXPECT_TRUE(text.empty() || text == clean) << text;
        if (printed.find("Failed getting the next row") != std::string::npos)
            ++cutOffScans;
    }
    // Some of the faults fell on a later page of a scan that had given rows.
    EXPECT_GT(cutOffScans, 0);
}

} // namespace

namespace {

// Several session ids, each compared without its blanks, and nodes whose
// children alone cannot be read: not listed for writing but handed back,
// listed all the same when they are only compared.
TEST_F(NodeReaderTest, NodesOfEverySessionAndNodesThatCannotBeReadWhole)
{
    HIntentList list;
    ASSERT_TRUE(readNodes(QStringList{" S2", "S1 "}, list));
    EXPECT_EQ(nodeIds(list), QStringList({"n1", "n2", "n4"}));

    // The federation data of n1 fails to compute on reading.
    execSql(m_path, "ALTER TABLE CFederationNodeData ADD COLUMN meta TEXT;"
                    "UPDATE CFederationNodeData SET meta = '{bad';"
                    "ALTER TABLE CFederationNodeData ADD COLUMN tag_h_STRING TEXT AS (json_extract(meta, '$.t'));");
    for (const NodeForm form : {NodeForm::Whole, NodeForm::Packed, NodeForm::Summary}) {
        SCOPED_TRACE(int(form));
        HIntentList nodes;
        HIntentList unreadable;
        m_output.clear();
        ASSERT_TRUE(readNodes(QStringList{"S1"}, nodes, form, &unreadable));
        const std::string errors = m_output.takeProblems();
        EXPECT_EQ(m_output.take(), "Error while executing the statement  1 :: malformed JSON\n");
        if (form == NodeForm::Summary) {
            EXPECT_EQ(nodeIds(nodes), QStringList({"n1", "n2"}));
            EXPECT_TRUE(unreadable.isEmpty());
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(nodeIds(nodes), QStringList({"n2"}));
            EXPECT_EQ(nodeIds(unreadable), QStringList({"n1"}));
            EXPECT_EQ(errors, "ERROR :: The node 10.0.0.1 (node_id n1) cannot be read whole: its CFederationNodeData "
                              "with the id 3 cannot be read (malformed JSON); it is not migrated\n");
        }
    }
}

} // namespace

namespace {

using ListedTypeTest = MigrationTest;

// The type a node is listed with is read through the 32-bit getter, in every
// form. A type column of text gives the number it holds; text that is no
// number, like an empty value, reads as type 0, since the getter converts
// any text. An integer beyond 32 bits keeps its low 32 bits. Only a node
// table without the column lists its nodes with no type.
TEST_F(ListedTypeTest, TheTypeIsListedAsThe32BitGetterReadsIt)
{
    struct Case
    {
        // The type column as the node table declares it; none when empty.
        std::string column;
        std::string stored;
        bool hasType;
        int type;
    };
    const Case cases[] = {
        {"type_h_STRING TEXT", "'6000'", true, 6000},
        {"type_h_STRING TEXT", "'abc'", true, 0},
        {"type_h_LONGLONG INTEGER", "4294969296", true, 2000},
        {"type_h_LONGLONG INTEGER", "NULL", true, 0},
        {"", "", false, 0},
    };
    const std::string schema = nodeSchema();
    const std::string integerType = "type_h_LONGLONG INTEGER, ";
    const size_t typeAt = schema.find(integerType);
    ASSERT_NE(typeAt, std::string::npos);
    int database = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column + " holding " + c.stored);
        useDatabase(QStringLiteral("types-%1.pdb").arg(++database));
        const std::string typeColumn = c.column.substr(0, c.column.find(' '));
        execSql(m_path, std::string(schema).replace(typeAt, integerType.size(), c.column.empty() ? "" : c.column + ", ")
                            + "INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, ip_h_STRING, "
                            + (c.column.empty() ? "" : typeColumn + ", ") + "node_session_h_STRING) VALUES (1, 'n1', "
                            + "'10.0.0.1', " + (c.column.empty() ? "" : c.stored + ", ") + "'S1');");
        for (const NodeForm form : {NodeForm::Whole, NodeForm::Packed, NodeForm::Summary}) {
            SCOPED_TRACE(int(form));
            ListedNodes listed;
            ASSERT_TRUE(m_reader->readNodes({"S1"}, listed, form));
            ASSERT_EQ(listed.size(), 1);
            EXPECT_EQ(listed[0].hasType, c.hasType);
            EXPECT_EQ(listed[0].hasType ? listed[0].type : 0, c.type);
        }
    }
}

} // namespace
