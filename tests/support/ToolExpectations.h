#pragma once

// What the tool prints and what a migration leaves in the current database, as
// the tests that run the real executable expect them.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <string>

// Standard error without the lines that any run may add around what a test
// looks at: the note on the copy made before writing, and hints.
QString withoutNotes(const QString &errors);

// count(*) of "FROM <where>".
std::string count(const QString &database, const std::string &where);

// The first five nodes the sample generator writes, as the node table shows
// them.
inline const QList<QPair<QString, QString>> kOldNodes = {{"10.0.0.1", "HOST_OS1"},
                                                         {"10.0.0.2", "MGMT_PROC"},
                                                         {"10.0.0.3", "ENCL_MGR"},
                                                         {"10.0.0.4", "INTERCONNECT"},
                                                         {"10.0.0.5", "STORAGE_SWITCH"}};

// The two menus as the tool shows them.
QString menus(const QStringList &versions, const QStringList &files);

// A node table as the tool prints it.
QString table(const QList<QPair<QString, QString>> &rows);

// The announcement of the nodes to be migrated and their table.
QString migratedLines(const QList<QPair<QString, QString>> &remaining);

// Every node of the current session that came from the old database has its
// whole graph: settings with a new empty placeholder, two install sets,
// federation data unless the old node had none, and each link recorded both
// as a link row and as the child's back-reference.
void expectWholeGraphs(const QString &database);

// Rebuilds a table with the same columns, rows and storage classes but no
// declared column types (so no integer primary key and no affinity).
void rebuildWithoutTypes(const QString &database, const std::string &table);
