// Every SQL statement the tool runs, in order and with the values bound to
// it, for a whole legacy migration and for one in which a node fails. The
// expected traces are files beside this test: any change to what the tool
// asks of SQLite, however the code is arranged, shows up here. After a
// change that is meant to alter the statements, ZORVA_UPDATE_TRACES=1 writes
// the new traces instead of comparing; review their diff before committing.

#include "tests/support/Installation.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct TraceCase
{
    const char *name;
    // SQL run on the current database before the tool.
    const char *currentSetUp;
    int exitCode;
};

const TraceCase kTraceCases[] = {
    {"legacy-migration", "", 0},
    // The third node the tool writes is refused by a trigger: its graph is
    // rolled back and the next node is written.
    {"failing-node",
     "CREATE TRIGGER refuse BEFORE INSERT ON CNodeData WHEN NEW.ip_h_STRING = '10.0.0.3'"
     " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
     255},
};

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The trace with every timestamp the writer stamps replaced by <time>.
QString normalised(QString trace)
{
    static const QRegularExpression timestamp("'[A-Z][a-z]{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}:\\d{3} [ap]m'");
    return trace.replace(timestamp, "<time>");
}

class SqlTraceTest : public ::testing::TestWithParam<TraceCase>
{
};

TEST_P(SqlTraceTest, TheToolRunsExactlyTheRecordedStatements)
{
    const TraceCase &c = GetParam();
    Installation installation(QStringLiteral(ZORVA_TRACED_TOOL_PATH));
    installation.standardWorkspace();
    if (*c.currentSetUp)
        execSql(installation.current(), c.currentSetUp);

    const QString tracePath = installation.path("trace.sql");
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_SQL_TRACE", tracePath);
    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"), {}, "1\n1\n", environment);
    ASSERT_EQ(result.exitCode, c.exitCode) << str(result.output);

    const QString actual = normalised(readFile(tracePath));
    ASSERT_FALSE(actual.isEmpty());
    const QString expectedPath = QStringLiteral(ZORVA_TRACE_DIR "/%1.trace").arg(c.name);
    if (qEnvironmentVariable("ZORVA_UPDATE_TRACES") == "1") {
        writeTextFile(expectedPath, actual.toUtf8());
        return;
    }
    const QStringList expectedLines = readFile(expectedPath).split('\n');
    const QStringList actualLines = actual.split('\n');
    for (int i = 0; i < qMax(expectedLines.size(), actualLines.size()); ++i) {
        ASSERT_EQ(str(actualLines.value(i, "<end of trace>")), str(expectedLines.value(i, "<end of trace>")))
            << "statement " << i + 1 << " of " << expectedPath.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Traces, SqlTraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const ::testing::TestParamInfo<TraceCase> &param) {
                             return QString(param.param.name).replace('-', '_').toStdString();
                         });

} // namespace
