// What a column stores for a bound value, by the affinity its declared type
// gives it: the expectations are SQLite's documented rules (Datatypes In
// SQLite, "Type Affinity"), written out by hand.

#include "db/ColumnAffinity.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

std::string shown(const ColumnValue &value)
{
    switch (value.storageClass) {
    case ColumnValue::StorageClass::Integer:
        return "integer " + std::to_string(value.integer);
    case ColumnValue::StorageClass::Real:
        return "real " + std::to_string(value.real);
    case ColumnValue::StorageClass::Text:
        return "text '" + value.bytes.toStdString() + "'";
    case ColumnValue::StorageClass::Blob:
        return "blob x'" + value.bytes.toHex().toStdString() + "'";
    case ColumnValue::StorageClass::Null:
        break;
    }
    return "NULL";
}

// The rules in their order, the documentation's examples and its surprises:
// "FLOATING POINT" holds "INT", "STRING" none of the words.
TEST(ColumnAffinityTest, TheDeclaredTypeGivesTheAffinity)
{
    using Kind = ColumnAffinity::Kind;
    const struct
    {
        const char *declared;
        Kind kind;
    } cases[] = {
        {"INTEGER", Kind::Integer},       {"int", Kind::Integer},        {"UNSIGNED BIG INT", Kind::Integer},
        {"INT8", Kind::Integer},          {"FLOATING POINT", Kind::Integer}, {"CHARINT", Kind::Integer},
        {"VARCHAR(255)", Kind::Text},     {"NCHAR(55)", Kind::Text},     {"text", Kind::Text},
        {"CLOB", Kind::Text},             {"BLOB", Kind::Blob},          {"", Kind::Blob},
        {"REAL", Kind::Real},             {"DOUBLE PRECISION", Kind::Real}, {"FLOAT", Kind::Real},
        {"NUMERIC", Kind::Numeric},       {"DECIMAL(10,5)", Kind::Numeric}, {"BOOLEAN", Kind::Numeric},
        {"DATETIME", Kind::Numeric},      {"STRING", Kind::Numeric},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.declared);
        EXPECT_EQ(ColumnAffinity::kindOf(QString::fromLatin1(c.declared)), c.kind);
    }
}

TEST(ColumnAffinityTest, ABoundValueIsStoredAsItsColumnsAffinityMakesIt)
{
    const ColumnValue nan = ColumnValue::ofReal(std::numeric_limits<double>::quiet_NaN());
    const struct
    {
        const char *declared;
        ColumnValue bound;
        ColumnValue stored;
    } cases[] = {
        // TEXT: numbers become their text.
        {"TEXT", ColumnValue::ofInteger(42), ColumnValue::ofText("42")},
        {"TEXT", ColumnValue::ofReal(0.5), ColumnValue::ofText("0.5")},
        {"TEXT", ColumnValue::ofReal(2.0), ColumnValue::ofText("2.0")},
        {"TEXT", ColumnValue::ofText("12"), ColumnValue::ofText("12")},
        // INTEGER: a text that is a number becomes one, a real without a
        // fraction an integer; anything else stays as it is.
        {"INTEGER", ColumnValue::ofText("12"), ColumnValue::ofInteger(12)},
        {"INTEGER", ColumnValue::ofText("007"), ColumnValue::ofInteger(7)},
        {"INTEGER", ColumnValue::ofText("2.0"), ColumnValue::ofInteger(2)},
        {"INTEGER", ColumnValue::ofText("1e3"), ColumnValue::ofInteger(1000)},
        {"INTEGER", ColumnValue::ofText("1001 apples"), ColumnValue::ofText("1001 apples")},
        {"INTEGER", ColumnValue::ofText("0x10"), ColumnValue::ofText("0x10")},
        {"INTEGER", ColumnValue::ofReal(2.0), ColumnValue::ofInteger(2)},
        {"INTEGER", ColumnValue::ofReal(1099511627776.9), ColumnValue::ofReal(1099511627776.9)},
        {"INTEGER", ColumnValue::ofText("9223372036854775808"), ColumnValue::ofReal(9223372036854775808.0)},
        {"INTEGER", ColumnValue::ofBlob("12"), ColumnValue::ofBlob("12")},
        // REAL: every number a real.
        {"REAL", ColumnValue::ofInteger(7), ColumnValue::ofReal(7.0)},
        {"DOUBLE", ColumnValue::ofText("7"), ColumnValue::ofReal(7.0)},
        {"REAL", ColumnValue::ofText("0.5kg"), ColumnValue::ofText("0.5kg")},
        // NUMERIC: as INTEGER.
        {"NUMERIC", ColumnValue::ofText("0123"), ColumnValue::ofInteger(123)},
        {"DECIMAL(10,5)", ColumnValue::ofText("3.5"), ColumnValue::ofReal(3.5)},
        {"NUMERIC", ColumnValue::ofReal(4.0), ColumnValue::ofInteger(4)},
        {"NUMERIC", ColumnValue::ofText("-1 (none)"), ColumnValue::ofText("-1 (none)")},
        // BLOB, or no type: as it is bound.
        {"", ColumnValue::ofText("12"), ColumnValue::ofText("12")},
        {"BLOB", ColumnValue::ofReal(2.0), ColumnValue::ofReal(2.0)},
        {"", ColumnValue::ofInteger(-1), ColumnValue::ofInteger(-1)},
        // SQLite stores no NaN: it binds NULL.
        {"REAL", nan, ColumnValue()},
        {"TEXT", nan, ColumnValue()},
    };
    ColumnAffinity affinity;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.declared) + ": " + shown(c.bound));
        const std::optional<ColumnValue> stored = affinity.stored(QString::fromLatin1(c.declared), c.bound);
        ASSERT_TRUE(stored.has_value()) << affinity.error().toStdString();
        EXPECT_EQ(shown(*stored), shown(c.stored));
        EXPECT_TRUE(*stored == c.stored);
    }
}

} // namespace
