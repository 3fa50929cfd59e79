// The comparison behind --verify, on a current database written with plain
// SQL as the migration should have left it: untouched it is equal, and each
// wrong value a writer could store is found and named by its object and
// member, credentials without their values.

#include "tests/migration/MigrationFixture.h"

#include "migration/GraphComparison.h"
#include "persistence/CHIntent.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

namespace {

const char kSession[] = "S-CUR";
// A time as the writer stamps every object it writes.
const char kWritten[] = "Aug-03-2017 02:05:09:042 pm";

// One difference as a line, to compare whole lists of them.
std::string line(const GraphDifference &difference)
{
    if (difference.credential)
        return str(difference.object) + " | " + str(difference.member) + " | credential"
               + (difference.expected.isEmpty() && difference.found.isEmpty() ? "" : " shown");
    return str(difference.object) + " | " + str(difference.member) + " | " + str(difference.expected) + " | "
           + str(difference.found);
}

std::vector<std::string> lines(const NodeComparison &comparison)
{
    std::vector<std::string> result;
    for (const GraphDifference &difference : comparison.differences)
        result.push_back(line(difference));
    return result;
}

std::string quoted(const std::string &text)
{
    return "'" + text + "'";
}

// The cipher text of a credential by the independent reference, computed
// once per text: every case writes the node again.
std::string cipher(const char *plain)
{
    static std::map<std::string, std::string> known;
    auto it = known.find(plain);
    if (it == known.end())
        it = known.emplace(plain, opensslCipherHex(plain)).first;
    return it->second;
}

const std::string kNode = "CNodeData (h_id 1)";
const std::string kSettings = "CNodeSettings (settings, h_id 1)";
const std::string kPlaceholder = "CNodeSpecificDataPlaceHolder (settings.node_specific_data, h_id 1)";
const std::string kFirstSet = "CInstallSet (install_sets #1, h_id 1)";
const std::string kSecondSet = "CInstallSet (install_sets #2, h_id 2)";
const std::string kFederation = "CFederationNodeData (federation, h_id 1)";

// The node tables of a current database, the node's table with members of
// each kind, one whose tag is not the source's (port, rack) and one the
// source lacks (description).
class GraphComparisonTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        execSql(m_path, nodeSchema(", weight_h_DOUBLE REAL, readings_h_DOUBLELIST TEXT, port_h_STRING TEXT,"
                                   " rack_h_LONGLONG INTEGER, description_h_STRING TEXT"));
    }

    // The migrated node 10.0.0.2 (row 1, with its settings, their
    // placeholder, two install sets and federation data, the credentials
    // under kCredentialKey) as the migration writes it from sourceNode(),
    // and another node (row 2) with an install set of its own.
    void writeMigratedNode()
    {
        const std::string t = quoted(kWritten);
        const std::string bookkeeping =
            "(h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING, created_at_h_STRING,"
            " update_at_h_STRING";
        execSql(m_path,
                "INSERT INTO CNodeData " + bookkeeping
                    + ", node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, node_session_h_STRING,"
                      " username_h_STRING, password_h_STRING, baselines_h_STRINGLIST, settings_h_HINTENT,"
                      " install_sets_h_HINTENTLIST, federation_h_HINTENT, weight_h_DOUBLE, readings_h_DOUBLELIST,"
                      " port_h_STRING, rack_h_LONGLONG, description_h_STRING) VALUES"
                      " (1, -1, '', " + t + ", " + t + ", 'node-1', '10.0.0.2', 2000, 'S-CUR', "
                    + quoted(cipher("admin")) + ", " + quoted(cipher("secret"))
                    + ", '', 'CNodeSettings', 'CInstallSet', 'CFederationNodeData', 2.5, '1.23457|$|-0.5', '', 0,"
                      " ''),"
                      " (2, -1, '', " + t + ", " + t + ", 'node-2', '10.0.0.3', 1001, 'S-CUR', '', '', '', '',"
                      " 'CInstallSet', '', 0, '', '', 0, '');"
                      "INSERT INTO CNodeSettings " + bookkeeping + ", poll_h_LONGLONG, node_specific_data_h_HINTENT)"
                      " VALUES (1, 1, 'CNodeData', " + t + ", " + t + ", 30, 'CNodeSpecificDataPlaceHolder');"
                      "INSERT INTO CNodeSpecificDataPlaceHolder " + bookkeeping + ", data_h_STRING)"
                      " VALUES (1, 1, 'CNodeSettings', " + t + ", " + t + ", '');"
                      "INSERT INTO CInstallSet " + bookkeeping + ", name_h_STRING, components_h_STRINGLIST) VALUES"
                      " (1, 1, 'CNodeData', " + t + ", " + t + ", 'set-a', 'bios|$|nic'),"
                      " (2, 1, 'CNodeData', " + t + ", " + t + ", 'set-b', 'bios|$|nic'),"
                      " (3, 2, 'CNodeData', " + t + ", " + t + ", 'other', '');"
                      "INSERT INTO CFederationNodeData " + bookkeeping
                    + ", federation_id_h_STRING, username_h_STRING, password_h_STRING)"
                      " VALUES (1, 1, 'CNodeData', " + t + ", " + t + ", 'fed-1', "
                    + quoted(cipher("feduser")) + ", " + quoted(cipher("fedsecret"))
                    + ");"
                      "INSERT INTO CNodeData_polymorphic (parent_id, child_id, child_type, child_name) VALUES"
                      " (1, 1, 'CNodeSettings', 'settings'), (1, 1, 'CInstallSet', 'install_sets'),"
                      " (2, 3, 'CInstallSet', 'install_sets'), (1, 2, 'CInstallSet', 'install_sets'),"
                      " (1, 1, 'CFederationNodeData', 'federation');"
                      "INSERT INTO CNodeSettings_polymorphic (parent_id, child_id, child_type, child_name)"
                      " VALUES (1, 1, 'CNodeSpecificDataPlaceHolder', 'node_specific_data');");
    }

    // An object as the older database's reader gives it, with the
    // bookkeeping of its old row: none of that is carried over.
    static HSharedPtr object(const QString &className, qlonglong oldId)
    {
        HSharedPtr object(new CHIntent);
        object->setClassName(className);
        object->setLongLong("h_id", oldId);
        object->setLongLong("attachable_id", qlonglong(77));
        object->setString("attachable_type", "COldParent");
        object->setString("created_at", "Jan-01-2001 01:01:01:001 am");
        object->setString("update_at", "Jan-01-2001 01:01:01:001 am");
        return object;
    }

    // The node of a legacy version (credentials as it stored them: the user
    // name plain, the password in hex), attached to its old session.
    static HSharedPtr sourceNode()
    {
        HSharedPtr node = object("CNodeData", 41);
        node->setString("node_id", "node-1");
        node->setString("ip", "10.0.0.2");
        node->setLongLong("type", qlonglong(2000));
        node->setString("node_session", "S-OLD");
        node->setStringList("baselines", {"base-1", "base-2"});
        node->setString("username", "admin");
        node->setString("password", "736563726574"); // "secret"
        node->setDouble("weight", 2.5);
        node->setDoubleList("readings", {1.23456789, -0.5}); // stored in six significant digits
        node->setLongLong("port", qlonglong(8443));          // a STRING in the current table
        node->setString("rack", "rack-7");                   // a LONGLONG in the current table
        node->setString("legacy_note", "dropped");           // no column in the current table

        HSharedPtr placeholder = object("CNodeSpecificDataPlaceHolder", 50);
        placeholder->setString("data", "");
        HSharedPtr settings = object("CNodeSettings", 42);
        settings->setLongLong("poll", qlonglong(30));
        settings->setReference("node_specific_data", placeholder);
        node->setReference("settings", settings);

        HIntentList sets;
        for (const char *name : {"set-a", "set-b"}) {
            HSharedPtr set = object("CInstallSet", 43 + sets.size());
            set->setString("name", name);
            set->setStringList("components", {"bios", "nic"});
            sets.append(set);
        }
        node->setReferenceList("install_sets", sets);

        HSharedPtr federation = object("CFederationNodeData", 45);
        federation->setString("federation_id", "fed-1");
        federation->setString("username", "feduser");
        // "fedsecret", then a zero byte: the product reads it as a C string.
        federation->setString("password", "66656473656372657400ff");
        node->setReference("federation", federation);
        return node;
    }

    static CredentialPolicy reencrypted() { return CredentialPolicy{true, QByteArray(kCredentialKey)}; }

    // The node row `id` of the current database compared with source, by a
    // comparison of its own (opened read-only, as --verify opens it). The
    // comparison prints nothing and reads the database whole.
    NodeComparison compare(const HSharedPtr &source, qint64 id, const CredentialPolicy &credentials = reencrypted())
    {
        GraphComparison::Rules rules;
        rules.currentSession = kSession;
        rules.credentials = credentials;
        const std::size_t printedBefore = m_output.text().size();
        GraphComparison comparison(CDBDatabase::readOnly(m_path, m_output.policy()), m_output, rules);
        NodeComparison result = comparison.compareNode(source, id);
        EXPECT_FALSE(comparison.failed()) << str(comparison.failure().message());
        EXPECT_EQ(m_output.text().substr(printedBefore), "");
        return result;
    }

    // Each case on a fresh copy of the migrated node.
    void resetDatabase()
    {
        execSql(m_path, "DELETE FROM CNodeData; DELETE FROM CNodeSettings; DELETE FROM CNodeSpecificDataPlaceHolder;"
                        " DELETE FROM CInstallSet; DELETE FROM CFederationNodeData;"
                        " DELETE FROM CNodeData_polymorphic; DELETE FROM CNodeSettings_polymorphic;");
        writeMigratedNode();
    }
};

// What the migration makes of the node is equal however the rows are placed:
// the bookkeeping of the old rows is not carried over, times are only the
// writer's form, and link rows of different members may come in any order.
TEST_F(GraphComparisonTest, TheMigratedNodeIsEqual)
{
    const struct
    {
        const char *name;
        std::string sql;
    } cases[] = {
        {"as written", ""},
        {"other valid times",
         "UPDATE CNodeData SET created_at_h_STRING = 'Feb-29-2024 12:00:00:000 am',"
         " update_at_h_STRING = 'Dec-31-1999 11:59:59:999 pm';"
         "UPDATE CInstallSet SET update_at_h_STRING = 'Jan-01-2030 01:00:00:000 pm';"},
        {"the settings' link row after the others",
         "DELETE FROM CNodeData_polymorphic WHERE child_name = 'settings';"
         "INSERT INTO CNodeData_polymorphic VALUES (1, 1, 'CNodeSettings', 'settings');"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetDatabase();
        if (!c.sql.empty())
            execSql(m_path, c.sql);
        const NodeComparison result = compare(sourceNode(), 1);
        EXPECT_EQ(result.result, NodeComparison::Result::Equal);
        EXPECT_EQ(lines(result), std::vector<std::string>{});
    }
}

// Each wrong value names the object and the member it is in, and nothing
// else; a credential is only said to differ.
TEST_F(GraphComparisonTest, EachWrongValueIsNamedByItsObjectAndMember)
{
    const std::string credential = " | credential";
    const struct
    {
        const char *name;
        std::string sql;
        std::vector<std::string> differences;
    } cases[] = {
        {"a text member of the node", "UPDATE CNodeData SET ip_h_STRING = '10.0.0.9' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | ip | \"10.0.0.2\" | \"10.0.0.9\""}},
        {"an integer member of the node", "UPDATE CNodeData SET type_h_LONGLONG = 2001 WHERE h_id_h_LONGLONG = 1",
         {kNode + " | type | 2000 | 2001"}},
        {"a double member of the node", "UPDATE CNodeData SET weight_h_DOUBLE = 2.25 WHERE h_id_h_LONGLONG = 1",
         {kNode + " | weight | 2.5 | 2.25"}},
        {"a list member of the node",
         "UPDATE CNodeData SET readings_h_DOUBLELIST = '1.23457|$|0.5' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | readings | \"1.23457|$|-0.5\" | \"1.23457|$|0.5\""}},
        {"a member of the settings", "UPDATE CNodeSettings SET poll_h_LONGLONG = 31",
         {kSettings + " | poll | 30 | 31"}},
        {"a member of the settings' placeholder", "UPDATE CNodeSpecificDataPlaceHolder SET data_h_STRING = 'x'",
         {kPlaceholder + " | data | \"\" | \"x\""}},
        {"a member of an install set", "UPDATE CInstallSet SET name_h_STRING = 'set-x' WHERE h_id_h_LONGLONG = 2",
         {kSecondSet + " | name | \"set-b\" | \"set-x\""}},
        {"a list member of an install set",
         "UPDATE CInstallSet SET components_h_STRINGLIST = 'bios' WHERE h_id_h_LONGLONG = 1",
         {kFirstSet + " | components | \"bios|$|nic\" | \"bios\""}},
        {"a member of the federation data", "UPDATE CFederationNodeData SET federation_id_h_STRING = 'fed-2'",
         {kFederation + " | federation_id | \"fed-1\" | \"fed-2\""}},
        {"a link row's child name",
         "UPDATE CNodeData_polymorphic SET child_name = 'setting' WHERE child_name = 'settings'",
         {kNode + " | link rows of settings | 1 | 0", kNode + " | link row of setting | none | \"CNodeSettings\""}},
        {"a link row's child type",
         "UPDATE CNodeData_polymorphic SET child_type = 'CInstallSets' WHERE parent_id = 1 AND child_id = 2",
         {kNode + " | child_type of the link row of install_sets #2 | \"CInstallSet\" | \"CInstallSets\""}},
        {"a link row naming no child row",
         "UPDATE CNodeData_polymorphic SET child_id = NULL WHERE parent_id = 1 AND child_id = 2",
         {kNode + " | child_id of the link row of install_sets #2 | an id | none"}},
        {"a missing link row", "DELETE FROM CNodeData_polymorphic WHERE child_name = 'federation'",
         {kNode + " | link rows of federation | 1 | 0"}},
        {"an extra link row (to another node's install set)",
         "INSERT INTO CNodeData_polymorphic VALUES (1, 3, 'CInstallSet', 'install_sets')",
         {kNode + " | link rows of install_sets | 2 | 3"}},
        {"a link row of a member the table has no reference of",
         "INSERT INTO CNodeData_polymorphic VALUES (1, 3, 'CInstallSet', 'spare_sets')",
         {kNode + " | link row of spare_sets | none | \"CInstallSet\""}},
        {"the order of a list's link rows",
         "UPDATE CNodeData_polymorphic SET child_id = 3 - child_id WHERE parent_id = 1 AND child_name = 'install_sets'",
         {"CInstallSet (install_sets #1, h_id 2) | name | \"set-a\" | \"set-b\"",
          "CInstallSet (install_sets #2, h_id 1) | name | \"set-b\" | \"set-a\""}},
        {"a reference column naming another class",
         "UPDATE CNodeData SET settings_h_HINTENT = 'CInstallSet' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | settings | \"CNodeSettings\" | \"CInstallSet\""}},
        {"a child's parent id", "UPDATE CInstallSet SET attachable_id_h_LONGLONG = 2 WHERE h_id_h_LONGLONG = 2",
         {kSecondSet + " | attachable_id | 1 | 2"}},
        {"a child's parent class", "UPDATE CFederationNodeData SET attachable_type_h_STRING = 'CNodeSettings'",
         {kFederation + " | attachable_type | \"CNodeData\" | \"CNodeSettings\""}},
        {"the node's parent id", "UPDATE CNodeData SET attachable_id_h_LONGLONG = 0 WHERE h_id_h_LONGLONG = 1",
         {kNode + " | attachable_id | -1 | 0"}},
        {"the node's session (the source's)",
         "UPDATE CNodeData SET node_session_h_STRING = 'S-OLD' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | node_session | \"S-CUR\" | \"S-OLD\""}},
        {"the node's baselines (the source's)",
         "UPDATE CNodeData SET baselines_h_STRINGLIST = 'base-1|$|base-2' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | baselines | \"\" | \"base-1|$|base-2\""}},
        {"a creation time not in the writer's form",
         "UPDATE CNodeData SET created_at_h_STRING = '2017-08-03 14:05:09' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | created_at | a time as MMM-dd-yyyy hh:mm:ss:zzz ap | \"2017-08-03 14:05:09\""}},
        {"an update time of a day that does not exist",
         "UPDATE CInstallSet SET update_at_h_STRING = 'Feb-30-2017 02:05:09:042 pm' WHERE h_id_h_LONGLONG = 1",
         {kFirstSet + " | update_at | a time as MMM-dd-yyyy hh:mm:ss:zzz ap | \"Feb-30-2017 02:05:09:042 pm\""}},
        {"an update time on a 24-hour clock",
         "UPDATE CNodeSettings SET update_at_h_STRING = 'Aug-03-2017 14:05:09:042 pm'",
         {kSettings + " | update_at | a time as MMM-dd-yyyy hh:mm:ss:zzz ap | \"Aug-03-2017 14:05:09:042 pm\""}},
        {"the node's password encrypting another text",
         "UPDATE CNodeData SET password_h_STRING = " + quoted(cipher("another"))
             + " WHERE h_id_h_LONGLONG = 1",
         {kNode + " | password" + credential}},
        {"the node's password encrypted without decoding its hex",
         "UPDATE CNodeData SET password_h_STRING = " + quoted(cipher("736563726574"))
             + " WHERE h_id_h_LONGLONG = 1",
         {kNode + " | password" + credential}},
        {"the node's password left in its legacy form",
         "UPDATE CNodeData SET password_h_STRING = '736563726574' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | password" + credential}},
        {"the node's user name left plain", "UPDATE CNodeData SET username_h_STRING = 'admin' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | username" + credential}},
        {"the federation's user name encrypting another text",
         "UPDATE CFederationNodeData SET username_h_STRING = " + quoted(cipher("intruder")),
         {kFederation + " | username" + credential}},
        {"an install set's row gone", "DELETE FROM CInstallSet WHERE h_id_h_LONGLONG = 2",
         {kSecondSet + " | row | a row | none"}},
        // Values a reader that takes a number's prefix, or any text of a
        // column, reads alike: each is another stored value.
        {"an integer member as a text after its number",
         "UPDATE CNodeData SET type_h_LONGLONG = '2000 apples' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | type | 2000 | \"2000 apples\""}},
        {"an integer member as a real with a fraction",
         "UPDATE CNodeData SET type_h_LONGLONG = 2000.9 WHERE h_id_h_LONGLONG = 1",
         {kNode + " | type | 2000 | 2000.9"}},
        {"a double member as a text after its number",
         "UPDATE CNodeData SET weight_h_DOUBLE = '2.5kg' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | weight | 2.5 | \"2.5kg\""}},
        {"the node's parent id as a text after its number",
         "UPDATE CNodeData SET attachable_id_h_LONGLONG = '-1 (none)' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | attachable_id | -1 | \"-1 (none)\""}},
        {"a child's parent id as a real",
         "UPDATE CInstallSet SET attachable_id_h_LONGLONG = 1.5 WHERE h_id_h_LONGLONG = 2",
         {kSecondSet + " | attachable_id | 1 | 1.5"}},
        {"a text member NULL", "UPDATE CNodeData SET ip_h_STRING = NULL WHERE h_id_h_LONGLONG = 1",
         {kNode + " | ip | \"10.0.0.2\" | NULL"}},
        {"an empty text member NULL", "UPDATE CNodeData SET description_h_STRING = NULL WHERE h_id_h_LONGLONG = 1",
         {kNode + " | description | \"\" | NULL"}},
        {"a text member as a BLOB of its bytes",
         "UPDATE CNodeData SET ip_h_STRING = CAST(ip_h_STRING AS BLOB) WHERE h_id_h_LONGLONG = 1",
         {kNode + " | ip | \"10.0.0.2\" | x'31302e302e302e32'"}},
        {"a list member as a BLOB of its text",
         "UPDATE CInstallSet SET components_h_STRINGLIST = CAST(components_h_STRINGLIST AS BLOB)"
         " WHERE h_id_h_LONGLONG = 1",
         {kFirstSet + " | components | \"bios|$|nic\" | x'62696f737c247c6e6963'"}},
        {"a reference column NULL", "UPDATE CNodeData SET settings_h_HINTENT = NULL WHERE h_id_h_LONGLONG = 1",
         {kNode + " | settings | \"CNodeSettings\" | NULL"}},
        {"the parent class as a BLOB of its text",
         "UPDATE CNodeSettings SET attachable_type_h_STRING = CAST('CNodeData' AS BLOB)",
         {kSettings + " | attachable_type | \"CNodeData\" | x'434e6f646544617461'"}},
        {"a creation time as a BLOB of its text",
         "UPDATE CNodeData SET created_at_h_STRING = CAST(created_at_h_STRING AS BLOB) WHERE h_id_h_LONGLONG = 1",
         {kNode + " | created_at | a time as MMM-dd-yyyy hh:mm:ss:zzz ap | x'"
              + QByteArray(kWritten).toHex().toStdString() + "'"}},
        {"the node's password as a BLOB of its cipher text",
         "UPDATE CNodeData SET password_h_STRING = CAST(password_h_STRING AS BLOB) WHERE h_id_h_LONGLONG = 1",
         {kNode + " | password" + credential}},
    };
    // No credential, plain or encrypted, may show in a difference.
    const std::vector<std::string> secrets = {
        "admin", "secret", "another", "intruder", "feduser", "736563726574", "666564736563726574",
        cipher("feduser").substr(0, 16), cipher("fedsecret").substr(0, 16),
        cipher("admin").substr(0, 16), cipher("secret").substr(0, 16),
        cipher("another").substr(0, 16), cipher("736563726574").substr(0, 16),
        cipher("intruder").substr(0, 16)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetDatabase();
        execSql(m_path, c.sql);
        const NodeComparison result = compare(sourceNode(), 1);
        EXPECT_EQ(result.result, NodeComparison::Result::Differs);
        EXPECT_EQ(lines(result), c.differences);
        for (const std::string &difference : lines(result)) {
            for (const std::string &secret : secrets)
                EXPECT_EQ(difference.find(secret), std::string::npos) << difference << " shows " << secret;
        }
    }
}

// A node row that is gone, or the node table, is Missing, not a difference
// (the table dropped last: each case starts from the rows written again).
TEST_F(GraphComparisonTest, ANodeRowThatIsGoneIsMissing)
{
    const struct
    {
        const char *name;
        const char *sql;
    } cases[] = {
        {"the row deleted", "DELETE FROM CNodeData WHERE h_id_h_LONGLONG = 1"},
        {"the table dropped", "DROP TABLE CNodeData"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetDatabase();
        execSql(m_path, c.sql);
        const NodeComparison result = compare(sourceNode(), 1);
        EXPECT_EQ(result.result, NodeComparison::Result::Missing);
        EXPECT_EQ(lines(result), std::vector<std::string>{});
    }
}

// A member whose tag is not the source's keeps the structure's default (the
// source's port is a LONGLONG, the table's a STRING; its rack the other way
// round), as does a member the source lacks: the default stored is equal,
// the source's value stored there is what a writer that copied it anyway
// leaves.
TEST_F(GraphComparisonTest, AMemberWhoseTagDiffersMustHoldTheDefault)
{
    const struct
    {
        const char *name;
        const char *sql;
        std::vector<std::string> differences;
    } cases[] = {
        {"the defaults", "", {}},
        {"the source's port", "UPDATE CNodeData SET port_h_STRING = '8443' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | port | \"\" | \"8443\""}},
        {"a number in the rack", "UPDATE CNodeData SET rack_h_LONGLONG = 7 WHERE h_id_h_LONGLONG = 1",
         {kNode + " | rack | 0 | 7"}},
        {"a description the source never had",
         "UPDATE CNodeData SET description_h_STRING = 'dropped' WHERE h_id_h_LONGLONG = 1",
         {kNode + " | description | \"\" | \"dropped\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetDatabase();
        execSql(m_path, c.sql);
        const NodeComparison result = compare(sourceNode(), 1);
        EXPECT_EQ(result.result,
                  c.differences.empty() ? NodeComparison::Result::Equal : NodeComparison::Result::Differs);
        EXPECT_EQ(lines(result), c.differences);
    }
}

// A member's value is compared as the writer stores it: bound in its kind's
// form (integer, real or text) and converted by SQLite as the column's
// declared type makes it, which another table may declare otherwise than
// the product does. What the saver writes into such columns is equal; a
// value that is not what binding the source's stores there differs, and is
// shown as it is stored on either side.
TEST_F(GraphComparisonTest, ValuesAreComparedAsTheirColumnsStoreThem)
{
    execSql(m_path, "ALTER TABLE CNodeData ADD COLUMN count_h_LONGLONG TEXT;"    // "42"
                    "ALTER TABLE CNodeData ADD COLUMN size_h_LONGLONG REAL;"     // 7.0
                    "ALTER TABLE CNodeData ADD COLUMN ratio_h_DOUBLE INTEGER;"   // 2
                    "ALTER TABLE CNodeData ADD COLUMN share_h_DOUBLE INTEGER;"   // 0.25
                    "ALTER TABLE CNodeData ADD COLUMN code_h_STRING NUMERIC;"    // 123
                    "ALTER TABLE CNodeData ADD COLUMN note_h_STRING;"            // "12"
                    "ALTER TABLE CNodeData ADD COLUMN levels_h_INTLIST NUMERIC;" // 5
                    "ALTER TABLE CNodeData ADD COLUMN flag_h_BOOL INTEGER;");    // "TRUE"
    const auto typedSource = [] {
        HSharedPtr source = sourceNode();
        source->setLongLong("count", qlonglong(42));
        source->setLongLong("size", qlonglong(7));
        source->setDouble("ratio", 2.0);
        source->setDouble("share", 0.25);
        source->setString("code", "0123");
        source->setString("note", "12");
        source->setIntList("levels", IntList{5});
        source->setBool("flag", true);
        return source;
    };
    reencryptCredentials(kCredentialKey);
    const std::size_t printedBefore = m_output.text().size();
    const SaveResult saved = m_saver->saveNodes(listedWhole(HIntentList{typedSource()}), kSession);
    EXPECT_EQ(m_output.text().substr(printedBefore), "");
    ASSERT_EQ(saved.written, 1);
    const std::string id = queryValue(m_path, "SELECT h_id_h_LONGLONG FROM CNodeData");
    // The forms SQLite gave them, read with plain SQL.
    EXPECT_EQ(querySql(m_path, "SELECT typeof(count_h_LONGLONG), typeof(size_h_LONGLONG), typeof(ratio_h_DOUBLE),"
                               " typeof(share_h_DOUBLE), typeof(code_h_STRING), typeof(note_h_STRING),"
                               " typeof(levels_h_INTLIST), typeof(flag_h_BOOL) FROM CNodeData"),
              (Rows{{"text", "real", "integer", "real", "integer", "text", "integer", "text"}}));
    EXPECT_EQ(lines(compare(typedSource(), std::stoll(id))), std::vector<std::string>{});

    const std::string node = "CNodeData (h_id " + id + ")";
    const struct
    {
        const char *name;
        std::string sql;
        std::vector<std::string> differences;
    } cases[] = {
        {"the integer's text after its number", "UPDATE CNodeData SET count_h_LONGLONG = '42 apples'",
         {node + " | count | \"42\" | \"42 apples\""}},
        {"a fraction in a real column of an integer", "UPDATE CNodeData SET size_h_LONGLONG = 7.5",
         {node + " | size | 7.0 | 7.5"}},
        {"a fraction in an integer column of a double", "UPDATE CNodeData SET ratio_h_DOUBLE = 2.5",
         {node + " | ratio | 2 | 2.5"}},
        {"a text's digits as another number", "UPDATE CNodeData SET code_h_STRING = '0124'",
         {node + " | code | 123 | 124"}},
        {"a text in a column without a type as a number", "UPDATE CNodeData SET note_h_STRING = 12",
         {node + " | note | \"12\" | 12"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        execSql(m_path, c.sql);
        EXPECT_EQ(lines(compare(typedSource(), std::stoll(id))), c.differences);
        // Stored again as the writer stored them.
        execSql(m_path, "UPDATE CNodeData SET count_h_LONGLONG = 42, size_h_LONGLONG = 7, ratio_h_DOUBLE = 2.0,"
                        " code_h_STRING = '0123', note_h_STRING = '12'");
    }
}

// A current database that is no database (its header overwritten) cannot be
// opened for a comparison, which says why; without the check every node
// would be missing from a database that seemed to have no tables.
TEST_F(GraphComparisonTest, ACurrentDatabaseThatCannotBeReadFailsToOpen)
{
    resetDatabase();
    const struct
    {
        const char *name;
        QByteArray header;
    } cases[] = {
        {"a header of other text", QByteArray(100, 'x')},
        {"a header of zeros", QByteArray(100, '\0')},
    };
    const QByteArray pristine = [this] {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_GT(pristine.size(), 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(m_path, c.header + pristine.mid(100));
        GraphComparison::Rules rules;
        rules.currentSession = kSession;
        rules.credentials = reencrypted();
        GraphComparison comparison(CDBDatabase::readOnly(m_path, m_output.policy()), m_output, rules);
        EXPECT_FALSE(comparison.open());
        EXPECT_TRUE(comparison.failed());
        EXPECT_EQ(str(comparison.failure().message()), "file is not a database");
        m_output.clear();
    }
}

// From a version that kept its credentials in the current form they are
// copied as stored: the legacy texts are then equal, and the re-encrypted
// ones (what a writer that encrypted them anyway leaves) differ.
TEST_F(GraphComparisonTest, CopiedCredentialsAreComparedAsStored)
{
    const struct
    {
        const char *name;
        std::string sql;
        std::vector<std::string> differences;
    } cases[] = {
        {"copied", "UPDATE CNodeData SET username_h_STRING = 'admin', password_h_STRING = '736563726574';"
                   "UPDATE CFederationNodeData SET username_h_STRING = 'feduser',"
                   " password_h_STRING = '66656473656372657400ff';",
         {}},
        {"the node's password re-encrypted",
         "UPDATE CNodeData SET username_h_STRING = 'admin';"
         "UPDATE CFederationNodeData SET username_h_STRING = 'feduser', password_h_STRING = '66656473656372657400ff';",
         {kNode + " | password | credential"}},
        {"the federation's user name changed",
         "UPDATE CNodeData SET username_h_STRING = 'admin', password_h_STRING = '736563726574';"
         "UPDATE CFederationNodeData SET username_h_STRING = 'feduser2',"
         " password_h_STRING = '66656473656372657400ff';",
         {kFederation + " | username | credential"}},
        {"the federation's password as a BLOB of its text",
         "UPDATE CNodeData SET username_h_STRING = 'admin', password_h_STRING = '736563726574';"
         "UPDATE CFederationNodeData SET username_h_STRING = 'feduser',"
         " password_h_STRING = CAST('66656473656372657400ff' AS BLOB);",
         {kFederation + " | password | credential"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetDatabase();
        execSql(m_path, c.sql);
        const NodeComparison result = compare(sourceNode(), 1, CredentialPolicy{});
        EXPECT_EQ(lines(result), c.differences);
        for (const std::string &difference : lines(result))
            EXPECT_EQ(difference.find("feduser"), std::string::npos) << difference;
    }
}

// A reference the source never filled (the reader's empty default) is no
// object: no row, no link row and an empty column. A writer that wrote a
// phantom child for it differs.
TEST_F(GraphComparisonTest, AReferenceTheSourceNeverFilledHasNoChild)
{
    HSharedPtr source = sourceNode();
    ASSERT_TRUE(source->setReference("federation", HSharedPtr(new CHIntent)));
    const std::string none = "DELETE FROM CNodeData_polymorphic WHERE child_name = 'federation';"
                             "DELETE FROM CFederationNodeData;"
                             "UPDATE CNodeData SET federation_h_HINTENT = '' WHERE h_id_h_LONGLONG = 1;";
    const struct
    {
        const char *name;
        std::string sql;
        std::vector<std::string> differences;
    } cases[] = {
        {"none written", none, {}},
        {"a child written for it", "", {kNode + " | federation | \"\" | \"CFederationNodeData\"",
                                        kNode + " | link rows of federation | 0 | 1"}},
        {"a class name in its column", none + "UPDATE CNodeData SET federation_h_HINTENT = 'CFederationNodeData';",
         {kNode + " | federation | \"\" | \"CFederationNodeData\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetDatabase();
        execSql(m_path, c.sql);
        EXPECT_EQ(lines(compare(source, 1)), c.differences);
    }
}

// What the real writer makes of the node is what the rows above spell out:
// the comparison finds it equal, and a value changed in it afterwards is
// still found.
TEST_F(GraphComparisonTest, WhatTheSaverWritesIsEqual)
{
    reencryptCredentials(kCredentialKey);
    const std::size_t printedBefore = m_output.text().size();
    const SaveResult saved = m_saver->saveNodes(listedWhole(HIntentList{sourceNode()}), kSession);
    EXPECT_EQ(m_output.text().substr(printedBefore), "");
    ASSERT_EQ(saved.written, 1);
    const qint64 id = std::stoll(queryValue(m_path, "SELECT h_id_h_LONGLONG FROM CNodeData"));

    const NodeComparison result = compare(sourceNode(), id);
    EXPECT_EQ(result.result, NodeComparison::Result::Equal);
    EXPECT_EQ(lines(result), std::vector<std::string>{});

    execSql(m_path, "UPDATE CNodeSettings SET poll_h_LONGLONG = 31");
    EXPECT_EQ(lines(compare(sourceNode(), id)),
              std::vector<std::string>{"CNodeSettings (settings, h_id "
                                       + queryValue(m_path, "SELECT h_id_h_LONGLONG FROM CNodeSettings")
                                       + ") | poll | 30 | 31"});
}

// --verify compares every node with one comparison, in one snapshot of the
// current database: the link rows read for the first node and the rows read
// for the next are of the same state, whatever is written meanwhile. Here
// another process (the product, say) holds the database open, so that it is
// read through the shared WAL index, as the product's own readers read it.
TEST_F(GraphComparisonTest, SeveralNodesAreComparedInOneSnapshot)
{
    resetDatabase();
    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start("sqlite3", {m_path});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("SELECT count(*) FROM CNodeData;\nSELECT 'ready';\n");
    QByteArray said;
    ASSERT_TRUE(readOutputUntil(holder, said, QByteArray("ready"))) << said.constData();

    GraphComparison::Rules rules;
    rules.currentSession = kSession;
    rules.credentials = reencrypted();
    {
        const std::size_t printedBefore = m_output.text().size();
        GraphComparison comparison(CDBDatabase::readOnly(m_path, m_output.policy()), m_output, rules);
        const NodeComparison first = comparison.compareNode(sourceNode(), 1);
        const NodeComparison absent = comparison.compareNode(sourceNode(), 9);
        execSql(m_path, "UPDATE CNodeData SET ip_h_STRING = '10.0.0.9';"
                        "INSERT INTO CNodeData_polymorphic VALUES (1, 3, 'CInstallSet', 'install_sets');");
        const NodeComparison again = comparison.compareNode(sourceNode(), 1);
        EXPECT_EQ(m_output.text().substr(printedBefore), "");
        EXPECT_EQ(first.result, NodeComparison::Result::Equal);
        EXPECT_EQ(absent.result, NodeComparison::Result::Missing);
        EXPECT_EQ(again.result, NodeComparison::Result::Equal);
        EXPECT_EQ(lines(again), std::vector<std::string>{});
        EXPECT_FALSE(comparison.failed());
    }

    // A comparison begun afterwards sees the changes.
    EXPECT_EQ(lines(compare(sourceNode(), 1)),
              (std::vector<std::string>{kNode + " | ip | \"10.0.0.2\" | \"10.0.0.9\"",
                                        kNode + " | link rows of install_sets | 2 | 3"}));
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(30000));
}

// A node row that cannot be read is a failure of the comparison, which says
// nothing about the node: not a node found missing.
TEST_F(GraphComparisonTest, ARowThatCannotBeReadFailsTheComparison)
{
    resetDatabase();
    // SQLite raises the overflow only when the row is stepped.
    execSql(m_path, "ALTER TABLE CNodeData RENAME TO CNodeRows;"
                    "CREATE VIEW CNodeData AS SELECT h_id_h_LONGLONG,"
                    " abs(-9223372036854775807 - 1) AS ip_h_STRING FROM CNodeRows;");
    GraphComparison::Rules rules;
    rules.currentSession = kSession;
    rules.credentials = reencrypted();
    GraphComparison comparison(CDBDatabase::readOnly(m_path, m_output.policy()), m_output, rules);
    static_cast<void>(comparison.compareNode(sourceNode(), 1));
    EXPECT_TRUE(comparison.failed());
    EXPECT_NE(str(comparison.failure().message()).find("integer overflow"), std::string::npos)
        << str(comparison.failure().message());
}

} // namespace
