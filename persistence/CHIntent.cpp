/*
 * Keeps an object's members as an ordered table of names and variants, where the kind of a value
 * is worked out from the variant's type. Name lookups end in memberIndex, which remembers where it
 * last succeeded. Plain setters go through storeValue, while reference setters check the kind,
 * clone the objects and pass them to the adopt methods. Copying, resetting and releasing an object
 * work down through its reference members, so the objects are expected to form a tree without
 * cycles.
 */
#include "persistence/CHIntent.h"

#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"

#include <cmath>
#include <limits>

namespace {

// A member may hold these very numbers, so callers have to go by ok and not by the value returned.
const qlonglong kLongLongFailure = -3276890;
const double kDoubleFailure = -65335.0;

// A clone of object ready to be stored in a reference member: it is never the
// caller's object, and a clone marked new forgets its identity on request.
HSharedPtr storableClone(const HSharedPtr &object, bool resetIfNew)
{
    // The object must not be null; the callers test it first. The reset covers the top object of
    // the clone, while its children keep their identities even when they are marked new.
    HSharedPtr copy(object->clone());
    if (copy->isNew() && resetIfNew)
        copy->resetIdentity();
    return copy;
}

// The fraction is dropped (towards zero); values beyond the 64-bit range
// saturate and NaN becomes 0, since a plain cast of those is undefined.
qlonglong toLongLongTruncated(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double; anything at or above it does not fit.
    const double limit = 9223372036854775808.0;
    // The two bounds are not symmetric: -2^63 is itself a valid 64-bit value and passes on to the
    // cast, while 2^63 is one too many. So 1e19 gives the maximum, -1e19 the minimum, and -2.9
    // becomes -2.
    if (value >= limit)
        return std::numeric_limits<qlonglong>::max();
    if (value < -limit)
        return std::numeric_limits<qlonglong>::min();
    return static_cast<qlonglong>(value);
}

} // namespace

CHIntent::CHIntent()
    : m_className(QStringLiteral("CHIntent"))
{
}

// Copies the whole tree: cloning a child runs this constructor again for that child's own members.
// Member order and the new mark carry over, while null elements of a reference list are dropped,
// so a copied list can be shorter. The search position is not copied and starts at 0. Names are
// appended without a search because the source already holds each name once.
CHIntent::CHIntent(const CHIntent &other)
    : m_className(other.m_className)
    , m_isNew(other.m_isNew)
{
    m_members.reserve(other.m_members.size());
    for (const Member &member : other.m_members) {
        const QString &name = member.name;
        const QVariant *source = &member.value;
        switch (memberKindOf(source->userType())) {
        case MemberKind::Reference: {
            // An empty reference member stays empty: there is nothing to clone.
            const HSharedPtr child = source->value<HSharedPtr>();
            appendMember(name, QVariant::fromValue(child ? HSharedPtr(child->clone()) : HSharedPtr()));
            break;
        }
        case MemberKind::ReferenceList: {
            HIntentList copies;
            for (const HSharedPtr &child : source->value<HIntentList>()) {
                if (child)
                    copies.append(HSharedPtr(child->clone()));
            }
            appendMember(name, QVariant::fromValue(copies));
            break;
        }
        default:
            // Plain values and value lists: the variant's copy is a copy of
            // the value (the lists are implicitly shared, copied on write).
            appendMember(name, *source);
            break;
        }
    }
}

CHIntent::~CHIntent()
{
    clear();
}

CHIntent *CHIntent::clone() const
{
    return new CHIntent(*this);
}

bool CHIntent::hasMember(const QString &name) const
{
    return value(name) != nullptr;
}

int CHIntent::memberType(const QString &name) const
{
    const QVariant *v = value(name);
    return v ? v->userType() : 0;
}

const QString &CHIntent::memberNameAt(qsizetype index) const
{
    // The index is not checked beforehand: a negative one turns into a huge size_t, and at()
    // throws std::out_of_range for it as for one past the end.
    return m_members.at(size_t(index)).name;
}

const QVariant &CHIntent::memberValueAt(qsizetype index) const
{
    return m_members.at(size_t(index)).value;
}

qsizetype CHIntent::indexOfMember(const QString &name) const
{
    const size_t index = memberIndex(name);
    return index == kNoMember ? -1 : qsizetype(index);
}

QStringList CHIntent::memberNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_members.size()));
    for (const Member &member : m_members)
        names.append(member.name);
    return names;
}

QString CHIntent::storageColumnName(const QString &name) const
{
    const QVariant *v = value(name);
    if (!v)
        return QString();
    const QString tag = typeTagOf(memberKindOf(v->userType()));
    if (tag.isEmpty())
        return QString();
    return columnNameFor(name, tag);
}

QVariant CHIntent::memberValue(const QString &name) const
{
    const QVariant *v = value(name);
    return v ? *v : QVariant();
}

// The kind of the new value picks the setter, and that setter still checks the kind of the member
// already there. A null reference is refused by setReference, so this method cannot empty a
// reference member.
bool CHIntent::setMemberValue(const QString &name, const QVariant &newValue)
{
    const MemberKind kind = memberKindOf(newValue.userType());
    switch (kind) {
    case MemberKind::None:
        return false;
    case MemberKind::Reference:
        return setReference(name, newValue.value<HSharedPtr>());
    case MemberKind::ReferenceList:
        return setReferenceList(name, newValue.value<HIntentList>());
    default:
        return storeValue(name, kind, newValue);
    }
}

template <typename T>
T CHIntent::convertedValue(const QString &name, bool &ok, const T &failure) const
{
    const QVariant *v = value(name);
    // canConvert looks at the types, not at the content. A string member "abc" therefore reads as
    // a qlonglong of 0 with ok true, and the failure value is kept for a missing member or a type
    // with no conversion.
    ok = v && v->canConvert(QMetaType::fromType<T>());
    return ok ? v->value<T>() : failure;
}

template <typename T>
T CHIntent::valueOfKind(const QString &name, MemberKind kind, bool &ok) const
{
    const QVariant *v = value(name);
    // No conversion is tried here: a string member asked for as a string list fails with ok false
    // and an empty result, although QVariant could convert it.
    ok = v && memberKindOf(v->userType()) == kind;
    return ok ? v->value<T>() : T();
}

qlonglong CHIntent::getLongLong(const QString &name, bool &ok) const
{
    return convertedValue<qlonglong>(name, ok, kLongLongFailure);
}

int CHIntent::getInt(const QString &name, bool &ok) const
{
    const qlonglong result = getLongLong(name, ok);
    // The failure value fits in 32 bits, so both integer getters report the same number.
    return ok ? static_cast<int>(result) : static_cast<int>(kLongLongFailure);
}

bool CHIntent::getBool(const QString &name, bool &ok) const
{
    return convertedValue<bool>(name, ok, false);
}

double CHIntent::getDouble(const QString &name, bool &ok) const
{
    return convertedValue<double>(name, ok, kDoubleFailure);
}

QString CHIntent::getString(const QString &name, bool &ok) const
{
    return convertedValue<QString>(name, ok, QString());
}

QStringList CHIntent::getStringList(const QString &name, bool &ok) const
{
    return valueOfKind<QStringList>(name, MemberKind::StringList, ok);
}

IntList CHIntent::getIntList(const QString &name, bool &ok) const
{
    return valueOfKind<IntList>(name, MemberKind::Integers, ok);
}

DoubleList CHIntent::getDoubleList(const QString &name, bool &ok) const
{
    return valueOfKind<DoubleList>(name, MemberKind::Doubles, ok);
}

BoolList CHIntent::getBoolList(const QString &name, bool &ok) const
{
    return valueOfKind<BoolList>(name, MemberKind::Booleans, ok);
}

HSharedPtr CHIntent::getReference(const QString &name, bool &ok) const
{
    return valueOfKind<HSharedPtr>(name, MemberKind::Reference, ok);
}

HIntentList CHIntent::getReferenceList(const QString &name, bool &ok) const
{
    return valueOfKind<HIntentList>(name, MemberKind::ReferenceList, ok);
}

// Changes nothing, so the reference setters can ask before they do costly work. The numeric
// exchange that storeValue allows has no part in it.
bool CHIntent::canStore(const QString &name, MemberKind kind) const
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    return !v || memberKindOf(v->userType()) == kind;
}

bool CHIntent::storeValue(const QString &name, MemberKind kind, const QVariant &newValue)
{
    if (name.isEmpty())
        return false;
    // One search: the setters run for every member of every object written.
    const size_t index = memberIndex(name);
    if (index == kNoMember) {
        appendMember(name, newValue);
        return true;
    }
    QVariant &stored = m_members[index].value;
    const MemberKind storedKind = memberKindOf(stored.userType());
    // The member keeps the kind it was created with, and the new value adapts to it. Setting 2.9
    // on a LongLong member stores 2, and setting 7 on a Double member stores 7.0. Other mismatches
    // are refused, a bool for a LongLong member included. Large integers can lose their last
    // digits in a Double member, since a double is exact up to 2^53.
    if (storedKind == kind)
        stored = newValue;
    else if (kind == MemberKind::LongLong && storedKind == MemberKind::Double)
        stored = QVariant::fromValue<double>(static_cast<double>(newValue.toLongLong()));
    else if (kind == MemberKind::Double && storedKind == MemberKind::LongLong)
        stored = QVariant::fromValue<qlonglong>(toLongLongTruncated(newValue.toDouble()));
    else
        return false;
    return true;
}

bool CHIntent::setLongLong(const QString &name, qlonglong newValue)
{
    return storeValue(name, MemberKind::LongLong, QVariant::fromValue<qlonglong>(newValue));
}

bool CHIntent::setLongLong(const QString &name, int newValue)
{
    return setLongLong(name, static_cast<qlonglong>(newValue));
}

bool CHIntent::setBool(const QString &name, bool newValue)
{
    return storeValue(name, MemberKind::Bool, QVariant::fromValue<bool>(newValue));
}

bool CHIntent::setDouble(const QString &name, double newValue)
{
    return storeValue(name, MemberKind::Double, QVariant::fromValue<double>(newValue));
}

bool CHIntent::setString(const QString &name, const QString &newValue)
{
    return storeValue(name, MemberKind::String, QVariant::fromValue<QString>(newValue));
}

bool CHIntent::setString(const QString &name, const char *utf8)
{
    // A null pointer is not refused: it stores a null string, and creates the member if it is
    // missing.
    return setString(name, utf8 ? QString::fromUtf8(utf8) : QString());
}

bool CHIntent::setStringList(const QString &name, const QStringList &newValue)
{
    return storeValue(name, MemberKind::StringList, QVariant::fromValue<QStringList>(newValue));
}

bool CHIntent::setIntList(const QString &name, const IntList &newValue)
{
    return storeValue(name, MemberKind::Integers, QVariant::fromValue<IntList>(newValue));
}

bool CHIntent::setDoubleList(const QString &name, const DoubleList &newValue)
{
    return storeValue(name, MemberKind::Doubles, QVariant::fromValue<DoubleList>(newValue));
}

bool CHIntent::setBoolList(const QString &name, const BoolList &newValue)
{
    return storeValue(name, MemberKind::Booleans, QVariant::fromValue<BoolList>(newValue));
}

// The kind is checked before anything is cloned: a refused reference must
// not cost a copy of its whole tree.
bool CHIntent::setReference(const QString &name, const HSharedPtr &object, bool resetIfNew)
{
    if (!object || !canStore(name, MemberKind::Reference))
        return false;
    return adoptReference(name, storableClone(object, resetIfNew));
}

bool CHIntent::setReferenceList(const QString &name, const HIntentList &objects, bool resetIfNew)
{
    if (!canStore(name, MemberKind::ReferenceList))
        return false;
    // An empty list, or one with nothing but nulls, still stores an empty list. That creates the
    // member, which appendReference needs to find before it can add children.
    HIntentList copies;
    copies.reserve(objects.size());
    for (const HSharedPtr &object : objects) {
        if (object)
            copies.append(storableClone(object, resetIfNew));
    }
    return adoptReferenceList(name, std::move(copies));
}

bool CHIntent::adoptReference(const QString &name, HSharedPtr object)
{
    // Checked here as well as in setReference, because callers may come here directly. On refusal
    // the object handed over is released with the parameter, unless the caller kept a share.
    if (!object || !canStore(name, MemberKind::Reference))
        return false;
    putValue(name, QVariant::fromValue(std::move(object)));
    return true;
}

bool CHIntent::adoptReferenceList(const QString &name, HIntentList objects)
{
    if (!canStore(name, MemberKind::ReferenceList))
        return false;
    // Keeps the rule of setReferenceList that stored lists hold no null elements. The parameter is
    // this method's own list, so the caller's copy is not shortened.
    objects.removeAll(HSharedPtr());
    putValue(name, QVariant::fromValue(std::move(objects)));
    return true;
}

qint64 CHIntent::listSize(const QString &name) const
{
    const QVariant *v = value(name);
    // An empty list gives 0, which keeps it apart from the -1 of a missing member or one that is
    // no list.
    if (!v)
        return -1;
    switch (memberKindOf(v->userType())) {
    case MemberKind::StringList:
        return v->toStringList().size();
    case MemberKind::Integers:
        return v->value<IntList>().size();
    case MemberKind::Doubles:
        return v->value<DoubleList>().size();
    case MemberKind::Booleans:
        return v->value<BoolList>().size();
    case MemberKind::ReferenceList:
        return v->value<HIntentList>().size();
    default:
        return -1;
    }
}

HSharedPtr CHIntent::referenceAt(const QString &name, qint64 index, bool &ok) const
{
    const HIntentList list = getReferenceList(name, ok);
    if (!ok || index < 0 || index >= list.size()) {
        ok = false;
        return HSharedPtr();
    }
    // This is a share of the stored child, not a clone: a change made through it changes this
    // object's tree.
    return list.at(index);
}

bool CHIntent::appendReference(const QString &name, const HSharedPtr &object, bool resetIfNew)
{
    if (!object)
        return false;
    const size_t index = memberIndex(name);
    if (index == kNoMember)
        return false;
    QVariant &stored = m_members[index].value;
    if (memberKindOf(stored.userType()) != MemberKind::ReferenceList)
        return false;
    // Appended where the list is held: a copy taken out and put back would
    // share the list for a moment, and the append would copy every element,
    // once per child of a node with thousands. data() copies only a variant
    // or a list that is shared elsewhere.
    static_cast<HIntentList *>(stored.data())->append(storableClone(object, resetIfNew));
    return true;
}

void CHIntent::resetIdentity()
{
    // These go through the ordinary setters, so an object without the members gains all five, in
    // this order, and one that has them keeps their places. A member of a kind the setter does not
    // accept stays as it was.
    setLongLong(SchemaNames::kIdMember, -1);
    setLongLong(SchemaNames::kAttachableIdMember, -1);
    setString(SchemaNames::kAttachableTypeMember, QString());
    setString(SchemaNames::kCreatedAtMember, QString());
    setString(SchemaNames::kUpdatedAtMember, QString());
}

void CHIntent::markAsNew()
{
    resetIdentity();
    m_isNew = true;
}

void CHIntent::resetGraphIdentity()
{
    // The children are changed, never this object's table, until the end.
    for (const Member &entry : m_members) {
        // Children are visited even when this object is not new, since a new one may sit below an
        // old one. The values read here share the stored children, so the resets reach the tree
        // itself.
        switch (memberKindOf(entry.value.userType())) {
        case MemberKind::Reference:
            if (const HSharedPtr child = entry.value.value<HSharedPtr>())
                child->resetGraphIdentity();
            break;
        case MemberKind::ReferenceList:
            for (const HSharedPtr &child : entry.value.value<HIntentList>()) {
                if (child)
                    child->resetGraphIdentity();
            }
            break;
        default:
            break;
        }
    }
    // This has to come after the loop: resetIdentity may append members, and a growing vector
    // would invalidate the iteration over it. The new mark stays set.
    if (m_isNew)
        resetIdentity();
}

bool CHIntent::isEmptyDefault() const
{
    return m_className == QLatin1String("CHIntent") && m_members.empty();
}

void CHIntent::clear()
{
    // The class name becomes empty, not "CHIntent", so a cleared object does not count as an empty
    // default. The new mark is left as it is.
    m_className.clear();
    // Detach the table first: deleting a value may release a whole subtree,
    // and nothing should see a half-emptied table meanwhile.
    std::vector<Member> members;
    // The old values are released when the local table goes out of scope, at which point this
    // object already shows no members.
    members.swap(m_members);
}

// Members are mostly looked up in their own order (a row's columns, an
// INSERT's parameters, a structure's members in turn), and a setter looks
// its member up twice, so the search starts at the member found last, goes
// on with the next ones and wraps around.
size_t CHIntent::memberIndex(const QString &name) const
{
    const size_t count = m_members.size();
    if (name.isEmpty() || count == 0)
        return kNoMember;
    // The remembered place can lie past the end after clear(), in which case the search starts at
    // 0. With members a, b, c and b found last, b takes one comparison, c two and a three. A
    // missing name costs a comparison with every member and leaves the remembered place alone.
    size_t i = m_lastFound < count ? m_lastFound : 0;
    for (size_t n = 0; n < count; ++n) {
        if (m_members[i].name == name) {
            // Written even by const lookups, so reading one object from several threads at once
            // needs a lock around it.
            m_lastFound = i;
            return i;
        }
        if (++i == count)
            i = 0;
    }
    return kNoMember;
}

const CHIntent::Member *CHIntent::member(const QString &name) const
{
    const size_t index = memberIndex(name);
    return index == kNoMember ? nullptr : &m_members[index];
}

const QVariant *CHIntent::value(const QString &name) const
{
    const Member *found = member(name);
    return found ? &found->value : nullptr;
}

void CHIntent::putValue(const QString &name, const QVariant &newValue)
{
    // The kind and the name are not checked here, so callers must have passed canStore first. That
    // call has just searched for the same name, so for an existing member this search succeeds on
    // its first comparison.
    const size_t index = memberIndex(name);
    if (index != kNoMember) {
        m_members[index].value = newValue;
        return;
    }
    appendMember(name, newValue);
}

void CHIntent::appendMember(const QString &name, const QVariant &newValue)
{
    // Growing the vector can move all members, which ends the life of pointers from value() and of
    // references from memberNameAt and memberValueAt. The name is not searched for, so a caller
    // that skipped the lookup could create a duplicate.
    m_members.push_back(Member{name, newValue});
}
