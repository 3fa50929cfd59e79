/*
 * Parses a JSON report by recursive descent straight from the file, one block at a time, and then
 * judges what it kept. read() prepares the block and starts parseObject on the outermost object;
 * the parse methods share one reading position, m_next up to m_end, which peek() refills from the
 * device. A false from any of them ends the parse at once. The reason is chosen only afterwards: a
 * read error first, then bad syntax, then the fields, then the migrated nodes.
 */
#include "app/ReportReader.h"

#include "app/Texts.h"
#include "platform/ShownText.h"

#include <QByteArrayView>
#include <QFile>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace Texts;

namespace {

// The file is read in blocks of this size.
constexpr qint64 kBlockBytes = qint64(1) << 20;
// Objects and lists nested this deep (the report itself the first) are
// refused, as QJsonDocument refuses them; the reader recurses once per level.
constexpr int kDeepestNesting = 1024;

const QString kOutcome = QStringLiteral("outcome");
const QString kMigrated = QStringLiteral("migrated");

// Takes an int so that the -1 of peek() can be passed in: it is no space, which is what ends
// skipSpace() at the end of the file.
bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), as JSON's text must be.
bool isUtf8(QByteArrayView bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // more counts the bytes after the lead byte; low and high bound the first of them, the one
        // place where overlong forms, surrogates and too large code points show.
        int more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // E0 A0 is the first form that needs three bytes (U+0800), and ED 9F the last before
            // the surrogates at U+D800.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // F0 90 starts at U+10000, the first code point that needs four bytes; F4 8F ends at
            // U+10FFFF.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The last byte needed is at i + more. With n = 3, a three-byte form starting at i = 1
        // would need index 3 and is refused as cut short.
        if (i + more >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char next = b[i + k];
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
                return false;
        }
        i += more + 1;
    }
    return true;
}

// Whether the token is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?;
// integer: without the fraction and the exponent.
bool isNumber(const QByteArray &token, bool &integer)
{
    qsizetype i = 0;
    const qsizetype n = token.size();
    // Moves i past a run of digits and tells whether there was at least one, so "1." and "1e"
    // fail.
    const auto digits = [&token, &i, n] {
        const qsizetype start = i;
        while (i < n && isDigit(token.at(i)))
            ++i;
        return i > start;
    };
    if (i < n && token.at(i) == '-')
        ++i;
    // A leading zero stands alone: for "012" i stops at 1, no fraction or exponent follows, and
    // the final test 1 == 3 refuses the token.
    if (i < n && token.at(i) == '0')
        ++i;
    else if (!digits())
        return false;
    integer = true;
    if (i < n && token.at(i) == '.') {
        ++i;
        integer = false;
        if (!digits())
            return false;
    }
    if (i < n && (token.at(i) == 'e' || token.at(i) == 'E')) {
        ++i;
        integer = false;
        if (i < n && (token.at(i) == '+' || token.at(i) == '-'))
            ++i;
        if (!digits())
            return false;
    }
    // Characters left over make the token no number, as in "1-2", which parseNumber() collects
    // whole.
    return i == n;
}

// A JSON number as QJsonDocument holds it: an integer that fits in 64 bits
// exactly, anything else as a double.
QJsonValue numberValue(const QByteArray &token, bool integer)
{
    // 9223372036854775807 stays exact; 9223372036854775808 overflows toLongLong and falls through
    // to the double.
    if (integer) {
        bool ok = false;
        const qint64 value = token.toLongLong(&ok, 10);
        if (ok)
            return QJsonValue(value);
    }
    return QJsonValue(token.toDouble());
}

// The value of a hex digit, or -1 for anything else, the -1 of peek() included, so an escape cut
// off by the end of the file fails like one with a wrong character.
int hexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ReportReader::ReportReader(QString path)
    : m_path(std::move(path))
{
}

bool ReportReader::read()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_refusal = kUnreadable.arg(file.errorString());
        return false;
    }
    // m_device points to a local, so it is cleared below before any return that follows. Nothing
    // between here and there may return early.
    m_device = &file;
    m_block.resize(kBlockBytes);
    // Both pointers equal means an empty block, which makes the first peek() call fill().
    m_next = m_end = m_block.constData();

    // QJsonDocument skips a byte order mark; so does this reader.
    bool parsed = peek() != 0xEF || (take('\xEF') && take('\xBB') && take('\xBF'));
    skipSpace();
    // Depth 0 marks the report's own object; parseObject() treats "nodes" specially only there.
    parsed = parsed && peek() == '{' && parseObject(&m_fields, 0);
    skipSpace();
    // Only white space may follow the object. A failed read also gives -1 here, which is why
    // m_readError is looked at before parsed is trusted.
    parsed = parsed && peek() == -1;
    m_device = nullptr;
    m_next = m_end = nullptr;
    m_block = QByteArray();
    if (!m_readError.isEmpty()) {
        m_refusal = kUnreadable.arg(m_readError);
        return false;
    }
    m_refusal = parsed ? refusalOfFields() : kNoReport;
    if (m_refusal.isEmpty())
        m_refusal = refusalOfNodes();
    return m_refusal.isEmpty();
}

QString ReportReader::refusalOfFields() const
{
    // A missing "tool" gives an undefined value, which equals no string, so it is refused too.
    if (m_fields.value(QStringLiteral("tool")) != QJsonValue(kToolName))
        return kNoReport;
    // The field's presence is enough, whatever its value; "dry_run" below counts only when it is
    // the boolean true.
    if (m_fields.contains(QStringLiteral("verification")))
        return kVerification;
    if (m_fields.value(QStringLiteral("dry_run")).toBool())
        return kDryRun;
    if (!m_nodesListed)
        return kNoNodes;
    // toObject() gives an empty object for a missing field or one of another type, so the
    // isString() tests below cover those cases as well.
    const QJsonObject source = m_fields.value(QStringLiteral("source")).toObject();
    const QJsonObject current = m_fields.value(QStringLiteral("current")).toObject();
    if (!source.value(QStringLiteral("database")).isString() || !current.value(QStringLiteral("database")).isString()
        || !m_fields.value(QStringLiteral("user")).isString())
        return kNoDatabases;
    return QString();
}

// A node without a row id first; then the first node whose row id a node
// listed before it has.
QString ReportReader::refusalOfNodes() const
{
    if (!m_nodeProblem.isEmpty())
        return m_nodeProblem;
    // Pairs of new id and place in the list. Sorting them finds repeats without comparing every
    // two nodes, and the place breaks ties.
    std::vector<std::pair<qint64, qsizetype>> ids;
    ids.reserve(std::size_t(m_migrated.size()));
    for (qsizetype i = 0; i < m_migrated.size(); ++i)
        ids.emplace_back(m_migrated.at(i).newId, i);
    std::sort(ids.begin(), ids.end());
    // Sorted by id, then by place: the first two of a run of one id are its
    // earliest node and the first to repeat it.
    qsizetype first = -1;
    qsizetype repeat = -1;
    // For the ids 7, 5, 7, 5, 7 the sorted pairs are (5,1) (5,3) (7,0) (7,2) (7,4). The second 5
    // sets first = 1, repeat = 3; the second 7 is at place 2, earlier than 3, so the result is
    // first = 0, repeat = 2. The third 7 is skipped, as the pair two before it has the same id.
    for (std::size_t i = 1; i < ids.size(); ++i) {
        const bool secondOfItsId = ids[i].first == ids[i - 1].first && (i < 2 || ids[i - 2].first != ids[i].first);
        if (secondOfItsId && (repeat < 0 || ids[i].second < repeat)) {
            first = ids[i - 1].second;
            repeat = ids[i].second;
        }
    }
    if (repeat < 0)
        return QString();
    const MigratedNode &earlier = m_migrated.at(first);
    const MigratedNode &later = m_migrated.at(repeat);
    const QString id = QString::number(later.newId);
    // The same node id in both entries gets the line for a node listed twice; otherwise two
    // different nodes claim one row, and both are named.
    if (earlier.nodeId == later.nodeId)
        return kMigratedTwice.arg(shownText(later.ip), shownText(later.nodeId), id);
    return kOneRowTwice.arg(shownText(earlier.ip), shownText(earlier.nodeId), shownText(later.ip),
                            shownText(later.nodeId), id);
}

int ReportReader::peek()
{
    if (m_next == m_end && !fill())
        return -1;
    // The cast keeps a byte such as 0xFF at 255, apart from the -1 for the end. A byte returned is
    // not consumed, and after one m_next may be advanced without a further check.
    return static_cast<unsigned char>(*m_next);
}

// Overwrites the block, so it may run only when all of it is consumed, and pointers into the block
// do not outlive a peek(). At the end or on an error m_next and m_end stay equal, so peek() keeps
// giving -1; after an error the device is not read again.
bool ReportReader::fill()
{
    if (!m_device || !m_readError.isEmpty())
        return false;
    const qint64 read = m_device->read(m_block.data(), kBlockBytes);
    if (read < 0)
        m_readError = m_device->errorString();
    if (read <= 0)
        return false;
    m_next = m_block.constData();
    m_end = m_next + read;
    return true;
}

void ReportReader::skipSpace()
{
    while (isSpace(peek()))
        ++m_next;
}

bool ReportReader::take(char expected)
{
    if (peek() != static_cast<unsigned char>(expected))
        return false;
    ++m_next;
    return true;
}

// depth is that of the object or list holding the value; only a nested object or list adds one.
// With a null value the same syntax is checked but nothing is built.
bool ReportReader::parseValue(QJsonValue *value, int depth)
{
    const int c = peek();
    if (c == '{') {
        if (!value)
            return parseObject(nullptr, depth + 1);
        QJsonObject object;
        if (!parseObject(&object, depth + 1))
            return false;
        *value = object;
        return true;
    }
    if (c == '[') {
        if (!value)
            return parseArray(nullptr, depth + 1);
        QJsonArray array;
        if (!parseArray(&array, depth + 1))
            return false;
        *value = array;
        return true;
    }
    if (c == '"') {
        if (!value)
            return parseString(nullptr);
        QString text;
        if (!parseString(&text))
            return false;
        *value = text;
        return true;
    }
    if (c == '-' || isDigit(c)) {
        QByteArray token;
        bool integer = false;
        // parseNumber() only gathers characters; isNumber() decides whether they form a number and
        // whether it is an integer.
        if (!parseNumber(token) || !isNumber(token, integer))
            return false;
        if (value)
            *value = numberValue(token, integer);
        return true;
    }
    const char *word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : nullptr;
    if (!word || !parseWord(word))
        return false;
    if (value)
        *value = c == 'n' ? QJsonValue(QJsonValue::Null) : QJsonValue(c == 't');
    return true;
}

bool ReportReader::parseObject(QJsonObject *object, int depth)
{
    // The report is at depth 0, so depths 0 to 1023 pass. The test comes before any recursion and
    // so bounds the stack.
    if (depth >= kDeepestNesting || !take('{'))
        return false;
    skipSpace();
    if (take('}'))
        return true;
    QString key;
    for (;;) {
        skipSpace();
        // A quote is required after each comma too, so a trailing comma, as in {"a":1,}, is
        // refused.
        if (peek() != '"' || !parseString(&key))
            return false;
        skipSpace();
        if (!take(':'))
            return false;
        skipSpace();
        // The node list of the report itself is read entry by entry; a later
        // "nodes" replaces an earlier one, as any field does.
        if (depth == 0 && key == QLatin1String("nodes")) {
            // The problem is cleared along with the nodes; otherwise a bad id in a replaced list
            // would still refuse the report.
            m_migrated.clear();
            m_nodeProblem.clear();
            m_nodesListed = peek() == '[';
            if (!(m_nodesListed ? parseNodes(depth + 1) : parseValue(nullptr, depth)))
                return false;
        } else if (object) {
            QJsonValue value;
            if (!parseValue(&value, depth))
                return false;
            // insert() replaces the value of a key already there, so the last of repeated fields
            // counts.
            object->insert(key, value);
        } else if (!parseValue(nullptr, depth)) {
            return false;
        }
        skipSpace();
        if (take('}'))
            return true;
        if (!take(','))
            return false;
    }
}

bool ReportReader::parseArray(QJsonArray *array, int depth)
{
    if (depth >= kDeepestNesting || !take('['))
        return false;
    skipSpace();
    if (take(']'))
        return true;
    for (;;) {
        skipSpace();
        if (array) {
            QJsonValue value;
            if (!parseValue(&value, depth))
                return false;
            array->append(value);
        } else if (!parseValue(nullptr, depth)) {
            return false;
        }
        skipSpace();
        if (take(']'))
            return true;
        if (!take(','))
            return false;
    }
}

// Called only for the report's own list, at depth 1, hence no depth test; its entries are parsed
// at depth 2.
bool ReportReader::parseNodes(int depth)
{
    if (!take('['))
        return false;
    skipSpace();
    if (take(']'))
        return true;
    for (;;) {
        skipSpace();
        // An entry that is no object is no migrated node.
        if (!(peek() == '{' ? parseNode(depth + 1) : parseValue(nullptr, depth)))
            return false;
        skipSpace();
        if (take(']'))
            return true;
        if (!take(','))
            return false;
    }
}

// One entry of the node list: its ip, node id, outcome and new id are kept,
// the rest only checked. A member that is not a text reads as an empty text.
bool ReportReader::parseNode(int depth)
{
    if (depth >= kDeepestNesting || !take('{'))
        return false;
    MigratedNode node;
    QString outcome;
    // The new id as the report writes it, and whether it is one a row can
    // have.
    QString newIdShown;
    bool newIdGiven = false;
    bool newIdValid = false;
    skipSpace();
    bool more = !take('}');
    QString key;
    while (more) {
        skipSpace();
        if (peek() != '"' || !parseString(&key))
            return false;
        skipSpace();
        if (!take(':'))
            return false;
        skipSpace();
        QString *text = key == QLatin1String("ip")        ? &node.ip
                        : key == QLatin1String("node_id") ? &node.nodeId
                        : key == kOutcome                 ? &outcome
                                                          : nullptr;
        if (text) {
            // Clearing first lets a repeated member replace the earlier one even when the later
            // value is no text.
            text->clear();
            if (!(peek() == '"' ? parseString(text) : parseValue(nullptr, depth)))
                return false;
        } else if (key == QLatin1String("new_id")) {
            // Both flags are set anew at each "new_id", so a valid one followed by an invalid one
            // ends as invalid.
            newIdGiven = true;
            newIdValid = false;
            const int c = peek();
            if (c == '-' || isDigit(c)) {
                QByteArray token;
                bool integer = false;
                if (!parseNumber(token) || !isNumber(token, integer))
                    return false;
                bool ok = false;
                // 12 is accepted; 12.0 and 1e3 are no integers, and 9223372036854775808 does not
                // fit, so all three leave newIdValid false. The token is kept as written for the
                // message.
                node.newId = integer ? token.toLongLong(&ok, 10) : 0;
                newIdValid = integer && ok;
                newIdShown = QString::fromLatin1(token);
            } else if (c == '"') {
                QString value;
                if (!parseString(&value))
                    return false;
                // An id in quotes is refused even if it is all digits; the quotes are shown so
                // that the message tells "12" from 12.
                newIdShown = QStringLiteral("\"%1\"").arg(shownText(value));
            } else {
                QJsonValue value;
                if (!parseValue(&value, depth))
                    return false;
                newIdShown = value.isNull()     ? QStringLiteral("null")
                             : value.isBool()   ? QString::fromLatin1(value.toBool() ? "true" : "false")
                             : value.isObject() ? QStringLiteral("{…}")
                                                : QStringLiteral("[…]");
            }
        } else if (!parseValue(nullptr, depth)) {
            return false;
        }
        skipSpace();
        if (take('}'))
            more = false;
        else if (!take(','))
            return false;
    }
    // Decided only after the closing brace, because the members may come in any order and
    // "outcome" may be last.
    if (outcome != kMigrated)
        return true;
    if (m_nodeProblem.isEmpty() && !newIdValid)
        m_nodeProblem = newIdGiven ? kNewIdNotRowId.arg(shownText(node.ip), shownText(node.nodeId), newIdShown)
                                   : kNoNewId.arg(shownText(node.ip), shownText(node.nodeId));
    // Once there is a problem no more nodes are kept, as refusalOfNodes() returns it before
    // looking at the list. Parsing still goes on, since bad syntax further down takes precedence.
    if (m_nodeProblem.isEmpty())
        m_migrated.append(std::move(node));
    return true;
}

// The text between the quotes, its escapes undone: \uXXXX gives that UTF-16
// unit, a lone surrogate included, as QJsonDocument gives it. Raw bytes must
// be UTF-8.
bool ReportReader::parseString(QString *text)
{
    if (!take('"'))
        return false;
    // The usual string, without escapes and within the block read, is taken
    // from the block itself.
    if (m_next != m_end) {
        const char *stop = m_next;
        while (stop != m_end && *stop != '"' && *stop != '\\')
            ++stop;
        // Stopping at a backslash or at the end of the block leaves m_next where it was, so the
        // slower way below starts again from the first character.
        if (stop != m_end && *stop == '"') {
            const QByteArrayView bytes(m_next, stop - m_next);
            if (!isUtf8(bytes))
                return false;
            if (text)
                *text = QString::fromUtf8(bytes);
            m_next = stop + 1;
            return true;
        }
    }
    if (text)
        text->clear();
    // m_run gathers raw bytes across blocks and is checked only at a quote or backslash. A
    // character split between two blocks is therefore whole again when isUtf8() sees it.
    m_run.resize(0);
    const auto flush = [this, text] {
        if (!isUtf8(m_run))
            return false;
        if (text && !m_run.isEmpty())
            text->append(QString::fromUtf8(m_run));
        m_run.resize(0);
        return true;
    };
    for (;;) {
        if (peek() == -1)
            return false;
        const char *stop = m_next;
        while (stop != m_end && *stop != '"' && *stop != '\\')
            ++stop;
        m_run.append(m_next, stop - m_next);
        m_next = stop;
        // The block ran out inside the string; the next peek() fills it or reports the end, which
        // is an unterminated string.
        if (stop == m_end)
            continue;
        ++m_next;
        if (!flush())
            return false;
        // stop points into the block, so it must be read before the peek() below, which may
        // overwrite the block.
        if (*stop == '"')
            return true;
        const int escaped = peek();
        if (escaped == -1)
            return false;
        ++m_next;
        char16_t unit = 0;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            unit = char16_t(escaped);
            break;
        case 'b':
            unit = u'\b';
            break;
        case 'f':
            unit = u'\f';
            break;
        case 'n':
            unit = u'\n';
            break;
        case 'r':
            unit = u'\r';
            break;
        case 't':
            unit = u'\t';
            break;
        case 'u':
            for (int i = 0; i < 4; ++i) {
                const int digit = hexDigit(peek());
                if (digit < 0)
                    return false;
                ++m_next;
                // Four digits build one unit: 00e9 goes 0, 0, 14, 14 * 16 + 9 = 233. A character
                // beyond U+FFFF comes as two escapes, whose units are appended one after the
                // other.
                unit = char16_t(unit * 16 + digit);
            }
            break;
        default:
            return false;
        }
        if (text)
            text->append(QChar(unit));
    }
}

// The characters a number can be made of; isNumber checks their order.
bool ReportReader::parseNumber(QByteArray &token)
{
    token.clear();
    // Goes through peek() for each character, so a number may run across the end of a block.
    for (int c = peek(); isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; c = peek()) {
        token.append(char(c));
        ++m_next;
    }
    return !token.isEmpty();
}

// Does not look at what follows the word: in "truex" the word is taken, and the caller then
// refuses the x, where it expects a comma or a closing bracket.
bool ReportReader::parseWord(const char *word)
{
    for (const char *c = word; *c; ++c) {
        if (!take(*c))
            return false;
    }
    return true;
}
