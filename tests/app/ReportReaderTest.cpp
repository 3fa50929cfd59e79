// The report --verify reads, read in one pass a block at a time: what
// QJsonDocument writes is read back exactly (ids beyond a double's 53 bits,
// escapes, texts across the reader's blocks), and a file that is no report
// of a real run, or whose migrated nodes name no row a run could have
// written, is refused with its reason.

#include "app/ReportReader.h"

#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// The report's own fields, as a real run writes them.
QJsonObject fieldsOfARun()
{
    return QJsonObject{
        {"tool", "zorva-migrate"},
        {"tool_version", "7.6.2.0"},
        {"dry_run", false},
        {"exit_code", 0},
        {"workspace", QString::fromUtf8("/srv/ZÖRVA \"one\"\\two\t")},
        {"user", "alice"},
        {"source", QJsonObject{{"database", "/srv/ZORVA/6_5_0_0/zorva.pdb"}, {"session", "S-OLD-1"},
                               {"version", "6_5_0_0"}}},
        {"current", QJsonObject{{"database", "/srv/ZORVA/7_6_2_0/zorva.pdb"}, {"session", "S-CUR-1"},
                                {"version", "7_6_2_0"}}},
        {"totals", QJsonObject{{"listed", 3}, {"migrated", 2}}},
    };
}

QJsonObject migratedEntry(const QString &ip, const QString &nodeId, qint64 newId)
{
    return QJsonObject{{"ip", ip}, {"node_id", nodeId}, {"new_id", newId}, {"outcome", "migrated"},
                       {"type", 2000}, {"type_name", "MGMT_PROC"}};
}

// A report's text with the node list spelt out as given, for entries that
// no QJsonDocument would write.
QByteArray reportWithNodes(const QByteArray &nodes, const QJsonObject &fields = fieldsOfARun())
{
    QByteArray text = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    text.chop(1);
    return text + ",\"nodes\":[" + nodes + "]}";
}

QByteArray entryText(const char *ip, const char *nodeId, const QByteArray &newId, const char *outcome = "migrated")
{
    return QByteArray("{\"ip\":\"") + ip + "\",\"new_id\":" + newId + ",\"node_id\":\"" + nodeId + "\",\"outcome\":\""
           + outcome + "\"}";
}

struct Read
{
    bool ok = false;
    std::string refusal;
    QJsonObject fields;
    std::vector<std::string> migrated;
};

class ReportReaderTest : public ::testing::Test
{
protected:
    Read read(const QByteArray &text)
    {
        const QString path = m_dir.filePath("run.json");
        writeTextFile(path, text);
        return readPath(path);
    }

    static Read readPath(const QString &path)
    {
        ReportReader reader(path);
        Read result;
        result.ok = reader.read();
        result.refusal = str(reader.refusal());
        result.fields = reader.fields();
        for (const ReportReader::MigratedNode &node : reader.migrated())
            result.migrated.push_back(str(node.ip) + " " + str(node.nodeId) + " " + std::to_string(node.newId));
        return result;
    }

    QTemporaryDir m_dir;
};

// Every field but the node list is kept as the writer wrote it; of the
// nodes, those migrated, in order, with their ids exact: 2^53 + 1 is no
// double. Two nodes of one node id with two rows are what a run writes of
// two such nodes in the older database.
TEST_F(ReportReaderTest, AReportIsReadAsItsWriterWroteIt)
{
    // Escapes, a character of two bytes and one of four (two UTF-16 units),
    // and a lone surrogate, which the writer escapes as \udc80.
    const QString strange =
        QString::fromUtf8("n\xC3\xB6" "de-\"2\"\\") + QChar(0xDC80) + QString::fromUtf8("\xF0\x9F\x98\x80\n");
    QJsonObject report = fieldsOfARun();
    report.insert("nodes",
                  QJsonArray{migratedEntry("10.0.0.2", "node-1", Q_INT64_C(9007199254740993)),
                             QJsonObject{{"ip", "10.0.0.3"}, {"node_id", "node-2"}, {"outcome", "already-present"},
                                         {"detail", "in the current database when the nodes were listed"}},
                             QJsonObject{{"ip", "10.0.0.4"}, {"node_id", "node-3"}, {"outcome", "failed"},
                                         {"new_id", 1.5}, {"reason", "CNodeData Error 19 :: refused"}},
                             migratedEntry("10.0.0.5", strange, std::numeric_limits<qint64>::max()),
                             QJsonValue(QJsonValue::Null),
                             migratedEntry("10.0.0.6", "node-1", std::numeric_limits<qint64>::min()),
                             migratedEntry("", "", 0)});
    const std::vector<std::string> migrated = {
        "10.0.0.2 node-1 9007199254740993",
        "10.0.0.5 " + str(strange) + " 9223372036854775807",
        "10.0.0.6 node-1 -9223372036854775808",
        "  0",
    };
    for (const QJsonDocument::JsonFormat format : {QJsonDocument::Indented, QJsonDocument::Compact}) {
        SCOPED_TRACE(format == QJsonDocument::Indented ? "indented" : "compact");
        const Read result = read(QJsonDocument(report).toJson(format));
        EXPECT_TRUE(result.ok) << result.refusal;
        EXPECT_EQ(result.refusal, "");
        EXPECT_EQ(result.fields, fieldsOfARun());
        EXPECT_EQ(result.migrated, migrated);
    }
}

// A report many times the reader's block: every text that a block boundary
// cuts (inside an escape, inside a character of several bytes) reads whole.
TEST_F(ReportReaderTest, AReportLargerThanTheReadersBlockIsReadWhole)
{
    QJsonObject report = fieldsOfARun();
    QJsonArray nodes;
    std::vector<std::string> migrated;
    for (int k = 0; k < 60000; ++k) {
        const QString ip =
            QString::fromUtf8("10.%1.%2 \xE2\x82\xAC\xF0\x9F\x98\x80 \"%3\"").arg(k / 256).arg(k % 256).arg(k);
        const QString nodeId = QStringLiteral("node-%1\\\n").arg(k, 6, 10, QLatin1Char('0'));
        if (k % 3 == 0) {
            nodes.append(QJsonObject{{"ip", ip}, {"node_id", nodeId}, {"outcome", "already-present"}});
            continue;
        }
        const qint64 id = Q_INT64_C(9007199254740993) + 2 * k;
        nodes.append(migratedEntry(ip, nodeId, id));
        migrated.push_back(str(ip) + " " + str(nodeId) + " " + std::to_string(id));
    }
    report.insert("nodes", nodes);
    const QByteArray text = QJsonDocument(report).toJson();
    ASSERT_GT(text.size(), 8 << 20);
    const Read result = read(text);
    EXPECT_TRUE(result.ok) << result.refusal;
    EXPECT_EQ(result.fields, fieldsOfARun());
    EXPECT_EQ(result.migrated, migrated);
}

// Only the report of a real run of this tool, whole, is verified: the
// reasons as --verify prints them.
TEST_F(ReportReaderTest, AFileThatIsNoReportOfARealRunIsRefused)
{
    const QByteArray node = entryText("10.0.0.2", "node-1", "2");
    const QByteArray whole = reportWithNodes(node);
    QJsonObject verification = fieldsOfARun();
    verification.insert("verification", QJsonObject{{"report", "/srv/run.json"}});
    QJsonObject dryRun = fieldsOfARun();
    dryRun.insert("dry_run", true);
    QJsonObject noCurrent = fieldsOfARun();
    noCurrent.insert("current", QJsonObject{{"session", "S-CUR-1"}});
    QJsonObject noUser = fieldsOfARun();
    noUser.remove("user");
    // The report is one level; QJsonDocument reads 1,024 at most.
    const auto nested = [&node](int lists) {
        const QByteArray deep = QByteArray(lists, '[') + QByteArray(lists, ']');
        return reportWithNodes(node).replace("\"nodes\":", "\"deep\":" + deep + ",\"nodes\":");
    };

    const std::string noReport = "it is no report of zorva-migrate";
    const struct
    {
        const char *name;
        QByteArray text;
        std::string refusal;
    } cases[] = {
        {"text", "not json\n", noReport},
        {"nothing", "", noReport},
        {"another tool's object", R"({"tool": "other", "nodes": []})", noReport},
        {"the tool's name in a list", R"({"tool": ["zorva-migrate"], "nodes": []})", noReport},
        {"a list", R"(["zorva-migrate"])", noReport},
        {"a report followed by more", whole + " {}", noReport},
        {"a report cut in its node list", whole.left(whole.size() - 12), noReport},
        {"a text that is not UTF-8", reportWithNodes(entryText("10.0.0.\xff", "node-1", "2")), noReport},
        {"an unknown escape", reportWithNodes(entryText("10.0.0.\\x41", "node-1", "2")), noReport},
        {"a number with a leading zero", reportWithNodes(entryText("10.0.0.2", "node-1", "02")), noReport},
        {"nesting deeper than QJsonDocument reads", nested(1024), noReport},
        {"a verification's report", reportWithNodes(node, verification),
         "it is the report of a verification, not of a migration"},
        {"a dry run's report", reportWithNodes(node, dryRun), "it is the report of a dry run, which wrote nothing"},
        {"no node list", QJsonDocument(fieldsOfARun()).toJson(),
         "it lists no nodes (the run it reports ended before it read them)"},
        {"a node list replaced by a later null", whole.left(whole.size() - 1) + ",\"nodes\":null}",
         "it lists no nodes (the run it reports ended before it read them)"},
        {"no current database", reportWithNodes(node, noCurrent),
         "it does not name the two databases of the migration"},
        {"no user", reportWithNodes(node, noUser), "it does not name the two databases of the migration"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read result = read(c.text);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.refusal, c.refusal);
    }
    EXPECT_TRUE(read(nested(1023)).ok);
    const Read missing = readPath(m_dir.filePath("missing.json"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.refusal, "it cannot be read (No such file or directory)");
}

// A migrated node's new id is a row id: an integer of SQLite's 64-bit range,
// written as the run writes one. Anything else is refused, naming the node;
// a node that was not migrated has no id to check.
TEST_F(ReportReaderTest, AMigratedNodeNeedsANewIdARowCanHave)
{
    const struct
    {
        QByteArray newId;
        std::string shown;
    } refused[] = {
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"1e3", "1e3"},
        {"9223372036854775808", "9223372036854775808"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"\"7\"", "\"7\""},
        {"null", "null"},
        {"true", "true"},
        {"[7]", "[…]"},
    };
    const QByteArray before = entryText("10.0.0.1", "node-0", "1") + ",";
    const QByteArray after = "," + entryText("10.0.0.3", "node-2", "1.5");
    for (const auto &c : refused) {
        SCOPED_TRACE(c.newId.toStdString());
        const Read result = read(reportWithNodes(before + entryText("10.0.0.2", "node-1", c.newId) + after));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.refusal, "it lists the node 10.0.0.2 (node id node-1) as migrated with the new id " + c.shown
                                      + ", which is no integer of SQLite's 64-bit range");
    }
    const Read none = read(reportWithNodes(R"({"ip":"10.0.0.2","node_id":"node-1","outcome":"migrated"})"));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.refusal, "it lists the node 10.0.0.2 (node id node-1) as migrated without a new id");

    const Read ends = read(reportWithNodes(entryText("10.0.0.1", "node-0", "9223372036854775807") + ","
                                           + entryText("10.0.0.2", "node-1", "-9223372036854775808") + ","
                                           + entryText("10.0.0.3", "node-2", "1.5", "failed") + ","
                                           + entryText("10.0.0.4", "node-3", "-0")));
    EXPECT_TRUE(ends.ok) << ends.refusal;
    EXPECT_EQ(ends.migrated, (std::vector<std::string>{"10.0.0.1 node-0 9223372036854775807",
                                                       "10.0.0.2 node-1 -9223372036854775808", "10.0.0.4 node-3 0"}));
}

// One row holds one node: an entry listed twice, or two nodes given one row,
// is refused, naming the first entry that repeats a row id.
TEST_F(ReportReaderTest, ARowIdGivenTwiceIsRefused)
{
    const struct
    {
        const char *name;
        QByteArray nodes;
        std::string refusal;
    } cases[] = {
        {"a node listed twice",
         entryText("10.0.0.1", "node-0", "4") + "," + entryText("10.0.0.2", "node-1", "5") + ","
             + entryText("10.0.0.2", "node-1", "5"),
         "it lists the node 10.0.0.2 (node id node-1) as migrated twice, with the new id 5"},
        {"two nodes in one row, the first repeat named",
         entryText("10.0.0.1", "node-0", "5") + "," + entryText("10.0.0.2", "node-1", "6") + ","
             + entryText("10.0.0.3", "node-2", "6") + "," + entryText("10.0.0.1", "node-0", "5"),
         "it lists the nodes 10.0.0.2 (node id node-1) and 10.0.0.3 (node id node-2) as migrated into one row, "
         "the new id 6"},
        {"one node id in two rows, as a run writes two nodes of one id", 
         entryText("10.0.0.1", "node-0", "5") + "," + entryText("10.0.0.2", "node-0", "6") + ","
             + entryText("10.0.0.2", "node-1", "6", "already-present"),
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read result = read(reportWithNodes(c.nodes));
        EXPECT_EQ(result.ok, c.refusal.empty());
        EXPECT_EQ(result.refusal, c.refusal);
    }
}

} // namespace
