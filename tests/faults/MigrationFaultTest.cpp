// Injected I/O errors, the way SQLite tests itself: a whole migration of a
// small workspace runs through zorva-migrate-faults once for every read,
// write or sync call that a clean run makes to one database, with exactly
// that call failing. After each run the databases are read back with plain
// SQL: the summary must tell the truth, no node may be half written or
// doubled, nothing that was there may change, and a following run of the
// shipped tool must complete the set.

#include "tests/support/DatabaseView.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <signal.h>

#include <sqlite3.h>

namespace {

const QString kOlder = "6_5_0_0";
const QString kCurrent = "7_6_2_0";
// The user's nodes in the older database. The first kKnownNodes of them are
// in the current one already, after enough nodes of someone else that they
// lie on a later page of its node table; the others are to be migrated.
constexpr int kUserNodes = 24;
constexpr int kKnownNodes = 4;
constexpr int kToMigrate = kUserNodes - kKnownNodes;
// Reads are many; beyond this many points they are tried with a stride.
constexpr long long kMaxReadPoints = 200;
// Far above a run's few tens of milliseconds, and above the tool's 30 s
// bound on waiting for a lock: a run still going then hangs.
constexpr int kRunTimeoutMs = 90000;

QString faultToolPath()
{
    return QStringLiteral(ZORVA_FAULT_TOOL_PATH);
}

std::string quoted(const std::string &identifier)
{
    std::string text = "\"";
    for (const char c : identifier)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

// Every table's rows with their rowids, and the largest rowid of each.
struct Snapshot
{
    std::map<std::string, Rows> rows;
    std::map<std::string, long long> maxRowid;
};

Snapshot snapshot(const DatabaseView &db)
{
    Snapshot result;
    for (const std::string &table : db.tables()) {
        result.rows[table] = db.rows("SELECT rowid, * FROM " + quoted(table) + " ORDER BY rowid");
        result.maxRowid[table] = std::stoll(db.value("SELECT coalesce(max(rowid), 0) FROM " + quoted(table)));
    }
    return result;
}

// A migrated node's graph as text: every row of it and every link row, in
// link order, without what each write makes anew (row ids and timestamps).
// Whether each child's attachable id names its parent is part of the text.
// Rows and link rows visited are collected, so that rows outside every
// node's graph can be found.
class GraphReader
{
public:
    explicit GraphReader(const DatabaseView &db) : m_db(db)
    {
        for (const std::string &table : db.tables())
            m_tables.insert(table);
    }

    std::string graph(const std::string &table, const std::string &rowid, const std::string &parentRowid)
    {
        if (!m_tables.count(table))
            return "<no table " + table + ">";
        const Rows row = m_db.rows("SELECT * FROM " + quoted(table) + " WHERE rowid = ?", {rowid});
        if (row.empty())
            return "<missing " + table + " " + rowid + ">";
        m_visited[table].insert(std::stoll(rowid));
        const std::vector<std::string> names = columnsOf(table);
        std::string text = table + "{";
        for (size_t i = 0; i < names.size() && i < row[0].size(); ++i) {
            const std::string &name = names[i];
            if (name == "h_id_h_LONGLONG" || name == "created_at_h_STRING" || name == "update_at_h_STRING")
                continue;
            if (name == "attachable_id_h_LONGLONG")
                text += name + "=" + (row[0][i] == parentRowid ? "<parent>" : row[0][i]) + ";";
            else
                text += name + "=" + row[0][i] + ";";
        }
        const std::string links = table + "_polymorphic";
        if (m_tables.count(links)) {
            for (const auto &link : m_db.rows("SELECT rowid, child_id, child_type, child_name FROM " + quoted(links)
                                                  + " WHERE parent_id = ? ORDER BY rowid",
                                              {rowid})) {
                m_visited[links].insert(std::stoll(link[0]));
                text += "[" + link[3] + ":" + graph(link[2], link[1], rowid) + "]";
            }
        }
        return text + "}";
    }

    const std::set<long long> &visited(const std::string &table) { return m_visited[table]; }

private:
    const std::vector<std::string> &columnsOf(const std::string &table)
    {
        auto it = m_columns.find(table);
        if (it == m_columns.end())
            it = m_columns.emplace(table, m_db.columns(table)).first;
        return it->second;
    }

    const DatabaseView &m_db;
    std::set<std::string> m_tables;
    std::map<std::string, std::vector<std::string>> m_columns;
    std::map<std::string, std::set<long long>> m_visited;
};

// node_id -> graph, for every node row added since `before`; failures for
// duplicates and for added rows or link rows that belong to no node's graph.
std::map<std::string, std::string> addedGraphs(const DatabaseView &db, const Snapshot &before)
{
    std::map<std::string, std::string> graphs;
    GraphReader reader(db);
    const std::string first = std::to_string(before.maxRowid.at("CNodeData"));
    for (const auto &node : db.rows("SELECT rowid, node_id_h_STRING FROM CNodeData WHERE rowid > ? ORDER BY rowid",
                                    {first})) {
        const std::string graph = reader.graph("CNodeData", node[0], "-1");
        EXPECT_TRUE(graphs.emplace(node[1], graph).second) << node[1] << " written twice";
    }
    for (const std::string &table : db.tables()) {
        const auto known = before.maxRowid.find(table);
        const std::string since = std::to_string(known == before.maxRowid.end() ? 0 : known->second);
        const std::set<long long> &reached = reader.visited(table);
        for (const auto &row : db.rows("SELECT rowid FROM " + quoted(table) + " WHERE rowid > ?", {since}))
            EXPECT_TRUE(reached.count(std::stoll(row[0]))) << table << " row " << row[0] << " belongs to no node";
    }
    EXPECT_EQ(db.value("SELECT count(*) FROM (SELECT node_id_h_STRING FROM CNodeData"
                       " GROUP BY node_id_h_STRING HAVING count(*) > 1)"),
              "0");
    return graphs;
}

// The shim's report: reads, writes, syncs, injected.
struct Counts
{
    bool found = false;
    long long reads = 0;
    long long writes = 0;
    long long syncs = 0;
    bool injected = false;
};

Counts countsOf(const ToolRun &run)
{
    static const QRegularExpression line(
        QStringLiteral("^fault-vfs: reads (\\d+) writes (\\d+) syncs (\\d+) injected ([01])$"),
        QRegularExpression::MultilineOption);
    Counts counts;
    const QRegularExpressionMatch match = line.match(run.errors);
    if (!match.hasMatch())
        return counts;
    counts.found = true;
    counts.reads = match.captured(1).toLongLong();
    counts.writes = match.captured(2).toLongLong();
    counts.syncs = match.captured(3).toLongLong();
    counts.injected = match.captured(4) == QLatin1String("1");
    return counts;
}

// The summary the tool printed: -1 where a line is absent.
struct Summary
{
    int written = -1;
    int failed = -1;
    int failedNodeLines = 0;
};

Summary summaryOf(const ToolRun &run)
{
    Summary summary;
    // The database layer's "Failed to shrink memory" warning ends without a
    // line break, so the summary may follow it on its line.
    static const QRegularExpression written(QStringLiteral("Successfully migrated (\\d+) nodes into 7_6_2_0$"));
    static const QRegularExpression failed(QStringLiteral("^Failed to migrate (\\d+) nodes into 7_6_2_0$"));
    for (const QString &text : outputLines(run.output)) {
        QRegularExpressionMatch match = written.match(text);
        if (match.hasMatch())
            summary.written = match.captured(1).toInt();
        match = failed.match(text);
        if (match.hasMatch())
            summary.failed = match.captured(1).toInt();
        if (text.startsWith(QStringLiteral("Failed to save Node data for ")))
            ++summary.failedNodeLines;
    }
    return summary;
}

// The count of nodes in the line that says the nodes written are committed
// but not known to be on the disk; -1 without it.
int unsyncedNodes(const ToolRun &run)
{
    static const QRegularExpression line(
        QStringLiteral("^ERROR :: The (\\d+) nodes written into 7_6_2_0 are committed, but the disk did not confirm "
                       "that they are stored: a crash of the system could still lose them\\. Run this migration "
                       "application again: it migrates any node that is missing\\.$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(run.errors);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

struct FaultCase
{
    const char *database; // "current" or "older"
    const char *operation; // read, write or sync
    const char *error;     // ioerr or full
};

void PrintTo(const FaultCase &fault, std::ostream *out)
{
    *out << fault.database << " " << fault.operation << " " << fault.error;
}

std::string caseName(const ::testing::TestParamInfo<FaultCase> &info)
{
    return std::string(info.param.database) + "_" + info.param.operation + "_" + info.param.error;
}

class MigrationFaultTest : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        generate(kOlder, "legacy", "S-OLD-1", kUserNodes,
                 {"--other-user", "someone", "--other-session", "S-OLD-2", "--other-nodes", "2"});
        generate(kCurrent, "current", "S-CUR-1", 0,
                 {"--other-user", "someone", "--other-session", "S-CUR-2", "--other-nodes", "20"});
        std::string known;
        for (int k = 0; k < kKnownNodes; ++k)
            known += QString("INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING, type_h_LONGLONG,"
                             " node_session_h_STRING) VALUES ('node-%1', '10.0.0.%2', 1001, 'S-CUR-1');")
                         .arg(k, 6, 10, QChar('0'))
                         .arg(k + 1)
                         .toStdString();
        execSql(original(kCurrent), known);
        DatabaseView current(original(kCurrent));
        DatabaseView older(original(kOlder));
        ASSERT_TRUE(current.valid() && older.valid());
        m_currentBefore = snapshot(current);
        m_olderBefore = snapshot(older);
    }

    QString original(const QString &version) const
    {
        return m_root.filePath("original/" + version + "/zorva.pdb");
    }
    QString workspace() const { return m_root.filePath("temp/ZORVA"); }
    QString live(const QString &version) const { return workspace() + "/" + version + "/zorva.pdb"; }

    void generate(const QString &version, const QString &flavour, const QString &session, int nodes,
                  const QStringList &extra)
    {
        QDir().mkpath(QFileInfo(original(version)).absolutePath());
        const ProcessResult result = runProgram(
            builtSampleToolPath(),
            QStringList{"--db", original(version), "--flavour", flavour, "--user", expectedUserName(), "--session",
                        session, "--nodes", QString::number(nodes), "--key", kCredentialKey}
                + extra,
            QByteArray(), QProcessEnvironment::systemEnvironment());
        ASSERT_EQ(result.exitCode, 0) << str(result.output);
    }

    // A fresh workspace holding the two original databases.
    void resetWorkspace()
    {
        QDir(workspace()).removeRecursively();
        for (const QString &version : {kOlder, kCurrent}) {
            QDir().mkpath(workspace() + "/" + version);
            ASSERT_TRUE(QFile::copy(original(version), live(version)));
        }
    }

    // A copy of a database as the tool left it, with its journals, to read
    // without disturbing what the next run finds.
    QString copyOf(const QString &version)
    {
        const QString folder = m_root.filePath("inspect/" + version);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString copy = folder + "/zorva.pdb";
        for (const QString &suffix : QStringList{"", "-wal", "-journal"}) {
            if (QFile::exists(live(version) + suffix)) {
                EXPECT_TRUE(QFile::copy(live(version) + suffix, copy + suffix));
            }
        }
        return copy;
    }

    QProcessEnvironment environment(long long failAt = 0) const
    {
        QProcessEnvironment environment = environmentWithTemp(m_root.filePath("temp"));
        environment.insert("ZORVA_CREDENTIAL_KEY", kCredentialKey);
        const FaultCase &fault = GetParam();
        environment.insert("ZORVA_FAULT_FILE",
                           (std::string(fault.database) == "current" ? kCurrent : kOlder) + "/zorva.pdb");
        if (failAt > 0) {
            environment.insert("ZORVA_FAULT_AT", QString::number(failAt));
            environment.insert("ZORVA_FAULT_OPERATION", fault.operation);
            environment.insert("ZORVA_FAULT_ERROR", fault.error);
        }
        return environment;
    }

    long long countOf(const Counts &counts) const
    {
        const std::string operation = GetParam().operation;
        return operation == "read" ? counts.reads : operation == "write" ? counts.writes : counts.syncs;
    }

    // The databases after a run: both intact, the older one and the current
    // one's earlier rows unchanged, and each node added to the current one
    // exactly once with the graph a clean run gives it. Returns the node ids
    // added.
    std::set<std::string> expectSoundDatabases()
    {
        std::set<std::string> added;
        {
            DatabaseView older(copyOf(kOlder));
            EXPECT_EQ(older.value("PRAGMA integrity_check"), "ok");
            EXPECT_TRUE(snapshot(older).rows == m_olderBefore.rows) << "the older database changed";
        }
        DatabaseView current(copyOf(kCurrent));
        EXPECT_EQ(current.value("PRAGMA integrity_check"), "ok");
        for (const auto &table : m_currentBefore.rows) {
            EXPECT_EQ(current.rows("SELECT rowid, * FROM " + quoted(table.first) + " WHERE rowid <= ? ORDER BY rowid",
                                   {std::to_string(m_currentBefore.maxRowid.at(table.first))}),
                      table.second)
                << table.first << " changed";
        }
        for (const auto &node : addedGraphs(current, m_currentBefore)) {
            added.insert(node.first);
            const auto expected = m_reference.find(node.first);
            if (expected == m_reference.end())
                ADD_FAILURE() << node.first << " should not have been migrated";
            else
                EXPECT_EQ(node.second, expected->second) << node.first << " is not whole";
        }
        return added;
    }

    QTemporaryDir m_root;
    Snapshot m_currentBefore;
    Snapshot m_olderBefore;
    // node_id -> graph after a clean run.
    std::map<std::string, std::string> m_reference;
};

TEST_P(MigrationFaultTest, EveryFailedCallLeavesHonestSummaryAndWholeNodes)
{
    // A clean run through the shim, counting: it must do what the shipped
    // tool does, and gives the graphs every later run is held to.
    resetWorkspace();
    const ToolRun shipped = runTool(builtToolPath(), environment(), kRunTimeoutMs);
    ASSERT_EQ(shipped.exitCode, 0) << str(shipped.output);
    resetWorkspace();
    const ToolRun clean = runTool(faultToolPath(), environment(), kRunTimeoutMs);
    ASSERT_TRUE(clean.finished);
    ASSERT_EQ(clean.exitCode, 0) << str(clean.output) << str(clean.errors);
    EXPECT_EQ(str(clean.output), str(shipped.output));
    ASSERT_TRUE(clean.output.endsWith(QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(kToMigrate)));
    const Counts counts = countsOf(clean);
    ASSERT_TRUE(counts.found) << str(clean.errors);
    {
        DatabaseView current(copyOf(kCurrent));
        m_reference = addedGraphs(current, m_currentBefore);
        ASSERT_EQ(int(m_reference.size()), kToMigrate);
        // Whole graphs to begin with: settings with a placeholder, two
        // install sets and, for four nodes in five, federation data.
        int links = 0;
        for (int k = kKnownNodes; k < kUserNodes; ++k)
            links += k % 5 == 4 ? 3 : 4;
        const std::string sinceNode = std::to_string(m_currentBefore.maxRowid.at("CNodeData"));
        EXPECT_EQ(current.value("SELECT count(*) FROM CNodeData_polymorphic WHERE parent_id > ?", {sinceNode}),
                  std::to_string(links));
        EXPECT_EQ(current.value("SELECT count(*) FROM CNodeSettings_polymorphic WHERE rowid > ?",
                                {std::to_string(m_currentBefore.maxRowid.at("CNodeSettings_polymorphic"))}),
                  std::to_string(kToMigrate));
    }

    const long long calls = countOf(counts);
    const bool reads = std::string(GetParam().operation) == "read";
    const long long stride = reads ? std::max(1LL, (calls + kMaxReadPoints - 1) / kMaxReadPoints) : 1;
    std::vector<long long> points;
    for (long long at = 1; at <= calls; at += stride)
        points.push_back(at);
    if (!points.empty() && points.back() != calls)
        points.push_back(calls);
    std::printf("[ fault    ] %s %s %s: %lld calls, %zu fault points tried\n", GetParam().database,
                GetParam().operation, GetParam().error, calls, points.size());

    const auto *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failingPoints = 0;
    for (const long long at : points) {
        SCOPED_TRACE("fault at call " + std::to_string(at) + " of " + std::to_string(calls));
        const int partsBefore = result->total_part_count();
        resetWorkspace();

        const ToolRun faulty = runTool(faultToolPath(), environment(at), kRunTimeoutMs);
        EXPECT_TRUE(faulty.finished) << "the run hung";
        EXPECT_FALSE(faulty.crashed) << str(faulty.output) << str(faulty.errors);
        EXPECT_TRUE(countsOf(faulty).injected) << str(faulty.errors);
        EXPECT_TRUE(faulty.output.startsWith(expectedHeader())) << str(faulty.output);
        const Summary summary = summaryOf(faulty);
        const std::set<std::string> added = expectSoundDatabases();
        const int unsynced = unsyncedNodes(faulty);
        if (unsynced >= 0) {
            // The sync after the writing failed: the nodes it wrote are
            // there, and none is reported migrated. Only a sync of the
            // current database can fail it.
            EXPECT_EQ(std::string(GetParam().database) + " " + GetParam().operation, "current sync");
            EXPECT_EQ(faulty.exitCode, 255) << str(faulty.output);
            EXPECT_EQ(summary.written, -1) << str(faulty.output);
            EXPECT_EQ(summary.failed, -1) << str(faulty.output);
            EXPECT_EQ(int(added.size()), unsynced) << str(faulty.errors);
            EXPECT_EQ(summary.failedNodeLines + unsynced, kToMigrate) << str(faulty.output);
        } else if (summary.written >= 0) {
            // The run wrote: what it says it wrote is there, what it says
            // failed is not, and one failed call costs at most the node
            // being written when it failed, unless it kept the connection
            // that writes every node from opening.
            const int failed = summary.failed < 0 ? 0 : summary.failed;
            EXPECT_EQ(summary.written + failed, kToMigrate) << str(faulty.output);
            static const QRegularExpression openFailedAfterTable(
                QStringLiteral("^The below mentioned nodes.*\n(    .*\n)*ERROR \\d+ :: "),
                QRegularExpression::MultilineOption);
            const bool writerNeverOpened = summary.written == 0 && faulty.output.contains(openFailedAfterTable);
            // An error of the disk ends the writes: the node in hand fails,
            // the rest are not tried, and one line says why.
            const bool endedByDisk = faulty.errors.contains("ERROR :: Writing into the 7_6_2_0 database failed (");
            if (endedByDisk) {
                EXPECT_LE(summary.failedNodeLines, 1) << str(faulty.output);
                EXPECT_EQ(faulty.errors.count("ERROR :: Writing into"), 1) << str(faulty.errors);
            } else {
                // A node of the older database whose graph could not be read
                // whole is not written and counts as failed, with a line of
                // its own on standard error: a failed read can cost every
                // node that links to the class it hit.
                const int unreadable = int(faulty.errors.count(QRegularExpression("^ERROR :: The node .* cannot be "
                                                                                  "read whole: ",
                                                                                  QRegularExpression::MultilineOption)));
                // (Those already in the current database are left out as
                // usual and count as nothing.)
                EXPECT_GE(failed, summary.failedNodeLines) << str(faulty.output);
                EXPECT_LE(failed - summary.failedNodeLines, unreadable) << str(faulty.output) << str(faulty.errors);
                EXPECT_TRUE(summary.failedNodeLines <= 1 || writerNeverOpened) << str(faulty.output);
                EXPECT_TRUE(unreadable == 0 || std::string(GetParam().database) == "older") << str(faulty.errors);
            }
            EXPECT_EQ(faulty.exitCode, failed == 0 ? 0 : 255) << str(faulty.output);
            EXPECT_EQ(int(added.size()), summary.written) << str(faulty.output);
            EXPECT_TRUE(failed == 0 || faulty.output.endsWith(
                            QString("Failed to migrate %1 nodes into 7_6_2_0\n").arg(failed)))
                << str(faulty.output);
        } else {
            // The run stopped before writing, saying why. (The database
            // layer's warnings end without a line break, so the message may
            // share its line.)
            EXPECT_EQ(faulty.exitCode, 255) << str(faulty.output);
            EXPECT_TRUE(added.empty()) << str(faulty.output);
            EXPECT_EQ(summary.failed, -1) << str(faulty.output);
            const QStringList lines = outputLines(faulty.output);
            // Or the copy of the current database made before the first
            // write could not be read, and nothing was written.
            EXPECT_TRUE((!lines.isEmpty() && lines.last().contains("Error getting "))
                        || faulty.errors.contains("could not be copied to"))
                << str(faulty.output) << str(faulty.errors);
        }

        // The shipped tool, run again, completes the set.
        const ToolRun again = runTool(builtToolPath(), environment(), kRunTimeoutMs);
        EXPECT_TRUE(again.finished) << "the run hung";
        EXPECT_EQ(again.exitCode, 0) << str(again.output);
        EXPECT_TRUE(again.output.endsWith(
            QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(kToMigrate - int(added.size()))))
            << str(again.output);
        EXPECT_EQ(expectSoundDatabases().size(), size_t(kToMigrate));

        if (result->total_part_count() != partsBefore && ++failingPoints == 5) {
            ADD_FAILURE() << "stopped after five failing fault points";
            break;
        }
    }
}

const FaultCase kCases[] = {
    {"current", "write", "ioerr"}, {"current", "write", "full"}, {"current", "sync", "ioerr"},
    {"current", "sync", "full"},   {"current", "read", "ioerr"},  {"current", "read", "full"},
    {"older", "write", "ioerr"},   {"older", "write", "full"},    {"older", "sync", "ioerr"},
    {"older", "sync", "full"},     {"older", "read", "ioerr"},    {"older", "read", "full"},
};

INSTANTIATE_TEST_SUITE_P(Faults, MigrationFaultTest, ::testing::ValuesIn(kCases), caseName);

// One event of the log of zorva-migrate-faults (ZORVA_FAULT_LOG).
struct Event
{
    long long number = 0;
    std::string kind; // read, write, sync, sql or stdout
    std::string file; // for calls and statements: the version folder and file
    std::string text; // a statement's SQL, a line of standard output
};

std::vector<Event> readEvents(const QString &path)
{
    std::vector<Event> events;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no log at " << str(path);
        return events;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3)
            continue;
        Event event;
        event.number = fields.at(0).toLongLong();
        event.kind = fields.at(1).toStdString();
        if (event.kind == "stdout") {
            event.text = line.mid(fields.at(0).size() + fields.at(1).size() + 2).toStdString();
        } else {
            event.file = fields.at(2).toStdString();
            if (fields.size() > 3)
                event.text = fields.at(3).toStdString();
        }
        events.push_back(event);
    }
    return events;
}

// The durability tests' workspace: an older database of the user's nodes and
// a current one in the given journal mode, kept pristine and copied afresh
// for each run, and the fault build's environment, logging to logPath.
struct DurabilityWorkspace
{
    DurabilityWorkspace(int nodes, const char *journalMode)
    {
        const QString pristine = root.filePath("pristine");
        for (const auto &[version, flavour, session, count] :
             {std::make_tuple(kOlder, "legacy", "S-OLD-1", nodes), std::make_tuple(kCurrent, "current", "S-CUR-1", 0)}) {
            const QString db = pristine + "/" + version + "/zorva.pdb";
            QDir().mkpath(QFileInfo(db).absolutePath());
            const ProcessResult result = runProgram(builtSampleToolPath(),
                                                    {"--db", db, "--flavour", flavour, "--user", expectedUserName(),
                                                     "--session", session, "--nodes", QString::number(count), "--key",
                                                     kCredentialKey},
                                                    QByteArray(), QProcessEnvironment::systemEnvironment());
            made = made && result.exitCode == 0;
        }
        execSql(pristine + "/" + kCurrent + "/zorva.pdb",
                std::string("PRAGMA journal_mode = ") + journalMode + ";");
        current = root.filePath("temp") + "/ZORVA/" + kCurrent + "/zorva.pdb";
        logPath = root.filePath("events.log");
        environment = environmentWithTemp(root.filePath("temp"));
        environment.insert("ZORVA_CREDENTIAL_KEY", kCredentialKey);
        environment.insert("ZORVA_FAULT_FILE", kCurrent + "/zorva.pdb");
        environment.insert("ZORVA_FAULT_LOG", logPath);
    }

    // Both databases copied afresh from the pristine ones.
    void fresh() const
    {
        const QString temp = root.filePath("temp");
        QDir(temp).removeRecursively();
        for (const QString &version : {kOlder, kCurrent}) {
            QDir().mkpath(temp + "/ZORVA/" + version);
            EXPECT_TRUE(QFile::copy(root.filePath("pristine") + "/" + version + "/zorva.pdb",
                                    temp + "/ZORVA/" + version + "/zorva.pdb"));
        }
    }

    QTemporaryDir root;
    bool made = true;
    QString current;
    QString logPath;
    QProcessEnvironment environment;
};

// The current database's commits do not wait for the disk; instead, after
// the last node's COMMIT, and after everything it wrote, its WAL is synced,
// and only then is the summary printed. The order is read from one log in
// which the fault build numbers the calls to the current database's files,
// the SQL statements and the lines of standard output as they happen. When
// that sync fails, nothing is reported migrated: a line on standard error
// says that the nodes are committed but not known to be on the disk, the run
// ends with -1, and a rerun finds every node there.
//
// Another connection has the current database open all the while, as the
// product may: the tool's connection, closed last, would otherwise copy the
// WAL into the database file and sync both itself, and the syncs after the
// last COMMIT would not all be the tool's own.
TEST(DurabilityTest, TheWrittenNodesAreSyncedAfterTheLastCommitAndBeforeTheSummary)
{
    // Enough nodes that SQLite checkpoints the WAL on its own while writing.
    constexpr int kNodes = 1000;
    const std::string kCurrentDb = "7_6_2_0/zorva.pdb";
    const std::string kSummary = "Successfully migrated " + std::to_string(kNodes) + " nodes into 7_6_2_0";
    const DurabilityWorkspace workspace(kNodes, "WAL");
    ASSERT_TRUE(workspace.made);
    const QString &current = workspace.current;
    const QString &logPath = workspace.logPath;
    const auto freshWorkspace = [&] { workspace.fresh(); };
    QProcessEnvironment environment = workspace.environment;

    // Open with a read done: in WAL mode it then holds its shared lock.
    const auto openReader = [&] {
        auto reader = std::make_unique<DatabaseView>(current);
        EXPECT_EQ(reader->value("SELECT count(*) FROM CNodeData"), "0");
        return reader;
    };
    freshWorkspace();
    auto reader = openReader();
    const ToolRun clean = runTool(faultToolPath(), environment, kRunTimeoutMs);
    reader.reset();
    ASSERT_TRUE(clean.finished);
    ASSERT_EQ(clean.exitCode, 0) << str(clean.output) << str(clean.errors);
    ASSERT_TRUE(clean.output.endsWith(QString::fromStdString(kSummary + "\n"))) << str(clean.output);
    const std::vector<Event> events = readEvents(logPath);

    // The positions that matter: the pragma before the first node, the last
    // COMMIT, the last write to the WAL (the frames of that COMMIT; closing
    // the connection afterwards copies them into the database file, but
    // writes no more to the WAL) and the summary.
    std::ptrdiff_t pragma = -1, lastCommit = -1, lastWrite = -1, summary = -1;
    int begins = 0, commits = 0;
    for (std::size_t i = 0; i < events.size() && summary < 0; ++i) {
        const Event &e = events[i];
        if (e.kind == "sql" && e.file == kCurrentDb && e.text == "PRAGMA synchronous = NORMAL")
            pragma = std::ptrdiff_t(i);
        else if (pragma >= 0 && e.kind == "sql" && e.file == kCurrentDb && e.text == "BEGIN IMMEDIATE")
            ++begins;
        else if (pragma >= 0 && e.kind == "sql" && e.file == kCurrentDb && e.text == "COMMIT")
            ++commits, lastCommit = std::ptrdiff_t(i);
        else if (e.kind == "write" && e.file == kCurrentDb + "-wal")
            lastWrite = std::ptrdiff_t(i);
        else if (e.kind == "stdout" && e.text == kSummary)
            summary = std::ptrdiff_t(i);
    }
    ASSERT_GE(pragma, 0) << "the writing connection never set synchronous = NORMAL";
    ASSERT_GT(summary, 0) << "the summary never reached the log";
    EXPECT_EQ(begins, kNodes);
    EXPECT_EQ(commits, kNodes);
    ASSERT_GT(lastWrite, lastCommit) << "the last COMMIT wrote nothing to the WAL";

    // Syncs while the nodes are written: only SQLite's own checkpoints, not
    // one per commit. The first sync of the WAL after its last write, and the
    // first sync of the database file after that, before the summary: the
    // ones the failures below hit.
    int syncsWhileWriting = 0;
    long long syncsBefore = 0;
    long long walSync = -1, databaseSync = -1;
    for (std::ptrdiff_t i = 0; i < summary; ++i) {
        const Event &e = events[size_t(i)];
        if (e.kind != "sync")
            continue;
        ++syncsBefore;
        if (i > pragma && i < lastCommit)
            ++syncsWhileWriting;
        if (i > lastWrite && e.file == kCurrentDb + "-wal" && walSync < 0)
            walSync = syncsBefore;
        if (i > lastWrite && e.file == kCurrentDb && walSync >= 0 && databaseSync < 0)
            databaseSync = syncsBefore;
    }
    std::printf("[ order    ] %d nodes: %d syncs while writing; the WAL's sync is sync %lld, the database file's %lld\n",
                kNodes, syncsWhileWriting, walSync, databaseSync);
    EXPECT_LT(syncsWhileWriting, kNodes / 10);
    ASSERT_GT(walSync, 0) << "no sync of the WAL between the last write and the summary";
    ASSERT_GT(databaseSync, 0) << "no sync of the database file between the last write and the summary";

    struct SyncFault
    {
        const char *name;
        long long failAt;
        bool persistent;
    };
    const SyncFault faults[] = {
        {"the WAL's sync fails", walSync, false},
        {"the database file's sync fails", databaseSync, false},
        {"every sync from the WAL's on fails", walSync, true},
    };
    for (const SyncFault &fault : faults) {
        SCOPED_TRACE(fault.name);
        freshWorkspace();
        QProcessEnvironment failing = environment;
        failing.remove("ZORVA_FAULT_LOG");
        failing.insert("ZORVA_FAULT_OPERATION", "sync");
        failing.insert("ZORVA_FAULT_AT", QString::number(fault.failAt));
        failing.insert("ZORVA_FAULT_PERSIST", fault.persistent ? "1" : "0");
        reader = openReader();
        const ToolRun run = runTool(faultToolPath(), failing, kRunTimeoutMs);
        reader.reset();
        EXPECT_TRUE(run.finished);
        EXPECT_TRUE(countsOf(run).injected) << str(run.errors);
        EXPECT_EQ(run.exitCode, 255) << str(run.output);
        EXPECT_FALSE(run.output.contains("Successfully migrated")) << str(run.output);
        EXPECT_EQ(unsyncedNodes(run), kNodes) << str(run.errors);
        {
            DatabaseView db(current);
            EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
            EXPECT_EQ(db.value("SELECT count(DISTINCT node_id_h_STRING) FROM CNodeData"), std::to_string(kNodes));
            EXPECT_EQ(db.value("SELECT count(*) FROM CInstallSet"), std::to_string(2 * kNodes));
        }
        const ToolRun again = runTool(builtToolPath(), failing, kRunTimeoutMs);
        EXPECT_EQ(again.exitCode, 0) << str(again.output);
        EXPECT_TRUE(again.output.endsWith("Successfully migrated 0 nodes into 7_6_2_0\n")) << str(again.output);
    }
}

// A switch to WAL whose sync fails leaves the database in rollback-journal
// mode although the switching connection answered "wal". The run says so,
// writes every node all the same, and before the summary syncs the folder,
// whose removal of the last journal is what makes the last commit durable
// in that mode. Also: the copy of the database, made before the switch, is
// of a database whose bytes nothing had changed yet.
TEST(DurabilityTest, AFailedSwitchToWalIsSaidAndTheFolderIsSyncedBeforeTheSummary)
{
    constexpr int kNodes = 50;
    const std::string kCurrentDb = "7_6_2_0/zorva.pdb";
    const std::string kSummary = "Successfully migrated " + std::to_string(kNodes) + " nodes into 7_6_2_0";
    const DurabilityWorkspace workspace(kNodes, "DELETE");
    ASSERT_TRUE(workspace.made);
    const QString &current = workspace.current;
    const QString &logPath = workspace.logPath;
    const auto freshWorkspace = [&] { workspace.fresh(); };
    QProcessEnvironment environment = workspace.environment;

    // Which sync of the current database the switch makes first.
    freshWorkspace();
    const ToolRun clean = runTool(faultToolPath(), environment, kRunTimeoutMs);
    ASSERT_EQ(clean.exitCode, 0) << str(clean.output) << str(clean.errors);
    long long switchSync = -1;
    {
        long long syncs = 0;
        bool switching = false;
        for (const Event &e : readEvents(logPath)) {
            if (e.kind == "sql" && e.file == kCurrentDb && e.text == "PRAGMA journal_mode = WAL")
                switching = true;
            if (e.kind != "sync")
                continue;
            ++syncs;
            if (switching) {
                switchSync = syncs;
                break;
            }
        }
    }
    ASSERT_GT(switchSync, 0) << "the switch to WAL synced nothing";

    freshWorkspace();
    environment.insert("ZORVA_FAULT_OPERATION", "sync");
    environment.insert("ZORVA_FAULT_AT", QString::number(switchSync));
    const ToolRun run = runTool(faultToolPath(), environment, kRunTimeoutMs);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(countsOf(run).injected) << str(run.errors);
    EXPECT_EQ(run.exitCode, 0) << str(run.output) << str(run.errors);
    EXPECT_TRUE(run.output.contains("\nFailed to enable WAL journal mode\n")) << str(run.output);
    EXPECT_TRUE(run.output.endsWith(QString::fromStdString(kSummary + "\n"))) << str(run.output);
    EXPECT_TRUE(run.errors.contains("The 7_6_2_0 database could not be switched to WAL mode; it is written in "
                                    "rollback-journal mode"))
        << str(run.errors);
    {
        DatabaseView db(current);
        EXPECT_EQ(db.value("PRAGMA journal_mode"), "delete");
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.value("SELECT count(DISTINCT node_id_h_STRING) FROM CNodeData"), std::to_string(kNodes));
    }

    // The folder's sync comes after the last COMMIT and before the summary.
    std::ptrdiff_t lastCommit = -1, folderSync = -1, summary = -1;
    const std::vector<Event> events = readEvents(logPath);
    for (std::size_t i = 0; i < events.size() && summary < 0; ++i) {
        const Event &e = events[i];
        if (e.kind == "sql" && e.file == kCurrentDb && e.text == "COMMIT")
            lastCommit = std::ptrdiff_t(i), folderSync = -1;
        else if (e.kind == "dirsync" && e.file == "7_6_2_0/" && lastCommit >= 0)
            folderSync = std::ptrdiff_t(i);
        else if (e.kind == "stdout" && e.text == kSummary)
            summary = std::ptrdiff_t(i);
    }
    ASSERT_GT(lastCommit, 0);
    ASSERT_GT(summary, lastCommit);
    EXPECT_GT(folderSync, lastCommit) << "no sync of the folder after the last COMMIT";
    EXPECT_LT(folderSync, summary) << "the folder was synced after the summary";
}

// An older database that cannot be read for an I/O error is not called "no
// ZORVA database": the hint gives the system's reason.
TEST(ReadFailureHintTest, AnIoErrorIsHintedAsSuch)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString workspace = root.filePath("temp/ZORVA");
    for (const auto &[version, flavour, session] :
         {std::make_tuple(kOlder, "legacy", "S-OLD-1"), std::make_tuple(kCurrent, "current", "S-CUR-1")}) {
        const QString db = workspace + "/" + version + "/zorva.pdb";
        QDir().mkpath(QFileInfo(db).absolutePath());
        const ProcessResult made = runProgram(builtSampleToolPath(),
                                              {"--db", db, "--flavour", flavour, "--user", expectedUserName(),
                                               "--session", session, "--nodes", "2", "--key", kCredentialKey},
                                              QByteArray(), QProcessEnvironment::systemEnvironment());
        ASSERT_EQ(made.exitCode, 0) << str(made.output);
    }
    QProcessEnvironment environment = environmentWithTemp(root.filePath("temp"));
    environment.insert("ZORVA_CREDENTIAL_KEY", kCredentialKey);
    environment.insert("ZORVA_FAULT_FILE", kOlder + "/zorva.pdb");
    environment.insert("ZORVA_FAULT_OPERATION", "read");
    environment.insert("ZORVA_FAULT_AT", "1");
    environment.insert("ZORVA_FAULT_PERSIST", "1");
    const ToolRun run = runTool(faultToolPath(), environment, kRunTimeoutMs);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.output.endsWith("Error getting sessions from the selected version database\n")) << str(run.output);
    EXPECT_TRUE(run.errors.contains("hint: " + workspace + "/" + kOlder + "/zorva.pdb could not be read: disk I/O error"))
        << str(run.errors);
}

} // namespace
