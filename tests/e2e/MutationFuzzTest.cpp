// Seeded mutation fuzzing of the whole tool. Each iteration writes a small
// workspace with the sample generator, applies a few random mutations of the
// kinds real databases show (ids of -1 and of other storage classes, untyped
// tables, tags in other letter cases or unknown, extra columns, link rows to
// missing rows, other classes, members or parents, values of the wrong
// storage class, triggers that skip, abort or undo inserts), runs the real
// executable and checks invariants with plain SQL:
//
// - the tool ends by itself (no crash, no hang) with 0 or -1;
// - the current database passes PRAGMA integrity_check;
// - every row the run added belongs to a node it reports as written: link
//   rows join new rows that exist, of the class they name, whose
//   back-references match, and no new child row is left without its link;
// - no node id is written twice, or written again for the user's session;
// - exit 0 only when every node of the user's session that the current
//   version does not know was written with its own values and its own
//   children (or, for a link to no row, the defaults), never another row's.
//
// What the tool should have written is worked out here from the databases
// with plain SQL and the storage format's rules, not with the tool's code.
//
// Some iterations also meet another writer of the databases, as the product
// is one: a program that adds nodes and deletes them again while the run
// writes, leaving their link rows; a WAL whose frames were never
// checkpointed and has no -shm beside it; an older database torn by a writer
// that died mid-transaction and lost its journal; a hot journal of an
// unfinished transaction beside the current database. Those runs are also
// dry runs at times, and the folders a run must not change are compared
// byte for byte.
//
// The normal run does a few dozen iterations from a fixed seed. For a longer
// run set ZORVA_FUZZ_ITERATIONS (and ZORVA_FUZZ_SEED for another start; a
// random one is taken when only the iterations are given). A failure names
// the seed that reproduces it with ZORVA_FUZZ_ITERATIONS=1.

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultIterations = 100;
constexpr std::uint64_t kDefaultSeed = 20240611;
constexpr int kRunTimeoutMs = 60000;

const std::string kUser = expectedUserName().toStdString();

// ---------------------------------------------------------------------------
// The storage format, as this test reads it.

enum class Kind { None, LongLong, Bool, Double, String, StringList, IntList, DoubleList, BoolList, Ref, RefList };

// Tags in any ASCII letter case.
Kind kindOfTag(const std::string &tag)
{
    static const std::vector<std::pair<std::string, Kind>> tags = {
        {"LONGLONG", Kind::LongLong},     {"BOOL", Kind::Bool},           {"DOUBLE", Kind::Double},
        {"STRING", Kind::String},         {"STRINGLIST", Kind::StringList}, {"INTLIST", Kind::IntList},
        {"DOUBLELIST", Kind::DoubleList}, {"BOOLLIST", Kind::BoolList},   {"HINTENT", Kind::Ref},
        {"HINTENTLIST", Kind::RefList}};
    std::string upper = tag;
    for (char &c : upper)
        c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (const auto &[name, kind] : tags) {
        if (name == upper)
            return kind;
    }
    return Kind::None;
}

std::vector<std::string> splitAt(const std::string &text, const std::string &separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string sqlName(const std::string &identifier)
{
    std::string text = "\"";
    for (const char c : identifier)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

std::string literal(const std::string &text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The id a stored value stands for, as SQL: an integer, a real equal to one,
// or text that is exactly an integer's decimal form; otherwise NULL.
std::string idOf(const std::string &column)
{
    const std::string v = "+" + column;
    return "(CASE typeof(" + v + ") WHEN 'integer' THEN " + v + " WHEN 'real' THEN CASE WHEN " + v + " = CAST(" + v
           + " AS INTEGER) THEN CAST(" + v + " AS INTEGER) END WHEN 'text' THEN CASE WHEN CAST(CAST(" + v
           + " AS INTEGER) AS TEXT) = " + v + " THEN CAST(" + v + " AS INTEGER) END END)";
}

// The rows of a query, or none when SQLite cannot run it to its end (a
// generated column that fails on a row, a view over a table that is gone).
std::optional<Rows> tryQuery(const QString &db, const std::string &sql)
{
    sqlite3 *handle = nullptr;
    std::optional<Rows> rows;
    if (sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            Rows read;
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW)
                read.push_back(rowTexts(statement));
            if (step == SQLITE_DONE)
                rows = read;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return rows;
}

struct Column
{
    std::string name;
    Kind kind = Kind::None;
};

// A class table's shape: its columns and, per member, the first column that
// names it with a known tag (which fixes the member's kind). A table whose
// columns cannot be listed, or with two columns of known tags for one
// member, cannot be read: which column holds the member is unknown.
struct Shape
{
    bool exists = false;
    bool readable = false;
    std::vector<std::string> columns;
    std::map<std::string, Column> members;

    std::optional<Column> member(const std::string &name) const
    {
        const auto it = members.find(name);
        return it == members.end() ? std::nullopt : std::optional<Column>(it->second);
    }
};

bool tableExists(const QString &db, const std::string &table)
{
    return queryValue(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view') AND name = "
                              + literal(table) + " COLLATE NOCASE")
           != "0";
}

// While set, the shapes read so far, per database and table: the
// databases do not change while an expectation is worked out or a run's
// result is checked, and a big node table asks for them per node and member.
std::map<std::pair<QString, std::string>, Shape> *shapeCache = nullptr;

class ShapeCacheScope
{
public:
    ShapeCacheScope() { shapeCache = &m_shapes; }
    ~ShapeCacheScope() { shapeCache = nullptr; }
    ShapeCacheScope(const ShapeCacheScope &) = delete;
    ShapeCacheScope &operator=(const ShapeCacheScope &) = delete;

private:
    std::map<std::pair<QString, std::string>, Shape> m_shapes;
};

Shape readShape(const QString &db, const std::string &table);

Shape shapeOf(const QString &db, const std::string &table)
{
    if (!shapeCache)
        return readShape(db, table);
    const auto key = std::make_pair(db, table);
    const auto known = shapeCache->find(key);
    if (known != shapeCache->end())
        return known->second;
    return shapeCache->emplace(key, readShape(db, table)).first->second;
}

Shape readShape(const QString &db, const std::string &table)
{
    Shape shape;
    shape.exists = tableExists(db, table);
    if (!shape.exists)
        return shape;
    const std::optional<Rows> columns =
        tryQuery(db, "SELECT name FROM pragma_table_info(" + literal(table) + ") ORDER BY cid");
    if (!columns || columns->empty())
        return shape;
    shape.readable = true;
    for (const auto &row : *columns) {
        shape.columns.push_back(row[0]);
        const std::vector<std::string> pieces = splitAt(row[0], "_h_");
        if (pieces.size() < 2)
            continue;
        const Kind kind = kindOfTag(pieces[1]);
        if (kind == Kind::None)
            continue;
        if (shape.members.count(pieces[0]))
            shape.readable = false;
        else
            shape.members[pieces[0]] = {row[0], kind};
    }
    return shape;
}

std::string defaultText(Kind kind)
{
    switch (kind) {
    case Kind::LongLong:
        return "0";
    case Kind::Bool:
        return "FALSE";
    default:
        return "";
    }
}

// A stored list piece as an integer: optional sign and decimal digits;
// anything else is 0.
std::string integerPiece(const std::string &piece)
{
    static const QRegularExpression number("^[+-]?[0-9]{1,18}$");
    if (!number.match(QString::fromStdString(piece)).hasMatch())
        return "0";
    return std::to_string(std::stoll(piece));
}

// The text the tool writes for a member read from `column` (of its kind) in the
// row with that rowid; only the kinds this test compares.
std::string valueAsWritten(const QString &db, const std::string &table, long long rowid, const Column &column)
{
    const std::string c = sqlName(column.name);
    const Rows rows = querySql(db, "SELECT typeof(" + c + "), CAST(" + c + " AS TEXT), CAST(" + c
                                       + " AS INTEGER) FROM " + sqlName(table) + " WHERE rowid = "
                                       + std::to_string(rowid));
    if (rows.empty())
        return defaultText(column.kind);
    const bool null = rows[0][0] == "null";
    const std::string text = null ? "" : rows[0][1];
    switch (column.kind) {
    case Kind::String:
        return text;
    case Kind::LongLong:
        return null ? "0" : rows[0][2];
    case Kind::Bool:
        return text == "TRUE" ? "TRUE" : "FALSE";
    case Kind::IntList: {
        if (text.empty())
            return "";
        std::string joined;
        bool first = true;
        for (const std::string &piece : splitAt(text, "|$|")) {
            joined += (first ? "" : "|$|") + integerPiece(piece);
            first = false;
        }
        return joined;
    }
    default:
        return "?";
    }
}

// ---------------------------------------------------------------------------
// What a run should write, worked out from the two databases.

// The members compared per class, as the tool writes them.
const std::map<std::string, std::vector<std::string>> kCompared = {
    {"CNodeData", {"node_id", "ip", "hostname", "type", "capacity", "managed", "ports", "node_session"}},
    {"CNodeSettings", {"poll_interval", "enabled"}},
    {"CInstallSet", {"name", "version", "size"}},
    {"CFederationNodeData", {"federation_id", "group_name"}},
    {"CNodeSpecificDataPlaceHolder", {"data"}},
};

// The values of an object of `className` read from the old row (none for a
// link to no row) and written into the current table, member by member:
// a member keeps its value when both tables have it with the same kind, and
// gets the current kind's default otherwise.
std::string objectAsWritten(const QString &oldDb, const QString &currentDb, const std::string &className,
                            std::optional<long long> oldRowid,
                            const std::map<std::string, std::string> &overrides = {})
{
    const Shape from = shapeOf(oldDb, className);
    const Shape to = shapeOf(currentDb, className);
    std::string text;
    for (const std::string &member : kCompared.at(className)) {
        const std::optional<Column> target = to.member(member);
        if (!target)
            continue;
        std::string value;
        const std::optional<Column> source = from.member(member);
        if (overrides.count(member))
            value = target->kind == Kind::String ? overrides.at(member) : defaultText(target->kind);
        else if (!source || source->kind != target->kind || !oldRowid)
            value = defaultText(target->kind);
        else
            value = valueAsWritten(oldDb, className, *oldRowid, *source);
        text += member + "=" + value + ";";
    }
    return text;
}

// The same members as they stand in a row of the current database.
std::string objectAsStored(const QString &db, const std::string &className, long long rowid)
{
    const Shape shape = shapeOf(db, className);
    std::string text;
    for (const std::string &member : kCompared.at(className)) {
        const std::optional<Column> column = shape.member(member);
        if (!column)
            continue;
        text += member + "="
                + queryValue(db, "SELECT ifnull(CAST(" + sqlName(column->name) + " AS TEXT), '') FROM "
                                     + sqlName(className) + " WHERE rowid = " + std::to_string(rowid))
                + ";";
    }
    return text;
}

struct ListedRow
{
    long long rowid = 0;
    std::optional<long long> id;
};

// The rows of a table the tool lists by id, in scan order; none when one of
// them has no id or shares its id with another (the tool cannot read such a
// table).
std::optional<std::vector<ListedRow>> listedRows(const QString &db, const std::string &table)
{
    std::vector<ListedRow> rows;
    std::set<long long> seen;
    for (const auto &row : querySql(db, "SELECT rowid, ifnull(" + idOf("h_id_h_LONGLONG") + ", 'none') FROM "
                                            + sqlName(table))) {
        if (row[1] == "none" || !seen.insert(std::stoll(row[1])).second)
            return std::nullopt;
        rows.push_back({std::stoll(row[0]), std::stoll(row[1])});
    }
    return rows;
}

std::string memberText(const QString &db, const std::string &table, const Shape &shape, long long rowid,
                       const std::string &member)
{
    const std::optional<Column> column = shape.member(member);
    if (!column || column->kind != Kind::String)
        return "";
    return valueAsWritten(db, table, rowid, *column);
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The user's sessions of a database: every session row whose user name is
// the user's apart from blanks around it and whose id is not blank; the ids
// are compared without their blanks, and new nodes join the first such row's
// id as stored.
struct UserSessions
{
    std::set<std::string> ids;
    std::string first;
};

// None when the session table cannot be read.
std::optional<UserSessions> userSessionsOf(const QString &db)
{
    const Shape shape = shapeOf(db, "CSessionData");
    if (!shape.readable || !tryQuery(db, "SELECT * FROM CSessionData"))
        return std::nullopt;
    const std::optional<std::vector<ListedRow>> rows = listedRows(db, "CSessionData");
    if (!rows || rows->empty())
        return std::nullopt;
    UserSessions sessions;
    for (const ListedRow &row : *rows) {
        if (trimmed(memberText(db, "CSessionData", shape, row.rowid, "username")) != kUser)
            continue;
        const std::string id = memberText(db, "CSessionData", shape, row.rowid, "sessionId");
        if (trimmed(id).empty())
            continue;
        if (sessions.ids.empty())
            sessions.first = id;
        sessions.ids.insert(trimmed(id));
    }
    return sessions;
}

struct ExpectedNode
{
    std::string values;
    std::multiset<std::string> children;
    // Why the node cannot be written as it is, when it cannot.
    std::string unwritable;
};

struct Expectation
{
    std::string currentSession;
    std::set<std::string> knownIds;
    std::vector<ExpectedNode> nodes;
};

// The classes whose links the tool follows: those it has read the shape of.
std::set<std::string> followedClasses(const QString &oldDb)
{
    std::set<std::string> classes;
    for (const char *name : {"CSessionData", "CNodeData", "CNodeSettings", "CInstallSet",
                             "CNodeSpecificDataPlaceHolder", "CFederationNodeData"}) {
        if (shapeOf(oldDb, name).readable)
            classes.insert(name);
    }
    return classes;
}

// Whether a legacy password's stored text is no well-formed hexadecimal
// form of a C string: an odd length, a character that is no hex digit, or a
// zero byte first (it spells nothing).
bool malformedPassword(const std::string &text)
{
    if (text.empty())
        return false;
    if (text.size() % 2 != 0 || text.compare(0, 2, "00") == 0)
        return true;
    return text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos;
}

// Why a node of the old database cannot be written whole, or empty: a link
// to a row of a followed class that cannot be read, a link to a class whose
// table exists but cannot be read, a legacy password that cannot be decoded
// in an object that is written, or a class written that the current
// database cannot describe.
std::string unwritableBecause(const QString &oldDb, const QString &currentDb, long long nodeRowid, long long nodeId,
                              const std::multiset<std::string> &children,
                              const std::vector<std::pair<std::string, long long>> &writtenRows, bool legacy)
{
    const std::set<std::string> followed = followedClasses(oldDb);
    for (const auto &link : querySql(oldDb, "SELECT ifnull(" + idOf("child_id") + ", 'none'), child_type"
                                            " FROM CNodeData_polymorphic WHERE " + idOf("parent_id") + " = "
                                            + std::to_string(nodeId))) {
        const std::string &type = link[1];
        const Shape shape = shapeOf(oldDb, type);
        if (shape.exists && !shape.readable && (type == "CFederationNodeData" || type == "CNodeSettings"))
            return "a link to " + type + ", which cannot be read";
        if (!followed.count(type) || link[0] == "none")
            continue;
        if (!tryQuery(oldDb, "SELECT * FROM " + sqlName(type) + " WHERE " + idOf("h_id_h_LONGLONG") + " = " + link[0]))
            return "a link to " + type + " " + link[0] + ", whose row cannot be read";
    }
    if (legacy) {
        std::vector<std::pair<std::string, long long>> objects = writtenRows;
        objects.push_back({"CNodeData", nodeRowid});
        for (const auto &[type, rowid] : objects) {
            const std::optional<Column> from = shapeOf(oldDb, type).member("password");
            const std::optional<Column> to = shapeOf(currentDb, type).member("password");
            if (from && to && from->kind == Kind::String && to->kind == Kind::String
                && malformedPassword(valueAsWritten(oldDb, type, rowid, *from)))
                return "the password of " + type + " row " + std::to_string(rowid);
        }
    }
    for (const std::string &child : children) {
        const std::vector<std::string> words = splitAt(child, " ");
        if (words.size() > 1 && !shapeOf(currentDb, words[1]).readable)
            return "a child of class " + words[1] + ", which the current database cannot describe";
    }
    return "";
}

// The children a node of the old database is written with, each as
// "member class values", and the class and rowid of each child row written.
std::multiset<std::string> childrenAsWritten(const QString &oldDb, const QString &currentDb, long long nodeId,
                                             std::vector<std::pair<std::string, long long>> &writtenRows)
{
    const Shape oldNode = shapeOf(oldDb, "CNodeData");
    const Shape currentNode = shapeOf(currentDb, "CNodeData");
    const std::set<std::string> followed = followedClasses(oldDb);
    // Per member: the children in link order (a single reference keeps the
    // last), with the rows they come from.
    std::map<std::string, std::vector<std::pair<std::string, std::optional<long long>>>> members;
    for (const auto &link : querySql(oldDb, "SELECT ifnull(" + idOf("child_id") + ", 'none'), child_type, child_name"
                                            " FROM CNodeData_polymorphic WHERE " + idOf("parent_id") + " = "
                                            + std::to_string(nodeId) + " ORDER BY rowid")) {
        const std::string &type = link[1];
        const std::string &name = link[2];
        if (!followed.count(type))
            continue;
        const std::optional<Column> from = oldNode.member(name);
        if (!from || (from->kind != Kind::Ref && from->kind != Kind::RefList))
            continue;
        std::optional<long long> rowid;
        if (link[0] != "none") {
            const Rows rows = querySql(oldDb, "SELECT rowid FROM " + sqlName(type) + " WHERE " + idOf("h_id_h_LONGLONG")
                                                  + " = " + link[0] + " ORDER BY rowid");
            if (!rows.empty())
                rowid = std::stoll(rows.back()[0]);
        }
        const std::string child = type + " " + (kCompared.count(type)
                                                     ? objectAsWritten(oldDb, currentDb, type, rowid)
                                                     : std::string("?"));
        if (from->kind == Kind::Ref)
            members[name] = {{child, rowid}};
        else
            members[name].push_back({child, rowid});
    }
    std::multiset<std::string> children;
    for (const auto &[name, list] : members) {
        const std::optional<Column> from = oldNode.member(name);
        const std::optional<Column> to = currentNode.member(name);
        if (!to || to->kind != from->kind)
            continue;
        for (const auto &[child, rowid] : list) {
            children.insert(name + " " + child);
            if (rowid)
                writtenRows.push_back({splitAt(child, " ").front(), *rowid});
        }
    }
    return children;
}

// What the run should write; none when the tool cannot read what it needs
// (then it must not succeed).
std::optional<Expectation> expectationOf(const QString &oldDb, const QString &currentDb, bool legacy)
{
    const ShapeCacheScope shapes;
    const std::optional<UserSessions> oldSessions = userSessionsOf(oldDb);
    const std::optional<UserSessions> currentSessions = userSessionsOf(currentDb);
    if (!oldSessions || oldSessions->ids.empty() || !currentSessions || currentSessions->ids.empty())
        return std::nullopt;
    // The node classes the tool must read whole in both databases, and the
    // node rows themselves.
    for (const char *table : {"CNodeData", "CNodeSettings", "CInstallSet"}) {
        if (!shapeOf(oldDb, table).readable || !shapeOf(currentDb, table).readable)
            return std::nullopt;
    }
    if (!tryQuery(oldDb, "SELECT * FROM CNodeData") || !tryQuery(currentDb, "SELECT * FROM CNodeData"))
        return std::nullopt;
    const std::optional<std::vector<ListedRow>> oldNodes = listedRows(oldDb, "CNodeData");
    const std::optional<std::vector<ListedRow>> currentNodes = listedRows(currentDb, "CNodeData");
    if (!oldNodes || !currentNodes)
        return std::nullopt;

    Expectation expectation;
    expectation.currentSession = currentSessions->first;
    const Shape currentShape = shapeOf(currentDb, "CNodeData");
    for (const ListedRow &row : *currentNodes) {
        if (currentSessions->ids.count(trimmed(memberText(currentDb, "CNodeData", currentShape, row.rowid,
                                                          "node_session"))))
            expectation.knownIds.insert(memberText(currentDb, "CNodeData", currentShape, row.rowid, "node_id"));
    }
    const Shape oldShape = shapeOf(oldDb, "CNodeData");
    for (const ListedRow &row : *oldNodes) {
        if (!oldSessions->ids.count(trimmed(memberText(oldDb, "CNodeData", oldShape, row.rowid, "node_session"))))
            continue;
        if (expectation.knownIds.count(memberText(oldDb, "CNodeData", oldShape, row.rowid, "node_id")))
            continue;
        ExpectedNode node;
        node.values = objectAsWritten(oldDb, currentDb, "CNodeData", row.rowid,
                                      {{"node_session", currentSessions->first}});
        std::vector<std::pair<std::string, long long>> childRows;
        node.children = childrenAsWritten(oldDb, currentDb, *row.id, childRows);
        node.unwritable = unwritableBecause(oldDb, currentDb, row.rowid, *row.id, node.children, childRows, legacy);
        expectation.nodes.push_back(node);
    }
    return expectation;
}

// ---------------------------------------------------------------------------
// Mutations

class Random
{
public:
    explicit Random(std::uint64_t seed) : m_engine(seed) {}
    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_engine)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T &pick(const std::vector<T> &items)
    {
        return items.at(size_t(below(int(items.size()))));
    }

private:
    std::mt19937_64 m_engine;
};

const std::vector<std::string> kChildClasses = {"CNodeSettings", "CInstallSet", "CFederationNodeData",
                                                "CNodeSpecificDataPlaceHolder"};
const std::vector<std::string> kLinkTables = {"CNodeData_polymorphic", "CNodeSettings_polymorphic"};

// A random row's rowid, or none for an empty table.
std::optional<long long> randomRow(Random &random, const QString &db, const std::string &table,
                                   const std::string &where = "1")
{
    const Rows rows = querySql(db, "SELECT rowid FROM " + sqlName(table) + " WHERE " + where + " ORDER BY rowid");
    if (rows.empty())
        return std::nullopt;
    return std::stoll(random.pick(rows)[0]);
}

// Whether the table's h_id column is its row id (values cannot take another
// storage class there).
bool idIsRowId(const QString &db, const std::string &table)
{
    return queryValue(db, "SELECT count(*) FROM pragma_table_info(" + literal(table)
                              + ") WHERE pk = 1 AND upper(type) = 'INTEGER' AND lower(name) = 'h_id_h_longlong'")
           == "1";
}

// The id of a class row moves to `newId` (SQL expression), and with it the
// link rows that name it.
std::string moveId(const QString &db, const std::string &table, long long rowid, const std::string &newId)
{
    const std::string oldId = queryValue(db, "SELECT ifnull(" + idOf("h_id_h_LONGLONG") + ", 'NULL') FROM "
                                                 + sqlName(table) + " WHERE rowid = " + std::to_string(rowid));
    if (oldId == "NULL")
        return "";
    std::string sql = "UPDATE " + sqlName(table) + " SET h_id_h_LONGLONG = " + newId + " WHERE rowid = "
                      + std::to_string(rowid) + ";";
    for (const std::string &links : kLinkTables) {
        if (!tableExists(db, links))
            continue;
        if (links == table + "_polymorphic")
            sql += "UPDATE " + sqlName(links) + " SET parent_id = " + newId + " WHERE " + idOf("parent_id") + " = "
                   + oldId + ";";
        sql += "UPDATE " + sqlName(links) + " SET child_id = " + newId + " WHERE " + idOf("child_id") + " = " + oldId
               + " AND child_type = " + literal(table) + ";";
    }
    execSql(db, sql);
    return table + " row " + std::to_string(rowid) + " id " + oldId + " -> " + newId;
}

using Mutation = std::function<std::string(Random &, const QString &oldDb, const QString &currentDb)>;

const std::vector<std::string> kClassTables = {"CSessionData", "CNodeData", "CNodeSettings", "CInstallSet",
                                               "CFederationNodeData", "CNodeSpecificDataPlaceHolder"};

std::string idMinusOne(Random &random, const QString &db)
{
    const std::string table = random.pick(kClassTables);
    if (queryValue(db, "SELECT count(*) FROM " + sqlName(table) + " WHERE " + idOf("h_id_h_LONGLONG") + " = -1") != "0")
        return "";
    const std::optional<long long> row = randomRow(random, db, table);
    return row ? moveId(db, table, *row, "-1") : "";
}

std::string untypedTable(Random &random, const QString &db, bool classTables)
{
    const std::string table = classTables && random.chance(70) ? random.pick(kClassTables) : random.pick(kLinkTables);
    rebuildWithoutTypes(db, table);
    return "untyped " + table;
}

// Ids in another storage class: the same id as text or real, or a value
// that is no id. Only where the column keeps what it is given.
std::string idStorageClass(Random &random, const QString &db)
{
    const std::vector<std::string> forms = {"CAST(%s AS TEXT)", "%s + 0.0", "'0' || %s", "' ' || %s", "NULL",
                                            "CAST(%s AS TEXT)", "%s + 0.0"};
    const std::string form = random.pick(forms);
    const auto apply = [&](const std::string &column) {
        std::string text = form;
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, column);
        return text;
    };
    if (random.chance(50)) {
        const std::string table = random.pick(kClassTables);
        if (idIsRowId(db, table))
            rebuildWithoutTypes(db, table);
        const std::optional<long long> row = randomRow(random, db, table);
        if (!row)
            return "";
        execSql(db, "UPDATE " + sqlName(table) + " SET h_id_h_LONGLONG = " + apply("h_id_h_LONGLONG")
                        + " WHERE rowid = " + std::to_string(*row) + ";");
        return table + " row " + std::to_string(*row) + " h_id = " + apply("h_id");
    }
    const std::string table = random.pick(kLinkTables);
    rebuildWithoutTypes(db, table);
    const std::string column = random.chance(50) ? "parent_id" : "child_id";
    const std::optional<long long> row = randomRow(random, db, table);
    if (!row)
        return "";
    execSql(db, "UPDATE " + sqlName(table) + " SET " + column + " = " + apply(column) + " WHERE rowid = "
                    + std::to_string(*row) + ";");
    return table + " row " + std::to_string(*row) + " " + column + " = " + apply(column);
}

// Two rows with one id.
std::string duplicateId(Random &random, const QString &db)
{
    const std::string table = random.pick(kClassTables);
    rebuildWithoutTypes(db, table);
    const Rows rows = querySql(db, "SELECT rowid, h_id_h_LONGLONG FROM " + sqlName(table) + " ORDER BY rowid");
    if (rows.size() < 2)
        return "";
    const auto &a = random.pick(rows);
    const auto &b = random.pick(rows);
    if (a[0] == b[0])
        return "";
    execSql(db, "UPDATE " + sqlName(table) + " SET h_id_h_LONGLONG = (SELECT h_id_h_LONGLONG FROM " + sqlName(table)
                    + " WHERE rowid = " + a[0] + ") WHERE rowid = " + b[0] + ";");
    return table + " rows " + a[0] + " and " + b[0] + " share an id";
}

// Members the driver relies on keep their tags' meaning; the others may also
// lose theirs.
const std::set<std::string> kKeyMembers = {"h_id", "node_id", "node_session", "username", "sessionId", "ip"};

std::string renameColumn(Random &random, const QString &db)
{
    const std::string table = random.pick(kClassTables);
    const Shape shape = shapeOf(db, table);
    std::vector<std::pair<std::string, Column>> members(shape.members.begin(), shape.members.end());
    if (members.empty())
        return "";
    const auto &[member, column] = random.pick(members);
    const std::vector<std::string> pieces = splitAt(column.name, "_h_");
    std::string tag = pieces[1];
    std::string newName;
    const int how = random.below(3);
    if (how == 0 || kKeyMembers.count(member) || table == "CSessionData") {
        for (char &c : tag)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        newName = member + "_h_" + tag;
    } else if (how == 1) {
        newName = member + "_h_" + tag + "X"; // a tag of no kind
    } else {
        newName = member + "_" + tag; // no separator at all
    }
    if (newName == column.name)
        return "";
    execSql(db, "ALTER TABLE " + sqlName(table) + " RENAME COLUMN " + sqlName(column.name) + " TO " + sqlName(newName)
                    + ";");
    return table + "." + column.name + " -> " + newName;
}

// The link table's columns in other letter cases: the same columns to SQLite.
std::string renameLinkColumn(Random &random, const QString &db)
{
    const std::string table = random.pick(kLinkTables);
    const std::string column = random.pick(std::vector<std::string>{"parent_id", "child_id", "child_type", "child_name"});
    std::string renamed = column;
    for (char &c : renamed) {
        if (random.chance(50))
            c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    if (renamed == column)
        return "";
    execSql(db, "ALTER TABLE " + sqlName(table) + " RENAME COLUMN " + column + " TO " + sqlName(renamed) + ";");
    return table + "." + column + " -> " + renamed;
}

std::string addColumn(Random &random, const QString &db)
{
    const std::string table = random.pick(kClassTables);
    const Shape shape = shapeOf(db, table);
    if (shape.members.empty())
        return "";
    std::vector<std::string> members;
    for (const auto &[member, column] : shape.members)
        members.push_back(member);
    std::string member = random.pick(members);
    std::string column;
    switch (random.below(3)) {
    case 0: // the same name without its underscores
        member.erase(std::remove(member.begin(), member.end(), '_'), member.end());
        column = member + "_h_STRING";
        break;
    case 1: // the same name with one more
        column = "_" + member + "_h_STRING";
        break;
    default: // a column of no member
        column = member + "_h_WHATEVER";
        break;
    }
    for (const std::string &existing : shape.columns) {
        if (QString::fromStdString(existing).compare(QString::fromStdString(column), Qt::CaseInsensitive) == 0)
            return "";
    }
    execSql(db, "ALTER TABLE " + sqlName(table) + " ADD COLUMN " + sqlName(column) + " TEXT;");
    return table + " + " + column;
}

std::string changeLink(Random &random, const QString &db)
{
    const std::string table = random.pick(kLinkTables);
    const std::optional<long long> row = randomRow(random, db, table);
    if (!row)
        return "";
    std::string set;
    switch (random.below(4)) {
    case 0:
        set = "child_id = " + random.pick(std::vector<std::string>{"9999", "0", "'x'", "NULL"});
        break;
    case 1:
        set = "child_type = " + literal(random.pick(std::vector<std::string>{
                                    "CInstallSet", "CFederationNodeData", "CNodeSettings",
                                    "CNodeSpecificDataPlaceHolder", "CNoSuchClass"}));
        break;
    case 2:
        set = "child_name = " + literal(random.pick(std::vector<std::string>{
                                    "settings", "install_sets", "federation", "no_such_member", "ip"}));
        break;
    default: {
        const std::string owner = table.substr(0, table.size() - std::string("_polymorphic").size());
        const std::optional<long long> other = randomRow(random, db, owner);
        set = "parent_id = "
              + (other && random.chance(80)
                     ? "(SELECT h_id_h_LONGLONG FROM " + sqlName(owner) + " WHERE rowid = " + std::to_string(*other) + ")"
                     : std::string("4242"));
        break;
    }
    }
    execSql(db, "UPDATE " + sqlName(table) + " SET " + set + " WHERE rowid = " + std::to_string(*row) + ";");
    return table + " row " + std::to_string(*row) + ": " + set;
}

// A value of another storage class than its tag says.
std::string wrongStorageClass(Random &random, const QString &db)
{
    const std::string table = random.pick(kClassTables);
    const Shape shape = shapeOf(db, table);
    std::vector<Column> columns;
    for (const auto &[member, column] : shape.members) {
        if (!kKeyMembers.count(member) && column.kind != Kind::Ref && column.kind != Kind::RefList
            && column.kind != Kind::DoubleList && column.kind != Kind::StringList && column.kind != Kind::BoolList)
            columns.push_back(column);
    }
    if (columns.empty())
        return "";
    const Column column = random.pick(columns);
    std::vector<std::string> values = {"NULL"};
    switch (column.kind) {
    case Kind::String:
        values.insert(values.end(), {"42", "2.5", "x'6869'"});
        break;
    case Kind::LongLong:
        values.insert(values.end(), {"'abc'", "'77'", "3.75", "-1"});
        break;
    case Kind::Bool:
        values.insert(values.end(), {"1", "'true'", "0"});
        break;
    case Kind::IntList:
        values.insert(values.end(), {"5", "'7|$|8'"});
        break;
    default:
        values.insert(values.end(), {"'text'", "12"});
        break;
    }
    const std::optional<long long> row = randomRow(random, db, table);
    if (!row)
        return "";
    const std::string value = random.pick(values);
    execSql(db, "UPDATE " + sqlName(table) + " SET " + sqlName(column.name) + " = " + value + " WHERE rowid = "
                    + std::to_string(*row) + ";");
    return table + " row " + std::to_string(*row) + " " + column.name + " = " + value;
}

// A trigger in the current database that skips, aborts or undoes some of the
// tool's inserts.
std::string trigger(Random &random, const QString &db)
{
    std::vector<std::string> tables = kClassTables;
    tables.erase(tables.begin()); // sessions are not written
    tables.insert(tables.end(), kLinkTables.begin(), kLinkTables.end());
    const std::string table = random.pick(tables);
    const Shape shape = shapeOf(db, table);
    if (!shape.exists || shape.columns.empty())
        return "";
    const std::string column = random.pick(shape.columns);
    const std::string when = random.chance(30) ? "" : " WHEN CAST(NEW." + sqlName(column) + " AS TEXT) LIKE '%1%'";
    const int how = random.below(6);
    const bool isClass = table.find("_polymorphic") == std::string::npos;
    std::string body;
    std::string timing = "BEFORE";
    if (how == 0)
        body = "SELECT RAISE(IGNORE);";
    else if (how == 1)
        body = "SELECT RAISE(ABORT, 'refused by trigger');";
    else if (how == 2)
        body = "SELECT RAISE(FAIL, 'refused by trigger');";
    else if (how == 3) {
        // Undoes the row without an error: a class row or a link row.
        timing = "AFTER";
        body = "DELETE FROM " + sqlName(table) + " WHERE rowid = NEW.rowid;";
    } else if (how == 4 && !isClass) {
        // Moves the link to another member without an error.
        timing = "AFTER";
        body = "UPDATE " + sqlName(table) + " SET child_name = child_name || '_moved' WHERE rowid = NEW.rowid;";
    } else {
        body = "SELECT RAISE(ROLLBACK, 'rolled back by trigger');";
    }
    static int triggers = 0;
    const std::string sql = "CREATE TRIGGER fuzz_" + std::to_string(++triggers) + " " + timing
                            + " INSERT ON " + sqlName(table) + when + " BEGIN " + body + " END;";
    execSql(db, sql);
    return sql;
}

// Bytes that are not UTF-8 in a text member, as text or as a BLOB.
std::string foreignBytes(Random &random, const QString &db)
{
    const std::string table = random.pick(kClassTables);
    const Shape shape = shapeOf(db, table);
    std::vector<Column> texts;
    for (const auto &[member, column] : shape.members) {
        if (column.kind == Kind::String)
            texts.push_back(column);
    }
    const std::optional<long long> row = randomRow(random, db, table);
    if (texts.empty() || !row)
        return "";
    const Column column = random.pick(texts);
    const std::string value = random.pick(std::vector<std::string>{
        "CAST(X'4dfc6c6c6572' AS TEXT)", "CAST(X'80c3a9e282edb080f09f9880' AS TEXT)", "X'00ff41'", "X'c3a9'",
        "CAST(X'ff' AS TEXT) || " + sqlName(column.name), "CAST(" + sqlName(column.name) + " AS BLOB)"});
    execSql(db, "UPDATE " + sqlName(table) + " SET " + sqlName(column.name) + " = " + value + " WHERE rowid = "
                    + std::to_string(*row) + ";");
    return table + " row " + std::to_string(*row) + " " + column.name + " = " + value;
}

// The rows whose generated column is made to fail once the other mutations
// of an iteration are done: an update of such a row computes the column and
// fails, and other mutations update rows.
struct FailingRow
{
    QString db;
    std::string table;
    long long row = 0;
};
std::vector<FailingRow> failingRows;

void breakGeneratedColumn(const FailingRow &failing)
{
    const Shape shape = shapeOf(failing.db, failing.table);
    if (!shape.readable || std::count(shape.columns.begin(), shape.columns.end(), "fuzz_meta"))
        return;
    const std::string table = sqlName(failing.table);
    execSql(failing.db, "ALTER TABLE " + table + " ADD COLUMN fuzz_meta TEXT; UPDATE " + table
                            + " SET fuzz_meta = '{}'; UPDATE " + table + " SET fuzz_meta = '{bad' WHERE rowid = "
                            + std::to_string(failing.row) + "; ALTER TABLE " + table
                            + " ADD COLUMN fuzz_tag_h_STRING TEXT AS (json_extract(fuzz_meta, '$.tag'));");
}

// A generated column that fails on one row: the row cannot be read.
std::string failingGeneratedColumn(Random &random, const QString &db)
{
    const std::string table = random.pick(std::vector<std::string>{"CNodeSettings", "CInstallSet",
                                                                   "CFederationNodeData", "CInstallSet", "CNodeData"});
    const Shape shape = shapeOf(db, table);
    const std::optional<long long> row = randomRow(random, db, table);
    if (!shape.readable || !row || std::count(shape.columns.begin(), shape.columns.end(), "fuzz_meta"))
        return "";
    for (const FailingRow &failing : failingRows) {
        if (failing.db == db && failing.table == table)
            return "";
    }
    failingRows.push_back({db, table, *row});
    return table + " row " + std::to_string(*row) + " fails its generated column";
}

// A second column, of another tag, for a member.
std::string twinColumn(Random &random, const QString &db)
{
    const std::string table = random.pick(std::vector<std::string>{"CSessionData", "CNodeData", "CNodeSettings",
                                                                   "CInstallSet", "CFederationNodeData",
                                                                   "CFederationNodeData"});
    const Shape shape = shapeOf(db, table);
    std::vector<std::pair<std::string, Column>> members(shape.members.begin(), shape.members.end());
    if (members.empty())
        return "";
    const auto &[member, column] = random.pick(members);
    const std::string tag = column.kind == Kind::LongLong ? "DOUBLE" : "LONGLONG";
    const std::string twin = member + "_h_" + tag;
    for (const std::string &existing : shape.columns) {
        if (QString::fromStdString(existing).compare(QString::fromStdString(twin), Qt::CaseInsensitive) == 0)
            return "";
    }
    execSql(db, "ALTER TABLE " + sqlName(table) + " ADD COLUMN " + sqlName(twin) + (tag == "DOUBLE" ? " REAL;" : " INTEGER;")
                    + (random.chance(70) ? "UPDATE " + sqlName(table) + " SET " + sqlName(twin) + " = 2;" : ""));
    return table + " + " + twin;
}

// The databases whose federation table becomes a broken view once the other
// mutations of an iteration are done: such a view stops SQLite from renaming
// tables, which other mutations do.
std::vector<QString> brokenViews;

void breakIntoView(const QString &db)
{
    if (queryValue(db, "SELECT type FROM sqlite_master WHERE name = 'CFederationNodeData'") != "table")
        return;
    std::string columns;
    for (const auto &row : querySql(db, "SELECT name FROM pragma_table_info('CFederationNodeData')"))
        columns += (columns.empty() ? "" : ", ") + sqlName(row[0]);
    execSql(db, "CREATE TABLE fuzz_rows AS SELECT " + columns + " FROM CFederationNodeData; DROP TABLE"
                " CFederationNodeData; CREATE VIEW CFederationNodeData AS SELECT * FROM fuzz_rows;"
                " DROP TABLE fuzz_rows;");
}

// A class table replaced by a view of a table that is gone: it exists, but
// its shape cannot be learned.
std::string brokenView(Random &random, const QString &db)
{
    static_cast<void>(random);
    const std::string table = "CFederationNodeData";
    if (std::find(brokenViews.begin(), brokenViews.end(), db) != brokenViews.end())
        return "";
    brokenViews.push_back(db);
    return table + " becomes a view of a table that is gone";
}

// Blanks around a session id, on the session's row or on a node's.
std::string sessionBlanks(Random &random, const QString &db)
{
    const bool onSession = random.chance(50);
    const std::string table = onSession ? "CSessionData" : "CNodeData";
    const std::optional<Column> column = shapeOf(db, table).member(onSession ? "sessionId" : "node_session");
    const std::optional<long long> row = randomRow(random, db, table);
    if (!column || column->kind != Kind::String || !row)
        return "";
    const std::string c = sqlName(column->name);
    const std::string value =
        random.pick(std::vector<std::string>{"' ' || " + c, c + " || ' '", "char(9) || " + c + " || '  '"});
    execSql(db, "UPDATE " + sqlName(table) + " SET " + c + " = " + value + " WHERE rowid = " + std::to_string(*row)
                    + ";");
    return table + " row " + std::to_string(*row) + " " + column->name + " = " + value;
}

// Another session row, of the user or of bob, holding one of the nodes.
std::string extraSession(Random &random, const QString &db)
{
    const Shape sessions = shapeOf(db, "CSessionData");
    const std::optional<Column> user = sessions.member("username");
    const std::optional<Column> id = sessions.member("sessionId");
    const std::optional<Column> nodeSession = shapeOf(db, "CNodeData").member("node_session");
    if (!user || !id || user->kind != Kind::String || id->kind != Kind::String)
        return "";
    static int extra = 0;
    const std::string session = "S-X-" + std::to_string(++extra);
    const std::string owner = random.chance(75) ? kUser : "bob";
    std::string sql = "INSERT INTO CSessionData (" + sqlName(user->name) + ", " + sqlName(id->name) + ") VALUES ("
                      + literal(owner) + ", " + literal(random.chance(30) ? session + " " : session) + ");";
    const std::optional<long long> row = randomRow(random, db, "CNodeData");
    if (nodeSession && nodeSession->kind == Kind::String && row)
        sql += "UPDATE CNodeData SET " + sqlName(nodeSession->name) + " = " + literal(session) + " WHERE rowid = "
               + std::to_string(*row) + ";";
    execSql(db, sql);
    return "session " + session + " of " + owner + (row ? " holding node row " + std::to_string(*row) : "");
}

// A node's or a child's row deleted without its link rows, as the product
// leaves them: the links name it as parent or as child.
std::string staleLinks(Random &random, const QString &db)
{
    const std::string table =
        random.pick(std::vector<std::string>{"CNodeData", "CNodeData", "CNodeSettings", "CInstallSet",
                                             "CFederationNodeData"});
    const std::optional<long long> row =
        random.chance(60) ? std::optional<long long>(std::stoll(queryValue(db, "SELECT ifnull(max(rowid), 0) FROM "
                                                                               + sqlName(table))))
                          : randomRow(random, db, table);
    if (!row || *row == 0)
        return "";
    execSql(db, "DELETE FROM " + sqlName(table) + " WHERE rowid = " + std::to_string(*row) + ";");
    return table + " row " + std::to_string(*row) + " deleted, its link rows kept";
}

// A stored legacy password that is no well-formed hexadecimal.
std::string malformedHex(Random &random, const QString &db)
{
    const std::string table = random.chance(70) ? "CNodeData" : "CFederationNodeData";
    const std::optional<Column> column = shapeOf(db, table).member("password");
    const std::optional<long long> row = randomRow(random, db, table);
    if (!column || column->kind != Kind::String || !row)
        return "";
    const std::string c = sqlName(column->name);
    const std::string value = random.pick(
        std::vector<std::string>{"'00' || " + c, c + " || 'a'", "'zz' || " + c, "'g1'", "'0'", "'00'"});
    execSql(db, "UPDATE " + sqlName(table) + " SET " + c + " = " + value + " WHERE rowid = " + std::to_string(*row)
                    + ";");
    return table + " row " + std::to_string(*row) + " " + column->name + " = " + value;
}

// ---------------------------------------------------------------------------
// Other writers: what the product does to a database while the run writes,
// or leaves in and beside it when it ended badly. None of it is a mutation
// of the rows; each shape is put in place once the test has read the
// databases for its expectation, because its own reads would mend it (the
// last connection to a WAL database checkpoints it as it closes, and a read
// beside a hot journal rolls it back).

enum class Writer
{
    None,
    // Another connection adds nodes and deletes them again while the run
    // writes, leaving their link rows.
    DeletingDuringRun,
    // The older database's node rows only in WAL frames that were never
    // checkpointed, with no -shm; in a dry run the current database's too.
    WalFrames,
    WalFramesDryRun,
    // The older database torn by a writer that died mid-transaction, its
    // journal lost.
    TornOlder,
    // The hot journal of an unfinished transaction beside the current
    // database.
    HotJournal,
    HotJournalDryRun,
    // The older database's node rows only in WAL frames, as above, and
    // another program that commits, checkpoints and commits again while the
    // run reads it, so that its WAL restarts with other pages in its frames.
    Churning,
    ChurningDryRun,
};

const std::vector<std::pair<Writer, std::string>> kWriterNames = {
    {Writer::None, "none"},
    {Writer::DeletingDuringRun, "a program deleting nodes during the run"},
    {Writer::WalFrames, "WAL frames never checkpointed, no -shm"},
    {Writer::WalFramesDryRun, "WAL frames never checkpointed, no -shm, dry run"},
    {Writer::TornOlder, "a torn older database"},
    {Writer::HotJournal, "a hot journal beside the current database"},
    {Writer::HotJournalDryRun, "a hot journal beside the current database, dry run"},
    {Writer::Churning, "a program committing and checkpointing the older database during the run"},
    {Writer::ChurningDryRun, "a program committing and checkpointing the older database during the run, dry run"},
};

std::string writerName(Writer writer)
{
    for (const auto &[which, name] : kWriterNames) {
        if (which == writer)
            return name;
    }
    return "?";
}

// The other writer of an iteration, drawn apart from the mutations so that
// an iteration without one runs as it always did for its seed.
Writer writerOf(std::uint64_t seed)
{
    std::mt19937_64 engine(seed ^ 0x9e3779b97f4a7c15ULL);
    const int roll = std::uniform_int_distribution<int>(0, 99)(engine);
    if (roll < 4)
        return Writer::DeletingDuringRun;
    if (roll < 7)
        return Writer::WalFrames;
    if (roll < 10)
        return Writer::WalFramesDryRun;
    if (roll < 13)
        return Writer::TornOlder;
    if (roll < 16)
        return Writer::HotJournal;
    if (roll < 19)
        return Writer::HotJournalDryRun;
    if (roll < 22)
        return Writer::Churning;
    if (roll < 25)
        return Writer::ChurningDryRun;
    return Writer::None;
}

bool isDryRun(Writer writer)
{
    return writer == Writer::WalFramesDryRun || writer == Writer::HotJournalDryRun
           || writer == Writer::ChurningDryRun;
}

// The items, comma-separated.
std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Copies a file to a name, over a file of that name.
void copyFile(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to)) {
        ASSERT_TRUE(QFile::remove(to)) << str(to);
    }
    ASSERT_TRUE(QFile::copy(from, to)) << str(from) << " -> " << str(to);
}

// Files saved aside while a writer held them as it would leave them, each
// with the name it is put back under.
struct Aside
{
    std::vector<std::pair<QString, QString>> files;

    void save(const QString &file, const QString &asideAs)
    {
        copyFile(file, asideAs);
        files.push_back({asideAs, file});
    }
    void putInPlace() const
    {
        for (const auto &[saved, target] : files)
            copyFile(saved, target);
    }
};

// A connection of the test's own that stays open while its writes are as a
// writer that stopped there would leave them.
class HeldConnection
{
public:
    explicit HeldConnection(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << str(path) << ": " << sqlite3_errmsg(m_db);
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~HeldConnection() { sqlite3_close_v2(m_db); }
    HeldConnection(const HeldConnection &) = delete;
    HeldConnection &operator=(const HeldConnection &) = delete;

    // False, with SQLite's message, when a statement fails.
    bool exec(const std::string &sql, std::string &error)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        error = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        return false;
    }

    // Waits for a lock in steps of a tenth of a millisecond, up to ten
    // seconds, instead of SQLite's steps that grow to a tenth of a second:
    // a writer that takes turns with another that holds the lock most of
    // the time.
    void retryQuickly()
    {
        sqlite3_busy_handler(
            m_db,
            [](void *, int tries) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                return tries < 100000 ? 1 : 0;
            },
            nullptr);
    }

    // The first value of a query's first row, or none when it fails.
    std::optional<std::string> value(const std::string &sql)
    {
        sqlite3_stmt *statement = nullptr;
        std::optional<std::string> text;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            text = rowTexts(statement).front();
        sqlite3_finalize(statement);
        return text;
    }

private:
    sqlite3 *m_db = nullptr;
};

// The columns of a table that hold stored values, quoted, but its id.
std::vector<std::string> storedColumnsButId(const QString &db, const std::string &table)
{
    std::vector<std::string> columns;
    for (const auto &row : querySql(db, "SELECT name FROM pragma_table_xinfo(" + literal(table)
                                            + ") WHERE hidden = 0 AND lower(name) <> 'h_id_h_longlong' ORDER BY cid"))
        columns.push_back(sqlName(row[0]));
    return columns;
}

// The node table's columns of the members compared, quoted. Only these are
// written by the other writers: an update or insert computes the row's
// generated columns, and one that fails on another member's value fails it.
std::vector<std::string> comparedNodeColumns(const QString &db)
{
    const std::vector<std::string> &members = kCompared.at("CNodeData");
    std::vector<std::string> columns;
    for (const std::string &column : storedColumnsButId(db, "CNodeData")) {
        const std::vector<std::string> pieces = splitAt(column.substr(1, column.size() - 2), "_h_");
        if (pieces.size() > 1 && std::count(members.begin(), members.end(), pieces.front()))
            columns.push_back(column);
    }
    return columns;
}

// The node rows of a database as a writer in WAL mode leaves them when it
// ends without closing the database: the file has the compared members of
// the node rows blank (their sessions among them, so that it holds no node
// of anyone), the frames in the -wal (never checkpointed) hold their values,
// and no -shm lies beside them. Saved aside; the database itself is left
// whole, for the test's own reads.
void saveFramesNeverCheckpointed(const QString &db, const QString &folder, Aside &aside)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString whole = folder + "/whole.pdb";
    copyFile(db, whole);
    const std::vector<std::string> columns = comparedNodeColumns(db);
    ASSERT_FALSE(columns.empty());
    std::string blanks;
    for (const std::string &column : columns)
        blanks += (blanks.empty() ? "" : ", ") + column + " = NULL";
    const Rows rows = querySql(db, "SELECT rowid FROM CNodeData ORDER BY rowid");
    // Row by row, as such a row fails both updates: it stays whole in the
    // file.
    const auto update = [&rows](HeldConnection &connection, const std::string &set) {
        std::set<std::string> failed;
        std::string error;
        EXPECT_TRUE(connection.exec("BEGIN;", error)) << error;
        for (const auto &row : rows) {
            if (!connection.exec("UPDATE main.CNodeData SET " + set + " WHERE rowid = " + row[0] + ";", error))
                failed.insert(row[0]);
        }
        EXPECT_TRUE(connection.exec("COMMIT;", error)) << error;
        return failed;
    };
    std::set<std::string> blanked;
    {
        HeldConnection writer(db);
        blanked = update(writer, blanks);
    }
    ASSERT_LT(blanked.size(), rows.size()) << "no node row could be blanked";
    {
        HeldConnection writer(db);
        std::string error;
        ASSERT_TRUE(writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; ATTACH "
                                    + literal(whole.toStdString()) + " AS whole;",
                                error))
            << error;
        EXPECT_EQ(update(writer, "(" + joined(columns) + ") = (SELECT " + joined(columns)
                                     + " FROM whole.CNodeData w WHERE w.rowid = CNodeData.rowid)"),
                  blanked);
        ASSERT_TRUE(writer.exec("DETACH whole;", error)) << error;
        ASSERT_GT(QFileInfo(db + "-wal").size(), 0) << "no frames were written";
        aside.save(db, folder + "/frames-never-checkpointed.pdb");
        aside.save(db + "-wal", folder + "/frames-never-checkpointed.pdb-wal");
    }
    ASSERT_FALSE(QFileInfo::exists(db + "-wal"));
    ASSERT_TRUE(QFile::remove(whole));
    // The same rows for the test's reads, in a file of its own.
    execSql(db, "PRAGMA journal_mode = DELETE;");
}

// A writer's transaction that is left unfinished after its tiny cache made
// it write changed pages into the database file: the file as the writer
// leaves it when it dies, and its journal when asked, are saved aside while
// the transaction is open; then it is rolled back, so that the database is
// as it was for the test's own reads.
void saveUnfinishedTransaction(const QString &db, const std::string &sql, const QString &folder, bool withJournal,
                               Aside &aside)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray before = fileHash(db);
    HeldConnection writer(db);
    std::string error;
    ASSERT_TRUE(writer.exec("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2; BEGIN; " + sql, error))
        << error << "\n" << sql;
    aside.save(db, folder + "/unfinished.pdb");
    if (withJournal) {
        ASSERT_GT(QFileInfo(db + "-journal").size(), 0);
        aside.save(db + "-journal", folder + "/unfinished.pdb-journal");
    }
    ASSERT_TRUE(writer.exec("ROLLBACK;", error)) << error;
    ASSERT_NE(fileHash(folder + "/unfinished.pdb"), before) << "the transaction wrote nothing into the file";
}

// A big transaction that makes every node row longer and adds thousands,
// whatever the node table's columns are: enough pages that the writer's
// cache spills some, interior pages of the node table's b-tree among them.
// A row whose generated column fails cannot be updated, and is left alone.
std::string bigNodeTransaction(const QString &db)
{
    const std::vector<std::string> columns = comparedNodeColumns(db);
    if (columns.empty())
        return "";
    std::vector<std::string> failing;
    for (const auto &row : querySql(db, "SELECT rowid FROM CNodeData ORDER BY rowid")) {
        if (!tryQuery(db, "SELECT * FROM CNodeData WHERE rowid = " + row[0]))
            failing.push_back(row[0]);
    }
    return "UPDATE CNodeData SET " + columns.front() + " = hex(randomblob(200)) WHERE rowid NOT IN (" + joined(failing)
           + "); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
             " INSERT INTO CNodeData (" + columns.front() + ") SELECT hex(randomblob(100)) FROM n;";
}

// What the product's unfinished transaction in the current database does:
// it drops the node rows (the user's nodes already present among them) and
// writes pages of a new table.
const std::string kUnfinishedCurrentTransaction =
    "DELETE FROM CNodeData; CREATE TABLE fuzz_unfinished (x);"
    " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    " INSERT INTO fuzz_unfinished SELECT hex(randomblob(200)) FROM n;";

// Another program writing into the current database while the run does, as
// the product does when a node it added is removed again: each time, in one
// transaction, a node of the user with an install set and the link row
// between them, then the node deleted and its link row left. The node's id
// is the next one, as the product takes it; a run that gives one of its
// nodes that id afterwards hands it the other program's install set.
// It starts once the run has written its first node, and stops when told.
class DeletingWriter
{
public:
    // lastRowBefore: the node table's last rowid before the run; nodes: how
    // many the run has to write.
    DeletingWriter(const QString &db, long long lastRowBefore, size_t nodes)
        : m_db(db), m_lastRowBefore(lastRowBefore), m_nodes(nodes), m_thread([this] { run(); })
    {
    }
    ~DeletingWriter() { stop(); }
    DeletingWriter(const DeletingWriter &) = delete;
    DeletingWriter &operator=(const DeletingWriter &) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // After stop(): the transactions committed, and those among them made
    // while the run had written some of its nodes but not all.
    int commits() const { return m_commits; }
    int commitsWhileWriting() const { return m_whileWriting; }
    // The first error of a transaction, if one failed.
    const std::string &error() const { return m_error; }

private:
    void run()
    {
        HeldConnection connection(m_db);
        connection.retryQuickly();
        std::string error;
        // A commit in WAL mode waits for no sync, as the run's do not: the
        // two take turns often.
        if (!connection.exec("PRAGMA synchronous = NORMAL;", error))
            m_error = error;
        for (int k = 0; !m_stop && m_error.empty(); ++k) {
            // It starts with the run's writes, to write between them.
            const std::optional<std::string> started =
                connection.value("SELECT count(*) FROM CNodeData WHERE rowid > " + std::to_string(m_lastRowBefore));
            if (m_commits == 0 && started == "0") {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            const std::string node = literal("by-the-product-" + std::to_string(k));
            const std::string sql =
                " INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, ip_h_STRING, node_session_h_STRING)"
                " VALUES ((SELECT ifnull(max(h_id_h_LONGLONG), 0) + 1 FROM CNodeData), " + node + ", '192.0.2.1', "
                + literal(kCurrentSession.toStdString()) + ");"
                " INSERT INTO CInstallSet (h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                " name_h_STRING) VALUES ((SELECT ifnull(max(h_id_h_LONGLONG), 0) + 1 FROM CInstallSet),"
                " (SELECT max(h_id_h_LONGLONG) FROM CNodeData), 'CNodeData', 'by-the-product');"
                " INSERT INTO CNodeData_polymorphic (parent_id, child_id, child_type, child_name) VALUES"
                " ((SELECT max(h_id_h_LONGLONG) FROM CNodeData), (SELECT max(h_id_h_LONGLONG) FROM CInstallSet),"
                " 'CInstallSet', 'install_sets');"
                " DELETE FROM CNodeData WHERE node_id_h_STRING = " + node + ";"
                " COMMIT;";
            if (!connection.exec("BEGIN IMMEDIATE;", error)) {
                m_error = error;
                break;
            }
            const std::optional<std::string> written =
                connection.value("SELECT count(*) FROM CNodeData WHERE rowid > " + std::to_string(m_lastRowBefore));
            if (!written || !connection.exec(sql, error)) {
                m_error = written ? error : "the run's nodes cannot be counted";
                connection.exec("ROLLBACK;", error);
                break;
            }
            ++m_commits;
            const size_t nodes = size_t(std::stoll(*written));
            if (nodes > 0 && nodes < m_nodes)
                ++m_whileWriting;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const QString m_db;
    const long long m_lastRowBefore;
    const size_t m_nodes;
    std::atomic<bool> m_stop{false};
    int m_commits = 0;
    int m_whileWriting = 0;
    std::string m_error;
    std::thread m_thread;
};

// Another program that writes the older database while the run reads it:
// again and again it opens the database, fills a table of its own with
// pages, commits, checkpoints, empties the table, commits, checkpoints and
// closes, with the checkpoint modes in turn. Once every frame is in the
// database file, the next commit starts the WAL again from its beginning,
// with other pages in the frames a reader may still be following. The rows
// the run reads never change; the table is dropped when it stops.
class ChurningWriter
{
public:
    ChurningWriter(const QString &db, std::uint64_t seed)
        : m_db(db), m_delayMs(int(seed % 20)), m_thread([this] { run(); })
    {
    }
    ~ChurningWriter() { stop(); }
    ChurningWriter(const ChurningWriter &) = delete;
    ChurningWriter &operator=(const ChurningWriter &) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int commits() const { return m_commits; }
    const std::string &error() const { return m_error; }

private:
    void run()
    {
        static const char *const modes[] = {"PASSIVE", "FULL", "RESTART", "TRUNCATE"};
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        for (int k = 0; !m_stop && m_error.empty(); ++k) {
            HeldConnection connection(m_db);
            connection.retryQuickly();
            std::string error;
            const std::string checkpoint = std::string("PRAGMA wal_checkpoint(") + modes[k % 4] + ");";
            if (!connection.exec("PRAGMA wal_autocheckpoint = 0; BEGIN IMMEDIATE;"
                                 " CREATE TABLE IF NOT EXISTS fuzz_churn(x);"
                                 " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
                                 " INSERT INTO fuzz_churn SELECT randomblob(3000) FROM n; COMMIT;",
                                 error)
                || !connection.exec("BEGIN IMMEDIATE; DELETE FROM fuzz_churn; COMMIT;", error)) {
                m_error = error;
                break;
            }
            // A checkpoint that a reader keeps waiting past the busy
            // handler's bound gives up; that is no failure of the writer.
            connection.exec(checkpoint, error);
            m_commits += 2;
            connection.exec(checkpoint, error);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        HeldConnection connection(m_db);
        connection.retryQuickly();
        std::string error;
        if (!connection.exec("DROP TABLE IF EXISTS fuzz_churn;", error) && m_error.empty())
            m_error = error;
    }

    const QString m_db;
    const int m_delayMs;
    std::atomic<bool> m_stop{false};
    int m_commits = 0;
    std::string m_error;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------
// The invariants

struct Before
{
    std::map<std::string, long long> maxRowid;
    // Every row of every table, of the current database and of the old one.
    std::string currentRows;
    std::string oldRows;
    // Per table, the rowids of the rows another program added during the
    // run: not the run's, so not held to what the run writes.
    std::map<std::string, std::vector<std::string>> foreignRows;
};

// The rows of every table, up to the given rowid per table when given.
std::string contents(const QString &db, const std::map<std::string, long long> &upTo = {})
{
    std::string text;
    for (const auto &table : querySql(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const auto limit = upTo.find(table[0]);
        text += table[0] + ":\n";
        std::string columns;
        for (const auto &column : querySql(db, "SELECT name FROM pragma_table_info(" + literal(table[0]) + ")"))
            columns += (columns.empty() ? "" : ", ") + sqlName(column[0]);
        for (const auto &row : querySql(db, "SELECT " + columns + " FROM " + sqlName(table[0])
                                                + (limit == upTo.end() ? std::string()
                                                                       : " WHERE rowid <= " + std::to_string(limit->second))
                                                + " ORDER BY rowid")) {
            for (const std::string &value : row)
                text += value + "|";
            text += "\n";
        }
    }
    return text;
}

const std::vector<std::string> kWrittenTables = {"CNodeData", "CNodeSettings", "CInstallSet", "CFederationNodeData",
                                                 "CNodeSpecificDataPlaceHolder", "CNodeData_polymorphic",
                                                 "CNodeSettings_polymorphic", "CSessionData"};

Before snapshot(const QString &oldDb, const QString &db)
{
    Before before;
    for (const std::string &table : kWrittenTables) {
        // A view (even one that can no longer be read) has no rows the run adds.
        if (queryValue(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = " + literal(table)
                               + " COLLATE NOCASE")
            != "0")
            before.maxRowid[table] = std::stoll(queryValue(db, "SELECT ifnull(max(rowid), -9223372036854775807) FROM "
                                                                   + sqlName(table)));
    }
    before.currentRows = contents(db);
    before.oldRows = contents(oldDb);
    return before;
}

// The rows of a table that the run added, as SQL; alias is the table's
// qualifier with its dot ("c."), or empty.
std::string newRows(const Before &before, const std::string &table, const std::string &alias = "")
{
    std::string where = alias + "rowid > " + std::to_string(before.maxRowid.at(table));
    const auto foreign = before.foreignRows.find(table);
    if (foreign != before.foreignRows.end() && !foreign->second.empty())
        where += " AND " + alias + "rowid NOT IN (" + joined(foreign->second) + ")";
    return where;
}

// The rows the deleting writer left: its install sets and their link rows.
void markForeignRows(const QString &db, Before &before)
{
    for (const auto &row : querySql(db, "SELECT rowid FROM CInstallSet WHERE " + newRows(before, "CInstallSet")
                                            + " AND name_h_STRING = 'by-the-product' ORDER BY rowid"))
        before.foreignRows["CInstallSet"].push_back(row[0]);
    for (const auto &row :
         querySql(db, "SELECT rowid FROM CNodeData_polymorphic WHERE " + newRows(before, "CNodeData_polymorphic")
                          + " AND child_type = 'CInstallSet' AND child_id IN (SELECT h_id_h_LONGLONG FROM CInstallSet"
                            " WHERE name_h_STRING = 'by-the-product') ORDER BY rowid"))
        before.foreignRows["CNodeData_polymorphic"].push_back(row[0]);
}

// A torn older database is refused before anything is read from it, and
// nothing is written anywhere.
void checkTornRefused(const QString &oldDb, const ProcessResult &result)
{
    ASSERT_FALSE(result.timedOut);
    ASSERT_FALSE(result.crashed) << str(result.output);
    EXPECT_EQ(result.exitCode, 255) << str(result.output) << str(result.errors);
    EXPECT_FALSE(result.output.contains("Successfully migrated")) << str(result.output);
    EXPECT_FALSE(result.output.contains("Node IP")) << str(result.output);
    const QStringList lines = outputLines(result.errors);
    const QString refusal = "ERROR :: The database to migrate from " + oldDb
                            + " is damaged (SQLite's integrity check finds: ";
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(refusal); });
    ASSERT_NE(at, lines.end()) << str(result.errors);
    EXPECT_TRUE(at->endsWith("); nothing was migrated")) << str(*at);
    ASSERT_NE(at + 1, lines.end()) << str(result.errors);
    EXPECT_TRUE((at + 1)->startsWith("hint: restore " + oldDb + " from the backup that ZORVA ")) << str(*(at + 1));
}

void checkRun(const QString &oldDb, const QString &db, const std::optional<Expectation> &expected,
              const Before &before, const ProcessResult &result, bool dryRun)
{
    // No crash, no hang, one of the two exit codes.
    ASSERT_FALSE(result.timedOut);
    ASSERT_FALSE(result.crashed) << str(result.output);
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 255) << result.exitCode << "\n" << str(result.output);

    EXPECT_EQ(queryValue(db, "PRAGMA integrity_check"), "ok");
    // The many reads below each open the database: in WAL mode each would
    // make and remove its -wal and -shm.
    execSql(db, "PRAGMA journal_mode = DELETE;");
    // The old database is only read, and the current one's rows stay as they
    // were: the run only adds rows.
    EXPECT_EQ(contents(oldDb), before.oldRows);
    EXPECT_EQ(contents(db, before.maxRowid), before.currentRows);

    if (dryRun) {
        // Nothing written at all, and the count said is the nodes the real
        // run would write.
        EXPECT_EQ(contents(db), before.currentRows);
        EXPECT_FALSE(result.output.contains("Successfully migrated")) << str(result.output);
        if (!expected) {
            EXPECT_NE(result.exitCode, 0) << "a dry run passed what could not be read";
        } else if (result.exitCode == 0) {
            EXPECT_TRUE(result.output.endsWith(QString("\nDry run: %1 nodes would be migrated into 7_6_2_0; nothing "
                                                       "was written\n")
                                                   .arg(expected->nodes.size())))
                << str(result.output);
        }
        return;
    }

    // The summary is honest: the rows added are the nodes reported written.
    const QRegularExpressionMatch summary =
        QRegularExpression("^Successfully migrated (\\d+) nodes into 7_6_2_0$", QRegularExpression::MultilineOption)
            .match(result.output);
    const int written = summary.hasMatch() ? summary.captured(1).toInt() : 0;
    const int failedLines = int(result.output.count("Failed to save Node data for "));
    EXPECT_EQ(count(db, "CNodeData WHERE " + newRows(before, "CNodeData")), std::to_string(written));
    if (result.exitCode == 0) {
        EXPECT_EQ(failedLines, 0);
    }
    EXPECT_EQ(count(db, "CSessionData WHERE " + newRows(before, "CSessionData")), "0");

    // Every new link row joins two new rows that exist, of the class it
    // names, and the child's back-reference names the parent.
    for (const std::string &links : kLinkTables) {
        if (!before.maxRowid.count(links))
            continue;
        const std::string owner = links.substr(0, links.size() - std::string("_polymorphic").size());
        for (const auto &link : querySql(db, "SELECT ifnull(" + idOf("parent_id") + ", 'none'), ifnull("
                                                 + idOf("child_id") + ", 'none'), child_type, child_name FROM "
                                                 + sqlName(links) + " WHERE " + newRows(before, links))) {
            SCOPED_TRACE(links + " " + link[0] + " " + link[1] + " " + link[2] + " " + link[3]);
            ASSERT_NE(link[0], "none");
            ASSERT_NE(link[1], "none");
            EXPECT_EQ(count(db, sqlName(owner) + " WHERE " + idOf("h_id_h_LONGLONG") + " = " + link[0] + " AND "
                                    + newRows(before, owner)),
                      "1");
            ASSERT_TRUE(before.maxRowid.count(link[2])) << "a link to a class that is not written";
            EXPECT_EQ(count(db, sqlName(link[2]) + " WHERE " + idOf("h_id_h_LONGLONG") + " = " + link[1] + " AND "
                                    + newRows(before, link[2]) + " AND " + idOf("attachable_id_h_LONGLONG") + " = "
                                    + link[0] + " AND attachable_type_h_STRING = " + literal(owner)),
                      "1");
        }
    }
    // Ids are written as integers, whatever the link table declares.
    for (const std::string &links : kLinkTables) {
        if (before.maxRowid.count(links)) {
            EXPECT_EQ(count(db, sqlName(links) + " WHERE " + newRows(before, links)
                                    + " AND (typeof(parent_id) <> 'integer' OR typeof(child_id) <> 'integer')"),
                      "0")
                << links << " rows with ids that are not integers";
        }
    }
    // No new row takes an id that link rows which were there before name as
    // parent: it would inherit another's children.
    for (const std::string &links : kLinkTables) {
        const std::string owner = links.substr(0, links.size() - std::string("_polymorphic").size());
        if (!before.maxRowid.count(links) || !before.maxRowid.count(owner))
            continue;
        EXPECT_EQ(count(db, sqlName(owner) + " o WHERE " + newRows(before, owner, "o.") + " AND EXISTS (SELECT 1 FROM "
                                + sqlName(links) + " l WHERE l.rowid <= " + std::to_string(before.maxRowid.at(links))
                                + " AND " + idOf("l.parent_id") + " = " + idOf("o.h_id_h_LONGLONG") + ")"),
                  "0")
            << owner << " rows that took an id named by earlier link rows";
    }
    // Nor an id that earlier link rows name as a child of its class: a live
    // row whose child was deleted would take it for its own.
    for (const std::string &links : kLinkTables) {
        if (!before.maxRowid.count(links))
            continue;
        for (const std::string &child : kChildClasses) {
            if (!before.maxRowid.count(child))
                continue;
            EXPECT_EQ(count(db, sqlName(child) + " c WHERE " + newRows(before, child, "c.") + " AND EXISTS (SELECT 1 FROM "
                                    + sqlName(links) + " l WHERE l.rowid <= "
                                    + std::to_string(before.maxRowid.at(links)) + " AND l.child_type = "
                                    + literal(child) + " AND " + idOf("l.child_id") + " = "
                                    + idOf("c.h_id_h_LONGLONG") + ")"),
                      "0")
                << child << " rows that took an id named as a child by earlier link rows of " << links;
        }
    }
    // No new child row without the link row that makes it someone's child.
    for (const std::string &child : kChildClasses) {
        if (!before.maxRowid.count(child))
            continue;
        std::string linked;
        for (const std::string &links : kLinkTables) {
            if (before.maxRowid.count(links))
                linked += std::string(linked.empty() ? "" : " OR ") + "EXISTS (SELECT 1 FROM " + sqlName(links)
                          + " l WHERE " + newRows(before, links, "l.") + " AND l.child_type = " + literal(child) + " AND "
                          + idOf("l.child_id") + " = " + idOf("c.h_id_h_LONGLONG") + ")";
        }
        EXPECT_EQ(count(db, sqlName(child) + " c WHERE " + newRows(before, child, "c.")
                                + (linked.empty() ? "" : " AND NOT (" + linked + ")")),
                  "0")
            << child << " rows without a link";
    }

    // The link rows that another program left for the nodes it deleted name
    // no node: a node written with such an id has taken that program's
    // children for its own.
    const auto foreignLinks = before.foreignRows.find("CNodeData_polymorphic");
    if (foreignLinks != before.foreignRows.end() && !foreignLinks->second.empty()) {
        EXPECT_EQ(count(db, "CNodeData_polymorphic l WHERE l.rowid IN (" + joined(foreignLinks->second)
                                + ") AND EXISTS (SELECT 1 FROM CNodeData n WHERE " + idOf("n.h_id_h_LONGLONG") + " = "
                                + idOf("l.parent_id") + ")"),
                  "0")
            << "nodes that took the id of a node another program deleted, with its link rows";
    }

    if (!expected) {
        // The tool cannot have read what it needed.
        EXPECT_NE(result.exitCode, 0);
        return;
    }
    const ShapeCacheScope shapes;

    // No node id twice among the new nodes, nor one the session knew.
    const Shape shape = shapeOf(db, "CNodeData");
    std::multiset<std::string> ids;
    const Rows fresh = querySql(db, "SELECT rowid FROM CNodeData WHERE " + newRows(before, "CNodeData"));
    for (const auto &row : fresh) {
        const std::string id = memberText(db, "CNodeData", shape, std::stoll(row[0]), "node_id");
        EXPECT_EQ(ids.count(id), 0u) << "node id " << id << " written twice";
        EXPECT_EQ(expected->knownIds.count(id), 0u) << "node id " << id << " was already in the session";
        ids.insert(id);
    }

    for (const ExpectedNode &node : expected->nodes) {
        if (!node.unwritable.empty()) {
            EXPECT_NE(result.exitCode, 0) << "success although a node cannot be written: " << node.unwritable;
        }
    }
    if (result.exitCode != 0)
        return;
    // Success: each expected node once, with its own values and children.
    ASSERT_EQ(fresh.size(), expected->nodes.size()) << str(result.output);
    std::multiset<std::string> wanted;
    for (const ExpectedNode &node : expected->nodes) {
        std::string text = node.values;
        for (const std::string &child : node.children)
            text += " | " + child;
        wanted.insert(text);
    }
    std::multiset<std::string> got;
    for (const auto &row : fresh) {
        const long long rowid = std::stoll(row[0]);
        std::string text = objectAsStored(db, "CNodeData", rowid);
        const std::string id = queryValue(db, "SELECT " + idOf("h_id_h_LONGLONG") + " FROM CNodeData WHERE rowid = "
                                                  + std::to_string(rowid));
        std::multiset<std::string> children;
        for (const auto &link : querySql(db, "SELECT child_name, child_type, " + idOf("child_id")
                                                 + " FROM CNodeData_polymorphic WHERE " + idOf("parent_id") + " = "
                                                 + id + " AND " + newRows(before, "CNodeData_polymorphic"))) {
            const Rows childRow = querySql(db, "SELECT rowid FROM " + sqlName(link[1]) + " WHERE "
                                                   + idOf("h_id_h_LONGLONG") + " = " + link[2] + " AND "
                                                   + newRows(before, link[1]));
            children.insert(link[0] + " " + link[1] + " "
                            + (childRow.empty() || !kCompared.count(link[1])
                                   ? std::string("?")
                                   : objectAsStored(db, link[1], std::stoll(childRow[0][0]))));
        }
        for (const std::string &child : children)
            text += " | " + child;
        got.insert(text);
    }
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), std::vector<std::string>(wanted.begin(), wanted.end()));
}

// ---------------------------------------------------------------------------

int iterations()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ZORVA_FUZZ_ITERATIONS", &ok);
    return ok && value > 0 ? value : kDefaultIterations;
}

std::uint64_t baseSeed()
{
    const QByteArray seed = qgetenv("ZORVA_FUZZ_SEED");
    if (!seed.isEmpty())
        return seed.toULongLong();
    if (qEnvironmentVariableIsSet("ZORVA_FUZZ_ITERATIONS"))
        return std::uint64_t(QDateTime::currentMSecsSinceEpoch());
    return kDefaultSeed;
}

TEST(MutationFuzzTest, OddDatabasesNeverGiveWrongResultsOrFalseSuccess)
{
    const std::uint64_t base = baseSeed();
    const int count = iterations();
    const std::vector<std::pair<int, Mutation>> mutations = {
        {3, [](Random &r, const QString &o, const QString &) { return "old: " + idMinusOne(r, o); }},
        {2, [](Random &r, const QString &, const QString &c) { return "current: " + idMinusOne(r, c); }},
        {2, [](Random &r, const QString &o, const QString &) { return "old: " + untypedTable(r, o, true); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + untypedTable(r, c, r.chance(30)); }},
        {3, [](Random &r, const QString &o, const QString &) { return "old: " + idStorageClass(r, o); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + idStorageClass(r, c); }},
        {1, [](Random &r, const QString &o, const QString &) { return "old: " + duplicateId(r, o); }},
        {3, [](Random &r, const QString &o, const QString &) { return "old: " + renameColumn(r, o); }},
        {2, [](Random &r, const QString &, const QString &c) { return "current: " + renameColumn(r, c); }},
        {1, [](Random &r, const QString &o, const QString &) { return "old: " + addColumn(r, o); }},
        {1, [](Random &r, const QString &o, const QString &) { return "old: " + renameLinkColumn(r, o); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + renameLinkColumn(r, c); }},
        {2, [](Random &r, const QString &, const QString &c) { return "current: " + addColumn(r, c); }},
        {4, [](Random &r, const QString &o, const QString &) { return "old: " + changeLink(r, o); }},
        {3, [](Random &r, const QString &o, const QString &) { return "old: " + wrongStorageClass(r, o); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + wrongStorageClass(r, c); }},
        {3, [](Random &r, const QString &, const QString &c) { return "current: " + trigger(r, c); }},
        {3, [](Random &r, const QString &o, const QString &) { return "old: " + foreignBytes(r, o); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + foreignBytes(r, c); }},
        {2, [](Random &r, const QString &o, const QString &) { return "old: " + failingGeneratedColumn(r, o); }},
        {2, [](Random &r, const QString &o, const QString &) { return "old: " + twinColumn(r, o); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + twinColumn(r, c); }},
        {1, [](Random &r, const QString &o, const QString &) { return "old: " + brokenView(r, o); }},
        {1, [](Random &r, const QString &, const QString &c) { return "current: " + brokenView(r, c); }},
        {2, [](Random &r, const QString &o, const QString &) { return "old: " + sessionBlanks(r, o); }},
        {2, [](Random &r, const QString &, const QString &c) { return "current: " + sessionBlanks(r, c); }},
        {2, [](Random &r, const QString &o, const QString &) { return "old: " + extraSession(r, o); }},
        {2, [](Random &r, const QString &, const QString &c) { return "current: " + extraSession(r, c); }},
        {2, [](Random &r, const QString &, const QString &c) { return "current: " + untypedTable(r, c, false); }},
        {3, [](Random &r, const QString &, const QString &c) { return "current: " + staleLinks(r, c); }},
        {3, [](Random &r, const QString &o, const QString &) { return "old: " + malformedHex(r, o); }},
    };
    int succeeded = 0;
    int nodesChecked = 0;
    // Per other writer: the runs, and those that ended with 0.
    std::map<Writer, std::pair<int, int>> writers;
    int foreignCommits = 0;
    int foreignCommitsWhileWriting = 0;
    int churnCommits = 0;
    // Runs beside the deleting writer that wrote enough nodes for it to
    // write in between.
    int longDeletingRuns = 0;
    std::vector<int> weights;
    for (const auto &mutation : mutations)
        weights.push_back(mutation.first);

    for (int i = 0; i < count; ++i) {
        const std::uint64_t seed = base + std::uint64_t(i);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with ZORVA_FUZZ_SEED=" + std::to_string(seed)
                     + " ZORVA_FUZZ_ITERATIONS=1)");
        const Writer writer = writerOf(seed);
        ++writers[writer].first;
        SCOPED_TRACE("other writer: " + writerName(writer));
        Random random(seed);
        Installation installation;
        const bool legacy = random.chance(50);
        const QString oldVersion = legacy ? "6_5_0_0" : "7_0_0_0";
        // The deleting writer needs a run long enough to write beside, and
        // a torn node table an interior page in its b-tree.
        int oldNodes = 1 + random.below(3);
        if (writer == Writer::DeletingDuringRun || writer == Writer::Churning || writer == Writer::ChurningDryRun)
            oldNodes = 250;
        else if (writer == Writer::TornOlder)
            oldNodes = 40;
        installation.generate(oldVersion, legacy ? "legacy" : "plain", QString::fromStdString(kUser), kOldSession,
                              oldNodes, {"--other-user", "bob", "--other-session", "S-OLD-2", "--other-nodes", "1"});
        installation.generate("7_6_2_0", "current", QString::fromStdString(kUser), kCurrentSession, random.below(2),
                              {"--other-user", "bob", "--other-session", "S-CUR-2", "--other-nodes", "1"});
        const QString oldDb = installation.database(oldVersion);
        const QString db = installation.current();
        const QString olderFolder = QFileInfo(oldDb).path();
        const QString currentFolder = QFileInfo(db).path();
        // The deleting writer writes the current tables as the product has
        // them: the current database's mutations go to a copy no one reads.
        QString mutatedCurrent = db;
        if (writer == Writer::DeletingDuringRun) {
            mutatedCurrent = installation.path("unused-current.pdb");
            copyFile(db, mutatedCurrent);
        }

        std::string applied;
        std::discrete_distribution<int> which(weights.begin(), weights.end());
        std::mt19937_64 chooser(seed ^ 0x5bd1e995u);
        const int n = 1 + random.below(3);
        for (int m = 0; m < n; ++m) {
            const std::string change = mutations.at(size_t(which(chooser))).second(random, oldDb, mutatedCurrent);
            applied += "\n  " + change + (change.back() == ' ' ? "(no change)" : "")
                       + (change.rfind("current: ", 0) == 0 && mutatedCurrent != db ? " (on a copy)" : "");
        }
        for (const FailingRow &failing : failingRows) {
            // A table that becomes a view is copied whole, which such a row
            // fails.
            if (failing.table != "CFederationNodeData"
                || !std::count(brokenViews.begin(), brokenViews.end(), failing.db))
                breakGeneratedColumn(failing);
        }
        failingRows.clear();
        for (const QString &database : brokenViews)
            breakIntoView(database);
        brokenViews.clear();
        SCOPED_TRACE("mutations:" + applied);
        if (HasFailure())
            return;

        const bool dryRun = isDryRun(writer);
        const QStringList arguments = dryRun ? QStringList{"--dry-run"} : QStringList{};
        const QString tool = installation.path("tool/bin/zorva-migrate");
        Aside aside;
        if (writer == Writer::TornOlder) {
            saveUnfinishedTransaction(oldDb, bigNodeTransaction(oldDb), installation.path("aside/older"), false,
                                      aside);
            if (HasFailure())
                return;
            aside.putInPlace();
            ASSERT_FALSE(QFileInfo::exists(oldDb + "-journal"));
            const std::optional<Rows> integrity = tryQuery(oldDb, "PRAGMA integrity_check");
            ASSERT_TRUE(!integrity || integrity->empty() || integrity->front().front() != "ok")
                << "the writer's death tore nothing";
            const QStringList olderBefore = folderState(olderFolder);
            const QStringList currentBefore = folderState(currentFolder);
            const ProcessResult result =
                runProgram(tool, arguments, "1\n1\n", installation.environment(), QString(), kRunTimeoutMs);
            checkTornRefused(oldDb, result);
            EXPECT_EQ(folderState(olderFolder), olderBefore);
            EXPECT_EQ(folderState(currentFolder), currentBefore);
            if (HasFailure()) {
                ADD_FAILURE() << "tool output:\n" << str(result.output) << "\nerrors:\n" << str(result.errors);
                return;
            }
            continue;
        }
        const bool churning = writer == Writer::Churning || writer == Writer::ChurningDryRun;
        if (writer == Writer::WalFrames || writer == Writer::WalFramesDryRun || churning)
            saveFramesNeverCheckpointed(oldDb, installation.path("aside/older"), aside);
        if (writer == Writer::WalFramesDryRun)
            saveFramesNeverCheckpointed(db, installation.path("aside/current"), aside);
        if (writer == Writer::HotJournal || writer == Writer::HotJournalDryRun)
            saveUnfinishedTransaction(db, kUnfinishedCurrentTransaction, installation.path("aside/current"), true,
                                      aside);
        if (HasFailure())
            return;

        const std::optional<Expectation> expected = expectationOf(oldDb, db, legacy);
        Before before = snapshot(oldDb, db);
        aside.putInPlace();
        const QStringList olderBefore = folderState(olderFolder);
        const QStringList currentBefore = folderState(currentFolder);
        std::optional<DeletingWriter> deleting;
        if (writer == Writer::DeletingDuringRun)
            deleting.emplace(db, before.maxRowid.at("CNodeData"), expected ? expected->nodes.size() : 0);
        std::optional<ChurningWriter> churner;
        if (churning)
            churner.emplace(oldDb, seed);
        const ProcessResult result =
            runProgram(tool, arguments, "1\n1\n", installation.environment(), QString(), kRunTimeoutMs);
        if (churner) {
            churner->stop();
            EXPECT_EQ(churner->error(), "");
            churnCommits += churner->commits();
        }
        if (deleting) {
            deleting->stop();
            EXPECT_EQ(deleting->error(), "");
            foreignCommits += deleting->commits();
            foreignCommitsWhileWriting += deleting->commitsWhileWriting();
            markForeignRows(db, before);
            EXPECT_EQ(before.foreignRows["CInstallSet"].size(), size_t(deleting->commits()));
            EXPECT_EQ(before.foreignRows["CNodeData_polymorphic"].size(), size_t(deleting->commits()));
        }
        // What the run must leave byte for byte, looked at before the test's
        // own reads checkpoint a WAL or roll back a journal. The other
        // program changed the older folder itself.
        if (!churning) {
            EXPECT_EQ(folderState(olderFolder), olderBefore);
        }
        if (dryRun) {
            EXPECT_EQ(folderState(currentFolder), currentBefore);
        }
        if (writer == Writer::HotJournal || writer == Writer::HotJournalDryRun) {
            const QString held = "The current database " + db + " holds an unfinished transaction left by ZORVA (its "
                                 "journal zorva.pdb-journal)";
            const QString told = held + (dryRun ? ": the real run will recover it as SQLite does, by rolling it back, "
                                                  "before it reads or copies the database; this dry run reads the "
                                                  "database as it will be then, from a private copy, and changes "
                                                  "nothing"
                                                : "; it was recovered as SQLite does, by rolling it back, before the "
                                                  "database was read or copied");
            // A dry run leaves the journal; a real run that ended before it
            // came to the current database leaves it too, and says nothing
            // of it.
            if (dryRun) {
                if (result.exitCode == 0) {
                    EXPECT_TRUE(outputLines(result.errors).contains(told)) << str(result.errors);
                }
            } else if (QFileInfo::exists(db + "-journal")) {
                EXPECT_NE(result.exitCode, 0);
                EXPECT_FALSE(result.errors.contains(held)) << str(result.errors);
                EXPECT_EQ(folderState(currentFolder), currentBefore);
            } else {
                EXPECT_TRUE(outputLines(result.errors).contains(told)) << str(result.errors);
            }
        }
        checkRun(oldDb, db, expected, before, result, dryRun);
        if (HasFailure()) {
            ADD_FAILURE() << "tool output:\n" << str(result.output) << "\nerrors:\n" << str(result.errors);
            return;
        }
        if (result.exitCode == 0)
            ++writers[writer].second;
        if (result.exitCode == 0 && !dryRun) {
            ++succeeded;
            nodesChecked += int(expected ? expected->nodes.size() : 0);
            if (deleting && expected && expected->nodes.size() >= 100)
                ++longDeletingRuns;
        }
    }
    std::printf("%d runs from seed %llu: %d succeeded with %d nodes checked, %d failed as reported or were dry runs\n",
                count, static_cast<unsigned long long>(base), succeeded, nodesChecked, count - succeeded);
    for (const auto &[writer, runs] : writers)
        std::printf("  %s: %d runs, %d ended with 0\n", writerName(writer).c_str(), runs.first, runs.second);
    std::printf("  the deleting writer committed %d times, %d of them while a run had written some of its nodes\n",
                foreignCommits, foreignCommitsWhileWriting);
    std::printf("  the program writing the older database committed %d times\n", churnCommits);
    if (longDeletingRuns > 0) {
        EXPECT_GT(foreignCommitsWhileWriting, 0) << "the deleting writer never wrote while a run wrote";
    }
}

} // namespace
