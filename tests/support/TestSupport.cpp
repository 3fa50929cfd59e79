/*
 * Holds the shared machinery of the tests: capturing standard output, reading and writing SQLite
 * files, running and signalling child processes, and computing the values that results are
 * compared with. Each database call opens a connection of its own through openRaw() and gives it
 * up on return, so no state passes between calls except through the file. Many helpers report
 * trouble as a GoogleTest failure and then return a fallback value instead of throwing, so the
 * calling test goes on and must cope with that value. environmentWithTemp() builds an environment
 * that runProgram() can hand to a child.
 */
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <memory>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <io.h>
#else
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <sqlite3.h>

// Descriptor 1 belongs to the whole process, so a capture takes in output from every thread, and
// nested captures have to end in reverse order of their start. When no temporary file can be made,
// m_savedFd stays -1, nothing is redirected and text() returns an empty string.
StdoutCapture::StdoutCapture()
{
    // Text still buffered from before the capture has to reach the real output first, or it would
    // land in the file.
    std::fflush(stdout);
#ifdef _WIN32
    char *name = _tempnam(nullptr, "zorva-capture-");
    const int fd = name ? _open(name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE) : -1;
    if (fd >= 0)
        m_path = name;
    std::free(name);
#else
    char pattern[] = "/tmp/zorva-capture-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0)
        m_path = pattern;
#endif
    if (fd < 0)
        return;
    m_savedFd = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    text();
}

std::string StdoutCapture::text()
{
    if (m_done)
        return m_text;
    // Set before the work, so that a later call, the destructor's included, returns the stored
    // text and does not restore from a closed descriptor.
    m_done = true;
    if (m_savedFd < 0)
        return m_text;
    // Flushing while descriptor 1 still points at the file puts the last buffered text into the
    // capture; after dup2() it would go to the real output.
    std::fflush(stdout);
    dup2(m_savedFd, STDOUT_FILENO);
    ::close(m_savedFd);
    QFile file(QString::fromStdString(m_path));
    if (file.open(QIODevice::ReadOnly))
        m_text = file.readAll().toStdString();
    file.close();
    std::remove(m_path.c_str());
    return m_text;
}

namespace {

struct DbCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};

std::unique_ptr<sqlite3, DbCloser> openRaw(const QString &databasePath)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(databasePath.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before rc is looked at, because SQLite usually hands out a handle even when the open
    // fails, and that handle has to be closed too.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << databasePath.toStdString() << ": " << sqlite3_errstr(rc);
        return nullptr;
    }
    // Waits up to 10 seconds for a lock held by another connection, such as one of the tool under
    // test, before a statement fails as busy.
    sqlite3_busy_timeout(db.get(), 10000);
    return db;
}

} // namespace

void execSql(const QString &databasePath, const std::string &sql)
{
    auto db = openRaw(databasePath);
    if (!db)
        return;
    char *error = nullptr;
    // sqlite3_exec() stops at the first failing statement; those before it stay in effect unless
    // the SQL opened a transaction itself.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (error ? error : "?") << "\n" << sql;
        sqlite3_free(error);
    }
}

std::vector<std::string> rowTexts(sqlite3_stmt *statement)
{
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // Fetched before the byte count, since this call may convert the value to text and the
        // count then refers to the converted form. The count also keeps text with embedded zero
        // bytes whole.
        const unsigned char *text = sqlite3_column_text(statement, i);
        row.push_back(text ? std::string(reinterpret_cast<const char *>(text), size_t(sqlite3_column_bytes(statement, i)))
                           : std::string("<NULL>"));
    }
    return row;
}

Rows querySql(const QString &databasePath, const std::string &sql)
{
    Rows rows;
    auto db = openRaw(databasePath);
    if (!db)
        return rows;
    sqlite3_stmt *statement = nullptr;
    // Only the first statement of sql is compiled and run here, unlike in execSql().
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "query failed: " << sqlite3_errmsg(db.get()) << "\n" << sql;
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back(rowTexts(statement));
    sqlite3_finalize(statement);
    return rows;
}

std::string queryValue(const QString &databasePath, const std::string &sql)
{
    const Rows rows = querySql(databasePath, sql);
    if (rows.empty() || rows.front().empty())
        return "<NONE>";
    return rows.front().front();
}

ProcessResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         const QProcessEnvironment &environment, const QString &workingDirectory,
                         int timeoutMs, bool mergeErrors)
{
    ProcessResult result;
    QProcess process;
    process.setProcessChannelMode(mergeErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "could not start " << program.toStdString();
        return result;
    }
    process.write(input);
    // Ends the child's input once the written bytes are delivered, so a program that reads on sees
    // the end of its input instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << "timed out: " << program.toStdString();
        result.timedOut = true;
        // Only the program this call started, and only while it still runs.
        if (process.state() == QProcess::Running && process.processId() > 0) {
            process.kill();
            process.waitForFinished();
        }
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    if (!mergeErrors)
        result.errors = QString::fromUtf8(process.readAllStandardError());
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    return result;
}

#ifdef _WIN32
bool signalRunningChild(const QProcess &, int)
{
    // Windows has no signals to send to another process; the tests that send
    // them do not run there.
    return false;
}
#else
namespace {

// The parent process id of pid, from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (command) state ppid ...": the command may hold blanks and
    // parentheses, so the fields are counted from the last ')'.
    const QByteArray text = stat.readAll();
    // In "12 (a) b) S 7 ..." the last ')' is the one after b; skipping it and the blank leaves "S
    // 7 ...", whose second field is the parent, 7.
    const int end = text.lastIndexOf(')');
    if (end < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields.at(1).toLongLong()) : 0;
}

} // namespace

bool signalRunningChild(const QProcess &process, int signalNumber)
{
    if (process.state() != QProcess::Running)
        return false;
    const qint64 pid = process.processId();
    if (pid <= 0)
        return false;
    // The descriptor names one process for good: once it is open and that
    // process is still our child, a signal through it cannot reach anyone
    // else, even if the child ends in between.
    const int descriptor = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (descriptor < 0)
        return false;
    bool sent = false;
    // If the pid had passed to an unrelated process before the descriptor was opened, that process
    // would have another parent than this one, and no signal is sent.
    if (parentOf(pid_t(pid)) == getpid())
        sent = syscall(SYS_pidfd_send_signal, descriptor, signalNumber, nullptr, 0) == 0;
    ::close(descriptor);
    return sent;
}
#endif

// output is only appended to, so a text split over two reads is still recognised once its second
// half arrives, and what output held before the call is kept. done() is first asked after a read,
// not on entry.
bool readOutputUntil(QProcess &child, QByteArray &output, const std::function<bool()> &done, int timeoutMs,
                     int pollMs)
{
    QElapsedTimer timer;
    timer.start();
    bool reached = false;
    while (!reached && child.state() == QProcess::Running && timer.elapsed() < timeoutMs) {
        child.waitForReadyRead(pollMs);
        output += child.readAllStandardOutput();
        reached = done();
    }
    if (!reached) {
        // What a child that has just ended wrote last.
        output += child.readAllStandardOutput();
        reached = done();
    }
    return reached;
}

bool readOutputUntil(QProcess &child, QByteArray &output, const QByteArray &text, int timeoutMs)
{
    return output.contains(text) || readOutputUntil(child, output, [&] { return output.contains(text); }, timeoutMs);
}

QProcessEnvironment environmentWithTemp(const QString &tempDirectory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("TMP");
    environment.remove("USERPROFILE");
    // Dropped in case the machine running the tests has a key set; a run gets one only where a
    // caller inserts it, as Installation::environment() does.
    environment.remove("ZORVA_CREDENTIAL_KEY");
    environment.insert("TEMP", tempDirectory);
    return environment;
}

QStringList outputLines(const QString &output)
{
    // A final line feed leaves an empty last piece, which is dropped: "a\nb\n" gives a and b,
    // "a\n\n" gives a and an empty line, and empty output gives no lines.
    QStringList lines = output.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void writeTextFile(const QString &path, const QByteArray &content, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE returns from this function alone: the test is marked failed, but the caller
    // carries on without the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                            | QFileDevice::ExeOther);
}

QString builtToolPath()
{
    return QStringLiteral(ZORVA_TOOL_PATH);
}

QString testToolPath()
{
    return QStringLiteral(ZORVA_TEST_TOOL_PATH);
}

QString builtSampleToolPath()
{
    return QStringLiteral(ZORVA_SAMPLE_TOOL_PATH);
}

QString expectedUserName()
{
#ifdef _WIN32
    // DOMAIN\user, as the system's own environment names the account.
    return (qEnvironmentVariable("USERDOMAIN") + '\\' + qEnvironmentVariable("USERNAME")).toLower().trimmed();
#else
    // getpwuid() finds no entry for a user id missing from the account database, as can happen in
    // containers; USER is the fallback then.
    const passwd *entry = getpwuid(geteuid());
    const QString name = entry && entry->pw_name ? QString::fromUtf8(entry->pw_name) : qEnvironmentVariable("USER");
    return name.toLower().trimmed();
#endif
}

QString expectedHeader()
{
    const QString stars(62, '*');
    return stars + "\nZORVA migration tool\nVersion 7.6.2.0\n" + stars + "\nUser detected : " + expectedUserName()
           + "\n";
}

std::string str(const QString &text)
{
    return text.toStdString();
}

const char kCredentialKey[] = "8f1da3e9ab77fd9ee4d04ef514320b698df477cfe3cae39c0d911f0736a84db1";

std::string opensslCipherHex(const QByteArray &plain)
{
    QByteArray padded = plain;
    // Fills up to a multiple of 32 with bytes that hold the pad length: 20 bytes get 12 more of
    // value 12, while 32 bytes get none.
    const int pad = padded.size() % 32 == 0 ? 0 : 32 - int(padded.size() % 32);
    padded.append(QByteArray(pad, char(pad)));
#ifdef _WIN32
    // No openssl command on Windows: the system's own AES (CNG) is the
    // reference there, called here apart from the tool's cipher.
    const QByteArray key = QByteArray::fromHex(kCredentialKey);
    QByteArray cipher(padded.size(), '\0');
    unsigned char iv[16] = {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    ULONG written = 0;
    const bool encrypted = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))
        && BCRYPT_SUCCESS(BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC)),
                                            ULONG(sizeof(BCRYPT_CHAIN_MODE_CBC)), 0))
        && BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(algorithm, &keyHandle, nullptr, 0,
                                                     reinterpret_cast<PUCHAR>(const_cast<char *>(key.constData())),
                                                     ULONG(key.size()), 0))
        && BCRYPT_SUCCESS(BCryptEncrypt(keyHandle, reinterpret_cast<PUCHAR>(padded.data()), ULONG(padded.size()),
                                        nullptr, iv, 16, reinterpret_cast<PUCHAR>(cipher.data()),
                                        ULONG(cipher.size()), &written, 0));
    if (keyHandle)
        BCryptDestroyKey(keyHandle);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    EXPECT_TRUE(encrypted);
    return cipher.left(int(written)).toHex().toStdString();
#else
    QProcess openssl;
    // The data is already padded, so -nopad is needed: openssl's own padding would add another
    // 16-byte block and the result would no longer match.
    openssl.start("openssl", {"enc", "-aes-256-cbc", "-nopad", "-K", kCredentialKey, "-iv", QString(32, '0')});
    EXPECT_TRUE(openssl.waitForStarted());
    openssl.write(padded);
    openssl.closeWriteChannel();
    EXPECT_TRUE(openssl.waitForFinished());
    return openssl.readAllStandardOutput().toHex().toStdString();
#endif
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

std::string databaseContents(const QString &database)
{
    std::string text;
    for (const auto &table : querySql(database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        text += table[0] + ":";
        // Ordering by rowid needs tables that have one. A table t with the rows (1, a) and (2, b)
        // reads as "t:1|a|;2|b|;" and a line feed.
        for (const auto &row : querySql(database, "SELECT * FROM \"" + table[0] + "\" ORDER BY rowid")) {
            for (const std::string &value : row)
                text += value + "|";
            text += ";";
        }
        text += "\n";
    }
    return text;
}

QStringList folderState(const QString &folder)
{
    QStringList state;
    // Takes only the files directly in the folder, not its subfolders or what they hold. Sorting
    // by name lets two lists be compared item by item.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile file(entry.absoluteFilePath());
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        state.append(entry.fileName() + " " + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }
    return state;
}

QJsonObject readReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no report at " << str(path);
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // ASSERT macros cannot be used in a function that returns a value, so the code goes on after a
    // failure; a document that did not parse then gives an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << str(error.errorString());
    EXPECT_TRUE(document.isObject());
    return document.object();
}
