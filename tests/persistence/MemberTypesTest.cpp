/*
 * Checks that the member value types carry stable meta-type ids and that each id leads to the
 * right MemberKind. One table pairs the registered names with the functions giving their ids, and
 * the registration tests walk it, first by name alone and then by function and name together. The
 * remaining tests put real values into a QVariant and look at the type it reports, since that id
 * is all memberKindOf() has to go by.
 */
#include "persistence/MemberTypes.h"
#include "persistence/CHIntent.h"

#include <QDate>
#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

// Holds the function and not its result: calling it while the table is built could itself register
// the type, and NamesAreRegisteredBeforeMain would then prove nothing.
struct RegisteredType
{
    const char *name;
    int (*idFunction)();
};

const RegisteredType kRegisteredTypes[] = {
    {"HSharedPtr", sharedPtrMetaTypeId},
    {"HIntentList", intentListMetaTypeId},
    {"IntList", intListMetaTypeId},
    {"DoubleList", doubleListMetaTypeId},
    {"BoolList", boolListMetaTypeId},
};

} // namespace

// Must not ask for any id before looking: the names are known only because
// the registration ran during static initialisation. (Run on its own, as the
// test runner does, nothing else can have registered them first.)
TEST(MemberTypesTest, NamesAreRegisteredBeforeMain)
{
    for (const RegisteredType &type : kRegisteredTypes) {
        SCOPED_TRACE(type.name);
        EXPECT_TRUE(QMetaType::fromName(type.name).isValid());
    }
}

TEST(MemberTypesTest, RegisteredIdsAreStableUserTypesKnownByName)
{
    QList<int> seen;
    for (const RegisteredType &type : kRegisteredTypes) {
        SCOPED_TRACE(type.name);
        const int id = type.idFunction();
        // Qt gives ids from QMetaType::User upwards to types it does not define itself.
        EXPECT_GE(id, static_cast<int>(QMetaType::User));
        // Asking again, by function or by name, must not register anew.
        EXPECT_EQ(type.idFunction(), id);
        EXPECT_EQ(registeredMetaTypeId(type.name), id);
        EXPECT_EQ(registeredMetaTypeId(type.name), id);
        // The name itself is known to the meta-type system.
        EXPECT_EQ(QMetaType::fromName(type.name).id(), id);
        // Two names with one id would be two kinds that memberKindOf() could not tell apart.
        EXPECT_FALSE(seen.contains(id));
        seen.append(id);
    }
}

// The lookup takes exact names only: "intlist" fails on letter case, and QString fails although Qt
// knows it, because it is not one of the five. A null name gives -1 as well.
TEST(MemberTypesTest, UnknownNamesHaveNoRegisteredId)
{
    for (const char *name : {"QString", "intlist", "", "CHIntent", "QList<qlonglong>"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(registeredMetaTypeId(name), -1);
    }
    EXPECT_EQ(registeredMetaTypeId(nullptr), -1);
}

TEST(MemberTypesTest, VariantsOfTheFiveTypesReportTheRegisteredIds)
{
    const HSharedPtr object(new CHIntent);
    const QVariant reference = QVariant::fromValue(object);
    EXPECT_EQ(reference.userType(), sharedPtrMetaTypeId());
    EXPECT_GE(reference.metaType().id(), static_cast<int>(QMetaType::User));
    // The QVariant holds the same object, not a copy of it: the pointers compare equal.
    EXPECT_EQ(reference.value<HSharedPtr>(), object);

    EXPECT_EQ(QVariant::fromValue(HIntentList{object}).userType(), intentListMetaTypeId());
    EXPECT_EQ(QVariant::fromValue(IntList{1, 2}).userType(), intListMetaTypeId());
    EXPECT_EQ(QVariant::fromValue(DoubleList{0.5}).userType(), doubleListMetaTypeId());
    EXPECT_EQ(QVariant::fromValue(BoolList{true}).userType(), boolListMetaTypeId());
}

// A list of 32-bit elements would turn both values into 0, as the low 32 bits of 2^40 are zero.
TEST(MemberTypesTest, IntListHoldsSixtyFourBitElements)
{
    const qlonglong big = qlonglong(1) << 40;
    const QVariant v = QVariant::fromValue(IntList{big, -big});
    EXPECT_EQ(v.value<IntList>(), (IntList{big, -big}));
}

TEST(MemberTypesTest, KindOfEachValueType)
{
    struct Case
    {
        const char *label;
        QVariant value;
        MemberKind kind;
    };
    const Case cases[] = {
        {"qlonglong", QVariant::fromValue<qlonglong>(5), MemberKind::LongLong},
        {"bool", QVariant::fromValue(true), MemberKind::Bool},
        {"double", QVariant::fromValue(1.5), MemberKind::Double},
        {"QString", QVariant::fromValue(QStringLiteral("x")), MemberKind::String},
        {"QStringList", QVariant::fromValue(QStringList{"x"}), MemberKind::StringList},
        {"IntList", QVariant::fromValue(IntList{1}), MemberKind::Integers},
        {"DoubleList", QVariant::fromValue(DoubleList{1.0}), MemberKind::Doubles},
        {"BoolList", QVariant::fromValue(BoolList{false}), MemberKind::Booleans},
        {"HSharedPtr", QVariant::fromValue(HSharedPtr(new CHIntent)), MemberKind::Reference},
        {"HIntentList", QVariant::fromValue(HIntentList()), MemberKind::ReferenceList},
        // None of these is a member kind: a 32-bit int in particular is not.
        {"int", QVariant::fromValue(5), MemberKind::None},
        {"uint", QVariant::fromValue(5u), MemberKind::None},
        {"QDate", QVariant::fromValue(QDate(2020, 1, 1)), MemberKind::None},
        {"QList<int>", QVariant::fromValue(QList<int>{1}), MemberKind::None},
        {"invalid", QVariant(), MemberKind::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(memberKindOf(c.value.userType()), c.kind);
    }
    // -1 is what registeredMetaTypeId() returns for an unknown name, so such a result can be
    // passed on without a check.
    EXPECT_EQ(memberKindOf(-1), MemberKind::None);
}
