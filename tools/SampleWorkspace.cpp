// zorva-sample-workspace: writes one product-like database of sessions and
// managed nodes, in the storage layout of an older product version or of the
// current one, for tests, the demo and benchmarks. It talks to SQLite
// directly and shares no code with the migration tool, so that a fault in the
// tool cannot hide itself in the databases it is tested against.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif
#include <sqlite3.h>

namespace {

const char kUsage[] =
    "usage: zorva-sample-workspace --db PATH --flavour legacy|plain|current --user NAME --session ID"
    " --nodes N [--node-offset K] [--other-user NAME] [--other-session ID] [--other-nodes M]"
    " [--link-index] [--seed S] [--key HEX]";

// Keeps every node index below 2^24, so that the derived addresses stay unique.
constexpr long long kMaximumCount = 1000000;
// Nodes of the second session count from here, so their ids and addresses differ from the first
// session's as long as --node-offset plus --nodes is at most 900000.
constexpr long long kOtherNodeOffset = 900000;
// 2^40, so every capacity needs more than 32 bits: node 7 gets 1099511627783, and a reader that
// kept only the low 32 bits would show 7.
constexpr long long kCapacityBase = 1LL << 40;
constexpr long long kInstallSetSizeBase = 1LL << 33;
// One fixed time for all rows, so the clock adds no difference between two runs with the same
// options.
const char kTimestamp[] = "Aug-03-2017 02:05:09:042 pm";
const char kListSeparator[] = "|$|";
// writeNode picks from this with k % 8, so that divisor has to change together with the number of
// entries.
const long long kNodeTypes[] = {1001, 2000, 3000, 4000, 5001, 6000, 7003, 9999};

// Legacy and Plain share the same tables and differ only in how credentials are stored. Plain and
// Current store credentials alike and differ only in the last column of CNodeData.
enum class Flavour { Legacy, Plain, Current };

// The "given" flags tell an absent option from an empty value: --user "" is accepted, while
// leaving out --user is an error.
struct Options
{
    std::string databasePath;
    Flavour flavour = Flavour::Plain;
    bool flavourGiven = false;
    std::string user;
    bool userGiven = false;
    std::string session;
    bool sessionGiven = false;
    // -1 means not given. parseCount never yields a negative number, so an explicit 0 still counts
    // as given.
    long long nodes = -1;
    long long nodeOffset = 0;
    std::string otherUser;
    bool otherUserGiven = false;
    std::string otherSession = "S-OTHER";
    long long otherNodes = 0;
    bool linkIndex = false;
    // Reaches the output only through opaqueHex, so it changes nothing for the legacy flavour or
    // when a key is given.
    unsigned long long seed = 0;
    // The product's credential key (64 hex digits): with it, the credentials
    // of the later versions are real cipher texts under it, as the product
    // stores them; without it, opaque hex of the same form.
    std::string key;
};

// ---------------------------------------------------------------------------
// Command line

bool parseCount(const char *text, long long maximum, long long &value)
{
    // strtoll would skip leading blanks and take a sign, so the first character must be a digit.
    // This refuses "", " 5", "+5" and "-5".
    if (!text || *text < '0' || *text > '9')
        return false;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise look
    // like a failure of this call.
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    // *end catches trailing text such as "12x". The caller's value is written only after all
    // checks pass.
    if (errno != 0 || *end != '\0' || parsed < 0 || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

// Takes the full unsigned 64-bit range. The digit check matters here because strtoull accepts "-1"
// and wraps it to the largest value.
bool parseSeed(const char *text, unsigned long long &value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}

// False with a reason for anything the generator cannot use.
bool parseArguments(int argc, char **argv, Options &options, std::string &problem)
{
    // Each round takes one option and, except for --link-index, the argument after it. A repeated
    // option overwrites the earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--link-index") {
            options.linkIndex = true;
            continue;
        }
        static const char *const valued[] = {"--db",          "--flavour",    "--user",
                                             "--session",     "--nodes",      "--node-offset",
                                             "--other-user",  "--other-session", "--other-nodes",
                                             "--seed",        "--key"};
        // Looked up before the value is fetched, so an unknown name at the very end is reported as
        // unknown and not as lacking a value.
        bool known = false;
        for (const char *candidate : valued)
            known = known || name == candidate;
        if (!known) {
            problem = "unknown argument " + name;
            return false;
        }
        if (i + 1 >= argc) {
            problem = name + " needs a value";
            return false;
        }
        // The next argument is taken as it is, even if it starts with dashes: "--user --nodes"
        // sets the user to "--nodes".
        const char *value = argv[++i];
        bool ok = true;
        if (name == "--db") {
            options.databasePath = value;
            ok = !options.databasePath.empty();
        } else if (name == "--flavour") {
            const std::string flavour = value;
            options.flavourGiven = true;
            if (flavour == "legacy")
                options.flavour = Flavour::Legacy;
            else if (flavour == "plain")
                options.flavour = Flavour::Plain;
            else if (flavour == "current")
                options.flavour = Flavour::Current;
            else
                ok = false;
        } else if (name == "--user") {
            options.user = value;
            options.userGiven = true;
        } else if (name == "--session") {
            options.session = value;
            options.sessionGiven = true;
        } else if (name == "--nodes") {
            ok = parseCount(value, kMaximumCount, options.nodes);
        } else if (name == "--node-offset") {
            ok = parseCount(value, kMaximumCount, options.nodeOffset);
        } else if (name == "--other-user") {
            options.otherUser = value;
            options.otherUserGiven = true;
        } else if (name == "--other-session") {
            options.otherSession = value;
        } else if (name == "--other-nodes") {
            ok = parseCount(value, kMaximumCount, options.otherNodes);
        } else if (name == "--seed") {
            ok = parseSeed(value, options.seed);
        } else if (name == "--key") {
            options.key = value;
            // productCipherText depends on this check: it cuts the key into 32 pairs of digits and
            // does not test them again. Both letter cases are accepted.
            ok = options.key.size() == 64 && options.key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        }
        if (!ok) {
            problem = "bad value for " + name + ": " + value;
            return false;
        }
    }
    // Runs after the loop so that the options may come in any order.
    if (options.databasePath.empty() || !options.flavourGiven || !options.userGiven || !options.sessionGiven
        || options.nodes < 0) {
        problem = "--db, --flavour, --user, --session and --nodes are required";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Values of the generated rows

std::string format(const char *pattern, long long value)
{
    // The pattern must hold exactly one conversion for a long long. Results longer than 63
    // characters would be cut; "node-%06lld" with 42 gives "node-000042".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Two digits for each byte, high half first: "secret-7" becomes "7365637265742d37". The bytes are
// read as unsigned, since a negative char would index outside the digit table.
std::string lowerHex(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const unsigned char byte : text) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

// One step of the SplitMix64 generator. It advances the caller's state, so repeated calls on the
// same variable give a sequence of different numbers.
std::uint64_t splitMix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// 64 lower-case hex characters that look like a stored cipher text: fixed for
// a given text and seed, different for different texts.
std::string opaqueHex(const std::string &text, unsigned long long seed)
{
    // Folds the text into 64 bits by xor and multiply for each byte, in the manner of FNV-1a, with
    // the seed mixed into the start value. The result then seeds splitMix, whose four outputs give
    // 4 * 16 = 64 digits.
    std::uint64_t state = 0xcbf29ce484222325ULL ^ seed;
    for (const unsigned char byte : text)
        state = (state ^ byte) * 0x100000001b3ULL;
    std::string hex;
    for (int i = 0; i < 4; ++i) {
        // Sixteen digits and the terminator. The zero padding in the pattern keeps small numbers
        // at full width, so the total length never varies.
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%016" PRIx64, splitMix(state));
        hex += buffer;
    }
    return hex;
}

// Holds the two values in the form in which they go into the columns, after storedCredentials has
// encoded them.
struct Credentials
{
    std::string username;
    std::string password;
};

// The product's cipher text of a credential: AES-256-CBC under the key's 32
// bytes, a zero initialisation vector, the plain text padded to a multiple of
// 32 bytes with p bytes of value p (none when it is one already), as lower-case
// hex. Written here with OpenSSL (on Windows, the system's CNG) directly,
// apart from the tool's own cipher.
std::string productCipherText(const std::string &plain, const std::string &keyHex)
{
    // Each pair of hex digits becomes one byte, so "0a" gives 10. The key must already have passed
    // the check in parseArguments.
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(std::stoi(keyHex.substr(size_t(2 * i), 2), nullptr, 16));
    std::string padded = plain;
    // The outer remainder turns a pad of 32 into 0. "admin-0" has 7 bytes and gets 25 bytes of
    // value 25; a text of 32 bytes gets none.
    const size_t pad = (32 - padded.size() % 32) % 32;
    padded.append(pad, static_cast<char>(pad));
#ifdef _WIN32
    // Windows' own AES (CNG), in CBC mode without padding.
    std::vector<unsigned char> cipher(padded.size());
    // Not const, because BCryptEncrypt updates this buffer while it chains the blocks.
    unsigned char iv[16] = {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    ULONG written = 0;
    // CNG has no separate final step here; the zero lets both platform branches share the return
    // statement at the end.
    const ULONG finished = 0;
    // The chain stops at the first call that fails, leaving later handles null for the clean-up
    // below. The chaining mode is set on the provider before the key is made from it.
    const bool encrypted = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))
        && BCRYPT_SUCCESS(BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC)),
                                            ULONG(sizeof(BCRYPT_CHAIN_MODE_CBC)), 0))
        && BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(algorithm, &keyHandle, nullptr, 0, key, 32, 0))
        && BCRYPT_SUCCESS(BCryptEncrypt(keyHandle, reinterpret_cast<PUCHAR>(padded.data()), ULONG(padded.size()),
                                        nullptr, iv, 16, cipher.data(), ULONG(cipher.size()), &written, 0));
    // The key handle is released before the provider it was created from.
    if (keyHandle)
        BCryptDestroyKey(keyHandle);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!encrypted)
        return std::string();
#else
    std::vector<unsigned char> cipher(padded.size() + 32);
    int written = 0, finished = 0;
    const unsigned char iv[16] = {};
    // The smart pointer frees the context on the early return as well as on the normal path.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1
        || EVP_EncryptUpdate(context.get(), cipher.data(), &written,
                             reinterpret_cast<const unsigned char *>(padded.data()), int(padded.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), cipher.data() + written, &finished) != 1)
        return std::string();
#endif
    // With the library's padding off, the cipher text is as long as the padded text. A credential
    // of 1 to 32 bytes thus gives 64 hex digits, the same length as opaqueHex.
    return lowerHex(std::string(reinterpret_cast<const char *>(cipher.data()), size_t(written + finished)));
}

// Older versions that kept credentials weakly store the user name as plain
// text and the password as the hex of its plain text; the others store both
// as cipher text, under the product's key when it is given.
Credentials storedCredentials(Flavour flavour, const std::string &username, const std::string &password,
                              unsigned long long seed, const std::string &key)
{
    // Decided first, so a legacy database ignores both the key and the seed.
    if (flavour == Flavour::Legacy)
        return {username, lowerHex(password)};
    if (!key.empty())
        return {productCipherText(username, key), productCipherText(password, key)};
    return {opaqueHex(username, seed), opaqueHex(password, seed)};
}

std::string nodeAddress(long long k)
{
    const long long v = k + 1;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "10.%lld.%lld.%lld", (v >> 16) & 255, (v >> 8) & 255, v & 255);
    return buffer;
}

// ---------------------------------------------------------------------------
// SQLite

struct DatabaseClose
{
    // The v2 form tolerates statements that are still open: SQLite then puts off the real close
    // until the last one is finalized.
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseClose>;

struct StatementFinalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// One column value for Insert::run. Only the field that matches kind is read; the others keep
// their defaults.
struct Value
{
    enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
    long long integer = 0;
    double real = 0;
    std::string text;

    static Value null() { return Value(); }
    // A plain int literal would be ambiguous between the long long and double overloads, which is
    // why callers write 60LL.
    static Value of(long long v)
    {
        Value value;
        value.kind = Kind::Integer;
        value.integer = v;
        return value;
    }
    static Value of(double v)
    {
        Value value;
        value.kind = Kind::Real;
        value.real = v;
        return value;
    }
    static Value of(std::string v)
    {
        Value value;
        value.kind = Kind::Text;
        value.text = std::move(v);
        return value;
    }
};

// Not derived from std::exception, so only handlers that name it catch it: generate does so to
// roll back, main to report and exit with 1.
class Failure
{
public:
    explicit Failure(std::string message) : m_message(std::move(message)) {}
    const std::string &message() const { return m_message; }

private:
    std::string m_message;
};

void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied and then freed before the throw; freeing
        // null does nothing.
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw Failure(message + " in: " + sql);
    }
}

// One INSERT prepared once and run for every row of its table.
class Insert
{
public:
    // The table must exist already, because SQLite resolves table and column names while
    // preparing. The connection is only borrowed and must outlive this object.
    Insert(sqlite3 *db, const std::string &sql) : m_db(db)
    {
        sqlite3_stmt *raw = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
        m_statement.reset(raw);
        if (rc != SQLITE_OK)
            throw Failure(std::string(sqlite3_errmsg(db)) + " in: " + sql);
    }

    // The new row's id.
    long long run(const std::vector<Value> &values)
    {
        sqlite3_stmt *statement = m_statement.get();
        // Values bind by position, and SQLite counts parameters from 1. One value too many makes
        // the bind fail; a missing one would be stored as NULL, since bindings are cleared after
        // each run.
        for (size_t i = 0; i < values.size(); ++i) {
            const Value &value = values[i];
            const int index = int(i) + 1;
            int rc = SQLITE_OK;
            switch (value.kind) {
            case Value::Kind::Null:
                rc = sqlite3_bind_null(statement, index);
                break;
            case Value::Kind::Integer:
                rc = sqlite3_bind_int64(statement, index, value.integer);
                break;
            case Value::Kind::Real:
                rc = sqlite3_bind_double(statement, index, value.real);
                break;
            case Value::Kind::Text:
                // SQLITE_TRANSIENT makes SQLite take its own copy. An empty string is stored as
                // empty text, not as NULL.
                rc = sqlite3_bind_text(statement, index, value.text.data(), int(value.text.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            if (rc != SQLITE_OK)
                throw Failure(sqlite3_errmsg(m_db));
        }
        // An INSERT finishes in a single step. The statement is reset and cleared before the
        // result is tested, so it is ready for the next row and keeps none of this row's values.
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc != SQLITE_DONE)
            throw Failure(sqlite3_errmsg(m_db));
        // For the class tables this is also the id column, as an INTEGER PRIMARY KEY is another
        // name for SQLite's row id.
        return sqlite3_last_insert_rowid(m_db);
    }

private:
    sqlite3 *m_db;
    std::unique_ptr<sqlite3_stmt, StatementFinalize> m_statement;
};

// ---------------------------------------------------------------------------
// Layout

const char *const kBookkeepingColumns[] = {"attachable_id_h_LONGLONG", "attachable_type_h_STRING",
                                           "created_at_h_STRING", "update_at_h_STRING"};
// Declared by createTableSql but left out by insertSql, so SQLite assigns the ids.
const char kIdColumn[] = "h_id_h_LONGLONG";

// The column order is a contract: insertSql numbers its parameters by it, and Writer lists its
// values in the same order.
struct ClassTable
{
    std::string name;
    std::vector<std::string> columns; // the class's own columns, in order
};

// Doubles any quote inside the name, as SQL requires: a"b becomes "a""b".
std::string quoted(const std::string &identifier)
{
    std::string text = "\"";
    for (const char character : identifier) {
        text += character;
        if (character == '"')
            text += '"';
    }
    return text + "\"";
}

// Takes the tag after the last "_h_": weight_h_DOUBLE gives REAL and type_h_LONGLONG gives
// INTEGER. Everything else, including booleans, lists and names without a tag, is TEXT, which is
// why writeNode stores "TRUE" and "FALSE" as words.
std::string declaredType(const std::string &column)
{
    const size_t separator = column.rfind("_h_");
    const std::string tag = separator == std::string::npos ? std::string() : column.substr(separator + 3);
    if (tag == "LONGLONG")
        return "INTEGER";
    if (tag == "DOUBLE")
        return "REAL";
    return "TEXT";
}

std::string createTableSql(const ClassTable &table)
{
    std::string sql = "CREATE TABLE " + quoted(table.name) + " (" + kIdColumn + " INTEGER PRIMARY KEY";
    for (const char *column : kBookkeepingColumns)
        sql += std::string(", ") + column + " " + declaredType(column);
    for (const std::string &column : table.columns)
        sql += ", " + column + " " + declaredType(column);
    return sql + ")";
}

// Puts the bookkeeping columns first and then the class's own, the order withBookkeeping produces.
// CSessionData has 4 + 3 columns and so gets seven parameters.
std::string insertSql(const ClassTable &table)
{
    std::string columns;
    std::string parameters;
    auto add = [&](const std::string &column) {
        columns += (columns.empty() ? "" : ", ") + column;
        parameters += parameters.empty() ? "?" : ", ?";
    };
    for (const char *column : kBookkeepingColumns)
        add(column);
    for (const std::string &column : table.columns)
        add(column);
    return "INSERT INTO " + quoted(table.name) + " (" + columns + ") VALUES (" + parameters + ")";
}

// Shared by createSchema and Writer so that both use the same name, for example
// CNodeData_polymorphic.
std::string linkTableName(const std::string &ownerClass)
{
    return ownerClass + "_polymorphic";
}

// Writer picks the tables by position, 0 to 5, so a new class belongs at the end, or the indexes
// there must change too. CNodeData has 18 columns in every flavour, because the last one is
// swapped rather than added.
std::vector<ClassTable> classTables(Flavour flavour)
{
    std::vector<std::string> nodeColumns = {
        "node_id_h_STRING",      "ip_h_STRING",          "type_h_LONGLONG",          "node_session_h_STRING",
        "hostname_h_STRING",     "username_h_STRING",    "password_h_STRING",        "managed_h_BOOL",
        "weight_h_DOUBLE",       "capacity_h_LONGLONG",  "baselines_h_STRINGLIST",   "ports_h_INTLIST",
        "loads_h_DOUBLELIST",    "flags_h_BOOLLIST",     "settings_h_HINTENT",       "install_sets_h_HINTENTLIST",
        "federation_h_HINTENT"};
    // The current version added a description and dropped the legacy note.
    nodeColumns.push_back(flavour == Flavour::Current ? "description_h_STRING" : "legacy_note_h_STRING");
    return {
        {"CSessionData", {"username_h_STRING", "sessionId_h_STRING", "login_time_h_STRING"}},
        {"CNodeData", nodeColumns},
        {"CNodeSettings",
         {"poll_interval_h_LONGLONG", "enabled_h_BOOL", "options_h_STRINGLIST", "node_specific_data_h_HINTENT"}},
        {"CNodeSpecificDataPlaceHolder", {"data_h_STRING"}},
        {"CInstallSet", {"name_h_STRING", "version_h_STRING", "components_h_STRINGLIST", "size_h_LONGLONG"}},
        {"CFederationNodeData",
         {"federation_id_h_STRING", "group_name_h_STRING", "username_h_STRING", "password_h_STRING"}},
    };
}

// The classes whose rows have children. Writer prepares a link insert for each of these, which
// fails if the table was not created.
const char *const kLinkOwners[] = {"CNodeData", "CNodeSettings"};

// ---------------------------------------------------------------------------
// Writing

std::string joined(const std::vector<std::string> &pieces)
{
    // {"22", "443", "7"} becomes "22|$|443|$|7", and an empty list gives an empty string. Pieces
    // are not escaped, so none may contain the separator.
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i)
        text += (i == 0 ? "" : kListSeparator) + pieces[i];
    return text;
}

// Turns options and node numbers into rows. Its constructor prepares all eight inserts, so
// createSchema must have run on the same connection. Each node becomes a small tree of rows, and
// every parent-child pair is recorded twice: in the child's attachable columns and in the link
// table of the parent's class.
class Writer
{
public:
    Writer(sqlite3 *db, const Options &options)
        : m_options(options),
          m_tables(classTables(options.flavour)),
          m_session(db, insertSql(m_tables[0])),
          m_node(db, insertSql(m_tables[1])),
          m_settings(db, insertSql(m_tables[2])),
          m_placeholder(db, insertSql(m_tables[3])),
          m_installSet(db, insertSql(m_tables[4])),
          m_federation(db, insertSql(m_tables[5])),
          m_nodeLink(db, linkInsertSql("CNodeData")),
          m_settingsLink(db, linkInsertSql("CNodeSettings"))
    {
    }

    void writeSession(const std::string &user, const std::string &sessionId)
    {
        // An attachable id of -1 with an empty type marks a row without a parent; nodes use the
        // same pair. A node refers to its session only by the session id text.
        m_session.run(withBookkeeping(-1, "", {Value::of(user), Value::of(sessionId), Value::of(std::string(kTimestamp))}));
    }

    // Parents are written before children, because each child row and link needs the id that
    // SQLite gave the parent. All values derive from k and the options, so a given k always yields
    // the same content.
    void writeNode(long long k, const std::string &sessionId)
    {
        const Flavour flavour = m_options.flavour;
        // Four nodes out of five have federation data; 4, 9, 14 and so on have none, which covers
        // the empty case.
        const bool hasFederation = k % 5 != 4;
        const Credentials credentials =
            storedCredentials(flavour, format("admin-%lld", k), format("secret-%lld", k), m_options.seed, m_options.key);
        std::vector<Value> node = {
            Value::of(format("node-%06lld", k)),
            Value::of(nodeAddress(k)),
            Value::of(kNodeTypes[k % 8]),
            Value::of(sessionId),
            Value::of(format("host-%lld", k)),
            Value::of(credentials.username),
            Value::of(credentials.password),
            Value::of(std::string(k % 2 == 0 ? "TRUE" : "FALSE")),
            Value::of(double(k) + 0.5),
            Value::of(kCapacityBase + k),
            Value::of(joined({"b1", "b2"})),
            Value::of(joined({"22", "443", std::to_string(k)})),
            Value::of(joined({"0.25", "1.5"})),
            Value::of(joined({"1", "0", "1"})),
            Value::of(std::string("CNodeSettings")),
            Value::of(std::string("CInstallSet")),
            Value::of(std::string(hasFederation ? "CFederationNodeData" : "")),
            // The description is left NULL so that a reader's default shows.
            flavour == Flavour::Current ? Value::null() : Value::of(format("note-%lld", k)),
        };
        const long long nodeId = m_node.run(withBookkeeping(-1, "", std::move(node)));

        const long long settingsId = m_settings.run(withBookkeeping(
            nodeId, "CNodeData",
            {Value::of(60LL), Value::of(std::string("TRUE")), Value::of(joined({"a", "b"})),
             Value::of(std::string("CNodeSpecificDataPlaceHolder"))}));
        // The last argument is the parent's column name without its type tag, which tells the
        // children of one node apart.
        link(m_nodeLink, nodeId, settingsId, "CNodeSettings", "settings");

        const long long placeholderId = m_placeholder.run(
            withBookkeeping(settingsId, "CNodeSettings", {Value::of(format("specific-%lld", k))}));
        link(m_settingsLink, settingsId, placeholderId, "CNodeSpecificDataPlaceHolder", "node_specific_data");

        // Both sets are linked under the same child name, so the list is made of several link
        // rows. Node 7 gets set-7-1 with version 1.0.1 and set-7-2 with version 1.0.2.
        for (int set = 1; set <= 2; ++set) {
            const long long setId = m_installSet.run(withBookkeeping(
                nodeId, "CNodeData",
                {Value::of(format("set-%lld", k) + "-" + std::to_string(set)),
                 Value::of("1.0." + std::to_string(set)), Value::of(joined({"c1", "c2"})),
                 Value::of(kInstallSetSizeBase + k)}));
            link(m_nodeLink, nodeId, setId, "CInstallSet", "install_sets");
        }

        // The same flag chose the class name or the empty text in the node row, so that column
        // always agrees with whether a child and link exist.
        if (hasFederation) {
            const Credentials federation = storedCredentials(flavour, format("fed-admin-%lld", k),
                                                             format("fed-secret-%lld", k), m_options.seed,
                                                             m_options.key);
            const long long federationId = m_federation.run(withBookkeeping(
                nodeId, "CNodeData",
                {Value::of(format("fed-%lld", k)), Value::of(format("group-%lld", k % 3)),
                 Value::of(federation.username), Value::of(federation.password)}));
            link(m_nodeLink, nodeId, federationId, "CFederationNodeData", "federation");
        }
    }

private:
    // Static, since the constructor calls it while members are still being set up. The parameter
    // order is the one link fills.
    static std::string linkInsertSql(const std::string &ownerClass)
    {
        return "INSERT INTO " + quoted(linkTableName(ownerClass))
               + " (parent_id, child_id, child_type, child_name) VALUES (?, ?, ?, ?)";
    }

    // Prepends the four values for kBookkeepingColumns, in that order, with the same timestamp for
    // creation and update.
    static std::vector<Value> withBookkeeping(long long attachableId, const std::string &attachableType,
                                              std::vector<Value> own)
    {
        std::vector<Value> values = {Value::of(attachableId), Value::of(attachableType),
                                     Value::of(std::string(kTimestamp)), Value::of(std::string(kTimestamp))};
        for (Value &value : own)
            values.push_back(std::move(value));
        return values;
    }

    static void link(Insert &insert, long long parentId, long long childId, const char *childType,
                     const char *childName)
    {
        insert.run({Value::of(parentId), Value::of(childId), Value::of(std::string(childType)),
                    Value::of(std::string(childName))});
    }

    // Held by reference, so the options must outlive the writer. m_tables must stay declared
    // before the inserts: members are initialised in declaration order, and the inserts read it.
    const Options &m_options;
    std::vector<ClassTable> m_tables;
    Insert m_session;
    Insert m_node;
    Insert m_settings;
    Insert m_placeholder;
    Insert m_installSet;
    Insert m_federation;
    Insert m_nodeLink;
    Insert m_settingsLink;
};

// Uses the same classTables call as Writer, so the created columns and the inserted ones match for
// the flavour. The link tables have no key or constraint, and their index on parent_id is made
// only on request.
void createSchema(sqlite3 *db, const Options &options)
{
    for (const ClassTable &table : classTables(options.flavour))
        exec(db, createTableSql(table));
    for (const char *owner : kLinkOwners) {
        const std::string name = linkTableName(owner);
        exec(db, "CREATE TABLE " + quoted(name)
                     + " (parent_id INTEGER, child_id INTEGER, child_type TEXT, child_name TEXT)");
        if (options.linkIndex)
            exec(db, "CREATE INDEX " + quoted(name + "_parent_id") + " ON " + quoted(name) + " (parent_id)");
    }
}

void removeOldDatabase(const std::filesystem::path &path)
{
    // A file that is not there is the usual case, so results are not looked at.
    std::error_code ignored;
    // Left-over journal files of an earlier database would be applied to the
    // new one.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path.string() + suffix, ignored);
}

void generate(const Options &options)
{
    const std::filesystem::path path(options.databasePath);
    std::error_code error;
    // A bare file name has no parent folder, and creating an empty path would be reported as an
    // error. A folder that already exists is not an error.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        throw Failure("cannot create the folder of " + options.databasePath + ": " + error.message());
    removeOldDatabase(path);

    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(options.databasePath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    // Takes ownership before the result is tested, because SQLite usually returns a handle even
    // when opening fails. That handle carries the message and must still be closed; without one,
    // the text comes from the result code.
    DatabasePtr db(raw);
    if (rc != SQLITE_OK)
        throw Failure("cannot open " + options.databasePath + ": " + (db ? sqlite3_errmsg(db.get())
                                                                         : sqlite3_errstr(rc)));

    // A single transaction for schema and rows spares SQLite a commit for each insert, and a
    // failure part-way leaves no half-filled tables.
    exec(db.get(), "BEGIN");
    try {
        createSchema(db.get(), options);
        // Lives inside the try block, so its statements are finalized before either the rollback
        // or the commit.
        Writer writer(db.get(), options);
        writer.writeSession(options.user, options.session);
        if (options.otherUserGiven)
            writer.writeSession(options.otherUser, options.otherSession);
        for (long long i = 0; i < options.nodes; ++i)
            writer.writeNode(options.nodeOffset + i, options.session);
        // Does not depend on --other-user: without it, these nodes name a session that has no row
        // in CSessionData.
        for (long long i = 0; i < options.otherNodes; ++i)
            writer.writeNode(kOtherNodeOffset + i, options.otherSession);
    } catch (const Failure &) {
        // Calls SQLite directly because exec would throw on an error and replace the failure that
        // is being passed on.
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec(db.get(), "COMMIT");
}

} // namespace

// Exit codes are 0 for success or help, 1 when generating fails and 2 for a bad command line.
int main(int argc, char **argv)
{
    // Help is recognised only as the sole argument; among other options, parseArguments refuses it
    // as unknown.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n", kUsage);
        return 0;
    }
    Options options;
    std::string problem;
    if (!parseArguments(argc, argv, options, problem)) {
        std::fprintf(stderr, "zorva-sample-workspace: %s\n%s\n", problem.c_str(), kUsage);
        return 2;
    }
    try {
        generate(options);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "zorva-sample-workspace: %s\n", failure.message().c_str());
        return 1;
    }
    return 0;
}
