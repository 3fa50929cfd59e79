#pragma once

#include <QList>
#include <QMetaType>
#include <QSharedPointer>

class CHIntent;

// The member value types that are not Qt built-ins. IntList holds 64-bit
// integers in spite of its name.
using IntList = QList<qlonglong>;
using DoubleList = QList<double>;
using BoolList = QList<bool>;
using HSharedPtr = QSharedPointer<CHIntent>;
using HIntentList = QList<HSharedPtr>;

// The meta-type declarations need CHIntent complete; they stand at the end
// of CHIntent.h, so code that puts these types in a QVariant includes that.

// Meta-type ids of the five registered types. They are registered by name
// during static initialisation; asking again returns the same id.
int sharedPtrMetaTypeId();
int intentListMetaTypeId();
int intListMetaTypeId();
int doubleListMetaTypeId();
int boolListMetaTypeId();

// Registers (or looks up) a type by one of the five names above and returns
// its id; -1 for any other name.
int registeredMetaTypeId(const char *typeName);

// The member kinds by the user type of the QVariant holding the value.
enum class MemberKind {
    None,
    LongLong,
    Bool,
    Double,
    String,
    StringList,
    Integers,   // IntList
    Doubles,    // DoubleList
    Booleans,   // BoolList
    Reference,
    ReferenceList
};

MemberKind memberKindOf(int userType);
