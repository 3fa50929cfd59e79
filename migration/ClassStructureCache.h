#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "db/CDBConnection.h"
#include "persistence/MemberTypes.h"

class MigrationOutput;

// The class structures learned from one database's tables: a CHIntent per
// class with one member per typed column, each holding its kind's default.
// Every record read from or written to that database is a clone of one.
//
// One cache per database. The other database's structures stand in only
// where setStandIn says so, never by the order in which they were read.
class ClassStructureCache
{
public:
    explicit ClassStructureCache(MigrationOutput &output);

    // The structure of a table of the database behind the connection. Null
    // for a table that does not exist or cannot be introspected, and for one
    // with two columns for one member (weight_h_DOUBLE and
    // weight_h_LONGLONG): which of them holds the member's value cannot be
    // told, so its rows cannot be read (a line on standard error names both
    // columns). Does not touch the cache.
    HSharedPtr getClassStructure(const QString &tableName, const ConnectionPtr &connection);
    // Whether the database has a table or view of that name (SQLite's rule:
    // ASCII letters in any case). A failed look-up counts as existing.
    static bool tableExists(const QString &tableName, const ConnectionPtr &connection);

    // The class's structure; for a class this database was found to have no
    // table for, the stand-in's (null when there is none).
    HSharedPtr cachedClassStructure(const QString &className) const;
    // Enters a structure, replacing one of the same class.
    void cacheClassStructure(const QString &className, const HSharedPtr &structure);
    void forget(const QString &className);

    // A class the database was found to have no table for: its objects
    // cannot be written there.
    void noteNoTable(const QString &className) { m_withoutTable.insert(className); }
    bool hasNoTable(const QString &className) const { return m_withoutTable.contains(className); }

    // The cache whose structure stands in for a class this database has no
    // table for: its records are still looked for and written as that
    // class, and the statements that meet the missing table say so. The
    // current database's cache takes the older database's, as the run has
    // always done, so that a node table's link to such a class is reported
    // rather than passed over in silence.
    void setStandIn(const ClassStructureCache *other) { m_standIn = other; }

private:
    MigrationOutput &m_output;
    QHash<QString, HSharedPtr> m_structures;
    QSet<QString> m_withoutTable;
    const ClassStructureCache *m_standIn = nullptr;
};
