#pragma once

#include <QDir>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "db/CDBConnectionPool.h"
#include "persistence/MemberTypes.h"

class CDBStatement;

// Set when the chosen version stored credentials in the older, weak form.
extern bool legacyCredentials;
// The versions that did so.
extern const QStringList legacyVersions;

// What saveNodes did, so that the run can report it honestly.
struct SaveResult
{
    int written = 0;
    // Nodes that failed, and those not tried after a lock wait ran out.
    int failed = 0;
    // A wait for a lock on the database ran out: the nodes after the one
    // that met it were not tried.
    bool stoppedByLock = false;
};

// The run's state and the whole migration. slot_start performs it once and
// ends the process with an exit code; the record migration operations below
// are implemented with the migration layer.
class CMigrationSequence : public QObject
{
    Q_OBJECT
public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    // Runs the product's program in directory to its end; true when it
    // started and exited normally (whatever its exit code).
    bool runProcess(QString program, QStringList arguments, QDir directory);

    // Class structures learned from a database's tables.
    HSharedPtr getClassStructure(const QString &tableName, const ConnectionPtr &connection);
    HSharedPtr cachedClassStructure(const QString &className) const;

    // Reading records. ok (when given) tells a failed statement, or a row
    // without an id, apart from a table with no rows.
    QList<qint64> readRecordIds(const QString &tableName, const ConnectionPtr &connection,
                                bool *ok = nullptr);
    // The row with that id: every value, -1 included, is an id.
    bool readRecord(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection,
                    qint64 id);
    // Every row of the table in turn.
    bool readEveryRecord(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection);
    bool readChildRecords(const QString &tableName, const HSharedPtr &parent,
                          const ConnectionPtr &connection);

    // Writing records: the new id, or none when anything failed.
    std::optional<qint64> insertRecord(const HSharedPtr &object, const ConnectionPtr &connection,
                                       qint64 attachableId, const QString &attachableType);
    bool insertChildRecord(const ConnectionPtr &connection, const HSharedPtr &child,
                           const QString &parentClassName, qint64 parentId, const QString &memberName);
    bool bindMemberParameter(const QString &memberName, int parameterIndex, CDBStatement *statement,
                             const HSharedPtr &object);

    // Sessions and nodes.
    bool readSessions();
    bool readNodes(const QString &sessionId, HIntentList &list);

    // Conversion and saving.
    HSharedPtr convertRecord(const HSharedPtr &source, const ConnectionPtr &connection);
    void convertCredential(const HSharedPtr &object, const QString &memberName);
    SaveResult saveNodes();

    // State, public so that the operations' tests can arrange it.
    QString currentVersion;
    QDir workspaceDir;
    HIntentList nodes;
    QHash<QString, HSharedPtr> classStructures;
    HIntentList sessions;
    int sharedPtrTypeId = 0;
    int intentListTypeId = 0;
    int intListTypeId = 0;
    int doubleListTypeId = 0;
    int boolListTypeId = 0;

public slots:
    void slot_start();
    void slot_outputAvailable();

private:
    // Starts and stops the product once when the current version has no
    // database yet; ends the process when that fails.
    void ensureCurrentDatabase(const QDir &currentDir, const QDir &productDir);
    // Version folders holding a database, "6_0_1_0" first when the
    // workspace holds that version's database itself.
    QStringList discoverVersions() const;
    QString selectVersion(const QStringList &versions) const;
    // The absolute path of the database file to migrate from.
    QString selectSourceDatabase(const QString &selectedVersion) const;
    // Reads the key the product shares for stored credentials; ends the run
    // when one is set but malformed.
    void loadKey();
    // Ends the run when the chosen version needs credentials re-encrypted
    // and no key is configured, before any database is opened.
    void requireKeyForLegacyCredentials(const QString &selectedVersion) const;
    // The migration proper: sessions, nodes, duplicates, writing, summary.
    // Ends the process.
    [[noreturn]] void migrate(const QString &userName, const QDir &currentDir, const QString &selectedVersion,
                              const QString &dbPath);
    // The id of the first session whose stored user name, trimmed, is
    // userName; empty when there is none.
    QString sessionIdOf(const QString &userName) const;

    bool m_keyConfigured = false;

    // What readChildRecords takes from one link row. A child_id that is no
    // id names no row.
    struct LinkRow
    {
        qint64 parentId = 0;
        std::optional<qint64> childId;
        QString childType;
        QString childName;
    };
    // The link rows of one link table, ordered by parent id and, for each
    // parent, in table order. readNodes sets one up for its node table so
    // that the links of all its nodes come from a single scan (the older
    // databases have no index on parent_id, so a query per node would scan
    // the table once per node); the scan runs on the first readChildRecords
    // of that table.
    struct LinkCache
    {
        QString tableName;
        bool loaded = false;
        QList<LinkRow> rows;
    };
    // Fills the cache with one scan of its link table; false (with the
    // statement's error line) when the table cannot be read.
    bool loadLinkCache(LinkCache &cache, const ConnectionPtr &connection);
    // child_type and child_name matched by name among the first columnCount
    // columns of the statement's current row, and the child's id from the
    // column childIdIndex.
    static LinkRow linkRowAt(const CDBStatement &statement, int columnCount, int childIdIndex);
    // Runs a SELECT and decodes every row it gives into the object; the
    // result code of its last prepare, bind or step (SQLITE_DONE when its
    // rows were read to the end).
    int applyRows(CDBStatement *statement, const HSharedPtr &object, const ConnectionPtr &connection);
    // Reads the child a link row names and attaches it to the parent's
    // member; false when the child's row cannot be read.
    bool attachChild(const HSharedPtr &parent, const LinkRow &link, const ConnectionPtr &connection);
    // readRecord, telling why it failed: the result code of the statement's
    // last prepare, bind or step (SQLITE_DONE when its rows were read to the
    // end), or 0 when no statement was made.
    int readRecordRows(const QString &tableName, const HSharedPtr &object, const ConnectionPtr &connection,
                       qint64 id);

    // Set only while readNodes runs.
    std::unique_ptr<LinkCache> m_linkCache;

    // A column name split at "_h_", by column name: every row read splits the
    // same few names again.
    const QStringList &columnPieces(const QString &column);
    QHash<QString, QStringList> m_columnPieces;

    // The INSERT text for objects of one class and shape, kept for the next
    // object of the same class: every node graph has the same shape, and
    // building the text is a good part of writing a row.
    struct InsertText
    {
        QStringList memberNames;
        QList<int> memberTypes;
        // Per member, the number of its parameter; 0 for h_id, which is not
        // written.
        QList<int> parameterIndexes;
        QString sql;
    };
    InsertText insertText(const CHIntent &object, const QStringList &names);
    QHash<QString, InsertText> m_insertTexts;
    // The link row INSERT of each parent class.
    QHash<QString, QString> m_linkInsertTexts;
    // The query for the id of the row just inserted, per class.
    QHash<QString, QString> m_idQueryTexts;
    // True when the INSERT just completed on the connection wrote exactly
    // one row; otherwise an error line naming the table.
    bool insertedOneRow(const ConnectionPtr &connection, const QString &tableName);


    // currentTimestamp(), formatted once per millisecond: a node graph is
    // written within a millisecond or two and stamps every object twice.
    QString timestampNow();
    qint64 m_timestampMs = 0;
    QString m_timestampText;
};

// The first of TEMP, TMP, USERPROFILE that is set (empty counts); otherwise
// the error line and exit 1.
QString osTempDirectory();
