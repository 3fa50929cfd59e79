#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "persistence/MemberTypes.h"

// A persistent object: a class name (also its table's name) and named member
// values of ten kinds. Reference members hold deep copies, so no two objects
// ever share a child. Members are listed in the order they were created,
// which for a class structure is its table's column order.
class CHIntent
{
public:
    CHIntent();
    CHIntent(const CHIntent &other);
    CHIntent &operator=(const CHIntent &) = delete;
    virtual ~CHIntent();

    // A deep copy on the heap; the caller wraps it at once in an HSharedPtr.
    virtual CHIntent *clone() const;

    QString className() const { return m_className; }
    void setClassName(const QString &name) { m_className = name; }
    bool isNew() const { return m_isNew; }

    bool hasMember(const QString &name) const;
    // Members by their place in the list, for code that walks every member
    // of an object: no search by name. The index runs from 0 to
    // memberCount() - 1; indexOfMember gives -1 for a missing member.
    qsizetype memberCount() const { return qsizetype(m_members.size()); }
    const QString &memberNameAt(qsizetype index) const;
    const QVariant &memberValueAt(qsizetype index) const;
    qsizetype indexOfMember(const QString &name) const;
    // QVariant::userType of the member's value; 0 when there is none.
    int memberType(const QString &name) const;
    QStringList memberNames() const;
    // member + "_h_" + tag of its kind; empty when missing or untagged.
    QString storageColumnName(const QString &name) const;

    // The member's value as it is held: a reference, or the elements of a
    // reference list, come as shares of the stored objects, as the typed
    // getters hand them out. An invalid QVariant when there is no such member.
    QVariant memberValue(const QString &name) const;
    // Stores a value of any of the ten kinds exactly as the typed setter of
    // its kind would (setLongLong for a LongLong, setReference for an
    // HSharedPtr, ...; references are stored as clones without resetting
    // their identity). A value of no member kind (an invalid QVariant, a
    // 32-bit int, ...) is refused: false, nothing changed.
    bool setMemberValue(const QString &name, const QVariant &value);

    // Getters set ok and return the failure value on failure.
    qlonglong getLongLong(const QString &name, bool &ok) const; // -3276890
    int getInt(const QString &name, bool &ok) const;           // -3276890
    bool getBool(const QString &name, bool &ok) const;         // false
    double getDouble(const QString &name, bool &ok) const;     // -65335.0
    QString getString(const QString &name, bool &ok) const;    // null string
    QStringList getStringList(const QString &name, bool &ok) const;
    IntList getIntList(const QString &name, bool &ok) const;
    DoubleList getDoubleList(const QString &name, bool &ok) const;
    BoolList getBoolList(const QString &name, bool &ok) const;
    HSharedPtr getReference(const QString &name, bool &ok) const;
    HIntentList getReferenceList(const QString &name, bool &ok) const;

    // Setters create a missing member, replace a member of an accepted kind,
    // and leave a member of another kind alone (returning false).
    bool setLongLong(const QString &name, qlonglong value);
    bool setLongLong(const QString &name, int value);
    bool setBool(const QString &name, bool value);
    bool setDouble(const QString &name, double value);
    bool setString(const QString &name, const QString &value);
    bool setString(const QString &name, const char *utf8);
    bool setStringList(const QString &name, const QStringList &value);
    bool setIntList(const QString &name, const IntList &value);
    bool setDoubleList(const QString &name, const DoubleList &value);
    bool setBoolList(const QString &name, const BoolList &value);
    // Store clones of the objects (null elements skipped); a clone marked new
    // has its identity reset when resetIfNew is set.
    bool setReference(const QString &name, const HSharedPtr &object, bool resetIfNew = false);
    bool setReferenceList(const QString &name, const HIntentList &objects, bool resetIfNew = false);
    // The same for objects that the caller has just built and hands over
    // with every share of them: they are stored as they are, not cloned. An
    // object still held elsewhere would then be shared.
    bool adoptReference(const QString &name, HSharedPtr object);
    bool adoptReferenceList(const QString &name, HIntentList objects);

    // Elements of a list member; -1 when missing or not a list.
    qint64 listSize(const QString &name) const;
    HSharedPtr referenceAt(const QString &name, qint64 index, bool &ok) const;
    // Appends a clone to an existing reference-list member; never creates it.
    // The list grows where it is held, in constant time as a rule: a node's
    // thousands of children are appended one by one.
    bool appendReference(const QString &name, const HSharedPtr &object, bool resetIfNew = false);

    // h_id and attachable_id -1; attachable_type, created_at, update_at empty.
    void resetIdentity();
    // resetIdentity, then marks the object new.
    void markAsNew();
    // Children first: every object of the tree marked new gets resetIdentity.
    void resetGraphIdentity();

    // True for an object that is nothing but a default: class name
    // "CHIntent" and no members.
    bool isEmptyDefault() const;

    void clear();

private:
    // Packs and unpacks objects member by member.
    friend class IntentPacker;

    struct Member;
    static constexpr size_t kNoMember = size_t(-1);
    // The member's place in the table, or kNoMember.
    size_t memberIndex(const QString &name) const;
    const Member *member(const QString &name) const;
    const QVariant *value(const QString &name) const;
    void putValue(const QString &name, const QVariant &value);
    // For a name no member has.
    void appendMember(const QString &name, const QVariant &value);

    // The one rule of every setter: a non-empty name, and a member that is
    // missing (it is created) or already of this kind (it is replaced).
    bool canStore(const QString &name, MemberKind kind) const;
    // canStore, plus the one exception to it: integers and doubles are
    // stored into each other's members, converted to the member's kind.
    bool storeValue(const QString &name, MemberKind kind, const QVariant &value);
    // The getters: a value QVariant can convert to T, or one of exactly the
    // given kind; ok false and the failure value otherwise.
    template <typename T>
    T convertedValue(const QString &name, bool &ok, const T &failure) const;
    template <typename T>
    T valueOfKind(const QString &name, MemberKind kind, bool &ok) const;

    // One entry per member, in creation order. Objects hold a few dozen
    // members at most, so a linear search beats a hash table's fixed cost in
    // memory (thousands of node graphs are held at once) and in time.
    struct Member
    {
        QString name;
        // Held in place: one allocation fewer per member, and a table of
        // members is one block. Pointers to a value live only until the next
        // member is added.
        QVariant value;
    };

    QString m_className;
    std::vector<Member> m_members;
    bool m_isNew = false;
    // Where member() starts its next search.
    mutable size_t m_lastFound = 0;
};

Q_DECLARE_METATYPE(HSharedPtr)
Q_DECLARE_METATYPE(HIntentList)
Q_DECLARE_METATYPE(IntList)
Q_DECLARE_METATYPE(DoubleList)
Q_DECLARE_METATYPE(BoolList)
