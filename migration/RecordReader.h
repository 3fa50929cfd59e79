#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "db/CDBConnection.h"
#include "db/DbError.h"
#include "persistence/MemberTypes.h"

class CDBStatement;
class CHIntent;
class ClassStructureCache;
class LinkIndex;
class MigrationOutput;
struct LinkRow;
struct MemberCodec;

// Reads the records of one database into clones of its class structures:
// the ids of a table's rows, one row by its id, and the children a record's
// link rows name. The columns are decoded by the type tag in their names.
class RecordReader
{
public:
    RecordReader(ClassStructureCache &structures, MigrationOutput &output);
    ~RecordReader();
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;

    // The id of every row, in table order. ok (when given) tells a failed
    // statement, or a table whose rows cannot be told apart by id, from a
    // table with no rows.
    QList<qint64> readRecordIds(const QString &tableName, const ConnectionPtr &connection, bool *ok = nullptr);
    // The row with that id: every value, -1 included, is an id. False when
    // the statement fails or its rows cannot be read to their end.
    bool readRecord(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection,
                    qint64 id);
    // What readChildRecords found: whether every child was read, and when
    // not, why, if the failure is the record's own (a row that cannot be
    // read, a class that cannot be); no problem when the database itself
    // failed.
    struct ChildReading
    {
        bool whole = false;
        QString problem;
        explicit operator bool() const { return whole; }
    };
    // Attaches a filled child for each of the parent's link rows whose child
    // class has a cached structure (one level only).
    ChildReading readChildRecords(const QString &tableName, const HSharedPtr &parent, const ConnectionPtr &connection);

    // From now on the link rows of that table come from one scan of it
    // instead of a query per parent; until endLinkScan.
    void beginLinkScan(const QString &tableName);
    void endLinkScan();

    // A class whose table exists but whose shape could not be learned, and
    // why: a record that links to one cannot be read whole. Forgotten all at
    // once, when another database is read.
    void noteUnreadableClass(const QString &className, const QString &why);
    bool classUnreadable(const QString &className) const { return m_unreadableClasses.contains(className); }
    void forgetUnreadableClasses() { m_unreadableClasses.clear(); }


private:
    // readRecord, telling why it failed when the statement did (failure
    // stays no failure when no statement could be made).
    bool readRecordRows(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection,
                        qint64 id, DbError *failure);
    // How applyRows decodes each column of a table's rows: the column's name
    // as SQLite gives it, the member it fills and the codec of its tag (null:
    // not decoded). Worked out on the first row of the table and checked by
    // name on every later one.
    struct DecodedColumn
    {
        QByteArray name;
        QString member;
        const MemberCodec *codec = nullptr;
    };
    using ColumnPlan = std::vector<DecodedColumn>;
    // Runs a SELECT and decodes every row it gives into the object; true
    // when its rows were read to their end.
    bool applyRows(CDBStatement &statement, CHIntent &object, ColumnPlan &plan);
    // Reads the child a link row names and attaches it to the parent's
    // member; not whole when the child's row cannot be read.
    ChildReading attachChild(const HSharedPtr &parent, const LinkRow &link, const ConnectionPtr &connection);
    // A column name split at "_h_", by column name: every row read splits the
    // same few names again.
    const QStringList &columnPieces(const QString &column);

    ClassStructureCache &m_structures;
    MigrationOutput &m_output;
    QHash<QString, QString> m_unreadableClasses;
    std::unique_ptr<LinkIndex> m_linkIndex;
    QHash<QString, QStringList> m_columnPieces;
    // Per table: its SELECT of the row with an id, built on first use, and
    // the plan of its columns.
    struct TableReading
    {
        QString selectById;
        ColumnPlan columns;
    };
    QHash<QString, TableReading> m_tableReadings;
};
