/*
 * Checks an earlier migration by reading its report and comparing each node it lists between the
 * older and the current database. Control runs from run() through readReport() to verify(), which
 * settles the output file, the credential key and both database paths before it loads the older
 * nodes and walks the list. The object serves as the MigrationOutput of the readers it creates, so
 * their messages and progress reach the same console. m_result and m_nodes gather the
 * verification's own report along the way, and finish() writes it. An instance is meant for one
 * run, since neither member is cleared.
 */
#include "app/VerifyRun.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/ReportFile.h"
#include "app/ReportReader.h"
#include "app/Version.h"
#include "app/Texts.h"
#include "app/Workspace.h"
#include "crypto/CredentialKey.h"
#include "db/CDBDatabase.h"
#include "db/DbMessages.h"
#include "db/HotJournal.h"
#include "migration/ClassStructureCache.h"
#include "migration/GraphComparison.h"
#include "migration/MigrationPlan.h"
#include "migration/SessionNodeReader.h"
#include "persistence/SchemaNames.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
#include "platform/ShownText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

using namespace Texts;

namespace {

// The difference lines name this many differences of a node; the report
// holds them all.
constexpr qsizetype kNamedDifferences = 3;

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString differenceText(const GraphDifference &difference)
{
    // A credential difference names only the object and the member, so neither value reaches the
    // console.
    if (difference.credential)
        return kCredentialDifference.arg(difference.object, difference.member);
    // The four texts are filled by one arg() call: in a chain, a value that itself contains "%1"
    // would be taken for a placeholder by the next call.
    return kDifference.arg(difference.object, difference.member, difference.expected, difference.found);
}

QJsonObject differenceJson(const GraphDifference &difference)
{
    QJsonObject json{{QStringLiteral("object"), difference.object}, {QStringLiteral("member"), difference.member}};
    if (difference.credential) {
        // The flag stands in place of the two values, which are kept out of the report as they are
        // kept out of the console line.
        json.insert(QStringLiteral("credential"), true);
    } else {
        // "older" is the value expected in the current database, that is, what the migration makes
        // of the older node, not necessarily the text stored there.
        json.insert(QStringLiteral("older"), difference.expected);
        json.insert(QStringLiteral("current"), difference.found);
    }
    return json;
}

// A database as the report names it, checked to be a regular file that
// exists; the line saying why not otherwise.
QString databaseProblem(const QString &path, const QString &what)
{
    // Existence is tested first so that an absent file gets its own line. QFileInfo::exists()
    // follows symbolic links, so a link whose target is gone counts as absent too.
    if (!QFileInfo::exists(path))
        return kMissingDatabase.arg(what, shownPath(path));
    const QString kind = platformIrregularFileKind(path);
    if (!kind.isEmpty())
        return kIrregular.arg(what, shownPath(path), kind);
    return QString();
}

} // namespace

VerifyRun::VerifyRun(Console &console, RunOptions options, RunEnvironment environment)
    : m_console(console)
    , m_options(std::move(options))
    , m_environment(std::move(environment))
{
    // The database layer's texts go to the console, on a clean line.
    m_dbPolicy.setBusyTimeoutMs(m_environment.busyTimeoutMs);
    m_dbPolicy.setLockNoticeAfterMs(m_environment.lockNoticeAfterMs);
    // The sink captures this and writes through m_console, so both this object and the console
    // must outlive any database work done under the policy.
    m_dbPolicy.setSink([this](const QByteArray &text) {
        m_console.clearProgress();
        m_console.write(text);
    });
}

VerifyRun::~VerifyRun() = default;

// Uses m_dbPolicy so that the line follows the same route as the database layer's own texts,
// through the sink set in the constructor.
void VerifyRun::statementFailed(const QString &prefix, const DbError &error)
{
    DbMessages::statementError(m_dbPolicy, prefix, error);
}

void VerifyRun::message(const QString &line)
{
    m_console.clearProgress();
    m_console.print(line);
}

void VerifyRun::problem(const QString &line)
{
    m_console.clearProgress();
    m_console.error(line);
}

void VerifyRun::readingProgress(qsizetype current, qsizetype total)
{
    // The last step clears the line instead of showing it: with a total of 5, current 4 is
    // displayed and current 5 wipes it. A total of 0 also ends here.
    if (current >= total) {
        m_console.clearProgress();
        return;
    }
    m_console.showProgress(QStringLiteral("reading node %1 of %2").arg(current).arg(total));
}

int VerifyRun::run()
{
    m_result.insert(QStringLiteral("tool"), Texts::kToolName);
    m_result.insert(QStringLiteral("tool_version"), QStringLiteral(ZORVA_PRODUCT_VERSION));
    m_result.insert(QStringLiteral("start"), nowText());
    // verifyReport is dereferenced without a test, here and further on, so run() requires the
    // option to be set.
    ReportReader report(*m_options.verifyReport);
    // A refused report returns directly, not through finish(): no verification report is written,
    // and the reason appears only on the console.
    if (!readReport(report))
        return kUsageError;
    return verify(report);
}

bool VerifyRun::readReport(ReportReader &report)
{
    const QString path = *m_options.verifyReport;
    // A FIFO or a device could block the read, and is no report.
    const QString kind = platformIrregularFileKind(path);
    // An empty text means accepted. The kind is tested before read() is called, so an irregular
    // file is never opened for reading here.
    QString why;
    if (!kind.isEmpty())
        why = kUnreadable.arg(QStringLiteral("it is %1").arg(kind));
    else if (!report.read())
        why = report.refusal();
    if (why.isEmpty())
        return true;
    m_console.error(kRefused.arg(shownPath(QFileInfo(path).absoluteFilePath()), why));
    return false;
}

std::optional<int> VerifyRun::refuseOwnReport(const QString &older, const QString &current)
{
    // Without a report path finish() writes nothing, so there is nothing to protect.
    if (!m_options.reportPath)
        return std::nullopt;
    const ReportFile file(*m_options.reportPath);
    QString why;
    // The three files this run reads are compared first, because they have reasons of their own;
    // ReportFile's general refusal is asked for only when none of them matches.
    if (file.isSameFileAs(*m_options.verifyReport))
        why = kReportIsVerified;
    else if (file.isSameFileAs(older))
        why = kReportIsDatabase.arg(shownPath(older));
    else if (file.isSameFileAs(current))
        why = kReportIsDatabase.arg(shownPath(current));
    else
        why = file.refusal();
    if (why.isEmpty())
        return std::nullopt;
    // Printed before the reset below, since the line still needs the path.
    m_console.error(reportNotWritten(*m_options.reportPath, why));
    // Nothing is written over a file that must not be.
    m_options.reportPath.reset();
    return kUsageError;
}

int VerifyRun::verify(const ReportReader &report)
{
    // A field that is absent or of another type reads as an empty object or string here, not as an
    // error.
    const QJsonObject &fields = report.fields();
    const QJsonObject sourceJson = fields.value(QStringLiteral("source")).toObject();
    const QJsonObject currentJson = fields.value(QStringLiteral("current")).toObject();
    const QString olderPath = sourceJson.value(QStringLiteral("database")).toString();
    const QString currentPath = currentJson.value(QStringLiteral("database")).toString();
    const QString sourceVersion = sourceJson.value(QStringLiteral("version")).toString();
    const QString userName = fields.value(QStringLiteral("user")).toString();
    const QString currentSession = currentJson.value(QStringLiteral("session")).toString();
    // Has to come before the first finish(), which replaces whatever file reportPath names, even
    // when the run failed.
    if (const std::optional<int> refused = refuseOwnReport(olderPath, currentPath))
        return *refused;

    m_result.insert(QStringLiteral("verification"),
                    QJsonObject{{QStringLiteral("report"), QFileInfo(*m_options.verifyReport).absoluteFilePath()}});
    // Copied unchanged, so the new report names the same migration. A field absent from the old
    // report stays absent, since inserting an undefined JSON value adds no key.
    for (const QString &field : {QStringLiteral("workspace"), QStringLiteral("user"), QStringLiteral("source"),
                                 QStringLiteral("current")})
        m_result.insert(field, fields.value(field));

    // What the report says was migrated, in its order.
    const QList<ReportReader::MigratedNode> &migrated = report.migrated();

    // The key, as a migration reads it: needed for the plain text of the
    // credentials that were re-encrypted.
    const std::optional<CredentialPolicy> credentials = credentialsFor(sourceVersion);
    // From here on each early return goes through finish(), so a requested report is written for a
    // failed run too, with its exit code but without totals.
    if (!credentials)
        return finish(kFailure);

    // Both databases are read as a dry run reads them: read-only, nothing
    // left beside them.
    const QTemporaryDir privateFolder;
    // privateFolder is declared before the readers and so destroyed after them: a recovered copy
    // stays on disk until the databases opened from it are gone.
    const std::optional<QString> olderRead = readablePath(olderPath, kOlderDatabase, privateFolder);
    if (!olderRead)
        return finish(kFailure);
    const std::optional<QString> currentRead = readablePath(currentPath, kCurrentDatabase, privateFolder);
    if (!currentRead)
        return finish(kFailure);

    // The source graphs as the migration reads them: the user's nodes of
    // every session of the user, read whole.
    ClassStructureCache olderStructures(*this);
    SessionNodeReader older(CDBDatabase::readOnly(*olderRead, m_dbPolicy), olderStructures, *this);
    HIntentList sessions;
    ListedNodes sourceNodes;
    const bool sessionsRead = older.readSessions(sessions);
    const MigrationPlan::UserSessions userSessions =
        sessionsRead ? MigrationPlan::sessionsOf(sessions, userName) : MigrationPlan::UserSessions();
    // A user without sessions is no failure: readNodes() is skipped, sourceNodes stays empty, and
    // each migrated node is then counted as missing from the older database.
    if (!sessionsRead
        || (!userSessions.ids.isEmpty() && !older.readNodes(userSessions.ids, sourceNodes, NodeForm::Packed))) {
        m_console.error(kOlderUnreadable.arg(shownPath(olderPath)));
        return finish(kFailure);
    }
    // Two listed nodes of one id were each written: they are taken in order.
    QHash<QString, QList<qsizetype>> sourceByNodeId;
    // Keeps positions, not nodes. Listed ids A, B, A give A: [0, 2] and B: [1]; the first migrated
    // A then takes 0 and the second takes 2, so the report's order must match the listing's.
    for (qsizetype i = 0; i < sourceNodes.size(); ++i)
        sourceByNodeId[sourceNodes.at(i).nodeId].append(i);

    GraphComparison::Rules rules;
    rules.currentSession = currentSession;
    rules.credentials = *credentials;
    GraphComparison comparison(CDBDatabase::readOnly(*currentRead, m_dbPolicy), *this, rules);
    // A current database that cannot be read at all (its header overwritten,
    // say) would otherwise have every node missing.
    if (!comparison.open()) {
        m_console.clearProgress();
        m_console.error(kCurrentNotRead.arg(shownPath(currentPath), comparison.failure().message()));
        return finish(kFailure);
    }
    const bool keepResults = m_options.reportPath.has_value();

    int equal = 0;
    int differ = 0;
    int missing = 0;
    // A node's line, made only when it is printed (--quiet leaves it out).
    const auto say = [this](const auto &line) {
        // Takes a callable and not a text, so --quiet saves building the line as well as printing
        // it. The counters and the report are unaffected.
        if (m_options.quiet)
            return;
        m_console.clearProgress();
        m_console.print(line());
    };
    for (qsizetype i = 0; i < migrated.size(); ++i) {
        const ReportReader::MigratedNode &node = migrated.at(i);
        m_console.showProgress(kProgress.arg(i + 1).arg(migrated.size()));
        // The node's result, made only for the verification's own report.
        const auto keep = [&](const QString &resultName, const QString &missingFrom, const QJsonArray &differences) {
            // Without a report the results would pile up in m_nodes for nothing, which matters
            // with very long lists.
            if (!keepResults)
                return;
            QJsonObject nodeJson{{QStringLiteral("ip"), node.ip},
                                 {QStringLiteral("node_id"), node.nodeId},
                                 {QStringLiteral("new_id"), node.newId},
                                 {QStringLiteral("result"), resultName}};
            if (!missingFrom.isEmpty())
                nodeJson.insert(QStringLiteral("missing_from"), missingFrom);
            if (!differences.isEmpty())
                nodeJson.insert(QStringLiteral("differences"), differences);
            m_nodes.append(nodeJson);
        };
        // Looked up, not inserted: a report can name a million nodes the
        // older database does not have.
        const auto candidates = sourceByNodeId.find(node.nodeId);
        // An empty list means the id exists but its nodes are used up: a third migrated A against
        // two listed ones counts as missing.
        if (candidates == sourceByNodeId.end() || candidates->isEmpty()) {
            ++missing;
            say([&] { return kMissingOlder.arg(shownText(node.ip), shownText(node.nodeId), shownText(userName)); });
            keep(QStringLiteral("missing"), QStringLiteral("older"), QJsonArray());
            continue;
        }
        // Taking the position out of the list pairs each source node with at most one migrated
        // node.
        const HSharedPtr source = sourceNodes.at(candidates->takeFirst()).wholeGraph();
        const NodeComparison result = comparison.compareNode(source, node.newId);
        // Tested before the result is used, so that a read error is not counted as a missing or
        // differing node. The nodes handled so far stay in the report.
        if (comparison.failed()) {
            m_console.clearProgress();
            m_console.error(kCurrentUnreadable.arg(shownPath(currentPath), comparison.failure().message()));
            return finish(kFailure);
        }
        switch (result.result) {
        case NodeComparison::Result::Equal:
            ++equal;
            keep(QStringLiteral("equal"), QString(), QJsonArray());
            break;
        case NodeComparison::Result::Missing:
            ++missing;
            say([&] {
                return kMissingCurrent.arg(shownText(node.ip), shownText(node.nodeId), SchemaNames::kNodeClass,
                                           QString::number(node.newId));
            });
            keep(QStringLiteral("missing"), QStringLiteral("current"), QJsonArray());
            break;
        case NodeComparison::Result::Differs: {
            ++differ;
            say([&] {
                QStringList named;
                // With 5 differences the line names three and ends with "and 2 more"; with exactly
                // 3 there is no such ending.
                for (qsizetype d = 0; d < result.differences.size() && d < kNamedDifferences; ++d)
                    named.append(differenceText(result.differences.at(d)));
                if (result.differences.size() > kNamedDifferences)
                    named.append(kMoreDifferences.arg(result.differences.size() - kNamedDifferences));
                return kDiffers.arg(shownText(node.ip), shownText(node.nodeId), named.join(QStringLiteral("; ")));
            });
            QJsonArray differences;
            for (const GraphDifference &difference : result.differences)
                differences.append(differenceJson(difference));
            keep(QStringLiteral("differs"), QString(), differences);
            break;
        }
        }
    }
    m_console.clearProgress();
    // Printed under --quiet too. Each pass of the loop raises one counter, so 10 migrated nodes
    // may read as 7 equal, 2 differ, 1 missing.
    m_console.print(kSummary.arg(migrated.size()).arg(equal).arg(differ).arg(missing));
    m_result.insert(QStringLiteral("totals"), QJsonObject{{QStringLiteral("verified"), int(migrated.size())},
                                                          {QStringLiteral("equal"), equal},
                                                          {QStringLiteral("differ"), differ},
                                                          {QStringLiteral("missing"), missing}});
    // missing covers both sides, so a node absent from the older database also prevents kSuccess.
    return finish(differ == 0 && missing == 0 ? kSuccess : kVerifyDifferences);
}

std::optional<CredentialPolicy> VerifyRun::credentialsFor(const QString &sourceVersion)
{
    CredentialPolicy credentials;
    // Only the legacy versions had their credentials re-encrypted, so only for them is a valid key
    // a condition of going on.
    credentials.reencrypt = Workspace::kLegacyVersions.contains(sourceVersion);
    const QString variable = QString::fromLatin1(kCredentialKeyVariable);
    // Read whatever the version, so a warning about the key is shown even when the key turns out
    // not to be required.
    const CredentialKey key = m_environment.credentialKey();
    if (!key.warning.isEmpty())
        m_console.error(key.warning);
    if (credentials.reencrypt && key.status != CredentialKey::Status::Valid) {
        const QString keyFile = m_environment.credentialKeyFile();
        // An invalid key gets its own text; any other status that is not Valid is reported as no
        // key configured.
        m_console.error(key.status == CredentialKey::Status::Invalid ? credentialKeyInvalid(variable, keyFile)
                                                                       : kNoKey.arg(sourceVersion, variable, keyFile));
        return std::nullopt;
    }
    credentials.keyText = key.key;
    return credentials;
}

// A database with a hot journal is read from a private copy rolled back as
// SQLite would, in a folder only the account can open.
std::optional<QString> VerifyRun::readablePath(const QString &path, const QString &what,
                                               const QTemporaryDir &privateFolder)
{
    if (const QString problemLine = databaseProblem(path, what); !problemLine.isEmpty()) {
        m_console.error(problemLine);
        return std::nullopt;
    }
    // The usual case: with no hot journal the original path is returned and nothing is copied.
    if (!HotJournal::beside(path))
        return path;
    const QString journal = QFileInfo(path + QStringLiteral("-journal")).fileName();
    QString error;
    // Separate subfolders keep the two copies apart even when both databases have the same file
    // name. The choice compares texts, so what has to be kCurrentDatabase for the current one;
    // anything else lands in "older".
    const QString folder = privateFolder.path() + QLatin1Char('/')
                           + (what == kCurrentDatabase ? QStringLiteral("current") : QStringLiteral("older"));
    // HotJournal is called only once its folder exists. If the temporary folder is invalid or
    // mkpath() fails, error stays empty, and the line below falls back on privateFolder's own
    // error text.
    const QString copy = privateFolder.isValid() && QDir().mkpath(folder)
                             ? HotJournal::recoveredCopy(path, folder, error, m_dbPolicy)
                             : QString();
    if (copy.isEmpty()) {
        m_console.error(kHotJournalFailed.arg(what, shownPath(path), journal,
                                              error.isEmpty() ? privateFolder.errorString() : error));
        return std::nullopt;
    }
    // A notice, not a failure: it goes out through error(), yet the run continues with the copy.
    m_console.error(kHotJournal.arg(what, shownPath(path), journal));
    return copy;
}

int VerifyRun::finish(int exitCode)
{
    // Also the path after refuseOwnReport() has dropped the report path.
    if (!m_options.reportPath)
        return exitCode;
    m_result.insert(QStringLiteral("nodes"), m_nodes);
    m_result.insert(QStringLiteral("end"), nowText());
    // Stores the low byte, which is what a POSIX parent process sees: -1 becomes 255, while 0 and
    // 2 stay as they are.
    m_result.insert(QStringLiteral("exit_code"), exitCode & 0xff);
    // Beside the file and renamed over it, so that no reader sees half of it.
    QSaveFile file(*m_options.reportPath);
    // The steps stop at the first failure, and until commit() succeeds an existing file keeps its
    // old content. A failed write is only announced; the exit code still tells the outcome of the
    // verification.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_result).toJson()) < 0 || !file.commit())
        m_console.error(reportWriteFailed(*m_options.reportPath, file.errorString()));
    return exitCode;
}
