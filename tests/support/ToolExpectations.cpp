/*
 * Builds the text the tool is expected to print, and checks or reshapes the tables of a database.
 * The text builders only return strings for the caller to compare, and migratedLines ends with
 * what table returns. The database helpers send SQL to the file they are given: expectWholeGraphs
 * only reads and reports broken rules as failures of the running test, while rebuildWithoutTypes
 * changes the file itself.
 */
#include "tests/support/ToolExpectations.h"

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

QString withoutNotes(const QString &errors)
{
    // Each kept line is given a line break, so the result ends in one; if nothing is kept it is
    // empty.
    QStringList kept;
    for (const QString &line : outputLines(errors)) {
        if (!line.startsWith("hint: ") && !line.startsWith("The current database as it was before this migration"))
            kept.append(line + "\n");
    }
    return kept.join(QString());
}

std::string count(const QString &database, const std::string &where)
{
    // The text is pasted in as it stands, so it may be a table name followed by a WHERE clause.
    return queryValue(database, "SELECT count(*) FROM " + where);
}

QString menus(const QStringList &versions, const QStringList &files)
{
    QString text = "Please select the version from which you want to migrate the data to this version\n";
    // Choices count from 1 while the list counts from 0: the first version is shown as 1.
    for (int i = 0; i < versions.size(); ++i)
        text += QString("\t%1 > %2\n").arg(i + 1).arg(versions.at(i));
    text += "\nPlease enter your selection > ";
    // Without files the text ends at the version prompt.
    if (files.isEmpty())
        return text;
    // The prompt above has no line break, so the file menu starts on the same line.
    text += "Please select the database file from which you want to migrate the data to this version\n";
    for (int i = 0; i < files.size(); ++i)
        text += QString("\t%1 > \t%2\n").arg(i + 1).arg(files.at(i));
    return text + "\nPlease enter your selection > ";
}

QString table(const QList<QPair<QString, QString>> &rows)
{
    // A row is as wide as the 40 dashes: 2 + 15 + 3 + 18 + 2. A longer value is not cut and would
    // push its row out of line. With no rows, two separators follow the header.
    const QString separator = "    " + QString(40, '-') + "\n";
    QString text = separator + "    | Node IP         | Node type          |\n" + separator;
    for (const auto &row : rows)
        text += QString("    | %1 | %2 |\n").arg(row.first.leftJustified(15), row.second.leftJustified(18));
    return text + separator;
}

QString migratedLines(const QList<QPair<QString, QString>> &remaining)
{
    return "The below mentioned nodes will be migrated into 7_6_2_0, and will be asscoiated to the user "
           + expectedUserName() + " with session " + kCurrentSession + "\n" + table(remaining);
}

// The number k is read after the five characters of "node-", so node-000004 gives 4, and k % 5 = 4
// marks a node without federation data. The sample generator stamps the excluded created_at on its
// own rows, which leaves the nodes written by a migration. If no node is selected, all the rules
// hold, so the number of nodes needs its own check.
void expectWholeGraphs(const QString &database)
{
    // Each query names the nodes that break one rule. They work on whole
    // tables at once (grouping, lookups by primary key), so that the check
    // stays quick on the thousands of nodes of the kill test: the link tables
    // have no index on parent_id.
    const std::string nodes = "SELECT h_id_h_LONGLONG AS id, node_id_h_STRING AS name,"
                              " CAST(substr(node_id_h_STRING, 6) AS INTEGER) AS k FROM CNodeData"
                              " WHERE node_session_h_STRING = 'S-CUR-1' AND node_id_h_STRING LIKE 'node-%'"
                              " AND created_at_h_STRING <> 'Aug-03-2017 02:05:09:042 pm'";
    // The settings link of each node (at most one: the first rule requires it).
    const std::string settings = "SELECT n.id AS node, n.name AS name, l.child_id AS id FROM (" + nodes
                                 + ") n JOIN CNodeData_polymorphic l ON l.parent_id = n.id"
                                   " AND l.child_type = 'CNodeSettings' AND l.child_name = 'settings'";
    struct Rule
    {
        const char *what;
        std::string sql;
    };
    // A comparison is 1 or 0 in SQLite, so sum counts the links that match. A LEFT JOIN without a
    // partner gives NULL, which coalesce turns into 0, so a node with no links is reported too. IS
    // and IS NOT treat NULL as a value: with <> a NULL poll interval would slip through the WHERE.
    const Rule rules[] = {
        {"one settings link, two install set links, federation unless the old node had none",
         "WITH links AS (SELECT parent_id,"
         " sum(child_type = 'CNodeSettings' AND child_name = 'settings') AS settings,"
         " sum(child_type = 'CInstallSet' AND child_name = 'install_sets') AS installs,"
         " sum(child_type = 'CFederationNodeData' AND child_name = 'federation') AS federations"
         " FROM CNodeData_polymorphic GROUP BY parent_id)"
         " SELECT n.name FROM (" + nodes + ") n LEFT JOIN links ON links.parent_id = n.id"
         " WHERE coalesce(links.settings, 0) <> 1 OR coalesce(links.installs, 0) <> 2"
         " OR coalesce(links.federations, 0) <> (CASE WHEN n.k % 5 = 4 THEN 0 ELSE 1 END) ORDER BY n.name"},
        {"every install set link names a row that points back at the node",
         "SELECT n.name FROM (" + nodes + ") n JOIN CNodeData_polymorphic l ON l.parent_id = n.id"
         " WHERE l.child_type = 'CInstallSet' AND NOT EXISTS (SELECT 1 FROM CInstallSet c"
         " WHERE c.h_id_h_LONGLONG = l.child_id AND c.attachable_id_h_LONGLONG = l.parent_id"
         " AND c.attachable_type_h_STRING = 'CNodeData') ORDER BY n.name"},
        {"the settings row points back at the node and polls every 60 seconds",
         "SELECT s.name FROM (" + settings + ") s LEFT JOIN CNodeSettings c ON c.h_id_h_LONGLONG = s.id"
         " WHERE c.h_id_h_LONGLONG IS NULL OR c.attachable_id_h_LONGLONG IS NOT s.node"
         " OR c.attachable_type_h_STRING IS NOT 'CNodeData' OR c.poll_interval_h_LONGLONG IS NOT 60"
         " ORDER BY s.name"},
        {"the settings have exactly one link row, to a new empty placeholder that points back at them",
         "WITH placeholders AS (SELECT l.parent_id, count(*) AS links,"
         " sum(p.data_h_STRING IS '' AND p.attachable_id_h_LONGLONG IS l.parent_id"
         " AND p.attachable_type_h_STRING IS 'CNodeSettings') AS whole"
         " FROM CNodeSettings_polymorphic l JOIN CNodeSpecificDataPlaceHolder p ON p.h_id_h_LONGLONG = l.child_id"
         " WHERE l.child_name = 'node_specific_data' GROUP BY l.parent_id)"
         " SELECT s.name FROM (" + settings + ") s LEFT JOIN placeholders ON placeholders.parent_id = s.id"
         " WHERE coalesce(placeholders.links, 0) <> 1 OR coalesce(placeholders.whole, 0) <> 1 ORDER BY s.name"},
    };
    // EXPECT_EQ lets the later rules run after one has failed.
    for (const Rule &rule : rules)
        EXPECT_EQ(querySql(database, rule.sql), Rows()) << "nodes that break the rule: " << rule.what;
}

void rebuildWithoutTypes(const QString &database, const std::string &table)
{
    // One quoted list, such as "id", "name", serves both as the column definitions, which then
    // have no types, and as the SELECT list. The copy must be filled before the old table is
    // dropped, and the drop must free the name before the rename. Indexes and triggers of the old
    // table go with it.
    std::string columns;
    for (const auto &row : querySql(database, "SELECT name FROM pragma_table_info('" + table + "')"))
        columns += (columns.empty() ? "\"" : ", \"") + row[0] + "\"";
    // The columns by name: SELECT * would also give generated columns.
    execSql(database, "CREATE TABLE untyped_copy (" + columns + "); INSERT INTO untyped_copy SELECT " + columns
                          + " FROM \"" + table
                          + "\"; DROP TABLE \"" + table + "\"; ALTER TABLE untyped_copy RENAME TO \"" + table + "\";");
}
