#include "app/RunReport.h"

#include "app/NodeTable.h"
#include "migration/NodeSaver.h"
#include "persistence/CHIntent.h"
#include "persistence/SchemaNames.h"

#include <QHash>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const QString kPresentWhenListed = QStringLiteral("in the current database when the nodes were listed");
const QString kPresentWhenWritten =
    QStringLiteral("appeared in the current database after the nodes were listed, and was left out");
// When no line printed for the node tells more.
const QString kNotWritten = QStringLiteral("the node could not be written");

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
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

RunReport::RunReport(std::optional<QString> path)
    : m_path(std::move(path))
    , m_start(now())
{
}

void RunReport::setToolVersion(const QString &version)
{
    m_toolVersion = version;
}

void RunReport::setDryRun(bool dryRun)
{
    m_dryRun = dryRun;
}

void RunReport::setWorkspace(const QString &path)
{
    m_workspace = path;
}

void RunReport::setUser(const QString &user)
{
    m_user = user;
}

void RunReport::setSource(const QString &version, const QString &databasePath)
{
    m_sourceVersion = version;
    m_sourceDatabase = databasePath;
}

void RunReport::setSourceSession(const QString &sessionId)
{
    m_sourceSession = sessionId;
}

void RunReport::setCurrent(const QString &version, const QString &databasePath)
{
    m_currentVersion = version;
    m_currentDatabase = databasePath;
}

void RunReport::setCurrentSession(const QString &sessionId)
{
    m_currentSession = sessionId;
}

void RunReport::setBackup(const QString &path)
{
    m_backup = path;
}

void RunReport::setListedNodes(const ListedNodes &nodes)
{
    if (!active())
        return;
    m_nodesListed = true;
    m_nodes.clear();
    m_nodes.reserve(size_t(nodes.size()));
    for (const ListedNode &listed : nodes) {
        Node node;
        node.ip = listed.ip;
        if (listed.hasType)
            node.type = listed.type;
        node.nodeId = listed.nodeId;
        m_nodes.push_back(node);
    }
    m_writeOrder.clear();
}

void RunReport::setNodesToWrite(const ListedNodes &nodes)
{
    if (!active())
        return;
    // Every listed node that is not among them was removed as a duplicate.
    std::vector<bool> remaining(m_nodes.size(), false);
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
        if (!remaining[i]) {
            m_nodes[i].outcome = Outcome::AlreadyPresent;
            m_nodes[i].text = kPresentWhenListed;
        }
    }
}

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
    if (Node *node = toWrite(index)) {
        node->outcome = Outcome::Migrated;
        node->newId = newId;
    }
}

void RunReport::nodeFailed(qsizetype index, const QString &reason)
{
    if (Node *node = toWrite(index)) {
        node->outcome = Outcome::Failed;
        node->text = reason.isEmpty() ? kNotWritten : reason;
    }
}

void RunReport::nodeLeftOut(qsizetype index)
{
    if (Node *node = toWrite(index)) {
        node->outcome = Outcome::AlreadyPresent;
        node->text = kPresentWhenWritten;
    }
}

void RunReport::setWritesEnded(const SaveResult &saved)
{
    if (saved.interrupted)
        m_writesStoppedBy = QStringLiteral("interrupt");
    else if (saved.stoppedByLock)
        m_writesStoppedBy = QStringLiteral("lock");
    else if (saved.storageError.failed())
        m_writesStoppedBy = QStringLiteral("storage-error");
    if (saved.written > 0)
        m_synced = !saved.syncFailed;
}

void RunReport::addCheck(const QString &name, bool ok, const QString &detail)
{
    if (!active())
        return;
    m_checks.append(QJsonObject{{QStringLiteral("name"), name},
                                {QStringLiteral("ok"), ok},
                                {QStringLiteral("detail"), textValue(detail)}});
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
    int migrated = 0;
    int alreadyPresent = 0;
    int failed = 0;
    int notTried = 0;
    int wouldMigrate = 0;
    QJsonArray nodes;
    for (const Node &node : m_nodes) {
        QJsonObject entry{{QStringLiteral("ip"), node.ip},
                          {QStringLiteral("type"), node.type ? QJsonValue(*node.type) : QJsonValue(QJsonValue::Null)},
                          {QStringLiteral("type_name"), nodeTypeName(node.type.value_or(0))},
                          {QStringLiteral("node_id"), node.nodeId},
                          {QStringLiteral("outcome"), outcomeName(node.outcome)}};
        switch (node.outcome) {
        case Outcome::Migrated:
            ++migrated;
            entry.insert(QStringLiteral("new_id"), node.newId);
            break;
        case Outcome::AlreadyPresent:
            ++alreadyPresent;
            entry.insert(QStringLiteral("detail"), node.text);
            break;
        case Outcome::Failed:
            ++failed;
            entry.insert(QStringLiteral("reason"), node.text);
            break;
        case Outcome::WouldMigrate:
            ++wouldMigrate;
            break;
        case Outcome::None:
        case Outcome::NotTried:
            ++notTried;
            break;
        }
        nodes.append(entry);
    }

    QJsonObject totals{{QStringLiteral("listed"), int(m_nodes.size())},
                       {QStringLiteral("already_present"), alreadyPresent}};
    if (m_dryRun) {
        totals.insert(QStringLiteral("would_migrate"), wouldMigrate);
    } else {
        totals.insert(QStringLiteral("migrated"), migrated);
        totals.insert(QStringLiteral("failed"), failed);
    }
    totals.insert(QStringLiteral("not_tried"), notTried);

    QJsonObject report{
        {QStringLiteral("tool"), QStringLiteral("zorva-migrate")},
        {QStringLiteral("tool_version"), m_toolVersion},
        {QStringLiteral("dry_run"), m_dryRun},
        {QStringLiteral("start"), timeValue(m_start)},
        {QStringLiteral("end"), timeValue(m_end)},
        {QStringLiteral("exit_code"), m_exitCode ? QJsonValue(*m_exitCode) : QJsonValue(QJsonValue::Null)},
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

bool RunReport::write(QString &error) const
{
    if (!active())
        return true;
    // A temporary file beside the report, renamed over it once complete: a
    // reader never sees half a report.
    QSaveFile file(*m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    file.write(document().toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool RunReport::finish(int exitCode, QString &error)
{
    // As a shell sees it: -1 is 255.
    m_exitCode = exitCode & 0xff;
    m_end = now();
    return write(error);
}
