#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

#include "db/CDBDatabase.h"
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
    // What the migration makes of the source, and what the current database
    // holds, as they are shown: numbers as numbers, texts quoted, both in
    // their stored encoding. Empty for a credential.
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
// else the type's default; the node's session and baselines as the run sets
// them; the bookkeeping members as the writer sets them (the parent's id and
// class, timestamps only by their format); every reference as a link row
// naming the member and the child's class, in the order of the source's
// list, with the child compared in turn; and credentials by their plain
// text, decrypted from the current database under the key and taken from
// the source as the migration reads it (the legacy forms decoded), never
// shown.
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
    // The row of one object of the current database: its members decoded as
    // the reader decodes them, and the raw text of its reference columns.
    struct Row
    {
        HSharedPtr object;
        QHash<QString, QString> referenceColumns;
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
    void compareLinks(const HSharedPtr &source, const HSharedPtr &target, const Row &row, const QString &className,
                      qint64 id, const QString &objectName, const Place &place, NodeComparison &comparison);
    void compareCredential(const QString &objectName, const QString &member, const QVariant &source,
                           const QVariant &found, NodeComparison &comparison);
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
    DbError m_failure;
};
