#include "persistence/CHIntent.h"

#include "persistence/StorageFormat.h"

#include <cmath>
#include <limits>

namespace {

const qlonglong kLongLongFailure = -3276890;
const double kDoubleFailure = -65335.0;

// A clone of object ready to be stored in a reference member: it is never the
// caller's object, and a clone marked new forgets its identity on request.
HSharedPtr storableClone(const HSharedPtr &object, bool resetIfNew)
{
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

CHIntent::CHIntent(const CHIntent &other)
    : m_className(other.m_className)
    , m_isNew(other.m_isNew)
{
    m_members.reserve(other.m_members.size());
    for (const Member &member : other.m_members) {
        const QString &name = member.name;
        const QVariant *source = member.value.get();
        if (!source)
            continue;
        switch (memberKindOf(source->userType())) {
        case MemberKind::Reference: {
            // An empty reference member stays empty: there is nothing to clone.
            const HSharedPtr child = source->value<HSharedPtr>();
            putValue(name, QVariant::fromValue(child ? HSharedPtr(child->clone()) : HSharedPtr()));
            break;
        }
        case MemberKind::ReferenceList: {
            HIntentList copies;
            for (const HSharedPtr &child : source->value<HIntentList>()) {
                if (child)
                    copies.append(HSharedPtr(child->clone()));
            }
            putValue(name, QVariant::fromValue(copies));
            break;
        }
        default:
            // Plain values and value lists: the variant's copy is a copy of
            // the value (the lists are implicitly shared, copied on write).
            putValue(name, *source);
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

qlonglong CHIntent::getLongLong(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && v->canConvert(QMetaType::fromType<qlonglong>());
    return ok ? v->toLongLong() : kLongLongFailure;
}

int CHIntent::getInt(const QString &name, bool &ok) const
{
    const qlonglong result = getLongLong(name, ok);
    return ok ? static_cast<int>(result) : static_cast<int>(kLongLongFailure);
}

bool CHIntent::getBool(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && v->canConvert(QMetaType::fromType<bool>());
    return ok ? v->toBool() : false;
}

double CHIntent::getDouble(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && v->canConvert(QMetaType::fromType<double>());
    return ok ? v->toDouble() : kDoubleFailure;
}

QString CHIntent::getString(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && v->canConvert(QMetaType::fromType<QString>());
    return ok ? v->toString() : QString();
}

QStringList CHIntent::getStringList(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && memberKindOf(v->userType()) == MemberKind::StringList;
    return ok ? v->toStringList() : QStringList();
}

IntList CHIntent::getIntList(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && memberKindOf(v->userType()) == MemberKind::Integers;
    return ok ? v->value<IntList>() : IntList();
}

DoubleList CHIntent::getDoubleList(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && memberKindOf(v->userType()) == MemberKind::Doubles;
    return ok ? v->value<DoubleList>() : DoubleList();
}

BoolList CHIntent::getBoolList(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && memberKindOf(v->userType()) == MemberKind::Booleans;
    return ok ? v->value<BoolList>() : BoolList();
}

HSharedPtr CHIntent::getReference(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && memberKindOf(v->userType()) == MemberKind::Reference;
    return ok ? v->value<HSharedPtr>() : HSharedPtr();
}

HIntentList CHIntent::getReferenceList(const QString &name, bool &ok) const
{
    const QVariant *v = value(name);
    ok = v && memberKindOf(v->userType()) == MemberKind::ReferenceList;
    return ok ? v->value<HIntentList>() : HIntentList();
}

bool CHIntent::setLongLong(const QString &name, qlonglong newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v) {
        const MemberKind kind = memberKindOf(v->userType());
        if (kind == MemberKind::Double)
            return setDouble(name, static_cast<double>(newValue));
        if (kind != MemberKind::LongLong)
            return false;
    }
    putValue(name, QVariant::fromValue<qlonglong>(newValue));
    return true;
}

bool CHIntent::setLongLong(const QString &name, int newValue)
{
    return setLongLong(name, static_cast<qlonglong>(newValue));
}

bool CHIntent::setBool(const QString &name, bool newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::Bool)
        return false;
    putValue(name, QVariant::fromValue<bool>(newValue));
    return true;
}

bool CHIntent::setDouble(const QString &name, double newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v) {
        const MemberKind kind = memberKindOf(v->userType());
        if (kind == MemberKind::LongLong)
            return setLongLong(name, toLongLongTruncated(newValue));
        if (kind != MemberKind::Double)
            return false;
    }
    putValue(name, QVariant::fromValue<double>(newValue));
    return true;
}

bool CHIntent::setString(const QString &name, const QString &newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::String)
        return false;
    putValue(name, QVariant::fromValue<QString>(newValue));
    return true;
}

bool CHIntent::setString(const QString &name, const char *utf8)
{
    return setString(name, utf8 ? QString::fromUtf8(utf8) : QString());
}

bool CHIntent::setStringList(const QString &name, const QStringList &newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::StringList)
        return false;
    putValue(name, QVariant::fromValue<QStringList>(newValue));
    return true;
}

bool CHIntent::setIntList(const QString &name, const IntList &newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::Integers)
        return false;
    putValue(name, QVariant::fromValue<IntList>(newValue));
    return true;
}

bool CHIntent::setDoubleList(const QString &name, const DoubleList &newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::Doubles)
        return false;
    putValue(name, QVariant::fromValue<DoubleList>(newValue));
    return true;
}

bool CHIntent::setBoolList(const QString &name, const BoolList &newValue)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::Booleans)
        return false;
    putValue(name, QVariant::fromValue<BoolList>(newValue));
    return true;
}

bool CHIntent::setReference(const QString &name, const HSharedPtr &object, bool resetIfNew)
{
    if (name.isEmpty() || !object)
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::Reference)
        return false;
    putValue(name, QVariant::fromValue(storableClone(object, resetIfNew)));
    return true;
}

bool CHIntent::setReferenceList(const QString &name, const HIntentList &objects, bool resetIfNew)
{
    if (name.isEmpty())
        return false;
    const QVariant *v = value(name);
    if (v && memberKindOf(v->userType()) != MemberKind::ReferenceList)
        return false;
    HIntentList copies;
    copies.reserve(objects.size());
    for (const HSharedPtr &object : objects) {
        if (object)
            copies.append(storableClone(object, resetIfNew));
    }
    putValue(name, QVariant::fromValue(copies));
    return true;
}

qint64 CHIntent::listSize(const QString &name) const
{
    const QVariant *v = value(name);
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
    return list.at(index);
}

bool CHIntent::appendReference(const QString &name, const HSharedPtr &object, bool resetIfNew)
{
    if (!object)
        return false;
    bool ok = false;
    HIntentList list = getReferenceList(name, ok);
    if (!ok)
        return false;
    list.append(storableClone(object, resetIfNew));
    putValue(name, QVariant::fromValue(list));
    return true;
}

void CHIntent::resetIdentity()
{
    setLongLong(QStringLiteral("h_id"), -1);
    setLongLong(QStringLiteral("attachable_id"), -1);
    setString(QStringLiteral("attachable_type"), QString());
    setString(QStringLiteral("created_at"), QString());
    setString(QStringLiteral("update_at"), QString());
}

void CHIntent::markAsNew()
{
    resetIdentity();
    m_isNew = true;
}

void CHIntent::resetGraphIdentity()
{
    for (const QString &name : memberNames()) {
        bool ok = false;
        switch (memberKindOf(memberType(name))) {
        case MemberKind::Reference: {
            const HSharedPtr child = getReference(name, ok);
            if (ok && child)
                child->resetGraphIdentity();
            break;
        }
        case MemberKind::ReferenceList:
            for (const HSharedPtr &child : getReferenceList(name, ok)) {
                if (child)
                    child->resetGraphIdentity();
            }
            break;
        default:
            break;
        }
    }
    if (m_isNew)
        resetIdentity();
}

bool CHIntent::isEmptyDefault() const
{
    return m_className == QLatin1String("CHIntent") && m_members.empty();
}

void CHIntent::clear()
{
    m_className.clear();
    // Detach the table first: deleting a value may release a whole subtree,
    // and nothing should see a half-emptied table meanwhile.
    std::vector<Member> members;
    members.swap(m_members);
}

const QVariant *CHIntent::value(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const Member &member : m_members) {
        if (member.name == name)
            return member.value.get();
    }
    return nullptr;
}

void CHIntent::putValue(const QString &name, const QVariant &newValue)
{
    for (Member &member : m_members) {
        if (member.name == name) {
            *member.value = newValue;
            return;
        }
    }
    m_members.push_back(Member{name, std::make_unique<QVariant>(newValue)});
}
