/*
 * Exercises CHIntent, an object with a class name and named members whose kind is fixed when they
 * are created. Most tests build objects with makeObject or makeStored, change them through the
 * setters, and compare the text that describe() gives for a member with the expected text. One
 * table, setterCases(), drives the tests that must hold for every kind, and its order matters
 * because some tests address it by position. For child objects the question is ownership: setters
 * store clones, adopting stores the object itself, and getters hand out what is stored. The last
 * tests follow cloning, identity resets and release through whole trees.
 */
#include "persistence/CHIntent.h"

#include <QDateTime>
#include <QWeakPointer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The integer getters return this together with ok set to false. It is an ordinary number that a
// member could also hold, so ok is the real sign of failure.
const qlonglong kLongLongFailure = -3276890;
// A whole number that a double holds exactly, so comparing it with EXPECT_EQ needs no tolerance.
const double kDoubleFailure = -65335.0;

// Gives an object a class name and no members. describe() shows a child by its class name alone,
// so tests give children different names to tell them apart.
HSharedPtr makeObject(const QString &className)
{
    HSharedPtr object(new CHIntent);
    object->setClassName(className);
    return object;
}

// An object as read from a database: it has an identity of its own.
HSharedPtr makeStored(const QString &className, qlonglong id, bool markedNew = false)
{
    // The marking has to come before the identity is set: markAsNew() resets h_id and the other
    // four members, so marking last would leave h_id at -1 instead of the id asked for.
    HSharedPtr object = makeObject(className);
    if (markedNew)
        object->markAsNew();
    object->setLongLong("h_id", id);
    // Kept apart from h_id, so that one cannot pass for the other: id 4 gives an attachable_id of
    // 1004.
    object->setLongLong("attachable_id", id + 1000);
    object->setString("attachable_type", "COwner");
    object->setString("created_at", "Aug-03-2017 02:05:09:042 pm");
    object->setString("update_at", "Aug-03-2017 02:05:10:001 pm");
    return object;
}

// An empty list gives "[]". Elements are not escaped, so {"a,b"} and {"a", "b"} would give the
// same text; list values used with describe() should hold no commas.
QString joined(const QStringList &pieces)
{
    return QLatin1Char('[') + pieces.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The member's kind and value as one text, read through the typed getters.
std::string describe(const CHIntent &object, const QString &name)
{
    // The kind picks the getter, so each value is read by the getter of its own kind and no scalar
    // conversion can hide what is really stored.
    bool ok = false;
    const int type = object.memberType(name);
    QString text;
    if (type == QMetaType::LongLong) {
        text = "LongLong:" + QString::number(object.getLongLong(name, ok));
    } else if (type == QMetaType::Bool) {
        text = QString("Bool:") + (object.getBool(name, ok) ? "true" : "false");
    } else if (type == QMetaType::Double) {
        // Seventeen significant digits are enough to tell any two doubles apart, and the 'g'
        // format drops trailing zeros: 2.5 gives "Double:2.5", while -1.0 gives "Double:-1".
        text = "Double:" + QString::number(object.getDouble(name, ok), 'g', 17);
    } else if (type == QMetaType::QString) {
        text = "String:" + object.getString(name, ok);
    } else if (type == QMetaType::QStringList) {
        text = "StringList:" + joined(object.getStringList(name, ok));
    } else if (type == intListMetaTypeId()) {
        QStringList pieces;
        for (qlonglong v : object.getIntList(name, ok))
            pieces << QString::number(v);
        text = "IntList:" + joined(pieces);
    } else if (type == doubleListMetaTypeId()) {
        QStringList pieces;
        for (double v : object.getDoubleList(name, ok))
            pieces << QString::number(v, 'g', 17);
        text = "DoubleList:" + joined(pieces);
    } else if (type == boolListMetaTypeId()) {
        // Elements of a list are written as digits, unlike a single Bool: {true, false} gives
        // "BoolList:[1,0]", but a lone true gives "Bool:true".
        QStringList pieces;
        for (bool v : object.getBoolList(name, ok))
            pieces << (v ? "1" : "0");
        text = "BoolList:" + joined(pieces);
    } else if (type == sharedPtrMetaTypeId()) {
        // Just the class name of the child enters the text. Two different objects of one class
        // therefore look equal here, and a test about identity has to compare the pointers.
        const HSharedPtr child = object.getReference(name, ok);
        text = "Ref:" + (child ? child->className() : QString("null"));
    } else if (type == intentListMetaTypeId()) {
        QStringList pieces;
        for (const HSharedPtr &child : object.getReferenceList(name, ok))
            pieces << (child ? child->className() : QString("null"));
        text = "Refs:" + joined(pieces);
    } else {
        // Reached for a name without a member, whose type is 0, and for a type outside the ten
        // kinds handled above.
        return "missing";
    }
    // The kind was found, so its own getter ought to succeed. If it does not, this text matches no
    // expected one and the comparison fails visibly.
    if (!ok)
        return "getter failed";
    return text.toStdString();
}

using Setter = std::function<bool(CHIntent &, const QString &)>;

// One entry per setter; entry i creates a member of the i-th kind.
struct SetterCase
{
    // Goes into the trace or message of a failed check, which is how a failure inside the nested
    // loops is traced back to its pair of setters.
    const char *label;
    // A function instead of a number, so that the built-in Qt types and the list and reference
    // types, whose ids come from functions, fit the same field.
    int (*type)();
    // Creates the member when the name is free; firstText is what describe() must give afterwards.
    Setter first;
    std::string firstText;
    // Writes another value of the same kind. Since secondText differs from firstText, the text
    // alone shows whether a later write was stored or refused.
    Setter second;
    std::string secondText;
};

// Wraps an enum constant to match SetterCase::type, as do the four functions below.
int longLongType() { return QMetaType::LongLong; }
int boolType() { return QMetaType::Bool; }
int doubleType() { return QMetaType::Double; }
int stringType() { return QMetaType::QString; }
int stringListType() { return QMetaType::QStringList; }

// The order is part of the contract: SettersCreateReplaceOrRefuseByKind expects setLongLong at
// index 0 and setDouble at index 2, and StorageColumnNamesByKind pairs the entries with its tags
// by position. A new kind belongs at the end, with its tag added there and a branch in describe().
// The table is built on the first call and then shared, but the reference entries make new child
// objects on each call.
const std::vector<SetterCase> &setterCases()
{
    static const std::vector<SetterCase> cases = {
        {"setLongLong", longLongType,
         [](CHIntent &o, const QString &n) { return o.setLongLong(n, qlonglong(11)); }, "LongLong:11",
         [](CHIntent &o, const QString &n) { return o.setLongLong(n, qlonglong(7)); }, "LongLong:7"},
        {"setBool", boolType, [](CHIntent &o, const QString &n) { return o.setBool(n, true); }, "Bool:true",
         [](CHIntent &o, const QString &n) { return o.setBool(n, false); }, "Bool:false"},
        {"setDouble", doubleType, [](CHIntent &o, const QString &n) { return o.setDouble(n, 2.5); }, "Double:2.5",
         [](CHIntent &o, const QString &n) { return o.setDouble(n, 3.75); }, "Double:3.75"},
        {"setString", stringType,
         [](CHIntent &o, const QString &n) { return o.setString(n, QStringLiteral("text")); }, "String:text",
         [](CHIntent &o, const QString &n) { return o.setString(n, QStringLiteral("other")); }, "String:other"},
        {"setStringList", stringListType,
         [](CHIntent &o, const QString &n) { return o.setStringList(n, {"a", "b"}); }, "StringList:[a,b]",
         [](CHIntent &o, const QString &n) { return o.setStringList(n, {"z"}); }, "StringList:[z]"},
        {"setIntList", intListMetaTypeId,
         [](CHIntent &o, const QString &n) { return o.setIntList(n, {1, 2}); }, "IntList:[1,2]",
         [](CHIntent &o, const QString &n) { return o.setIntList(n, {9}); }, "IntList:[9]"},
        {"setDoubleList", doubleListMetaTypeId,
         [](CHIntent &o, const QString &n) { return o.setDoubleList(n, {0.5}); }, "DoubleList:[0.5]",
         [](CHIntent &o, const QString &n) { return o.setDoubleList(n, {1.5, 2.5}); }, "DoubleList:[1.5,2.5]"},
        {"setBoolList", boolListMetaTypeId,
         [](CHIntent &o, const QString &n) { return o.setBoolList(n, {true, false}); }, "BoolList:[1,0]",
         [](CHIntent &o, const QString &n) { return o.setBoolList(n, {false}); }, "BoolList:[0]"},
        {"setReference", sharedPtrMetaTypeId,
         [](CHIntent &o, const QString &n) { return o.setReference(n, makeObject("CFirst")); }, "Ref:CFirst",
         [](CHIntent &o, const QString &n) { return o.setReference(n, makeObject("CSecond")); }, "Ref:CSecond"},
        {"setReferenceList", intentListMetaTypeId,
         [](CHIntent &o, const QString &n) { return o.setReferenceList(n, {makeObject("CFirst")}); },
         "Refs:[CFirst]",
         [](CHIntent &o, const QString &n) {
             // Two elements against one in the first list show that the setter replaces: appending
             // would give [CFirst,CSecond,CThird].
             return o.setReferenceList(n, {makeObject("CSecond"), makeObject("CThird")});
         },
         "Refs:[CSecond,CThird]"},
    };
    return cases;
}

} // namespace

// An object nobody has touched already reports the class name "CHIntent", and questions about
// names it does not have get plain answers instead of errors: type 0, list size -1, an empty
// column name.
TEST(CHIntentTest, DefaultObjectIsEmpty)
{
    CHIntent object;
    EXPECT_EQ(object.className(), "CHIntent");
    EXPECT_TRUE(object.memberNames().isEmpty());
    EXPECT_FALSE(object.isNew());
    EXPECT_TRUE(object.isEmptyDefault());
    // h_id is among the unknown names because the bookkeeping members do not exist until they are
    // set or resetIdentity() creates them.
    for (const char *name : {"h_id", "", "anything"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(object.memberType(name), 0);
        EXPECT_EQ(object.listSize(name), -1);
        EXPECT_FALSE(object.hasMember(name));
        EXPECT_TRUE(object.storageColumnName(name).isEmpty());
    }
}

// Both conditions are broken one at a time: a class name without members, then a member without a
// class name. Either is enough to stop an object counting as the empty default.
TEST(CHIntentTest, OnlyAnUnnamedMemberlessObjectIsTheEmptyDefault)
{
    CHIntent renamed;
    renamed.setClassName("CNodeData");
    EXPECT_FALSE(renamed.isEmptyDefault());

    CHIntent withMember;
    // The value is false on purpose: the presence of a member counts, not what it holds.
    ASSERT_TRUE(withMember.setBool("flag", false));
    EXPECT_FALSE(withMember.isEmptyDefault());
}

// Goes through every getter with names it must refuse. Each refusal has to set ok to false and
// return the failure value of its type: a fixed number, false, a null string, an empty list or a
// null reference.
TEST(CHIntentTest, GettersReturnFailureValues)
{
    CHIntent object;
    object.setString("text", "value");
    object.setReference("child", makeObject("CChild"));
    object.setIntList("numbers", {1});

    // Missing names, the empty name, and members of a kind a getter refuses
    // (a text converts to every scalar, so only the list getters refuse it).
    struct Case
    {
        const char *name;
        // False for the text member, where the scalar getters would convert and succeed; that
        // block is then skipped and just the list and reference getters are tried.
        bool scalarsFail;
    };
    const Case cases[] = {{"missing", true}, {"", true}, {"child", true}, {"numbers", true}, {"text", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set to true again before each call, so that a getter which fails without touching ok is
        // caught.
        bool ok = true;
        if (c.scalarsFail) {
            EXPECT_EQ(object.getLongLong(c.name, ok), kLongLongFailure);
            EXPECT_FALSE(ok);
            ok = true;
            // The failure value fits into 32 bits, so the cast keeps the number and getInt() fails
            // with the same value as getLongLong().
            EXPECT_EQ(object.getInt(c.name, ok), int(kLongLongFailure));
            EXPECT_FALSE(ok);
            ok = true;
            EXPECT_FALSE(object.getBool(c.name, ok));
            EXPECT_FALSE(ok);
            ok = true;
            EXPECT_EQ(object.getDouble(c.name, ok), kDoubleFailure);
            EXPECT_FALSE(ok);
            ok = true;
            // isNull() is stricter than isEmpty(): a stored empty text and a failed read are not
            // the same thing.
            EXPECT_TRUE(object.getString(c.name, ok).isNull());
            EXPECT_FALSE(ok);
        }
        ok = true;
        EXPECT_TRUE(object.getStringList(c.name, ok).isEmpty());
        EXPECT_FALSE(ok);
        // The integer list is skipped for its own getter, which would succeed. The other list
        // getters still run on it and must fail, as lists do not convert into each other. The name
        // is wrapped in a QString because comparing two char pointers would compare addresses.
        if (QString(c.name) != "numbers") {
            ok = true;
            EXPECT_TRUE(object.getIntList(c.name, ok).isEmpty());
            EXPECT_FALSE(ok);
        }
        ok = true;
        EXPECT_TRUE(object.getDoubleList(c.name, ok).isEmpty());
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_TRUE(object.getBoolList(c.name, ok).isEmpty());
        EXPECT_FALSE(ok);
        // Likewise the child is left out for getReference() alone. getReferenceList() must still
        // refuse it: a single reference is not read as a list of one.
        if (QString(c.name) != "child") {
            ok = true;
            EXPECT_TRUE(object.getReference(c.name, ok).isNull());
            EXPECT_FALSE(ok);
        }
        ok = true;
        EXPECT_TRUE(object.getReferenceList(c.name, ok).isEmpty());
        EXPECT_FALSE(ok);
    }
}

// Reading converts between scalar kinds, and ok tells that the member's kind can be converted, not
// that its text made sense: "abc" read as an integer gives 0 with ok true. Callers that need a
// real number have to check the text themselves.
TEST(CHIntentTest, ScalarGettersConvertWithQVariantRules)
{
    CHIntent object;
    object.setString("number", "42");
    object.setString("word", "abc");
    object.setLongLong("count", qlonglong(5));
    // This is 4294967301. Cut to its low 32 bits it becomes 5, which is what getInt() returns,
    // with ok still true.
    object.setLongLong("wide", (qlonglong(1) << 32) + 5);
    object.setBool("flag", true);
    // A whole number, so the Double to LongLong case below says nothing about how a fraction would
    // be rounded.
    object.setDouble("ratio", 2.0);

    struct Case
    {
        const char *label;
        // Returns text whatever the getter's own type is, so one table can hold getters with
        // different return types.
        std::function<QString(bool &)> read;
        QString expected;
    };
    const Case cases[] = {
        {"String 42 as LongLong", [&](bool &ok) { return QString::number(object.getLongLong("number", ok)); }, "42"},
        {"String 42 as int", [&](bool &ok) { return QString::number(object.getInt("number", ok)); }, "42"},
        {"String abc as LongLong", [&](bool &ok) { return QString::number(object.getLongLong("word", ok)); }, "0"},
        {"String 42 as Double", [&](bool &ok) { return QString::number(object.getDouble("number", ok)); }, "42"},
        {"LongLong as String", [&](bool &ok) { return object.getString("count", ok); }, "5"},
        {"LongLong as Double", [&](bool &ok) { return QString::number(object.getDouble("count", ok)); }, "5"},
        {"LongLong as Bool", [&](bool &ok) { return QString::number(object.getBool("count", ok)); }, "1"},
        {"wide LongLong as int keeps low 32 bits",
         [&](bool &ok) { return QString::number(object.getInt("wide", ok)); }, "5"},
        {"Bool as LongLong", [&](bool &ok) { return QString::number(object.getLongLong("flag", ok)); }, "1"},
        {"Bool as String", [&](bool &ok) { return object.getString("flag", ok); }, "true"},
        {"Double as LongLong", [&](bool &ok) { return QString::number(object.getLongLong("ratio", ok)); }, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts out false here, the reverse of the failure test, so a getter that forgets to
        // report success is noticed.
        bool ok = false;
        EXPECT_EQ(c.read(ok), c.expected);
        EXPECT_TRUE(ok);
    }
}

// Tries every setter on a member created by every other one, 100 pairs in all. Ten are a setter on
// its own kind and succeed, two are LongLong and Double crossing over and succeed with a
// conversion, and the remaining 88 must be refused.
TEST(CHIntentTest, SettersCreateReplaceOrRefuseByKind)
{
    const auto &cases = setterCases();
    // These two positions have to match the order of setterCases(); moving an entry there would
    // make the wrong pairs count as convertible.
    const int longLongIndex = 0;
    const int doubleIndex = 2;
    for (size_t existing = 0; existing < cases.size(); ++existing) {
        // Creation fixes the kind.
        CHIntent fresh;
        ASSERT_TRUE(cases[existing].first(fresh, "m")) << cases[existing].label;
        EXPECT_EQ(fresh.memberType("m"), cases[existing].type()) << cases[existing].label;
        EXPECT_EQ(describe(fresh, "m"), cases[existing].firstText) << cases[existing].label;

        for (size_t setter = 0; setter < cases.size(); ++setter) {
            SCOPED_TRACE(std::string(cases[setter].label) + " on a member made by " + cases[existing].label);
            // A new object for each pair, because a write that succeeded would change the starting
            // value of the next one.
            CHIntent object;
            ASSERT_TRUE(cases[existing].first(object, "m"));
            const bool result = cases[setter].second(object, "m");

            // Whatever happens, the kind stays and no member is added.
            EXPECT_EQ(object.memberType("m"), cases[existing].type());
            // Catches a setter that adds a second member instead of replacing or refusing.
            EXPECT_EQ(object.memberNames(), QStringList{"m"});

            if (setter == existing) {
                EXPECT_TRUE(result);
                EXPECT_EQ(describe(object, "m"), cases[setter].secondText);
            } else if (setter == longLongIndex && existing == doubleIndex) {
                EXPECT_TRUE(result);
                // The integer 7 became 7.0 and the kind stayed Double; the text has no decimal
                // point because describe() drops trailing zeros.
                EXPECT_EQ(describe(object, "m"), "Double:7");
            } else if (setter == doubleIndex && existing == longLongIndex) {
                EXPECT_TRUE(result);
                // 3.75 is cut to 3, not rounded to 4, because the existing member decides the kind
                // and an integer cannot keep the fraction.
                EXPECT_EQ(describe(object, "m"), "LongLong:3");
            } else {
                EXPECT_FALSE(result);
                // A refused write must leave the old value whole, not merely return false.
                EXPECT_EQ(describe(object, "m"), cases[existing].firstText);
            }
        }
    }
}

// Both a null QString and an empty one are tried, with setters that would create the member under
// any other name. The object must stay the empty default, so a refusal leaves no trace.
TEST(CHIntentTest, SettersRefuseAnEmptyName)
{
    for (const SetterCase &c : setterCases()) {
        SCOPED_TRACE(c.label);
        CHIntent object;
        EXPECT_FALSE(c.first(object, QString()));
        EXPECT_FALSE(c.first(object, ""));
        EXPECT_TRUE(object.memberNames().isEmpty());
        EXPECT_TRUE(object.isEmptyDefault());
    }
}

// setMemberValue is the typed setters under one name: for every kind of
// value and every kind of existing member it must answer and store exactly
// what the setter of the value's kind would.
TEST(CHIntentTest, SetMemberValueFollowsTheTypedSetters)
{
    // The typed setter serves as the measure: two equal objects get the same value, one through
    // each path, and must agree in result, text and kind. Conversions and refusals thus need no
    // expectations of their own here.
    const auto &cases = setterCases();
    for (size_t setter = 0; setter < cases.size(); ++setter) {
        SCOPED_TRACE(std::string("the value of ") + cases[setter].label);
        // The value the typed setter stores, taken back as a QVariant.
        CHIntent source;
        ASSERT_TRUE(cases[setter].second(source, "m"));
        const QVariant value = source.memberValue("m");
        // The type id carried by the QVariant is the same as the member's kind, and nothing else
        // tells setMemberValue() which setter's rules to follow.
        EXPECT_EQ(value.userType(), cases[setter].type());

        CHIntent fresh;
        EXPECT_TRUE(fresh.setMemberValue("m", value));
        EXPECT_EQ(describe(fresh, "m"), cases[setter].secondText);
        EXPECT_FALSE(fresh.setMemberValue("", value));
        EXPECT_EQ(fresh.memberNames(), QStringList{"m"});

        for (size_t existing = 0; existing < cases.size(); ++existing) {
            SCOPED_TRACE(std::string("on a member made by ") + cases[existing].label);
            CHIntent typed;
            CHIntent generic;
            ASSERT_TRUE(cases[existing].first(typed, "m"));
            ASSERT_TRUE(cases[existing].first(generic, "m"));
            // The two calls work on separate objects, so the order in which the compiler evaluates
            // them does not matter.
            EXPECT_EQ(generic.setMemberValue("m", value), cases[setter].second(typed, "m"));
            EXPECT_EQ(describe(generic, "m"), describe(typed, "m"));
            EXPECT_EQ(generic.memberType("m"), typed.memberType("m"));
        }
    }

    // Doubles into integer members, at the edges of the conversion.
    for (double value : {2.9, -2.9, 1e300, -1e300, std::nan("")}) {
        SCOPED_TRACE(value);
        CHIntent typed;
        CHIntent generic;
        typed.setLongLong("id", qlonglong(1));
        generic.setLongLong("id", qlonglong(1));
        // Comparing the answers and then the stored integers also works for NaN: the member holds
        // an integer by then, whereas a NaN would not equal itself.
        EXPECT_EQ(generic.setMemberValue("id", QVariant::fromValue<double>(value)), typed.setDouble("id", value));
        EXPECT_EQ(describe(generic, "id"), describe(typed, "id"));
    }
}

// A value must have exactly the type of a kind; nearly fitting types are not widened. Refusals are
// checked on an empty object, where no member may appear, and on existing members, which must keep
// their value.
TEST(CHIntentTest, SetMemberValueRefusesValuesOfNoKindAndNullReferences)
{
    // A 32-bit int is no member kind, however close to LongLong it is.
    for (const QVariant &value : {QVariant(), QVariant(5), QVariant(QDateTime::currentDateTime()),
                                  QVariant::fromValue(HSharedPtr())}) {
        // An invalid QVariant has no type name, and a null char pointer must not be streamed into
        // the trace.
        SCOPED_TRACE(value.typeName() ? value.typeName() : "invalid");
        CHIntent object;
        EXPECT_FALSE(object.setMemberValue("m", value));
        EXPECT_TRUE(object.isEmptyDefault());
    }

    CHIntent object;
    object.setLongLong("id", qlonglong(4));
    object.setReference("ref", makeObject("CFirst"));
    // The plain literal 5 makes a QVariant of type int, so even a LongLong member refuses it.
    // Callers have to pass a qlonglong.
    EXPECT_FALSE(object.setMemberValue("id", QVariant(5)));
    EXPECT_EQ(describe(object, "id"), "LongLong:4");
    EXPECT_FALSE(object.setMemberValue("ref", QVariant::fromValue(HSharedPtr())));
    EXPECT_EQ(describe(object, "ref"), "Ref:CFirst");
}

// Reading and writing differ in ownership: memberValue() gives a share of the stored child,
// whereas setMemberValue() stores a copy. Passing a value from one object to another therefore
// never makes the two share a child.
TEST(CHIntentTest, MemberValuesShareWhatTheyHoldAndAreStoredAsClones)
{
    CHIntent object;
    EXPECT_FALSE(object.memberValue("missing").isValid());
    EXPECT_FALSE(object.memberValue("").isValid());

    // Read: the stored object itself, as getReference hands it out.
    ASSERT_TRUE(object.setReference("ref", makeObject("CChild")));
    bool ok = false;
    const QVariant reference = object.memberValue("ref");
    // Compares pointers, so both ways of reading must lead to one and the same object.
    EXPECT_EQ(reference.value<HSharedPtr>(), object.getReference("ref", ok));

    // Stored: a clone, kept as it is (marked new, identity not reset).
    const HSharedPtr marked = makeStored("CNodeSettings", 5, true);
    CHIntent other;
    ASSERT_TRUE(other.setMemberValue("ref", reference));
    ASSERT_TRUE(other.setMemberValue("marked", QVariant::fromValue(marked)));
    EXPECT_NE(other.getReference("ref", ok), reference.value<HSharedPtr>());
    EXPECT_EQ(describe(other, "ref"), "Ref:CChild");
    const HSharedPtr storedMarked = other.getReference("marked", ok);
    EXPECT_NE(storedMarked, marked);
    EXPECT_TRUE(storedMarked->isNew());
    // The stored clone is marked new and still has id 5, so being new does not by itself reset an
    // identity on storing.
    EXPECT_EQ(describe(*storedMarked, "h_id"), "LongLong:5");

    // A list: clones in order, null elements dropped.
    const HIntentList list = {makeObject("A"), HSharedPtr(), makeObject("B")};
    ASSERT_TRUE(other.setMemberValue("list", QVariant::fromValue(list)));
    EXPECT_EQ(describe(other, "list"), "Refs:[A,B]");
    EXPECT_NE(other.referenceAt("list", 0, ok), list[0]);
    // Position 1 of the stored list matches position 2 of the original, because the null element
    // between them was dropped.
    EXPECT_NE(other.referenceAt("list", 1, ok), list[2]);
}

// Small values get no narrower kind of their own: -1 is stored as LongLong just like
// 1099511627776, and the elements of an integer list keep their 64 bits too.
TEST(CHIntentTest, IntegersAreAlwaysSixtyFourBit)
{
    CHIntent object;
    ASSERT_TRUE(object.setLongLong("small", -1));
    EXPECT_EQ(object.memberType("small"), int(QMetaType::LongLong));
    EXPECT_EQ(describe(object, "small"), "LongLong:-1");

    // The cast has to come before the shift, since shifting a 32-bit int by 40 is undefined. The
    // result, 1099511627776, does not fit into 32 bits.
    const qlonglong big = qlonglong(1) << 40;
    ASSERT_TRUE(object.setLongLong("big", big));
    EXPECT_EQ(describe(object, "big"), "LongLong:1099511627776");

    ASSERT_TRUE(object.setIntList("list", {big, -big, 3}));
    bool ok = false;
    // The extra parentheses keep the commas of the braces from being read as separators of macro
    // arguments.
    EXPECT_EQ(object.getIntList("list", ok), (IntList{big, -big, 3}));
    EXPECT_TRUE(ok);
}

// Fractions are cut towards zero, values beyond the range end at its nearest limit, and NaN
// becomes 0. A bare C++ cast is undefined for the last three cases, so the setter has to deal with
// them before converting.
TEST(CHIntentTest, DoubleStoredIntoLongLongMember)
{
    struct Case
    {
        double value;
        qlonglong stored;
    };
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {1e300, std::numeric_limits<qlonglong>::max()},
        {-1e300, std::numeric_limits<qlonglong>::min()},
        {std::nan(""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        CHIntent object;
        // The starting value 1 is none of the expected results, so a write that reported success
        // without storing anything would show.
        object.setLongLong("id", qlonglong(1));
        EXPECT_TRUE(object.setDouble("id", c.value));
        bool ok = false;
        EXPECT_EQ(object.getLongLong("id", ok), c.stored);
        EXPECT_EQ(object.memberType("id"), int(QMetaType::LongLong));
    }
}

// A char pointer is taken as UTF-8, whatever the local encoding is, and a null pointer is stored
// as an empty text instead of being refused.
TEST(CHIntentTest, CStringsAreDecodedAsUtf8)
{
    CHIntent object;
    // The seven bytes decode to five characters. The last letter is written as \x65 because a hex
    // escape takes in all hex digits that follow, so a plain e after \x9f would become part of it.
    ASSERT_TRUE(object.setString("name", "Gr\xc3\xbc\xc3\x9f\x65"));
    bool ok = false;
    EXPECT_EQ(object.getString("name", ok), QString::fromUtf8("Grüße"));

    // The typed variable makes this the char pointer form of the call. The member then exists,
    // which is why reading it gives ok true.
    const char *none = nullptr;
    ASSERT_TRUE(object.setString("empty", none));
    EXPECT_TRUE(object.getString("empty", ok).isEmpty());
    EXPECT_TRUE(ok);
}

// A column name is the member's name, then "_h_", then the tag of its kind: member_0, created as a
// LongLong, is stored under member_0_h_LONGLONG. The kind is thus part of the name, and a member
// of another kind gets another column.
TEST(CHIntentTest, StorageColumnNamesByKind)
{
    // Matched with setterCases() by position, so both must list the kinds in the same order.
    const char *tags[] = {"LONGLONG",   "BOOL",    "DOUBLE",     "STRING",   "STRINGLIST",
                          "INTLIST",    "DOUBLELIST", "BOOLLIST", "HINTENT", "HINTENTLIST"};
    const auto &cases = setterCases();
    // Has to stop the test when it fails, as the loop below would otherwise read past the end of
    // the tags.
    ASSERT_EQ(cases.size(), std::size(tags));
    CHIntent object;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const QString name = QStringLiteral("member_%1").arg(i);
        ASSERT_TRUE(cases[i].first(object, name));
        EXPECT_EQ(object.storageColumnName(name), name + "_h_" + tags[i]);
    }
    EXPECT_TRUE(object.storageColumnName("missing").isEmpty());
}

// An empty list has size 0 and anything that is not a list has -1, so the two can be told apart.
// The text "abc" gives -1, not its three characters.
TEST(CHIntentTest, ListSizes)
{
    CHIntent object;
    object.setStringList("texts", {"a", "b", "c"});
    object.setIntList("ints", {});
    object.setDoubleList("doubles", {1.0});
    object.setBoolList("bools", {true, false});
    object.setReferenceList("refs", {makeObject("A"), makeObject("B")});
    object.setString("text", "abc");
    object.setReference("ref", makeObject("A"));
    object.setLongLong("number", qlonglong(3));

    struct Case
    {
        const char *name;
        qint64 size;
    };
    const Case cases[] = {{"texts", 3}, {"ints", 0},  {"doubles", 1}, {"bools", 2}, {"refs", 2},
                          {"text", -1}, {"ref", -1},  {"number", -1}, {"", -1},     {"missing", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(object.listSize(c.name), c.size);
    }
}

TEST(CHIntentTest, MembersAreListedInCreationOrder)
{
    // Neither sorted nor reverse sorted, so a container that orders its keys could not give this
    // list back by chance.
    const QStringList names = {"zeta", "alpha", "node_id", "m", "beta", "a", "omega", "b"};
    CHIntent object;
    object.setClassName("CNodeData");
    for (const QString &name : names)
        object.setLongLong(name, qlonglong(1));
    // Replacing a value does not move its member.
    object.setLongLong("alpha", qlonglong(2));
    EXPECT_EQ(object.memberNames(), names);

    const HSharedPtr copy(object.clone());
    EXPECT_EQ(copy->memberNames(), names);
}

// Missing bookkeeping members are created in a fixed order, the two ids as -1 and the three texts
// as empty. The object is not marked new by this; that is what markAsNew() adds.
TEST(CHIntentTest, ResetIdentityCreatesOrResetsTheBookkeepingMembers)
{
    CHIntent empty;
    empty.resetIdentity();
    EXPECT_EQ(empty.memberNames(),
              (QStringList{"h_id", "attachable_id", "attachable_type", "created_at", "update_at"}));
    EXPECT_EQ(describe(empty, "h_id"), "LongLong:-1");
    EXPECT_EQ(describe(empty, "attachable_id"), "LongLong:-1");
    for (const char *name : {"attachable_type", "created_at", "update_at"})
        EXPECT_EQ(describe(empty, name), "String:") << name;
    EXPECT_FALSE(empty.isNew());

    // Each member goes through its normal setter: a Double h_id becomes -1.0,
    // a text attachable_id keeps its value.
    CHIntent odd;
    odd.setDouble("h_id", 5.5);
    odd.setString("attachable_id", "keep");
    // The text setter refuses an integer member, so created_at stays 9. resetIdentity() therefore
    // gives a clean identity only where these members have kinds that its setters accept.
    odd.setLongLong("created_at", qlonglong(9));
    odd.resetIdentity();
    EXPECT_EQ(describe(odd, "h_id"), "Double:-1");
    EXPECT_EQ(describe(odd, "attachable_id"), "String:keep");
    EXPECT_EQ(describe(odd, "created_at"), "LongLong:9");
    // The one member that did not exist before, so it is created with its usual kind.
    EXPECT_EQ(describe(odd, "update_at"), "String:");
}

// Does what resetIdentity() does and sets the flag as well; members outside the bookkeeping, such
// as the name, keep their values.
TEST(CHIntentTest, MarkAsNewResetsAndMarks)
{
    const HSharedPtr object = makeStored("CNodeData", 12);
    object->setString("name", "node");
    ASSERT_FALSE(object->isNew());
    object->markAsNew();
    EXPECT_TRUE(object->isNew());
    EXPECT_EQ(describe(*object, "h_id"), "LongLong:-1");
    EXPECT_EQ(describe(*object, "attachable_id"), "LongLong:-1");
    EXPECT_EQ(describe(*object, "attachable_type"), "String:");
    EXPECT_EQ(describe(*object, "created_at"), "String:");
    EXPECT_EQ(describe(*object, "update_at"), "String:");
    EXPECT_EQ(describe(*object, "name"), "String:node");
}

// Follows one child through storing, a change by the caller and storing again, to show which of
// the objects involved see each change.
TEST(CHIntentTest, StoredReferencesAreClones)
{
    const HSharedPtr child = makeStored("CNodeSettings", 4);
    child->setStringList("tags", {"x"});

    CHIntent holder;
    ASSERT_TRUE(holder.setReference("settings", child));
    bool ok = false;
    // A weak pointer keeps nothing alive, so it can show when the holder lets go of the clone. The
    // shares made by toStrongRef() below end with their statements and do not disturb this.
    const QWeakPointer<CHIntent> first = holder.getReference("settings", ok).toWeakRef();
    ASSERT_TRUE(ok);
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(first.toStrongRef(), child);
    EXPECT_EQ(describe(*first.toStrongRef(), "h_id"), "LongLong:4");
    EXPECT_EQ(describe(*first.toStrongRef(), "tags"), "StringList:[x]");

    // Changing the caller's object later does not reach the stored clone.
    child->setStringList("tags", {"changed"});
    EXPECT_EQ(describe(*first.toStrongRef(), "tags"), "StringList:[x]");

    // Storing the same object again stores a new clone and releases the old.
    ASSERT_TRUE(holder.setReference("settings", child));
    const HSharedPtr second = holder.getReference("settings", ok);
    // The holder had the last share of the first clone, so replacing the member must destroy it at
    // once.
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(second, child);
    EXPECT_EQ(describe(*second, "tags"), "StringList:[changed]");

    // The getter hands out the stored object itself.
    second->setLongLong("h_id", qlonglong(77));
    // A change made through the pointer from the getter is a change to the stored child. Callers
    // who want to edit freely need a clone first.
    EXPECT_EQ(holder.getReference("settings", ok)->getLongLong("h_id", ok), 77);
}

// A null reference is refused whether or not the member exists, and an existing one keeps its
// child. Lists are more lenient: null elements are left out and the call still succeeds.
TEST(CHIntentTest, ReferenceSettersRefuseNullObjects)
{
    CHIntent object;
    EXPECT_FALSE(object.setReference("ref", HSharedPtr()));
    EXPECT_FALSE(object.hasMember("ref"));

    ASSERT_TRUE(object.setReference("ref", makeObject("CFirst")));
    EXPECT_FALSE(object.setReference("ref", HSharedPtr()));
    EXPECT_EQ(describe(object, "ref"), "Ref:CFirst");

    ASSERT_TRUE(object.setReferenceList("list", {makeObject("A"), HSharedPtr(), makeObject("B")}));
    EXPECT_EQ(object.listSize("list"), 2);
    EXPECT_EQ(describe(object, "list"), "Refs:[A,B]");

    // With all its elements dropped, the list is still created, as an empty one.
    ASSERT_TRUE(object.setReferenceList("nothing", {HSharedPtr()}));
    EXPECT_EQ(object.listSize("nothing"), 0);
}

// Adopted objects are stored as they are; the setters' rule of kinds still
// holds, and a list drops its null elements as setReferenceList does.
TEST(CHIntentTest, AdoptedReferencesAreStoredWithoutAClone)
{
    // The object and the caller share an adopted child, so a later change through either pointer
    // is seen by both. Adopt only objects that nobody else goes on to modify.
    CHIntent object;
    object.setString("text", "x");
    const HSharedPtr child = makeStored("CNodeSettings", 4);
    const CHIntent *const childAddress = child.data();
    EXPECT_FALSE(object.adoptReference("text", child));
    EXPECT_FALSE(object.adoptReference("ref", HSharedPtr()));
    ASSERT_TRUE(object.adoptReference("ref", child));
    bool ok = false;
    EXPECT_EQ(object.getReference("ref", ok).data(), childAddress);

    const HIntentList originals = {makeObject("A"), HSharedPtr(), makeObject("B")};
    // The member holds a single reference, which is another kind than a list of them, so the call
    // is refused.
    EXPECT_FALSE(object.adoptReferenceList("ref", originals));
    ASSERT_TRUE(object.adoptReferenceList("list", originals));
    const HIntentList stored = object.getReferenceList("list", ok);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], originals[0]);
    EXPECT_EQ(stored[1], originals[2]);
    // The refused calls above added nothing, and the accepted ones follow in the order of their
    // creation.
    EXPECT_EQ(object.memberNames(), QStringList({"text", "ref", "list"}));
}

// Positions run from 0 to memberCount() - 1 in the order of memberNames(), so going by index and
// going by name must give the same values. An unknown or empty name has the index -1.
TEST(CHIntentTest, MembersByIndexFollowTheListOrder)
{
    CHIntent object;
    object.setLongLong("b", qlonglong(2));
    object.setString("a", "one");
    object.setDouble("c", 1.5);
    ASSERT_EQ(object.memberCount(), 3);
    const QStringList names = object.memberNames();
    for (qsizetype i = 0; i < object.memberCount(); ++i) {
        EXPECT_EQ(object.memberNameAt(i), names.at(i));
        EXPECT_EQ(object.memberValueAt(i), object.memberValue(names.at(i)));
        EXPECT_EQ(object.indexOfMember(names.at(i)), i);
    }
    EXPECT_EQ(object.indexOfMember("missing"), -1);
    EXPECT_EQ(object.indexOfMember(""), -1);
}

// Element by element, the stored list holds other objects of the same classes in the same places.
TEST(CHIntentTest, ReferenceListElementsAreClonesInOrder)
{
    const HIntentList originals = {makeObject("A"), makeObject("B"), makeObject("C")};
    CHIntent object;
    ASSERT_TRUE(object.setReferenceList("list", originals));
    bool ok = false;
    const HIntentList stored = object.getReferenceList("list", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(stored[i], originals[i]);
        EXPECT_EQ(stored[i]->className(), originals[i]->className());
    }
}

// Unlike the setters, an append never creates its member: the list has to exist, even if empty, or
// the call is refused. Null objects are refused too, where setReferenceList() would skip them.
TEST(CHIntentTest, AppendReference)
{
    CHIntent object;
    object.setString("text", "t");
    const HSharedPtr child = makeObject("CInstallSet");

    struct Case
    {
        const char *name;
        HSharedPtr object;
    };
    const Case refused[] = {{"missing", child}, {"", child}, {"text", child}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(object.appendReference(c.name, c.object));
    }
    EXPECT_FALSE(object.hasMember("missing"));
    EXPECT_EQ(describe(object, "text"), "String:t");

    ASSERT_TRUE(object.setReferenceList("sets", {makeObject("A")}));
    EXPECT_FALSE(object.appendReference("sets", HSharedPtr()));
    EXPECT_EQ(object.listSize("sets"), 1);

    // The same child twice gives two elements, each a clone of its own, so neither shares an
    // object with the other or with the caller.
    ASSERT_TRUE(object.appendReference("sets", child));
    ASSERT_TRUE(object.appendReference("sets", child));
    EXPECT_EQ(describe(object, "sets"), "Refs:[A,CInstallSet,CInstallSet]");
    bool ok = false;
    const HSharedPtr last = object.referenceAt("sets", 2, ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(last, child);
    EXPECT_NE(last, object.referenceAt("sets", 1, ok));
}

// A reader appends every child of a node in turn: an append that copied the
// whole list each time would make a node with N children cost N squared.
// Wherever the stored list has room, an append leaves its elements where
// they are; a share of the list taken earlier still sees it as it was.
TEST(CHIntentTest, AppendReferenceAddsToTheStoredListWhereItIs)
{
    CHIntent object;
    ASSERT_TRUE(object.setReferenceList("sets", {}));
    const HSharedPtr child = makeObject("CInstallSet");
    bool ok = false;
    int appendsWithRoom = 0;
    for (int i = 0; i < 300; ++i) {
        // Only numbers are kept across the append: a share of the list
        // would itself make the append copy it.
        quintptr elements = 0;
        qsizetype size = 0;
        qsizetype capacity = 0;
        {
            // The inner block ends the life of this share before the append, so that the object is
            // again the single owner of its list.
            const HIntentList before = object.getReferenceList("sets", ok);
            // Kept as a number, because the old address may no longer be valid once the list has
            // grown and is only to be compared.
            elements = quintptr(before.constData());
            size = before.size();
            capacity = before.capacity();
        }
        ASSERT_TRUE(object.appendReference("sets", child));
        const HIntentList after = object.getReferenceList("sets", ok);
        ASSERT_EQ(after.size(), size + 1);
        // Counts the appends that need no new storage. A list at its full capacity has to move,
        // and an empty one has no element whose address could be compared.
        if (size > 0 && size < capacity) {
            ++appendsWithRoom;
            EXPECT_EQ(quintptr(after.constData()), elements) << "append " << i << " moved the list";
        }
    }
    // The list grows by more than one element at a time, so most appends
    // find room.
    EXPECT_GT(appendsWithRoom, 200);

    // Held across the append on purpose: with a second owner the list must be copied before it
    // changes, so the earlier share stays at 300 elements while the object has 301.
    const HIntentList earlier = object.getReferenceList("sets", ok);
    ASSERT_TRUE(object.appendReference("sets", child));
    EXPECT_EQ(earlier.size(), 300);
    EXPECT_EQ(object.listSize("sets"), 301);
}

// A valid position gives the stored object itself, not a copy. A position outside the list, a
// member that is no list and an unknown name all give a null pointer with ok false.
TEST(CHIntentTest, ReferenceAt)
{
    CHIntent object;
    object.setReferenceList("list", {makeObject("A"), makeObject("B")});
    object.setReference("single", makeObject("S"));

    bool ok = false;
    const HIntentList stored = object.getReferenceList("list", ok);
    for (qint64 i = 0; i < 2; ++i) {
        ok = false;
        EXPECT_EQ(object.referenceAt("list", i, ok), stored[i]);
        EXPECT_TRUE(ok);
    }

    struct Case
    {
        const char *name;
        qint64 index;
    };
    // Index 2 is the first one past the end. The single reference fails even at 0, as it does not
    // count as a list of one.
    const Case failures[] = {{"list", 2}, {"list", -1}, {"list", std::numeric_limits<qint64>::max()},
                             {"single", 0}, {"missing", 0}, {"", 0}};
    for (const Case &c : failures) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        ok = true;
        EXPECT_TRUE(object.referenceAt(c.name, c.index, ok).isNull());
        EXPECT_FALSE(ok);
    }
}

// The optional last argument asks for a reset, but the reset happens only if the object is also
// marked new, and it touches the clone alone. The same cases run through all three ways of
// storing.
TEST(CHIntentTest, StoringANewObjectCanResetTheCloneIdentity)
{
    struct Case
    {
        const char *label;
        bool markedNew;
        bool resetIfNew;
        // The h_id expected in the stored clone, whose original has the id 8.
        qlonglong storedId;
    };
    const Case cases[] = {
        {"new, reset asked", true, true, -1},
        {"new, reset not asked", true, false, 8},
        {"not new, reset asked", false, true, 8},
    };
    using Store = std::function<HSharedPtr(CHIntent &, const HSharedPtr &, bool)>;
    const std::pair<const char *, Store> stores[] = {
        {"setReference",
         [](CHIntent &o, const HSharedPtr &c, bool reset) {
             bool ok = false;
             // EXPECT is needed here: a failing ASSERT returns without a value, which does not
             // compile in a lambda that returns one.
             EXPECT_TRUE(o.setReference("m", c, reset));
             return o.getReference("m", ok);
         }},
        {"setReferenceList",
         [](CHIntent &o, const HSharedPtr &c, bool reset) {
             bool ok = false;
             EXPECT_TRUE(o.setReferenceList("m", {c}, reset));
             return o.referenceAt("m", 0, ok);
         }},
        {"appendReference",
         [](CHIntent &o, const HSharedPtr &c, bool reset) {
             bool ok = false;
             // The list must exist first, since appendReference() does not create it.
             EXPECT_TRUE(o.setReferenceList("m", {}));
             EXPECT_TRUE(o.appendReference("m", c, reset));
             return o.referenceAt("m", 0, ok);
         }},
    };
    for (const auto &store : stores) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(store.first) + ": " + c.label);
            const HSharedPtr child = makeStored("CChild", 8, c.markedNew);
            CHIntent holder;
            const HSharedPtr stored = store.second(holder, child, c.resetIfNew);
            ASSERT_FALSE(stored.isNull());
            bool ok = false;
            EXPECT_EQ(stored->getLongLong("h_id", ok), c.storedId);
            // The clone takes over the mark, and resetting its identity does not clear it.
            EXPECT_EQ(stored->isNew(), c.markedNew);
            // The caller's object keeps its identity.
            EXPECT_EQ(child->getLongLong("h_id", ok), 8);
            EXPECT_EQ(child->getString("created_at", ok), "Aug-03-2017 02:05:09:042 pm");
        }
    }
}

// Checks three levels: class name, mark and members are copied at each, children included, and no
// object is shared between the two trees.
TEST(CHIntentTest, CloneIsADeepCopy)
{
    const HSharedPtr grandchild = makeStored("CFederationNodeData", 3);
    const HSharedPtr child = makeStored("CNodeSettings", 2, true);
    // Has to happen before the child itself is stored, because storing clones it: a grandchild
    // added to this variable afterwards would not reach the original.
    child->setReference("federation", grandchild);
    const HSharedPtr original = makeStored("CNodeData", 1);
    original->setReference("settings", child);
    original->setReferenceList("sets", {makeObject("CInstallSet"), makeObject("CInstallSet")});
    original->setIntList("ints", {1, 2});
    original->setString("name", "node");

    const HSharedPtr copy(original->clone());
    EXPECT_EQ(copy->className(), "CNodeData");
    EXPECT_FALSE(copy->isNew());
    EXPECT_EQ(copy->memberNames(), original->memberNames());
    // For references this compares no more than class names, so the nested objects are checked one
    // by one below.
    for (const QString &name : original->memberNames())
        EXPECT_EQ(describe(*copy, name), describe(*original, name)) << name.toStdString();

    bool ok = false;
    const HSharedPtr copiedChild = copy->getReference("settings", ok);
    // The child inside the original, which is already a clone and not the local variable it was
    // made from.
    const HSharedPtr originalChild = original->getReference("settings", ok);
    ASSERT_TRUE(copiedChild && originalChild);
    EXPECT_NE(copiedChild, originalChild);
    EXPECT_TRUE(copiedChild->isNew());
    EXPECT_EQ(describe(*copiedChild, "h_id"), "LongLong:2");
    const HSharedPtr copiedGrandchild = copiedChild->getReference("federation", ok);
    ASSERT_TRUE(copiedGrandchild);
    EXPECT_NE(copiedGrandchild, originalChild->getReference("federation", ok));
    EXPECT_EQ(describe(*copiedGrandchild, "h_id"), "LongLong:3");
    for (qint64 i = 0; i < 2; ++i)
        EXPECT_NE(copy->referenceAt("sets", i, ok), original->referenceAt("sets", i, ok));

    // Changes on either side stay there.
    copiedGrandchild->setLongLong("h_id", qlonglong(30));
    original->setIntList("ints", {9});
    copy->setString("name", "copy");
    EXPECT_EQ(originalChild->getReference("federation", ok)->getLongLong("h_id", ok), 3);
    EXPECT_EQ(describe(*copy, "ints"), "IntList:[1,2]");
    EXPECT_EQ(describe(*original, "name"), "String:node");
}

// The walk has to visit every object, including those below one that is not new: A keeps its id of
// 20, yet G beneath it is reset.
TEST(CHIntentTest, ResetGraphIdentityResetsOnlyObjectsMarkedNew)
{
    // root (not new) -> settings A (not new) -> federation G (new)
    //                -> sets [B (new), C (not new)]
    const HSharedPtr g = makeStored("G", 30, true);
    // Built from the leaves up, since each setter stores a clone and would miss anything added to
    // its source later.
    const HSharedPtr a = makeStored("A", 20);
    a->setReference("federation", g);
    const HSharedPtr root = makeStored("Root", 1);
    root->setReference("settings", a);
    root->setReferenceList("sets", {makeStored("B", 40, true), makeStored("C", 50)});

    for (bool rootNew : {false, true}) {
        SCOPED_TRACE(rootNew ? "root new" : "root not new");
        // Each pass works on a clone of its own, so the resets of the first cannot show up in the
        // second.
        const HSharedPtr tree(root->clone());
        if (rootNew) {
            tree->markAsNew();
            // markAsNew() has already set the id to -1. Putting 1 back makes it visible that
            // resetGraphIdentity() resets the root as well when it is marked.
            tree->setLongLong("h_id", qlonglong(1));
        }
        tree->resetGraphIdentity();

        bool ok = false;
        const HSharedPtr treeA = tree->getReference("settings", ok);
        const HSharedPtr treeG = treeA->getReference("federation", ok);
        const HSharedPtr treeB = tree->referenceAt("sets", 0, ok);
        const HSharedPtr treeC = tree->referenceAt("sets", 1, ok);
        EXPECT_EQ(tree->getLongLong("h_id", ok), rootNew ? -1 : 1);
        EXPECT_EQ(treeA->getLongLong("h_id", ok), 20);
        EXPECT_EQ(treeC->getLongLong("h_id", ok), 50);
        EXPECT_EQ(treeC->getString("created_at", ok), "Aug-03-2017 02:05:09:042 pm");
        for (const HSharedPtr &reset : {treeG, treeB}) {
            SCOPED_TRACE(reset->className().toStdString());
            EXPECT_EQ(describe(*reset, "h_id"), "LongLong:-1");
            EXPECT_EQ(describe(*reset, "attachable_id"), "LongLong:-1");
            EXPECT_EQ(describe(*reset, "attachable_type"), "String:");
            EXPECT_EQ(describe(*reset, "created_at"), "String:");
            EXPECT_EQ(describe(*reset, "update_at"), "String:");
        }
    }
    // The tree it was cloned from is untouched.
    bool ok = false;
    // The ids in the source tree must survive both passes, which also shows that the clones shared
    // no nested object with it.
    EXPECT_EQ(root->getReference("settings", ok)->getReference("federation", ok)->getLongLong("h_id", ok), 30);
}

// Weak pointers watch every stored object. If any object were held in a cycle or by a forgotten
// share, its pointer would not become null after the reset.
TEST(CHIntentTest, DroppingTheLastShareReleasesTheWholeTree)
{
    HSharedPtr root = makeObject("Root");
    const HSharedPtr child = makeObject("Child");
    child->setReference("inner", makeObject("Inner"));
    root->setReference("child", child);
    root->setReferenceList("list", {makeObject("A"), makeObject("B")});

    bool ok = false;
    // Points to the clone inside the root. The local child is a different object that stays alive
    // until the end, so watching that one would prove nothing.
    const QWeakPointer<CHIntent> weakChild = root->getReference("child", ok).toWeakRef();
    const QWeakPointer<CHIntent> weakInner =
        root->getReference("child", ok)->getReference("inner", ok).toWeakRef();
    const QWeakPointer<CHIntent> weakA = root->referenceAt("list", 0, ok).toWeakRef();
    const QWeakPointer<CHIntent> weakB = root->referenceAt("list", 1, ok).toWeakRef();

    // A clone shares nothing: dropping the original keeps the clone's tree.
    HSharedPtr copy(root->clone());
    const QWeakPointer<CHIntent> weakCopyChild = copy->getReference("child", ok).toWeakRef();
    const QWeakPointer<CHIntent> weakRoot = root.toWeakRef();
    // Gives up the only strong share of the root; the children, held by nothing but the tree, must
    // go with it.
    root.reset();
    for (const auto *weak : {&weakRoot, &weakChild, &weakInner, &weakA, &weakB})
        EXPECT_TRUE(weak->isNull());
    EXPECT_FALSE(weakCopyChild.isNull());

    // Dropping the copy then releases its own child, so the copy's tree leaks nothing either.
    copy.reset();
    EXPECT_TRUE(weakCopyChild.isNull());
}
