#pragma once

#include <QByteArray>
#include <QProcess>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

// Helpers shared by the tests. Database fixtures go through the raw sqlite3
// C API here, never through the tool's own database layer, so that a bug in
// the code under test cannot be cancelled out by the same bug in a fixture.

// Captures everything written to standard output (C stdio and file
// descriptor 1) between construction and text(). The tool's own output goes
// through a console that tests give streams of their own (ConsoleStreams),
// and the texts of the database layer and the record classes through their
// policy and output (TextRecorder, RecordingOutput); this is only for the
// proof that nothing reaches the process's standard output by another way.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Stops capturing (once) and returns what was written.
    std::string text();

private:
    int m_savedFd = -1;
    std::string m_path;
    std::string m_text;
    bool m_done = false;
};

using Rows = std::vector<std::vector<std::string>>;

// What the name of a program ends with: Windows starts only .exe files.
#ifdef _WIN32
inline const QString kExecutableSuffix = QStringLiteral(".exe");
#else
inline const QString kExecutableSuffix;
#endif

// Readable comparisons in failure messages.
std::string str(const QString &text);

// The credential key the tests that run the tool configure (and the sample
// generator stores the later versions' credentials under).
extern const char kCredentialKey[];
// AES-256-CBC of the bytes padded to 32 bytes, zero IV, under kCredentialKey,
// as hex, by the openssl command: the tool's cipher is checked against an
// independent one.
std::string opensslCipherHex(const QByteArray &plain);

struct sqlite3_stmt;
// The current row of a stepped statement as texts; NULL values read as
// "<NULL>".
std::vector<std::string> rowTexts(sqlite3_stmt *statement);

// Runs SQL text (several statements allowed) on a database file, creating it.
// Fails the current test on an error.
void execSql(const QString &databasePath, const std::string &sql);
// All rows of a query; NULL values read as "<NULL>".
Rows querySql(const QString &databasePath, const std::string &sql);
// One value (first column of the first row), or "<NONE>" without rows.
std::string queryValue(const QString &databasePath, const std::string &sql);

// A run of a program with its output.
struct ProcessResult
{
    int exitCode = -1000;
    bool crashed = false;
    // Standard output, with standard error merged in only when asked.
    QString output;
    // Standard error when kept apart.
    QString errors;
    bool timedOut = false;
};

// Runs a program to its end with the given standard input (closed after it)
// and environment. timeoutMs < 0 waits forever; a program still running then
// is killed and the test fails.
ProcessResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         const QProcessEnvironment &environment, const QString &workingDirectory = QString(),
                         int timeoutMs = 300000, bool mergeErrors = false);

// Sends a signal to a child process only while it is still running: never to
// pid 0 or -1, which reach the whole process group (the test runner with it),
// and never to a pid the system has handed to another process since. True
// when the signal reached the running child.
bool signalRunningChild(const QProcess &process, int signalNumber);

// Reads a running child's standard output into output, waiting up to pollMs
// at a time for more, until done() is true, the child has ended or timeoutMs
// has passed; then done()'s answer. The tests wait this way for a child to
// reach the point where they act on it (answer, or signal it).
bool readOutputUntil(QProcess &child, QByteArray &output, const std::function<bool()> &done, int timeoutMs,
                     int pollMs = 50);
// The same until output contains text.
bool readOutputUntil(QProcess &child, QByteArray &output, const QByteArray &text, int timeoutMs = 60000);

// An environment with TEMP set and TMP, USERPROFILE and the credential key
// variable removed.
QProcessEnvironment environmentWithTemp(const QString &tempDirectory);

// Splits output into lines (without line feeds).
QStringList outputLines(const QString &output);

// Writes a text file (creating folders), optionally executable.
void writeTextFile(const QString &path, const QByteArray &content, bool executable = false);

// The user name the tool detects on this machine: the login name of the
// effective user (on Windows DOMAIN\user), lower-cased.
QString expectedUserName();
// The banner and the "User detected" line every run starts with.
QString expectedHeader();

// The tool and the sample workspace generator as built, and the copy of the
// tool with test hooks (ZORVA_TEST_BUSY_TIMEOUT_MS).
QString builtToolPath();
QString testToolPath();
QString builtSampleToolPath();

// The SHA-256 of a file's bytes in hex; "<missing>" when it cannot be read.
QByteArray fileHash(const QString &path);
// The JSON object in a file (a report of the tool); a test failure, and an
// empty object, when there is none or it is no JSON object.
QJsonObject readReport(const QString &path);

// Every file of a folder (hidden ones too) with the SHA-256 of its content:
// what a test compares to say that a folder was left as it was.
QStringList folderState(const QString &folder);
// Every row of every table, in a stable order: what a database holds,
// whatever its file looks like.
std::string databaseContents(const QString &database);
