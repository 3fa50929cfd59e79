#include "persistence/MemberTypes.h"

// The meta-type declarations stand at the end of CHIntent.h.
#include "persistence/CHIntent.h"

#include <cstring>

// Each id is registered on its first request and remembered in a function
// static, so a request made by another translation unit's static
// initialiser still gets a valid id and registration happens exactly once.

int sharedPtrMetaTypeId()
{
    static const int id = qRegisterMetaType<HSharedPtr>("HSharedPtr");
    return id;
}

int intentListMetaTypeId()
{
    static const int id = qRegisterMetaType<HIntentList>("HIntentList");
    return id;
}

int intListMetaTypeId()
{
    static const int id = qRegisterMetaType<IntList>("IntList");
    return id;
}

int doubleListMetaTypeId()
{
    static const int id = qRegisterMetaType<DoubleList>("DoubleList");
    return id;
}

int boolListMetaTypeId()
{
    static const int id = qRegisterMetaType<BoolList>("BoolList");
    return id;
}

namespace {

// Registers the five types before main, in this order.
struct StartupRegistration
{
    StartupRegistration()
    {
        sharedPtrMetaTypeId();
        intentListMetaTypeId();
        intListMetaTypeId();
        doubleListMetaTypeId();
        boolListMetaTypeId();
    }
};

const StartupRegistration startupRegistration;

} // namespace

int registeredMetaTypeId(const char *typeName)
{
    if (!typeName)
        return -1;
    if (std::strcmp(typeName, "HSharedPtr") == 0)
        return sharedPtrMetaTypeId();
    if (std::strcmp(typeName, "HIntentList") == 0)
        return intentListMetaTypeId();
    if (std::strcmp(typeName, "IntList") == 0)
        return intListMetaTypeId();
    if (std::strcmp(typeName, "DoubleList") == 0)
        return doubleListMetaTypeId();
    if (std::strcmp(typeName, "BoolList") == 0)
        return boolListMetaTypeId();
    return -1;
}

MemberKind memberKindOf(int userType)
{
    switch (userType) {
    case QMetaType::LongLong:
        return MemberKind::LongLong;
    case QMetaType::Bool:
        return MemberKind::Bool;
    case QMetaType::Double:
        return MemberKind::Double;
    case QMetaType::QString:
        return MemberKind::String;
    case QMetaType::QStringList:
        return MemberKind::StringList;
    default:
        break;
    }
    // The registered ids are only known at run time.
    if (userType == intListMetaTypeId())
        return MemberKind::Integers;
    if (userType == doubleListMetaTypeId())
        return MemberKind::Doubles;
    if (userType == boolListMetaTypeId())
        return MemberKind::Booleans;
    if (userType == sharedPtrMetaTypeId())
        return MemberKind::Reference;
    if (userType == intentListMetaTypeId())
        return MemberKind::ReferenceList;
    return MemberKind::None;
}
