#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class CDBConnection;
class CDBStatement;

// What the reader takes from one link row. A child_id that is no id names no
// row.
struct LinkRow
{
    qint64 parentId = 0;
    std::optional<qint64> childId;
    QString childType;
    QString childName;
};

// child_type and child_name matched by name (in any letter case) among the
// first columnCount columns of the statement's current row, and the child's
// id from the column childIdIndex (selected as storedIdSql of child_id).
LinkRow linkRowAt(const CDBStatement &statement, int columnCount, int childIdIndex);

// Where a statement's rows hold child_type and child_name (the last column
// of each name, as linkRowAt takes them; -1 for none): every row of one
// statement has the same columns, so a scan looks them up once.
struct LinkColumns
{
    int childType = -1;
    int childName = -1;
};
LinkColumns linkColumnsOf(const CDBStatement &statement, int columnCount);
LinkRow linkRowAt(const CDBStatement &statement, const LinkColumns &columns, int childIdIndex);

// The link rows of one link table ("<table>_polymorphic"), read in one scan
// and kept ordered by parent id and, for each parent, in table order. The
// reader sets one up for the node table so that the links of all its nodes
// come from a single scan: the older databases have no index on parent_id,
// so a query per node would scan the whole table once per node.
class LinkIndex
{
public:
    explicit LinkIndex(const QString &tableName) : m_tableName(tableName) {}

    QString tableName() const { return m_tableName; }
    bool loaded() const { return m_loaded; }

    // One scan of the link table. Each row is kept under the parent id that
    // its parent_id stands for, in the order of the scan: the rows, and
    // their order, that the query for one parent returns, with or without an
    // index. Rows whose parent_id is no id belong to no parent. False (with
    // the statement's error line) when the table cannot be read to its end.
    bool load(const QSharedPointer<CDBConnection> &connection);

    // The rows of one parent, in the order kept.
    QList<LinkRow> rowsOf(qint64 parentId) const;

private:
    // A row as it is kept while every node is read: the two names as
    // numbers into m_names, a third of the memory of a LinkRow.
    struct KeptRow
    {
        qint64 parentId;
        qint64 childId;
        quint32 childType;
        quint32 childName;
        bool hasChildId;
    };

    QString m_tableName;
    bool m_loaded = false;
    QStringList m_names;
    std::vector<KeptRow> m_rows;
};
