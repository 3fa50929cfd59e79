#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

#include "db/CDBDatabase.h"
#include "db/ColumnAffinity.h"
#include "db/ColumnValue.h"
#include "db/DbError.h"
#include "migration/CredentialPolicy.h"
#include "persistence/MemberTypes.h"

class CDBTransaction;
class ClassStructureCache;
class LinkIndex;
class MigrationOutput;
struct StoredValue;

// One way in which a migrated object is not what the migration makes of its
// source.
struct GraphDifference
{
    // The object, by its place in the node's graph and its row id in the
    // current database ("CNodeData (h_id 2)", "CInstallSet (install_sets #2,
    // h_id 7)").
    QString object;
    // The member, or what else of the object differs ("link rows of
    // install_sets", "row").
    QString member;
    // What the migration stores for the source, and what the current
    // database holds, as they are stored and shown: integers as numbers,
    // reals with a point or an exponent (2.0, 1e+20), texts quoted in their
    // stored encoding, BLOBs as x'0a1b', NULL as NULL. Empty for a
    // credential.
    QString expected;
    QString found;
    // The values are credentials: they are never shown, only said to differ.
    bool credential = false;
};

// What one migrated node's comparison found.
struct NodeComparison
{
    enum class Result { Equal, Differs, Missing };
    Result result = Result::Equal;
    QList<GraphDifference> differences;
};

// Compares a node graph in the current database with the graph the migration
// makes of its source, by the migration's rules rather than by running its
// writer: for every member of each object's table in the current database,
// the source's value when the source has the member with the same type tag,
// else the type's default, compared as it is stored: the value the writer
// binds, as the column's declared type makes SQLite store it, against the
// column's value in its storage class (so the text "1001 apples" is not the
// integer 1001, nor the text "0.5kg" the real 0.5, nor NULL an empty text,
// though a reader taking a number's prefix would read them alike); the
// node's session and baselines as the run sets them; the bookkeeping
// members as the writer sets them (the parent's id and class, timestamps
// only by their format, as texts); every reference as a link row naming the
// member and the child's class, in the order of the source's list, with the
// child compared in turn; and credentials by their plain text, decrypted
// from the current database under the key and taken from the source as the
// migration reads it (the legacy forms decoded), never shown.
//
// The current database is read in one read transaction, as a snapshot; it
// is opened as the caller made its CDBDatabase (read-only for --verify) and
// nothing is written.
class GraphComparison
{
public:
    struct Rules
    {
        // The session the migrated nodes were attached to, as it was written.
        QString currentSession;
        // Whether the source's credentials were re-encrypted, and the key
        // the current database's credentials decrypt under.
        CredentialPolicy credentials;
    };

    GraphComparison(CDBDatabase current, MigrationOutput &output, Rules rules);
    ~GraphComparison();
    GraphComparison(const GraphComparison &) = delete;
    GraphComparison &operator=(const GraphComparison &) = delete;

    // Begins the snapshot of the current database and reads its schema:
    // false, with failure() saying why, when the database cannot be read at
    // all (a file that is no database, its header overwritten, say), where
    // every node would otherwise be taken for missing. compareNode begins it
    // when it was not begun.
    [[nodiscard]] bool open();

    // Compares the node row newId of the current database, with its linked
    // objects, with the source graph as the older database's reader gives
    // it. Missing when there is no node row of that id. failed() tells a
    // comparison that could not read the current database.
    NodeComparison compareNode(const HSharedPtr &source, qint64 newId);

    // Whether the current database could not be read (a statement failed
    // for another reason than a node's own): its results say nothing then.
    bool failed() const { return m_failure.failed(); }
    const DbError &failure() const { return m_failure; }

private:
    // A member's column in an object's row: its value as stored, and the type
    // the table declares it with, which decides what SQLite stores for a
    // value bound to it.
    struct StoredColumn
    {
        ColumnValue value;
        QString declaredType;
    };
    // The row of one object of the current database: the column of each
    // member of its class's structure, reference members included.
    struct Row
    {
        QHash<QString, StoredColumn> columns;
    };
    // What a column of a class's row is: the member it holds (empty for a
    // column that holds none) and its declared type.
    struct RowColumn
    {
        QString member;
        QString declaredType;
    };
    // Where an object sits in the graph, for the difference lines.
    struct Place
    {
        QString path;
        QString parentClass;
        qint64 parentId = -1;
        bool top = false;
    };

    void compareObject(const HSharedPtr &source, const QString &className, qint64 id, const Place &place,
                       NodeComparison &comparison);
    void compareLinks(const HSharedPtr &source, const HSharedPtr &structure, const Row &row,
                      const QString &className, qint64 id, const QString &objectName, const Place &place,
                      NodeComparison &comparison);
    void compareCredential(const QString &objectName, const QString &member, const QVariant &source,
                           const StoredColumn &found, NodeComparison &comparison);
    // Whether the column holds what the writer stores when it binds `bound`
    // there: the bound value itself, or what the column's affinity makes of
    // it. expected: that value, as it is stored.
    bool storedAsWritten(const StoredValue &bound, const StoredColumn &found, ColumnValue &expected);
    // A difference when the column does not hold what binding `bound` stores.
    void compareStored(NodeComparison &comparison, const QString &object, const QString &member,
                       const StoredValue &bound, const StoredColumn &found);
    // The structure of a class of the current database; null when it has
    // no table for it.
    HSharedPtr structureOf(const QString &className);
    // The row with that id; none when there is none (or it cannot be read,
    // which failed() then tells).
    std::optional<Row> readRow(const QString &className, const HSharedPtr &structure, qint64 id);
    LinkIndex *linksOf(const QString &className);
    static void differ(NodeComparison &comparison, const QString &object, const QString &member,
                       const QString &expected, const QString &found);

    CDBDatabase m_current;
    MigrationOutput &m_output;
    const Rules m_rules;
    ConnectionPtr m_connection;
    std::unique_ptr<CDBTransaction> m_snapshot;
    std::unique_ptr<ClassStructureCache> m_structures;
    QHash<QString, HSharedPtr> m_knownStructures;
    QHash<QString, std::shared_ptr<LinkIndex>> m_links;
    // The columns of each class's rows, learnt from its first row read.
    QHash<QString, QList<RowColumn>> m_rowColumns;
    ColumnAffinity m_affinity;
    DbError m_failure;
};
