#include "app/WriteEstimate.h"

#include "db/CDBConnection.h"
#include "db/CDBDatabase.h"
#include "db/CDBStatement.h"
#include "migration/NodeSaver.h"
#include "persistence/SchemaNames.h"

#include <algorithm>

namespace {

// SQLite's defaults, for a database whose answers cannot be read.
constexpr qint64 kDefaultPageSize = 4096;
// A WAL frame's header, and the WAL file's own.
constexpr qint64 kWalFrameHeader = 24;
constexpr qint64 kWalHeader = 32;

// The first column of a one-row query as a number, parameter (when not
// null) bound to ?1; fallback when it cannot be read.
qint64 scalar(CDBConnection &connection, const QString &sql, qint64 fallback, const QString &parameter = QString())
{
    const StatementPtr statement = connection.prepareStatement(sql);
    if (!statement || (!parameter.isNull() && !statement->bindText(1, parameter.toUtf8())) || !statement->exec()
        || statement->columnCount() == 0)
        return fallback;
    bool ok = false;
    const qint64 value = statement->columnInt64(0, ok);
    return ok ? value : fallback;
}

} // namespace

WriteEstimate::WriteEstimate(const CDBDatabase &current, const ListedNodes &nodes)
{
    if (nodes.isEmpty())
        return;
    qint64 packed = 0;
    for (const ListedNode &node : nodes)
        packed += node.packedSize();

    qint64 pageSize = kDefaultPageSize;
    // Without an answer, one table and no index: the least any node takes.
    qint64 tables = 1;
    qint64 btrees = 1;
    const ConnectionPtr connection = current.connect();
    if (connection && connection->isOpen()) {
        // Every b-tree but SQLite's own and the sessions' (a node adds no
        // session): the node tables, their link tables and their indexes.
        const QString nodeBtrees = QStringLiteral("FROM sqlite_master WHERE rootpage > 0 AND tbl_name <> ?1 AND "
                                                  "tbl_name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
        const QString session = SchemaNames::kSessionClass;
        pageSize = std::max<qint64>(512, scalar(*connection, QStringLiteral("PRAGMA page_size"), kDefaultPageSize));
        tables = std::max<qint64>(
            1, scalar(*connection, QStringLiteral("SELECT count(*) %1 AND type = 'table'").arg(nodeBtrees), 1, session));
        btrees = std::max(tables, scalar(*connection, QStringLiteral("SELECT count(*) %1").arg(nodeBtrees), tables,
                                         session));
    }

    m_newPages = 2 * packed * btrees / tables;
    const qint64 framesPerNode = btrees + 1;
    const qint64 frames = std::min<qint64>(qint64(nodes.size()) * framesPerNode,
                                           NodeSaver::kWalPagesPerCheckpoint + framesPerNode);
    m_wal = kWalHeader + frames * (pageSize + kWalFrameHeader);
}
