/*
 * Checks how a member's QVariant becomes a StoredValue for a column and comes back. The tests look
 * a codec up by kind, tag or type, run encode or decode on a table of cases and compare the
 * results as texts made by describe(), which leads with the value's kind, so a wrong kind fails as
 * surely as wrong contents. Both describe() and the refusal test rest on memberKindOf(), so a
 * mistake there shows up here too. One test takes the way of a class structure from defaults
 * through clone() to encode, and the last one settles which objects count as real references.
 */
#include "persistence/MemberCodec.h"

#include "persistence/CHIntent.h"
#include "persistence/RealReference.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for Qt strings and stored values.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// GoogleTest finds PrintTo through the namespace of the argument's type, so moved into the unnamed
// namespace below it would no longer be picked up. It serves failed comparisons of stored values
// and the trace in ColumnsDecodeByTag.
inline void PrintTo(const StoredValue &value, std::ostream *out)
{
    switch (value.form) {
    case StoredForm::None:
        *out << "None";
        break;
    case StoredForm::Integer:
        *out << "Integer " << value.integer;
        break;
    case StoredForm::Real:
        *out << "Real " << value.real;
        break;
    // A null text prints like an empty one here, as Text "", because toStdString() gives an empty
    // string for both.
    case StoredForm::Text:
        *out << "Text \"" << value.text.toStdString() << '"';
        break;
    }
}

namespace {

// 1099511627776. Its low 32 bits are all zero, so code that narrowed it to 32 bits would give 0
// and not a near miss. The cast comes before the shift because shifting a 32-bit int by 40 is
// undefined.
const qlonglong kTwoToThe40 = qlonglong(1) << 40;

// Calling setClassName() is enough to make the object a real reference, even with an empty name;
// the "empty class name" case of RealReferenceTest relies on that.
HSharedPtr makeObject(const QString &className)
{
    HSharedPtr object(new CHIntent);
    object->setClassName(className);
    return object;
}

// Pieces are not quoted, and an empty one shows as nothing between two commas: {"a", "", "b"}
// gives [a,,b].
QString joined(const QStringList &pieces)
{
    return QLatin1Char('[') + pieces.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Goes by identity and name only: two objects of one class with different members give the same
// text. The null test has to come first, since isEmptyDefault() is called through the pointer.
QString describeReference(const HSharedPtr &object)
{
    if (!object)
        return "null";
    return object->isEmptyDefault() ? "empty default" : object->className();
}

// A value's kind and contents as one text; a null text is told from an
// empty one, and doubles are shown with all their digits.
std::string describe(const QVariant &value)
{
    QString text;
    // The kind comes from the exact type id and not from what the QVariant could convert to, so a
    // 32-bit int is not shown as LongLong. The prefix keeps equal contents of different kinds
    // apart, such as LongLong:0 and Double:0.
    switch (memberKindOf(value.userType())) {
    case MemberKind::LongLong:
        text = "LongLong:" + QString::number(value.toLongLong());
        break;
    case MemberKind::Bool:
        // The QString around the first literal is needed: the conditional yields a const char *,
        // and two of those cannot be added.
        text = QString("Bool:") + (value.toBool() ? "true" : "false");
        break;
    case MemberKind::Double:
        // 17 significant digits tell any two different finite doubles apart. With the default of
        // six, 3.14159265 would read as 3.14159 and a lost digit would pass unseen.
        text = "Double:" + QString::number(value.toDouble(), 'g', 17);
        break;
    case MemberKind::String:
        // The null mark stands without quotes, so a text that really contains <null> still reads
        // differently.
        text = "String:" + (value.toString().isNull() ? QString("<null>") : QLatin1Char('"') + value.toString() + QLatin1Char('"'));
        break;
    case MemberKind::StringList:
        text = "StringList:" + joined(value.toStringList());
        break;
    case MemberKind::Integers: {
        QStringList pieces;
        for (qlonglong v : value.value<IntList>())
            pieces << QString::number(v);
        text = "IntList:" + joined(pieces);
        break;
    }
    case MemberKind::Doubles: {
        QStringList pieces;
        for (double v : value.value<DoubleList>())
            pieces << QString::number(v, 'g', 17);
        text = "DoubleList:" + joined(pieces);
        break;
    }
    case MemberKind::Booleans: {
        QStringList pieces;
        for (bool v : value.value<BoolList>())
            pieces << (v ? "1" : "0");
        text = "BoolList:" + joined(pieces);
        break;
    }
    case MemberKind::Reference:
        text = "Ref:" + describeReference(value.value<HSharedPtr>());
        break;
    case MemberKind::ReferenceList: {
        QStringList pieces;
        for (const HSharedPtr &element : value.value<HIntentList>())
            pieces << describeReference(element);
        text = "Refs:" + joined(pieces);
        break;
    }
    case MemberKind::None:
        // An invalid QVariant, an int and a QDateTime end here. It returns at once because there
        // are no contents to show; ValuesOfAnotherKindCannotBeEncoded needs such values only in
        // its trace.
        return "no kind";
    }
    return text.toStdString();
}

// Lets one comparison cover both outcomes of decode(). The text for nullopt equals nothing the
// other overload returns, so a decoded value can never pass for a member that keeps its value.
std::string describe(const std::optional<QVariant> &value)
{
    return value ? describe(*value) : "keeps its value";
}

int typeOf(const QVariant &value)
{
    return value.userType();
}

// None must stay out: codecOf(None) is null, and the loop that collects sample values dereferences
// codecOf(kind) without a check. A new kind has to be added here by hand, or the refusal test does
// not cover it.
const MemberKind kAllKinds[] = {
    MemberKind::LongLong,   MemberKind::Bool,     MemberKind::Double,  MemberKind::String,
    MemberKind::Reference,  MemberKind::StringList, MemberKind::Integers, MemberKind::Doubles,
    MemberKind::Booleans,   MemberKind::ReferenceList,
};

} // namespace

// The three lookups are compared by pointer, so they must lead to the very same codec object and
// not merely to one with equal fields.
TEST(MemberCodecTest, EveryKindHasOneCodecFoundByKindTagAndType)
{
    struct Case
    {
        MemberKind kind;
        const char *tag;
        const char *otherCase;
        // None for the two object kinds, whose column is bound as Text but not read back. For the
        // other kinds this is the same form as bind.
        StoredForm read;
        StoredForm bind;
        bool holdsObjects;
        // The ids of the five registered types come from function calls, so this table is filled
        // when the test runs and not at compile time.
        int userType;
        std::string defaultValue;
    };
    const Case cases[] = {
        {MemberKind::LongLong, "LONGLONG", "longlong", StoredForm::Integer, StoredForm::Integer, false,
         QMetaType::LongLong, "LongLong:0"},
        {MemberKind::Bool, "BOOL", "Bool", StoredForm::Text, StoredForm::Text, false, QMetaType::Bool, "Bool:false"},
        {MemberKind::Double, "DOUBLE", "double", StoredForm::Real, StoredForm::Real, false, QMetaType::Double,
         "Double:0"},
        // Empty, but not null: a null text would bind as SQL NULL in some layers.
        {MemberKind::String, "STRING", "string", StoredForm::Text, StoredForm::Text, false, QMetaType::QString,
         "String:\"\""},
        {MemberKind::Reference, "HINTENT", "hIntent", StoredForm::None, StoredForm::Text, true, sharedPtrMetaTypeId(),
         "Ref:empty default"},
        {MemberKind::StringList, "STRINGLIST", "stringList", StoredForm::Text, StoredForm::Text, false,
         QMetaType::QStringList, "StringList:[]"},
        {MemberKind::Integers, "INTLIST", "intlist", StoredForm::Text, StoredForm::Text, false, intListMetaTypeId(),
         "IntList:[]"},
        {MemberKind::Doubles, "DOUBLELIST", "DoubleList", StoredForm::Text, StoredForm::Text, false,
         doubleListMetaTypeId(), "DoubleList:[]"},
        {MemberKind::Booleans, "BOOLLIST", "boolLIST", StoredForm::Text, StoredForm::Text, false, boolListMetaTypeId(),
         "BoolList:[]"},
        {MemberKind::ReferenceList, "HINTENTLIST", "hintentlist", StoredForm::None, StoredForm::Text, true,
         intentListMetaTypeId(), "Refs:[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const MemberCodec *codec = codecOf(c.kind);
        // ASSERT and not EXPECT, because the lines below dereference the codec. A failure ends the
        // whole test, not just this round of the loop.
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->kind, c.kind);
        EXPECT_EQ(codec->tag(), QString::fromLatin1(c.tag));
        // One rule for tags, whoever asks: letter case does not matter.
        EXPECT_EQ(codecOfTag(QString::fromLatin1(c.tag)), codec);
        EXPECT_EQ(codecOfTag(QString::fromLatin1(c.otherCase)), codec);
        EXPECT_EQ(codecOfType(c.userType), codec);

        EXPECT_EQ(codec->readForm, c.read);
        EXPECT_EQ(codec->bindForm, c.bind);
        EXPECT_EQ(codec->holdsObjects, c.holdsObjects);

        const QVariant value = codec->defaultValue();
        EXPECT_EQ(typeOf(value), c.userType);
        EXPECT_EQ(describe(value), c.defaultValue);
    }

    // Each structure gets a default object of its own.
    const MemberCodec *reference = codecOf(MemberKind::Reference);
    ASSERT_NE(reference, nullptr);
    // A shared default would let a member set on one object appear in another. Both temporaries
    // live until the comparison is done, so the second object cannot happen to get the address of
    // the first.
    EXPECT_NE(reference->defaultValue().value<HSharedPtr>(), reference->defaultValue().value<HSharedPtr>());

    EXPECT_EQ(codecOf(MemberKind::None), nullptr);
    // A tag has to match as a whole apart from letter case: blanks are not trimmed, and longer or
    // shorter spellings find nothing.
    for (const QString &tag : {QString("BOOLEAN"), QString("INT"), QString(""), QString(" STRING"),
                               QString("b"), QString("HINTENT_LIST")}) {
        SCOPED_TRACE(tag.toStdString());
        EXPECT_EQ(codecOfTag(tag), nullptr);
    }
    // A missing member (type 0), a 32-bit integer and a date are no kind.
    for (int type : {0, int(QMetaType::Int), int(QMetaType::QDateTime), int(QMetaType::UnknownType)}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(codecOfType(type), nullptr);
    }
}

TEST(MemberCodecTest, ColumnsDecodeByTag)
{
    StoredValue nullText;
    // The form is set by hand while the text keeps its default, giving a Text value with a null
    // QString. A BOOL column holding it must decode to false, not keep the member's value.
    nullText.form = StoredForm::Text;
    struct Case
    {
        const char *tag;
        StoredValue stored;
        std::optional<QVariant> expected; // nullopt: the member keeps its value
    };
    // Bad input is absorbed, not reported. In "5|$|x|$|1099511627776" the x becomes 0 in its
    // place, so the list keeps three elements, and a 2 in a boolean list counts as true. A single
    // BOOL is stricter: only the exact text TRUE is true, so "true" and "1" are false.
    const std::vector<Case> cases = {
        {"LONGLONG", StoredValue::ofInteger(std::numeric_limits<qint64>::max()),
         QVariant::fromValue<qlonglong>(std::numeric_limits<qint64>::max())},
        {"longlong", StoredValue::ofInteger(-kTwoToThe40), QVariant::fromValue<qlonglong>(-kTwoToThe40)},
        {"DOUBLE", StoredValue::ofReal(3.14159265358979), QVariant::fromValue<double>(3.14159265358979)},
        {"BOOL", StoredValue::ofText("TRUE"), QVariant::fromValue<bool>(true)},
        {"BOOL", StoredValue::ofText("true"), QVariant::fromValue<bool>(false)},
        {"BOOL", StoredValue::ofText("1"), QVariant::fromValue<bool>(false)},
        {"BOOL", nullText, QVariant::fromValue<bool>(false)},
        {"STRING", StoredValue::ofText(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F |$| x")),
         QVariant::fromValue<QString>(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F |$| x"))},
        {"STRINGLIST", StoredValue::ofText("a|$||$|b"), QVariant::fromValue(QStringList{"a", "", "b"})},
        {"STRINGLIST", StoredValue::ofText(""), QVariant::fromValue(QStringList())},
        {"INTLIST", StoredValue::ofText("5|$|x|$|1099511627776"), QVariant::fromValue(IntList{5, 0, kTwoToThe40})},
        {"DOUBLELIST", StoredValue::ofText("3.14159|$|1e-07"), QVariant::fromValue(DoubleList{3.14159, 1e-07})},
        {"BOOLLIST", StoredValue::ofText("1|$|0|$|2"), QVariant::fromValue(BoolList{true, false, true})},
        // References come from link rows: whatever the column holds, a
        // reference keeps its value and a reference list starts empty.
        {"HINTENT", StoredValue(), std::nullopt},
        {"HINTENT", StoredValue::ofText("CNodeSettings"), std::nullopt},
        {"HINTENTLIST", StoredValue(), QVariant::fromValue(HIntentList())},
        {"HINTENTLIST", StoredValue::ofText("CInstallSet"), QVariant::fromValue(HIntentList())},
    };
    for (const Case &c : cases) {
        // Several cases share a tag, so the stored value is added to tell them apart.
        SCOPED_TRACE(std::string(c.tag) + " " + testing::PrintToString(c.stored));
        const MemberCodec *codec = codecOfTag(c.tag);
        ASSERT_NE(codec, nullptr);
        const std::optional<QVariant> decoded = codec->decode(c.stored);
        EXPECT_EQ(describe(decoded), describe(c.expected));
        if (decoded) {
            // Writing picks the codec by the member's type. If decode gave another type than the
            // default has, the member could no longer be encoded by the codec that read it.
            EXPECT_EQ(typeOf(*decoded), codec->defaultValue().userType());
        }
    }
}

// Each value goes through encode, and the result, not a hand-written text, goes into decode. That
// covers the path of a value that is saved and loaded again.
TEST(MemberCodecTest, ValuesEncodeByKindAndWhatIsReadReadsBack)
{
    // Has a member but no class name, so it is no longer an empty default and is stored as
    // "CHIntent". The object below has neither and is stored as an empty text.
    HSharedPtr memberedDefault(new CHIntent);
    memberedDefault->setLongLong("h_id", qlonglong(3));
    const HSharedPtr emptyDefault(new CHIntent);

    struct Case
    {
        const char *label;
        QVariant value;
        StoredValue expected;
        // What decoding the encoded value gives; nullopt: the member keeps
        // its value (the column is not read).
        std::optional<QVariant> readsBack;
    };
    // Marks the rows that come back as they went in. Where something is lost the row spells out
    // what is left, as for {""}, stored as an empty text and read as a list without elements.
    const auto same = [](const QVariant &v) { return std::optional<QVariant>(v); };
    // 1099511627779: cut down to 32 bits it would come back as 3.
    const QVariant big = QVariant::fromValue<qlonglong>(kTwoToThe40 + 3);
    const QVariant smallest = QVariant::fromValue<qlonglong>(std::numeric_limits<qint64>::min());
    const QVariant pi = QVariant::fromValue<double>(3.14159265);
    const QVariant yes = QVariant::fromValue<bool>(true);
    const QVariant no = QVariant::fromValue<bool>(false);
    const QVariant text = QVariant::fromValue<QString>("a|$|b");
    const QVariant strings = QVariant::fromValue(QStringList{"a", "", "b"});
    const QVariant ints = QVariant::fromValue(IntList{kTwoToThe40, -5, 0});
    const QVariant bools = QVariant::fromValue(BoolList{true, false, true});
    const std::vector<Case> cases = {
        // Integers keep all 64 bits, doubles their full precision.
        {"64-bit integer", big, StoredValue::ofInteger(kTwoToThe40 + 3), same(big)},
        {"smallest integer", smallest, StoredValue::ofInteger(std::numeric_limits<qint64>::min()), same(smallest)},
        {"double", pi, StoredValue::ofReal(3.14159265), same(pi)},
        {"true", yes, StoredValue::ofText("TRUE"), same(yes)},
        {"false", no, StoredValue::ofText("FALSE"), same(no)},
        {"text", text, StoredValue::ofText("a|$|b"), same(text)},
        {"text list", strings, StoredValue::ofText("a|$||$|b"), same(strings)},
        {"one empty text", QVariant::fromValue(QStringList{""}), StoredValue::ofText(""),
         QVariant::fromValue(QStringList())},
        {"integer list", ints, StoredValue::ofText("1099511627776|$|-5|$|0"), same(ints)},
        // List elements are %g texts: six significant digits.
        {"double list", QVariant::fromValue(DoubleList{3.14159265, 1e-7, 0.5, -2}),
         StoredValue::ofText("3.14159|$|1e-07|$|0.5|$|-2"),
         QVariant::fromValue(DoubleList{3.14159, 1e-7, 0.5, -2})},
        {"boolean list", bools, StoredValue::ofText("1|$|0|$|1"), same(bools)},
        {"empty boolean list", QVariant::fromValue(BoolList()), StoredValue::ofText(""),
         QVariant::fromValue(BoolList())},
        // A reference stores its object's class name, when it has an object
        // that is more than a structure's empty default.
        {"reference", QVariant::fromValue(makeObject("CNodeSettings")), StoredValue::ofText("CNodeSettings"),
         std::nullopt},
        {"empty default reference", QVariant::fromValue(emptyDefault), StoredValue::ofText(""), std::nullopt},
        {"null reference", QVariant::fromValue(HSharedPtr()), StoredValue::ofText(""), std::nullopt},
        {"unnamed object with members", QVariant::fromValue(memberedDefault), StoredValue::ofText("CHIntent"),
         std::nullopt},
        // A reference list stores the class name of its first real element.
        {"reference list",
         QVariant::fromValue(HIntentList{HSharedPtr(), emptyDefault, makeObject("CInstallSet"), makeObject("CNodeData")}),
         StoredValue::ofText("CInstallSet"), QVariant::fromValue(HIntentList())},
        {"reference list without a real element", QVariant::fromValue(HIntentList{HSharedPtr(), emptyDefault}),
         StoredValue::ofText(""), QVariant::fromValue(HIntentList())},
        {"empty reference list", QVariant::fromValue(HIntentList()), StoredValue::ofText(""),
         QVariant::fromValue(HIntentList())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Looked up by the value's type and not by a tag, since a value to be written brings only
        // its type.
        const MemberCodec *codec = codecOfType(c.value.userType());
        ASSERT_NE(codec, nullptr);
        const StoredValue stored = codec->encode(c.value);
        EXPECT_EQ(stored, c.expected);
        // Holds for a null reference and an empty list too: they give an empty Text, never None.
        // None is thereby free to mean that encode refused the value, as the next test expects.
        EXPECT_EQ(stored.form, codec->bindForm);

        // The reader reads a column in readForm what the writer bound in
        // bindForm: for every kind that is read they are one form.
        if (codec->readForm != StoredForm::None) {
            EXPECT_EQ(codec->readForm, codec->bindForm);
        }
        EXPECT_EQ(describe(codec->decode(stored)), describe(c.readsBack));
    }
}

TEST(MemberCodecTest, ValuesOfAnotherKindCannotBeEncoded)
{
    // The first three belong to no kind at all. With the ten defaults added, each codec meets 13
    // samples, skips the one of its own kind and has to refuse the other 12.
    std::vector<QVariant> samples = {QVariant(), QVariant(5), QVariant(QDateTime::currentDateTime())};
    for (MemberKind kind : kAllKinds)
        samples.push_back(codecOf(kind)->defaultValue());

    for (MemberKind kind : kAllKinds) {
        const MemberCodec *codec = codecOf(kind);
        ASSERT_NE(codec, nullptr);
        for (const QVariant &sample : samples) {
            if (memberKindOf(sample.userType()) == kind)
                continue;
            // The name is null for an invalid QVariant, and adding a null pointer to a std::string
            // is undefined, hence the fallback text below.
            const char *typeName = sample.metaType().name();
            SCOPED_TRACE(codec->tag().toStdString() + " given " + describe(sample) + " ("
                         + (typeName ? typeName : "invalid") + ")");
            // No conversion: a LongLong codec given a double refuses it.
            EXPECT_EQ(codec->encode(sample).form, StoredForm::None);
        }
    }
}

// The path a class structure takes: defaults stored through setMemberValue,
// a record cloned from the structure, each member encoded by the codec of
// its type. A record nobody filled binds the stored defaults, its empty
// reference included.
TEST(MemberCodecTest, AStructuresDefaultsBindAsStoredDefaults)
{
    struct Case
    {
        const char *tag;
        StoredValue bound;
    };
    const Case cases[] = {
        {"LONGLONG", StoredValue::ofInteger(0)}, {"BOOL", StoredValue::ofText("FALSE")},
        {"DOUBLE", StoredValue::ofReal(0.0)},    {"STRING", StoredValue::ofText("")},
        {"HINTENT", StoredValue::ofText("")},    {"STRINGLIST", StoredValue::ofText("")},
        {"INTLIST", StoredValue::ofText("")},    {"DOUBLELIST", StoredValue::ofText("")},
        {"BOOLLIST", StoredValue::ofText("")},   {"HINTENTLIST", StoredValue::ofText("")},
    };
    // Member names are the tags in lower case, so each case gets a member of its own and the name
    // can be worked out again from the tag in the second loop.
    CHIntent structure;
    for (const Case &c : cases)
        ASSERT_TRUE(structure.setMemberValue(QString(c.tag).toLower(), codecOfTag(c.tag)->defaultValue())) << c.tag;

    const HSharedPtr record(structure.clone());
    // Guards the loop below, which looks only at the names it knows: a member that clone() dropped
    // or added would change the count.
    EXPECT_EQ(record->memberNames().size(), qsizetype(std::size(cases)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const QString name = QString(c.tag).toLower();
        const MemberCodec *codec = codecOfType(record->memberType(name));
        ASSERT_NE(codec, nullptr);
        // The type must survive both setMemberValue() and clone(). If a default were converted on
        // the way, its type would lead to another codec, or to none.
        EXPECT_EQ(codec, codecOfTag(c.tag));
        EXPECT_EQ(codec->encode(record->memberValue(name)), c.bound);
    }
}

// A class name or a single member is enough to make an object real. Setting the name counts even
// when it is empty, so the answer cannot be read off className() alone.
TEST(RealReferenceTest, OnlyAnObjectBeyondTheEmptyDefaultIsAReference)
{
    HSharedPtr withMember(new CHIntent);
    withMember->setString("ip", "10.0.0.1");
    struct Case
    {
        const char *label;
        HSharedPtr object;
        bool real;
    };
    const Case cases[] = {
        {"null", HSharedPtr(), false},
        {"empty default", HSharedPtr(new CHIntent), false},
        {"named", makeObject("CNodeData"), true},
        {"unnamed with a member", withMember, true},
        {"empty class name", makeObject(""), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isRealReference(c.object), c.real) << c.label;
}
