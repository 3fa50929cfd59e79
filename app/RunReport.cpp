/*
 * Collects the state of a migration run and turns it into an indented JSON document saved to a
 * file. Setters fill in fields as they become known. Node outcomes are built in steps: the listing
 * creates the entries, the list of nodes to write maps later positions onto them, and the write
 * results then change single entries. Public methods that touch the changing state take the lock,
 * and the methods ending in Locked expect it held. Finishing fixes the exit code and end time and
 * writes the file for the last time.
 */
#include "app/RunReport.h"

#include "app/NodeTable.h"
#include "app/Texts.h"
#include "migration/NodeSaver.h"
#include "persistence/CHIntent.h"
#include "persistence/SchemaNames.h"

#include <QHash>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <csignal>

namespace {

// Both texts go with the outcome already-present, so only the text tells a node found at listing
// time from one that turned up during the writes.
const QString kPresentWhenListed = QStringLiteral("in the current database when the nodes were listed");
const QString kPresentWhenWritten =
    QStringLiteral("appeared in the current database after the nodes were listed, and was left out");
// When no line printed for the node tells more.
const QString kNotWritten = QStringLiteral("the node could not be written");
const QString kNotReadWhole = QStringLiteral("the node cannot be read whole in the older database");

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// ISO 8601 in UTC, to the millisecond.
QJsonValue timeValue(const std::optional<QDateTime> &time)
{
    return time ? QJsonValue(time->toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// A text the run has not learnt yet is null.
QJsonValue textValue(const QString &text)
{
    // Null and empty strings both count as empty, so a setter given an empty text looks the same
    // in the report as one never called.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// "SIGTERM" for the signals a run is ended by, else the number.
QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP: return QStringLiteral("SIGHUP");
#endif
    default: break;
    }
    return QStringLiteral("signal %1").arg(signalNumber);
}

// 128 + the signal's number, as shells report a process a signal ended.
constexpr int kSignalExitBase = 128;

} // namespace

// The start time is the time of construction. The path does not change after this, which lets
// active() and path() read it without the lock.
RunReport::RunReport(std::optional<QString> path)
    : m_path(std::move(path))
    , m_start(now())
{
}

void RunReport::setToolVersion(const QString &version)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_toolVersion = version;
}

// Must come before setNodesToWrite, which marks nodes as would-migrate only if the flag is already
// set.
void RunReport::setDryRun(bool dryRun)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_dryRun = dryRun;
}

void RunReport::setWorkspace(const QString &path)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_workspace = path;
}

void RunReport::setUser(const QString &user)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_user = user;
}

void RunReport::setSource(const QString &version, const QString &databasePath)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_sourceVersion = version;
    m_sourceDatabase = databasePath;
}

void RunReport::setSourceSession(const QString &sessionId)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_sourceSession = sessionId;
}

void RunReport::setCurrent(const QString &version, const QString &databasePath)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_currentVersion = version;
    m_currentDatabase = databasePath;
}

void RunReport::setCurrentSession(const QString &sessionId)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_currentSession = sessionId;
}

void RunReport::setBackup(const QString &path)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_backup = path;
}

// Returns a copy made under the lock; a reference would let the caller read the string while
// another thread replaces it.
QString RunReport::workspace() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_workspace;
}

QString RunReport::currentDatabase() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentDatabase;
}

// Replaces any earlier listing. m_nodesListed is set even for two empty lists, so that the report
// can tell an empty listing ([]) from one not made yet (null).
void RunReport::setListedNodes(const ListedNodes &nodes, const ListedNodes &unreadable)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_nodesListed = true;
    m_nodes.clear();
    m_nodes.reserve(size_t(nodes.size() + unreadable.size()));
    // Readable nodes go first because listedAt is later used as an index into m_nodes, and the
    // unreadable ones must not shift it. With 3 readable and 2 unreadable nodes, the readable ones
    // take positions 0 to 2 and the others 3 and 4.
    for (const ListedNodes *list : {&nodes, &unreadable}) {
        for (const ListedNode &listed : *list) {
            Node node;
            node.ip = listed.ip;
            if (listed.hasType)
                node.type = listed.type;
            node.nodeId = listed.nodeId;
            if (list == &unreadable) {
                node.unreadable = true;
                node.outcome = Outcome::Failed;
                node.text = listed.problem.isEmpty() ? kNotReadWhole
                                                     : QStringLiteral("%1: %2").arg(kNotReadWhole, listed.problem);
            }
            m_nodes.push_back(node);
        }
    }
    // Positions from an earlier setNodesToWrite would refer to the old entries; until it is called
    // again, toWrite finds nothing.
    m_writeOrder.clear();
}

// Needs the entries made by setListedNodes. Only entries marked unreadable are matched, by node
// ID, so a readable node with the same ID keeps its outcome.
void RunReport::setUnreadablePresent(const ListedNodes &present)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    QSet<QString> ids;
    for (const ListedNode &node : present)
        ids.insert(node.nodeId);
    for (Node &node : m_nodes) {
        if (node.unreadable && ids.contains(node.nodeId)) {
            node.outcome = Outcome::AlreadyPresent;
            node.text = kPresentWhenListed;
        }
    }
}

// Needs setListedNodes first. With four readable nodes listed and two to write, whose listedAt are
// 0 and 3, m_writeOrder becomes {0, 3}, entries 1 and 2 become already present, and a later
// nodeWritten(1, id) changes m_nodes[3].
void RunReport::setNodesToWrite(const ListedNodes &nodes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Every listed node that is not among them was removed as a duplicate;
    // the nodes that could not be read have their outcome already.
    std::vector<bool> remaining(m_nodes.size(), false);
    // The vector keeps the length of nodes, with -1 where listedAt is out of range, so a skipped
    // entry does not shift the positions after it.
    m_writeOrder.assign(size_t(nodes.size()), -1);
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const qsizetype listed = nodes.at(i).listedAt;
        if (listed < 0 || size_t(listed) >= m_nodes.size())
            continue;
        m_writeOrder[size_t(i)] = listed;
        remaining[size_t(listed)] = true;
        if (m_dryRun)
            m_nodes[size_t(listed)].outcome = Outcome::WouldMigrate;
    }
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (!remaining[i] && !m_nodes[i].unreadable) {
            m_nodes[i].outcome = Outcome::AlreadyPresent;
            m_nodes[i].text = kPresentWhenListed;
        }
    }
}

// The caller must hold m_mutex for as long as it uses the pointer, since setListedNodes clears the
// vector it points into. For an unknown position the result is null, and the outcome methods then
// change nothing.
RunReport::Node *RunReport::toWrite(qsizetype index)
{
    if (index < 0 || size_t(index) >= m_writeOrder.size())
        return nullptr;
    const qsizetype listed = m_writeOrder[size_t(index)];
    if (listed < 0 || size_t(listed) >= m_nodes.size())
        return nullptr;
    return &m_nodes[size_t(listed)];
}

void RunReport::nodeWritten(qsizetype index, qint64 newId)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Node *node = toWrite(index)) {
        node->outcome = Outcome::Migrated;
        node->newId = newId;
    }
}

void RunReport::nodeFailed(qsizetype index, const QString &reason)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Node *node = toWrite(index)) {
        node->outcome = Outcome::Failed;
        node->text = reason.isEmpty() ? kNotWritten : reason;
    }
}

void RunReport::nodeLeftOut(qsizetype index)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Node *node = toWrite(index)) {
        node->outcome = Outcome::AlreadyPresent;
        node->text = kPresentWhenWritten;
    }
}

void RunReport::setWritesEnded(const SaveResult &saved)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The first match wins, so an interrupt hides a lock or storage error in the same result. If
    // none applies, the member is left as it was, and an empty one is null in the report.
    if (saved.interrupted)
        m_writesStoppedBy = QStringLiteral("interrupt");
    else if (saved.stoppedByLock)
        m_writesStoppedBy = QStringLiteral("lock");
    else if (saved.storageError.failed())
        m_writesStoppedBy = QStringLiteral("storage-error");
    // With nothing written there is nothing to confirm, so m_synced stays unset and the report
    // shows null instead of true or false.
    if (saved.written > 0)
        m_synced = !saved.syncFailed;
}

void RunReport::addCheck(const QString &name, bool ok, const QString &detail, const QString &key)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_checks.append(QJsonObject{{QStringLiteral("name"), name},
                                {QStringLiteral("key"), textValue(key)},
                                {QStringLiteral("ok"), ok},
                                {QStringLiteral("detail"), textValue(detail)}});
}

void RunReport::setStage(Stage stage)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stage = stage;
}

void RunReport::setFailure(Stage stage, const QString &cause, const QString &reason)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The stage moves on even when an earlier failure is kept, so a later interrupt is reported at
    // the latest stage.
    m_stage = stage;
    if (!m_failure)
        m_failure = Failure{stage, cause, reason.trimmed()};
}

QString RunReport::failureCause() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure ? m_failure->cause : QString();
}

QString RunReport::stageName(Stage stage)
{
    switch (stage) {
    case Stage::CommandLine: return QStringLiteral("command-line");
    case Stage::Workspace: return QStringLiteral("workspace");
    case Stage::Sessions: return QStringLiteral("sessions");
    case Stage::Reading: return QStringLiteral("reading");
    case Stage::Checks: return QStringLiteral("checks");
    case Stage::Backup: return QStringLiteral("backup");
    case Stage::Writing: break;
    }
    return QStringLiteral("writing");
}

RunReport::Totals RunReport::totals() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return totalsLocked();
}

// Counts are taken afresh from the nodes, so no counter has to be corrected when an outcome
// changes, for instance from failed to already present. Each node adds to exactly one count
// besides listed, so the others add up to listed.
RunReport::Totals RunReport::totalsLocked() const
{
    Totals totals;
    totals.listed = int(m_nodes.size());
    for (const Node &node : m_nodes) {
        switch (node.outcome) {
        case Outcome::Migrated: ++totals.migrated; break;
        case Outcome::AlreadyPresent: ++totals.alreadyPresent; break;
        case Outcome::Failed: ++totals.failed; break;
        case Outcome::WouldMigrate: ++totals.wouldMigrate; break;
        case Outcome::None:
        case Outcome::NotTried: ++totals.notTried; break;
        }
    }
    return totals;
}

QString RunReport::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Migrated: return QStringLiteral("migrated");
    case Outcome::AlreadyPresent: return QStringLiteral("already-present");
    case Outcome::Failed: return QStringLiteral("failed");
    case Outcome::WouldMigrate: return QStringLiteral("would-migrate");
    case Outcome::None:
    case Outcome::NotTried: break;
    }
    return QStringLiteral("not-tried");
}

QJsonDocument RunReport::document() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return documentLocked();
}

QJsonDocument RunReport::documentLocked() const
{
    QJsonArray nodes;
    for (const Node &node : m_nodes) {
        QJsonObject entry{{QStringLiteral("ip"), node.ip},
                          {QStringLiteral("type"), node.type ? QJsonValue(*node.type) : QJsonValue(QJsonValue::Null)},
                          {QStringLiteral("type_name"), nodeTypeName(node.type.value_or(0))},
                          {QStringLiteral("node_id"), node.nodeId},
                          {QStringLiteral("outcome"), outcomeName(node.outcome)}};
        // The same text appears as detail or as reason, depending on the outcome. new_id is there
        // only for a migrated node, so the default 0 is not shown for the rest.
        switch (node.outcome) {
        case Outcome::Migrated:
            entry.insert(QStringLiteral("new_id"), node.newId);
            break;
        case Outcome::AlreadyPresent:
            entry.insert(QStringLiteral("detail"), node.text);
            break;
        case Outcome::Failed:
            entry.insert(QStringLiteral("reason"), node.text);
            break;
        case Outcome::WouldMigrate:
        case Outcome::None:
        case Outcome::NotTried:
            break;
        }
        nodes.append(entry);
    }

    // Calling totals() here would lock a std::mutex this thread already holds, which is undefined
    // and typically a deadlock.
    const Totals counted = totalsLocked();
    QJsonObject totals{{QStringLiteral("listed"), counted.listed},
                       {QStringLiteral("already_present"), counted.alreadyPresent}};
    // A dry run has would_migrate and a real run has migrated, so a script must look at dry_run
    // before picking the key. A real run lists failed even when it is 0.
    if (m_dryRun) {
        totals.insert(QStringLiteral("would_migrate"), counted.wouldMigrate);
        // Nodes that cannot be read whole fail in a dry run as well.
        if (counted.failed > 0)
            totals.insert(QStringLiteral("failed"), counted.failed);
    } else {
        totals.insert(QStringLiteral("migrated"), counted.migrated);
        totals.insert(QStringLiteral("failed"), counted.failed);
    }
    totals.insert(QStringLiteral("not_tried"), counted.notTried);

    QJsonValue failure(QJsonValue::Null);
    if (m_failure)
        failure = QJsonObject{{QStringLiteral("stage"), stageName(m_failure->stage)},
                              {QStringLiteral("cause"), m_failure->cause},
                              {QStringLiteral("reason"), textValue(m_failure->reason)}};

    QJsonObject report{
        {QStringLiteral("tool"), Texts::kToolName},
        {QStringLiteral("tool_version"), m_toolVersion},
        {QStringLiteral("dry_run"), m_dryRun},
        {QStringLiteral("start"), timeValue(m_start)},
        {QStringLiteral("end"), timeValue(m_end)},
        {QStringLiteral("exit_code"), m_exitCode ? QJsonValue(*m_exitCode) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("failure"), failure},
        {QStringLiteral("workspace"), textValue(m_workspace)},
        {QStringLiteral("user"), textValue(m_user)},
        {QStringLiteral("source"),
         QJsonObject{{QStringLiteral("version"), textValue(m_sourceVersion)},
                     {QStringLiteral("database"), textValue(m_sourceDatabase)},
                     {QStringLiteral("session"), textValue(m_sourceSession)}}},
        {QStringLiteral("current"),
         QJsonObject{{QStringLiteral("version"), textValue(m_currentVersion)},
                     {QStringLiteral("database"), textValue(m_currentDatabase)},
                     {QStringLiteral("session"), textValue(m_currentSession)}}},
        {QStringLiteral("backup"), textValue(m_backup)},
        {QStringLiteral("nodes"), m_nodesListed ? QJsonValue(nodes) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("totals"), totals},
        {QStringLiteral("writes_stopped_by"), textValue(m_writesStoppedBy)},
        {QStringLiteral("synced"), m_synced ? QJsonValue(*m_synced) : QJsonValue(QJsonValue::Null)},
    };
    if (m_dryRun)
        report.insert(QStringLiteral("checks"), m_checks);
    return QJsonDocument(report);
}

bool RunReport::write(QString &error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished)
        return true;
    return writeLocked(error);
}

bool RunReport::writeLocked(QString &error) const
{
    // Having no path counts as success, and error is left untouched.
    if (!active())
        return true;
    // A temporary file beside the report, renamed over it once complete: a
    // reader never sees half a report. Under the lock, so that a finish
    // from another thread never interleaves with it.
    QSaveFile file(*m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // The result needs no test here: QSaveFile remembers a write error, and commit() then fails
    // and leaves the earlier file in place.
    file.write(documentLocked().toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool RunReport::finish(int exitCode, QString &error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return finishLocked(exitCode, error);
}

// Sets m_failure directly because setFailure would keep an earlier failure and would also lock
// again. SIGTERM, number 15, gives exit code 143. The finished test comes first so that a late
// signal does not alter the failure of a closed report.
bool RunReport::finishInterrupted(int signalNumber, QString &error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished)
        return true;
    // The interrupt is why this run ended, whatever it was failing at.
    m_failure = Failure{m_stage, QStringLiteral("interrupt"),
                        QStringLiteral("interrupted by %1").arg(signalName(signalNumber))};
    return finishLocked(kSignalExitBase + signalNumber, error);
}

bool RunReport::finishLocked(int exitCode, QString &error)
{
    if (m_finished)
        return true;
    // Set before the write, so a finish whose write fails is not repeated by a later one; only the
    // first caller gets the error.
    m_finished = true;
    // As a shell sees it: -1 is 255.
    m_exitCode = exitCode & 0xff;
    m_end = now();
    // Tests the masked code, the one the report shows, and runs before writeLocked so that the
    // dropped failure does not reach the file.
    if (*m_exitCode == 0)
        m_failure.reset();
    return writeLocked(error);
}

bool RunReport::finished() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}
