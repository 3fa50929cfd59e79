#pragma once

#include <QHash>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "db/DatabasePolicy.h"
#include "db/DbError.h"

struct sqlite3;

class FileWriteBack;

class CDBConnection;
class CDBStatement;

// Finalizes a statement on the connection that made it, or gives a statement
// that the connection keeps for reuse back to it.
struct StatementFinalizer
{
    CDBConnection *connection = nullptr;
    void operator()(CDBStatement *statement) const;
};
// A statement that is finalized (or given back) when it goes out of scope,
// on every path.
using StatementPtr = std::unique_ptr<CDBStatement, StatementFinalizer>;
// Connections travel as shared pointers: whoever holds the last one closes it.
using ConnectionPtr = QSharedPointer<CDBConnection>;

// One SQLite connection to one database file, used by one thread. The
// statements it hands out are owned by their StatementPtr and come back to
// it when that goes; a statement dies with its connection, so close
// finalizes whatever is still outstanding.
class CDBConnection
{
public:
    // A read-only connection neither creates the file nor writes to it. Its
    // statements wait and print as the policy says.
    CDBConnection(const QString &databasePath, DatabasePolicy policy, bool readOnly = false);
    virtual ~CDBConnection();

    CDBConnection(const CDBConnection &) = delete;
    CDBConnection &operator=(const CDBConnection &) = delete;

    // Opens read-write, creating the file, serialized, shared cache. Once per
    // object; false for an empty path, a second call, or a failed open
    // (then "ERROR %d :: %s\n").
    [[nodiscard]] bool open();
    // The statement, owned by the returned pointer, which gives it back
    // when it goes; the connection must outlive it. Null (with "ERROR ::
    // Database not yet initialized") when never opened. A statement whose
    // preparation failed is still returned: its error() says why, and exec
    // reports it.
    StatementPtr prepareStatement(const QString &sql);
    // prepareStatement for a text that the connection runs again and again:
    // the statement is prepared once and kept, and each later call for the
    // same text hands out the same statement, reset (CDBStatement::reset)
    // when it was given back. SQLite sees the same statement run as often as
    // before, without compiling it each time. A statement whose preparation
    // failed is not kept (the next call prepares it again and meets the same
    // error), and while the kept one is handed out, a call for the same text
    // gets a statement of its own. Kept statements live until close.
    StatementPtr reusableStatement(const QString &sql);
    // True when closed (or never open). False when SQLite refuses.
    bool close();
    // Waits until everything the connection has written is on the disk:
    // syncs its WAL (or rollback journal) when it has one open, then the
    // database file, through the files SQLite itself has open (and so through
    // its VFS). For a connection that commits with PRAGMA synchronous =
    // NORMAL, whose commits in WAL mode do not wait for the disk. No
    // failure, or the code of the first sync that failed; prints nothing.
    DbError syncWrittenFiles();
    // Asks the system to start writing what the WAL holds to the disk, and
    // returns at once: the syncs of the next checkpoint and of
    // syncWrittenFiles then find most of it written. What is durable when
    // does not change. Does nothing without a WAL, or where the system has no
    // such request.
    void startWalWriteBack();
    // How many WAL pages a commit lets accumulate before it copies them into
    // the database file (SQLite's automatic checkpoint, 1000 unless set; 0
    // or less: never). Every checkpoint syncs the WAL and the file, so fewer
    // of them wait less. Nothing without a WAL.
    void setWalAutoCheckpoint(int pages);
    // Rows inserted, changed or deleted by the connection's most recently
    // completed INSERT, UPDATE or DELETE itself (not by its triggers); 0 when
    // not open. An INSERT that a trigger or a conflict clause skipped counts 0.
    qint64 changes() const;

    QString databasePath() const { return m_databasePath; }
    const DatabasePolicy &policy() const { return m_policy; }
    int openState() const { return m_openState; }
    bool isOpen() const { return m_openState == 0; }
    sqlite3 *handle() const { return m_handle; }
    // True once a statement of this connection gave up waiting for a lock:
    // another process kept the database busy for the whole bound.
    bool lockWaitExpired() const { return m_lockWaitExpired; }
    // The first failure of a statement on this connection that was about
    // the database's storage rather than the statement (a full disk, a
    // read-only or unopenable file, an I/O error, a corrupt file or one that
    // is no database): no later statement can escape it. No failure while
    // there was none.
    DbError storageError() const { return m_storageError; }

private:
    friend class CDBStatement;
    friend struct StatementFinalizer;

    // While a statement is being prepared or stepped, SQLite's busy handler
    // charges its waits to that statement's bound.
    class ActiveStatement
    {
    public:
        ActiveStatement(CDBConnection *connection, CDBStatement *statement);
        ~ActiveStatement();
        ActiveStatement(const ActiveStatement &) = delete;
        ActiveStatement &operator=(const ActiveStatement &) = delete;

    private:
        CDBConnection *m_connection;
        CDBStatement *m_previous;
    };

    static int busyHandler(void *context, int attempts);
    void noteLockWaitExpired() { m_lockWaitExpired = true; }
    // Keeps the first failure that concerns the storage.
    void noteFailure(const DbError &error);
    CDBStatement *prepare(const QString &sql);
    // Destroys a statement the connection holds; false for one it does not.
    bool finalize(CDBStatement *statement);
    void shrinkMemory();
    static void destroyStatement(CDBStatement *statement);
    // What a StatementPtr does with its statement when it goes.
    void giveBack(CDBStatement *statement);

    QString m_databasePath;
    DatabasePolicy m_policy;
    sqlite3 *m_handle = nullptr;
    // Every statement handed out and not yet given back or closed.
    QSet<CDBStatement *> m_statements;
    // The statements kept for reuse, by SQL text, and as a set; each is in
    // m_statements too.
    QHash<QString, CDBStatement *> m_reusable;
    QSet<CDBStatement *> m_kept;
    int m_openState = -1;
    // A connection object opens at most once, also after a close.
    bool m_openAttempted = false;
    bool m_readOnly = false;
    CDBStatement *m_activeStatement = nullptr;
    bool m_lockWaitExpired = false;
    DbError m_storageError;
    // The WAL's write-back, from the first request until close.
    std::unique_ptr<FileWriteBack> m_walWriteBack;
    // How a read-only connection reads its file, kept until it is closed
    // (see ReadOnlyOpen).
    std::shared_ptr<const void> m_readRoute;
};
