#include "migration/LinkIndex.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "migration/RowScan.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"

#include <QHash>

#include <algorithm>

namespace {

// Whether a column name is the given one as SQLite compares names: ASCII
// letters in any case, every other character exactly.
bool sameSqlName(const QString &name, const QString &wanted)
{
    if (name.size() != wanted.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const char16_t w = wanted.at(i).unicode();
        const auto lower = [](char16_t x) { return (x >= u'A' && x <= u'Z') ? char16_t(x - u'A' + u'a') : x; };
        if (lower(c) != lower(w))
            return false;
    }
    return true;
}

} // namespace

// The columns of a link row that the reader uses, matched by name among the
// first columnCount columns of the current row; the others are ignored. Names
// match in any letter case, as SQLite matches them in the statements that
// find the rows. The child's id is the storedIdSql of child_id that the
// statement selects as column childIdIndex.
LinkRow linkRowAt(const CDBStatement &statement, int columnCount, int childIdIndex)
{
    return linkRowAt(statement, linkColumnsOf(statement, columnCount), childIdIndex);
}

LinkColumns linkColumnsOf(const CDBStatement &statement, int columnCount)
{
    LinkColumns columns;
    for (int i = 0; i < columnCount; ++i) {
        const QString column = statement.columnName(i);
        if (sameSqlName(column, SchemaNames::kLinkChildTypeColumn))
            columns.childType = i;
        else if (sameSqlName(column, SchemaNames::kLinkChildNameColumn))
            columns.childName = i;
    }
    return columns;
}

LinkRow linkRowAt(const CDBStatement &statement, const LinkColumns &columns, int childIdIndex)
{
    LinkRow link;
    link.childId = idAt(statement, childIdIndex);
    bool ok = false;
    if (columns.childType >= 0)
        link.childType = statement.columnText(columns.childType, ok);
    if (columns.childName >= 0)
        link.childName = statement.columnText(columns.childName, ok);
    return link;
}

// storedIdMatchSql, the per-parent query's condition, matches exactly the
// rows whose storedIdSql is the parent's id, so keeping rows by that value
// gives each parent the rows its own query would.
bool LinkIndex::load(const QSharedPointer<CDBConnection> &connection)
{
    if (!connection)
        return false;
    const StatementPtr statement = connection->prepareStatement(
        QStringLiteral("SELECT *, %1, %2 FROM %3")
            .arg(storedIdSql(SchemaNames::kLinkParentIdColumn), storedIdSql(SchemaNames::kLinkChildIdColumn),
                 quoteIdentifier(SchemaNames::linkTable(m_tableName))));
    if (!statement || !statement->exec())
        return false;
    m_rows.clear();
    m_names.clear();
    // Class and member names repeat on every row: each is kept once.
    QHash<QString, quint32> numbers;
    const auto numberOf = [this, &numbers](const QString &text) {
        auto it = numbers.constFind(text);
        if (it == numbers.cend()) {
            it = numbers.insert(text, quint32(m_names.size()));
            m_names.append(text);
        }
        return *it;
    };
    // The table's own columns come first, the two ids last.
    std::optional<LinkColumns> columns;
    while (statement->columnCount() >= 2) {
        const int tableColumns = statement->columnCount() - 2;
        if (!columns)
            columns = linkColumnsOf(*statement, tableColumns);
        if (const std::optional<qint64> parentId = idAt(*statement, tableColumns)) {
            const LinkRow row = linkRowAt(*statement, *columns, tableColumns + 1);
            m_rows.push_back(KeptRow{*parentId, row.childId.value_or(0), numberOf(row.childType),
                                     numberOf(row.childName), row.childId.has_value()});
        }
        if (!statement->next())
            break;
    }
    if (!statement->finished()) {
        m_rows.clear();
        return false;
    }
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const KeptRow &a, const KeptRow &b) { return a.parentId < b.parentId; });
    m_rows.shrink_to_fit();
    m_loaded = true;
    return true;
}

QList<LinkRow> LinkIndex::rowsOf(qint64 parentId) const
{
    const auto byParent = [](const KeptRow &row, qint64 id) { return row.parentId < id; };
    QList<LinkRow> rows;
    for (auto it = std::lower_bound(m_rows.cbegin(), m_rows.cend(), parentId, byParent);
         it != m_rows.cend() && it->parentId == parentId; ++it) {
        LinkRow row;
        row.parentId = it->parentId;
        if (it->hasChildId)
            row.childId = it->childId;
        row.childType = m_names.at(qsizetype(it->childType));
        row.childName = m_names.at(qsizetype(it->childName));
        rows.append(row);
    }
    return rows;
}

