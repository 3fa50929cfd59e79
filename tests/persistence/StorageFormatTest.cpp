/*
 * Pins down the texts and SQL fragments that make up the stored form of the data: type tags,
 * column names, ids, booleans, lists, numbers, timestamps and raw bytes. Most tests hold a table
 * of values with their exact text and check writing and reading separately, so a change made to
 * both sides at once still fails. The id test runs its SQL on a temporary SQLite database, because
 * the outcome depends on how SQLite converts values on insert. Number and timestamp tests switch
 * the process-wide default locale through a guard, which puts the old one back for the tests that
 * follow.
 */
#include "persistence/StorageFormat.h"

#include "tests/support/TestSupport.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Restores the process's default locale when a test has changed it.
class DefaultLocaleGuard
{
public:
    explicit DefaultLocaleGuard(const QLocale &locale)
    {
        QLocale::setDefault(locale);
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT.
    ~DefaultLocaleGuard() { QLocale::setDefault(m_saved); }
    // A copy would restore the locale a second time, possibly in the middle of another test.
    DefaultLocaleGuard(const DefaultLocaleGuard &) = delete;
    DefaultLocaleGuard &operator=(const DefaultLocaleGuard &) = delete;

private:
    // A default-constructed QLocale is the default locale of that moment. Members are initialised
    // before the constructor's body runs, so this holds the old locale by the time setDefault()
    // replaces it.
    QLocale m_saved;
};

// German swaps the roles C gives the two signs: the comma is the decimal sign and the point
// separates groups. A text like "1.000" therefore shows which locale read it.
const QLocale kGerman(QLocale::German, QLocale::Germany);

} // namespace

TEST(StorageFormatTest, TagsAndKinds)
{
    struct Case
    {
        MemberKind kind;
        const char *tag;
    };
    const Case cases[] = {
        {MemberKind::LongLong, "LONGLONG"},     {MemberKind::Bool, "BOOL"},
        {MemberKind::Double, "DOUBLE"},         {MemberKind::String, "STRING"},
        {MemberKind::Reference, "HINTENT"},     {MemberKind::StringList, "STRINGLIST"},
        {MemberKind::Integers, "INTLIST"},      {MemberKind::Doubles, "DOUBLELIST"},
        {MemberKind::Booleans, "BOOLLIST"},     {MemberKind::ReferenceList, "HINTENTLIST"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(typeTagOf(c.kind), QString::fromLatin1(c.tag));
        EXPECT_EQ(kindOfTag(QString::fromLatin1(c.tag)), c.kind);
    }
    // Together with the empty tag below, which reads as None, this makes None map to the empty
    // text and back.
    EXPECT_TRUE(typeTagOf(MemberKind::None).isEmpty());

    // Letter case does not matter, as in SQLite's column names; anything
    // else that differs does.
    EXPECT_EQ(kindOfTag("longlong"), MemberKind::LongLong);
    EXPECT_EQ(kindOfTag("Bool"), MemberKind::Bool);
    EXPECT_EQ(kindOfTag("hIntentList"), MemberKind::ReferenceList);
    // U+017F (long s) upper-cases to S, but SQLite does not take it for one.
    for (const QString &tag : {QString("INT"), QString(""), QString(" STRING"), QString("HINTENT "),
                               QString::fromUtf8("\xC5\xBFTRING")}) {
        SCOPED_TRACE(tag.toStdString());
        EXPECT_EQ(kindOfTag(tag), MemberKind::None);
    }
}

TEST(StorageFormatTest, ColumnNamesAreFormedAndSplitAtTheSeparator)
{
    // The separator is "_h_" with both underscores. The "h_" at the start of "h_id" is not one, so
    // the name stays whole when the column is split again.
    EXPECT_EQ(columnNameFor("h_id", "LONGLONG"), "h_id_h_LONGLONG");
    EXPECT_EQ(columnNameFor("update_at", "STRING"), "update_at_h_STRING");

    struct Case
    {
        const char *column;
        QStringList pieces;
    };
    // The split happens at every separator and drops nothing, so a column formed from name and tag
    // gives two pieces, "parent_id" gives one, and two separators in a row leave an empty piece:
    // "a_h__h_C" gives a, an empty text and C.
    const Case cases[] = {
        {"h_id_h_LONGLONG", {"h_id", "LONGLONG"}},
        {"node_session_h_HINTENT", {"node_session", "HINTENT"}},
        {"parent_id", {"parent_id"}},
        {"_h_STRING", {"", "STRING"}},
        {"name_h_", {"name", ""}},
        {"a_h_b_h_C", {"a", "b", "C"}},
        {"a_h__h_C", {"a", "", "C"}},
        // The separator is case-sensitive.
        {"name_H_STRING", {"name_H_STRING"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(splitColumnName(c.column), c.pieces);
    }
}

// Which stored values are which id, in columns of every affinity, and that
// the match condition selects exactly the rows whose value is the id.
TEST(StorageFormatTest, StoredIdsAreIntegerValuesWhateverTheDeclaredType)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath("ids.db");
    // The declared type decides what SQLite does on insert. INTEGER, REAL and NUMERIC columns
    // convert texts that look like numbers, TEXT turns numbers into text, and the untyped and BLOB
    // columns keep a value as it comes, which is why their two results agree in every row.
    const std::vector<std::string> types = {"INTEGER", "TEXT", "REAL", "NUMERIC", "", "BLOB"};
    // SQL literals, pasted into the INSERT as they stand, so 7 and '7' are different values. 7.0
    // shows the effect of the column: an untyped one keeps the number and it is id 7, while a TEXT
    // column stores '7.0', which is not the exact text of an id.
    const std::vector<std::string> values = {"7",   "'7'",   "7.0",   "'07'", "' 7'", "'7.0'", "x'37'",
                                             "NULL", "-1",   "'-1'",  "7.5",  "'abc'", "'+7'"};
    // Per value, the id in a column of each type above ("" for none). What a
    // numeric column converts on insert is an id; in a text or untyped column
    // only the exact decimal text is.
    const std::vector<std::vector<std::string>> expected = {
        {"7", "7", "7", "7", "7", "7"},           {"7", "7", "7", "7", "7", "7"},
        {"7", "", "7", "7", "7", "7"},            {"7", "", "7", "7", "", ""},
        {"7", "", "7", "7", "", ""},              {"7", "", "7", "7", "", ""},
        {"", "", "", "", "", ""},                 {"", "", "", "", "", ""},
        {"-1", "-1", "-1", "-1", "-1", "-1"},     {"-1", "-1", "-1", "-1", "-1", "-1"},
        {"", "", "", "", "", ""},                 {"", "", "", "", "", ""},
        {"7", "", "7", "7", "", ""},
    };
    // One table per declared type, t0 onwards, with the value's index as key k. Ordering by k
    // later lines the rows up with the values and with expected[v][t].
    std::string sql;
    for (size_t t = 0; t < types.size(); ++t) {
        sql += "CREATE TABLE t" + std::to_string(t) + " (k INTEGER PRIMARY KEY, id " + types[t] + ");";
        for (size_t v = 0; v < values.size(); ++v)
            sql += "INSERT INTO t" + std::to_string(t) + " VALUES (" + std::to_string(v) + ", " + values[v] + ");";
    }
    execSql(db, sql);

    // The parameters of the match condition, as the reader binds them.
    const auto match = [](qint64 id) {
        // The condition takes the id twice, as a number and as text, so for 7 the placeholders
        // become 7, '7'. The replacement depends on the exact spelling "?, ?"; if the condition
        // wrote its parameters differently, nothing would be replaced and they would stay unbound.
        return storedIdMatchSql("id").replace("?, ?", QString("%1, '%2'").arg(id).arg(QString(storedIdText(id))));
    };
    for (size_t t = 0; t < types.size(); ++t) {
        const std::string table = "t" + std::to_string(t);
        SCOPED_TRACE(types[t]);
        // ifnull turns the NULL of a value that is no id into the empty text that the expected
        // table uses.
        const Rows ids = querySql(db, "SELECT ifnull(" + storedIdSql("id").toStdString() + ", '') FROM " + table
                                          + " ORDER BY k");
        // Has to stop the test on failure, since the loops below index the rows by value number.
        ASSERT_EQ(ids.size(), values.size());
        for (size_t v = 0; v < values.size(); ++v)
            EXPECT_EQ(ids[v][0], expected[v][t]) << values[v];
        for (const qint64 id : {qint64(7), qint64(-1)}) {
            // The row numbers expected to match, joined as group_concat joins them. For id 7 that
            // is "0,1" in the TEXT table and "0,1,2,3,4,5,12" in the INTEGER table.
            std::string matching;
            for (size_t v = 0; v < values.size(); ++v) {
                if (expected[v][t] == std::to_string(id))
                    matching += (matching.empty() ? "" : ",") + std::to_string(v);
            }
            // The inner query sorts by k so that the joined numbers come in the order built above.
            // Without any row group_concat gives NULL, which ifnull turns into the empty text.
            EXPECT_EQ(queryValue(db, "SELECT ifnull(group_concat(k), '') FROM (SELECT k FROM " + table + " WHERE "
                                         + match(id).toStdString() + " ORDER BY k)"),
                      matching)
                << id;
        }
    }
}

// A quote inside the name is doubled, so it cannot end the identifier early: a"b becomes "a""b",
// and a name containing SQL remains one name.
TEST(StorageFormatTest, IdentifiersAreQuoted)
{
    struct Case
    {
        const char *identifier;
        const char *quoted;
    };
    const Case cases[] = {
        {"CNodeData", "\"CNodeData\""},
        {"CNodeData_polymorphic", "\"CNodeData_polymorphic\""},
        {"my table", "\"my table\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"", "\"\"\"\""},
        {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
        {"", "\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(quoteIdentifier(QString::fromUtf8(c.identifier)), QString::fromUtf8(c.quoted));
    }
}

TEST(StorageFormatTest, BooleansAsText)
{
    EXPECT_EQ(encodeBool(true), "TRUE");
    EXPECT_EQ(encodeBool(false), "FALSE");

    struct Case
    {
        const char *text;
        bool value;
    };
    // Unlike type tags, the value is compared exactly, letter case and blanks included. Whatever
    // is not TRUE reads as false, with no sign that the text was unknown.
    const Case cases[] = {
        {"TRUE", true}, {"FALSE", false}, {"true", false}, {"True", false},
        {"1", false},   {"", false},      {" TRUE", false}, {"TRUE ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeBool(c.text), c.value);
    }
}

TEST(StorageFormatTest, StringLists)
{
    struct Case
    {
        const char *label;
        QStringList list;
        QString text;
        // Kept apart from list because some lists do not survive: {"x|$|y"} comes back as two
        // elements.
        QStringList readBack;
    };
    // Each separator adds one element, so "|$|" is two empty texts. The empty text is the
    // exception and means no element, not one.
    const Case cases[] = {
        {"empty", {}, "", {}},
        // One empty text cannot be told apart from no element at all.
        {"one empty text", {""}, "", {}},
        {"two elements", {"a", "b"}, "a|$|b", {"a", "b"}},
        {"empty last", {"a", ""}, "a|$|", {"a", ""}},
        {"empty first", {"", "a"}, "|$|a", {"", "a"}},
        {"empty middle", {"a", "", "b"}, "a|$||$|b", {"a", "", "b"}},
        {"two empty", {"", ""}, "|$|", {"", ""}},
        // Elements are not escaped.
        {"separator inside", {"x|$|y"}, "x|$|y", {"x", "y"}},
        {"non-ASCII", {QString::fromUtf8("Grüße"), QString::fromUtf8("€")},
         QString::fromUtf8("Grüße|$|€"), {QString::fromUtf8("Grüße"), QString::fromUtf8("€")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeStringList(c.list), c.text);
        EXPECT_EQ(decodeStringList(c.text), c.readBack);
    }
}

TEST(StorageFormatTest, IntLists)
{
    const qlonglong big = qlonglong(1) << 40;
    const qlonglong max = std::numeric_limits<qlonglong>::max();
    const qlonglong min = std::numeric_limits<qlonglong>::min();
    struct Case
    {
        const char *label;
        IntList list;
        QString text;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"negative", {-5}, "-5"},
        {"several", {1, 0, 3}, "1|$|0|$|3"},
        {"2^40", {big}, "1099511627776"},
        {"64-bit limits", {max, min}, "9223372036854775807|$|-9223372036854775808"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeIntList(c.list), c.text);
        EXPECT_EQ(decodeIntList(c.text), c.list);
    }

    struct ReadCase
    {
        const char *text;
        IntList list;
    };
    // An element must parse as a whole or it becomes 0: "12abc" is not 12, and
    // 9223372036854775808, one above the 64-bit maximum, is not clamped. A bad element keeps its
    // place, so the list does not get shorter.
    const ReadCase reads[] = {
        {"abc", {0}},
        {"1|$|abc|$|3", {1, 0, 3}},
        {"|$|", {0, 0}},
        {"7|$|", {7, 0}},
        {"12abc", {0}},
        {"1.5", {0}},
        {"1,000", {0}},
        {"0x10", {0}},
        {"+8", {8}},
        {"9223372036854775808", {0}},
    };
    for (const ReadCase &r : reads) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(decodeIntList(r.text), r.list);
    }
}

TEST(StorageFormatTest, DoubleListsKeepSixSignificantDigits)
{
    struct Case
    {
        const char *label;
        DoubleList list;
        QString text;
        DoubleList readBack;
    };
    // The texts follow printf's %g: six significant digits, trailing zeros dropped, exponent form
    // from 10^6 up and below 10^-4. 1234565 lies halfway between 1.23456e+06 and 1.23457e+06 and
    // goes to the even 6; 1000005 becomes 1.00000e+06, written as 1e+06. Since -0.0 and 0.0
    // compare equal, it is the text "-0" that shows the sign is kept.
    const Case cases[] = {
        {"empty", {}, "", {}},
        {"pi", {3.14159265}, "3.14159", {3.14159}},
        {"plain values", {1.0, 0.5, -2.25, 0.0}, "1|$|0.5|$|-2.25|$|0", {1.0, 0.5, -2.25, 0.0}},
        {"rounded to exponent", {1234567.0}, "1.23457e+06", {1234570.0}},
        {"six digits stay fixed", {123456.0}, "123456", {123456.0}},
        {"small fixed", {0.0001}, "0.0001", {0.0001}},
        {"small exponent", {0.00001}, "1e-05", {0.00001}},
        {"large", {1e20}, "1e+20", {1e20}},
        // Ties at the sixth digit round to even, as printf does.
        {"tie rounds down to even", {100000.5}, "100000", {100000.0}},
        {"tie in exponent form", {1234565.0}, "1.23456e+06", {1234560.0}},
        {"tie becomes a power of ten", {1000005.0}, "1e+06", {1000000.0}},
        {"binary tie", {0.001953125}, "0.00195312", {0.00195312}},
        {"negative zero keeps its sign", {-0.0}, "-0", {-0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeDoubleList(c.list), c.text);
        EXPECT_EQ(decodeDoubleList(c.text), c.readBack);
    }

    struct ReadCase
    {
        const char *text;
        DoubleList list;
    };
    const ReadCase reads[] = {
        {"abc", {0.0}},
        {"1.5|$|x|$|-2", {1.5, 0.0, -2.0}},
        {"|$|", {0.0, 0.0}},
        {"2.5e3", {2500.0}},
    };
    for (const ReadCase &r : reads) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(decodeDoubleList(r.text), r.list);
    }
}

TEST(StorageFormatTest, DoubleListsEncodeTheSameUnderAnotherDefaultLocale)
{
    // Formatting by the default locale would write 3,14159 here, and files would differ from one
    // machine to the next.
    DefaultLocaleGuard guard(kGerman);
    EXPECT_EQ(encodeDoubleList({3.14159265, 1234567.0}), "3.14159|$|1.23457e+06");
}

TEST(StorageFormatTest, BoolLists)
{
    struct Case
    {
        const char *label;
        BoolList list;
        QString text;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"mixed", {true, false, true}, "1|$|0|$|1"},
        {"single false", {false}, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeBoolList(c.list), c.text);
        EXPECT_EQ(decodeBoolList(c.text), c.list);
    }

    struct ReadCase
    {
        const char *text;
        BoolList list;
    };
    // Elements are read as integers, and any value but 0 is true. "true" and "1.0" are not
    // integers, so they become 0 and thereby false; the word TRUE has a meaning only for a single
    // boolean, not in a list.
    const ReadCase reads[] = {
        {"2|$|0|$|-1", {true, false, true}},
        {"true|$|TRUE", {false, false}},
        {"x|$||$|1", {false, false, true}},
        {"00", {false}},
        {"1.0", {false}},
    };
    for (const ReadCase &r : reads) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(decodeBoolList(r.text), r.list);
    }
}

TEST(StorageFormatTest, NumbersParseInTheDefaultLocaleThenC)
{
    struct Case
    {
        const char *text;
        double value;
        bool ok;
    };
    {
        DefaultLocaleGuard guard(QLocale::c());
        const Case cases[] = {
            {"2.5", 2.5, true},
            {"1,5", 0.0, false},
            {"1,000", 0.0, false},
            {"", 0.0, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("C: ") + c.text);
            // Starts as the opposite of the expected result, so a parse that forgets to set it
            // fails the check.
            bool ok = !c.ok;
            EXPECT_EQ(parseDouble(c.text, &ok), c.value);
            EXPECT_EQ(ok, c.ok);
        }
    }
    {
        DefaultLocaleGuard guard(kGerman);
        // The default locale has the first word: "1,5" is 1.5 in German. "1.000" would be a
        // thousand with a group separator, but German is made to refuse those, so C reads it as 1.
        const Case cases[] = {
            {"1,5", 1.5, true},
            // Not German (a group separator is refused), but C reads it.
            {"2.5", 2.5, true},
            {"1.000", 1.0, true},
            {"abc", 0.0, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("German: ") + c.text);
            bool ok = !c.ok;
            EXPECT_EQ(parseDouble(c.text, &ok), c.value);
            EXPECT_EQ(ok, c.ok);
        }
        EXPECT_EQ(decodeDoubleList("1,5|$|2.5"), (DoubleList{1.5, 2.5}));

        bool ok = false;
        EXPECT_EQ(parseLongLong("-42", &ok), -42);
        EXPECT_TRUE(ok);
        // German refuses the point as a group separator and C does not accept it in an integer, so
        // neither locale reads the text and the result is 0.
        EXPECT_EQ(parseLongLong("1.000", &ok), 0);
        EXPECT_FALSE(ok);
    }
}

// Plain numbers are read without the locales; the result must be what the
// rule (the default locale refusing group separators, then C, else 0) gives,
// bit for bit, under locales with other separators, digits and minus signs.
TEST(StorageFormatTest, PlainNumbersReadAsTheLocaleRuleReadsThem)
{
    // The slow, literal form of the rule, used as the yardstick. It takes the reading function as
    // a parameter so that integers and doubles go through the same steps.
    const auto byRule = [](const QString &text, auto read) {
        for (QLocale locale : {QLocale(), QLocale::c()}) {
            // Added to the options the locale already has. Without it "1,000" would read as 1000
            // in an English locale.
            locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
            bool ok = false;
            const auto value = read(locale, text, ok);
            if (ok)
                return std::make_pair(value, true);
        }
        // The return type is deduced, so both returns must give the same pair type. The decltype
        // names the type that read returns and makes its zero, qlonglong or double.
        return std::make_pair(decltype(read(QLocale(), text, std::declval<bool &>()))(0), false);
    };
    const auto readLongLong = [](const QLocale &l, const QString &t, bool &ok) { return l.toLongLong(t, &ok); };
    const auto readDouble = [](const QLocale &l, const QString &t, bool &ok) { return l.toDouble(t, &ok); };
    // Plain numbers next to near misses: leading zeros, the 64-bit limits and one step past them,
    // more decimals than a double can hold, a sign or point with a digit missing, blanks, and
    // commas that are decimal signs in some locales only.
    const char *const texts[] = {
        "0", "7", "-42", "42", "007", "-0", "-007", "10", "123456789012345678", "-123456789012345678",
        "1234567890123456789", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
        "2.5", "-2.5", "0.1", "-0.5", "0.30000000000000004", "3.14159", "1.000", "1,5", "1,000", "1e5",
        "+5", " 5", "5 ", "", "-", ".5", "5.", "-.5", "00.5", "0.1234567890123456789012345678901",
        "-0.0", "-0.000", "179769313486231570000000000000000000000000000000000000000000000000000", "1.5.5",
    };
    for (const QLocale &locale : {QLocale::c(), kGerman, QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::French, QLocale::France), QLocale(QLocale::Swedish, QLocale::Sweden),
                                  QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        DefaultLocaleGuard guard(locale);
        for (const char *text : texts) {
            SCOPED_TRACE(locale.name().toStdString() + ": \"" + text + "\"");
            bool ok = false;
            const qlonglong integer = parseLongLong(text, &ok);
            EXPECT_EQ(std::make_pair(integer, ok), byRule(text, readLongLong));
            const double real = parseDouble(text, &ok);
            const auto expected = byRule(text, readDouble);
            EXPECT_EQ(ok, expected.second);
            // Compares the bits because == takes -0.0 and 0.0 for equal; "-0", "-0.0" and "-0.000"
            // would otherwise pass with the sign lost.
            EXPECT_EQ(std::memcmp(&real, &expected.first, sizeof real), 0) << real << " instead of " << expected.first;
        }
    }
}

TEST(StorageFormatTest, TimestampsUseEnglishMonthsAndTwelveHourClock)
{
    struct Case
    {
        QDateTime dateTime;
        const char *text;
    };
    // The hour runs from 12 through 01 to 11, so midnight is 12 am and noon 12 pm. Milliseconds
    // follow a colon and are padded to three digits: 14:05:09 and 42 ms give 02:05:09:042 pm.
    const Case cases[] = {
        {QDateTime(QDate(2017, 8, 3), QTime(14, 5, 9, 42)), "Aug-03-2017 02:05:09:042 pm"},
        {QDateTime(QDate(2020, 1, 1), QTime(9, 30, 0, 7)), "Jan-01-2020 09:30:00:007 am"},
        {QDateTime(QDate(2019, 3, 15), QTime(12, 0, 0, 0)), "Mar-15-2019 12:00:00:000 pm"},
        {QDateTime(QDate(2019, 5, 15), QTime(0, 0, 0, 0)), "May-15-2019 12:00:00:000 am"},
        {QDateTime(QDate(2018, 10, 9), QTime(11, 59, 59, 999)), "Oct-09-2018 11:59:59:999 am"},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)), "Dec-31-1999 11:59:59:999 pm"},
    };
    // German month names differ for Mar, May, Oct and Dec; the text must not.
    for (const QLocale &locale : {QLocale::c(), kGerman}) {
        DefaultLocaleGuard guard(locale);
        for (const Case &c : cases) {
            SCOPED_TRACE(locale.name().toStdString() + " " + c.text);
            EXPECT_EQ(formatTimestamp(c.dateTime), c.text);
            // The parts of the whole second, joined with the milliseconds,
            // as the writer stamps many rows of one second.
            const QDateTime second = c.dateTime.addMSecs(-c.dateTime.time().msec());
            // The milliseconds stand before am or pm, in the middle of the text, so joining is
            // more than appending. The result must match formatTimestamp() exactly, or rows would
            // differ by the way they were stamped.
            EXPECT_EQ(joinTimestamp(timestampPartsOf(second), c.dateTime.time().msec()), c.text);
        }
    }
}

TEST(StorageFormatTest, CurrentTimestampHasTheStoredShape)
{
    // The clock moves on, so only the shape can be checked. The hour pattern admits 01 to 12 and
    // refuses 00, which a 24-hour format would produce at midnight.
    const QRegularExpression shape(
        QStringLiteral("^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-(0[1-9]|[12][0-9]|3[01])-\\d{4} "
                       "(0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9]:\\d{3} (am|pm)$"));
    const QString text = currentTimestamp();
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
}

// A text column's bytes travel through a member's text and back unchanged,
// whatever they are; only well-formed UTF-8 becomes the characters it spells.
TEST(StoredBytesTest, EveryByteSequenceComesBackUnchanged)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        // The text's UTF-16 units, when the bytes are UTF-8.
        std::optional<QString> text;
    };
    // The cases without a text are byte sequences that UTF-8 forbids, each for a different reason.
    // Bytes 4d fc 6c 6c 65 72, for example, are fine Latin-1, but fc starts no UTF-8 character;
    // the text must carry that byte so that it can be written back.
    const std::vector<Case> cases = {
        {"ASCII", "plain", QStringLiteral("plain")},
        {"two-, three- and four-byte characters", QByteArray::fromHex("c3a9e282acf09f9880"),
         QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"Latin-1", QByteArray::fromHex("4dfc6c6c6572"), std::nullopt},
        {"a lone continuation byte", QByteArray::fromHex("80"), std::nullopt},
        {"a truncated sequence at the end", QByteArray::fromHex("41e282"), std::nullopt},
        {"an overlong slash", QByteArray::fromHex("c0af"), std::nullopt},
        {"an encoded surrogate", QByteArray::fromHex("eda080"), std::nullopt},
        {"above U+10FFFF", QByteArray::fromHex("f4908080"), std::nullopt},
        {"a zero byte and bytes no UTF-8 uses", QByteArray::fromHex("00fffe"), std::nullopt},
        {"bad bytes around a four-byte character", QByteArray::fromHex("fff09f9880ff"), std::nullopt},
        {"empty", QByteArray(""), QString(QLatin1String(""))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = textOfStoredBytes(c.bytes);
        // Hex makes a failure readable, but a null and an empty array both give an empty hex text.
        // The checks after the loop tell those two apart.
        EXPECT_EQ(storedBytesOfText(text).toHex(), c.bytes.toHex());
        EXPECT_EQ(holdsRawBytes(text), !c.text.has_value());
        // U+FFFD is what a usual UTF-8 decoder puts in place of bad bytes. Once it is there the
        // original byte is gone, so it must not appear.
        EXPECT_FALSE(text.contains(QChar(0xFFFD)));
        if (c.text) {
            EXPECT_EQ(text, *c.text);
        }
    }
    // Null stays null and empty stays empty in both directions, so a missing value is not turned
    // into an empty text on its way through a member.
    EXPECT_TRUE(textOfStoredBytes(QByteArray()).isNull());
    EXPECT_TRUE(storedBytesOfText(QString()).isNull());
    EXPECT_FALSE(storedBytesOfText(QString(QLatin1String(""))).isNull());
}
