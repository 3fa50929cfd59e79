#include "persistence/IntentPacker.h"

#include "persistence/CHIntent.h"
#include "tests/support/GraphText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

HSharedPtr object(const QString &className)
{
    HSharedPtr created(new CHIntent);
    created->setClassName(className);
    return created;
}

// A node graph with a member of every kind and the values that are easiest
// to lose on the way: null and empty texts, text beyond Latin-1 (a lone
// surrogate included), the extreme integers, NaN, negative zero and
// infinity, empty lists, an empty default object, objects marked new and
// not, a reference nested below a reference list, objects of one class with
// different members (one inside another).
HSharedPtr richGraph()
{
    HSharedPtr node = object("CNodeData");
    node->markAsNew();
    node->setLongLong("big", std::numeric_limits<qlonglong>::min());
    node->setLongLong("top", std::numeric_limits<qlonglong>::max());
    node->setBool("on", true);
    node->setBool("off", false);
    node->setDouble("nan", std::numeric_limits<double>::quiet_NaN());
    node->setDouble("negativeZero", -0.0);
    node->setDouble("infinity", -std::numeric_limits<double>::infinity());
    node->setString("nullText", QString());
    node->setString("emptyText", QStringLiteral(""));
    node->setString("latin1", QString::fromUtf8("caf\xc3\xa9 \xff"));
    node->setString("wide", QString::fromUtf8("\xe8\x8a\x82\xe7\x82\xb9 \xf0\x9f\x96\xa5"));
    node->setString("loneSurrogate", QString(QChar(0xd800)) + "x");
    node->setStringList("strings", {QString(), QStringLiteral(""), QStringLiteral("a|$|b")});
    node->setStringList("noStrings", {});
    node->setIntList("ints", {0, -1, std::numeric_limits<qlonglong>::min(), qlonglong(1) << 40});
    node->setDoubleList("doubles", {0.1, -0.0, std::numeric_limits<double>::denorm_min()});
    node->setBoolList("bools", {true, false, true});
    node->setReference("empty", HSharedPtr(new CHIntent)); // the empty default

    HSharedPtr settings = object("CNodeSettings");
    settings->setLongLong("poll", qlonglong(60));
    HSharedPtr placeHolder = object("CNodeSpecificDataPlaceHolder");
    placeHolder->markAsNew();
    settings->setReference("node_specific_data", placeHolder);
    node->setReference("settings", settings);

    HSharedPtr set = object("CInstallSet");
    set->setString("name", "set-1");
    set->setReference("inner", object("CInner"));
    // An object of the same class inside it, with other members.
    HSharedPtr nested = object("CInstallSet");
    nested->setBool("flag", true);
    set->setReference("nested", nested);
    node->setReferenceList("install_sets", {set, object("CInstallSet")});
    node->setReferenceList("none", {});
    return node;
}

TEST(IntentPackerTest, UnpackingGivesBackAnEqualGraph)
{
    IntentPacker packer;
    const HSharedPtr original = richGraph();
    const std::optional<QByteArray> bytes = packer.pack(*original);
    ASSERT_TRUE(bytes);
    const HSharedPtr unpacked = packer.unpack(*bytes);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(graphText(unpacked), graphText(original));
    bool ok = false;
    EXPECT_TRUE(std::isnan(unpacked->getDouble("nan", ok)));
    EXPECT_TRUE(std::signbit(unpacked->getDouble("negativeZero", ok)));
    EXPECT_TRUE(unpacked->getString("nullText", ok).isNull());
    EXPECT_FALSE(unpacked->getString("emptyText", ok).isNull());
    EXPECT_TRUE(unpacked->getReference("empty", ok)->isEmptyDefault());

    // A graph of its own: changing it leaves the original, and the bytes, as
    // they were.
    unpacked->getReference("settings", ok)->setLongLong("poll", qlonglong(5));
    EXPECT_EQ(original->getReference("settings", ok)->getLongLong("poll", ok), 60);
    EXPECT_EQ(graphText(packer.unpack(*bytes)), graphText(original));

    // Much smaller than the objects: names are numbers, texts one byte per
    // character where they can be.
    EXPECT_LT(bytes->size(), 400);
}

TEST(IntentPackerTest, BytesThePackerDidNotGiveUnpackToNothing)
{
    IntentPacker packer;
    const QByteArray bytes = *packer.pack(*richGraph());
    IntentPacker other;
    const QByteArray small = *other.pack(*object("COther"));

    EXPECT_FALSE(packer.unpack(QByteArray()));
    for (const qsizetype cut : {qsizetype(1), bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(packer.unpack(bytes.left(cut))) << "cut at " << cut;
    EXPECT_FALSE(packer.unpack(bytes + '\0'));
    // A name number beyond the other packer's dictionary.
    EXPECT_FALSE(other.unpack(bytes));
    QByteArray badFlag = small;
    badFlag[1] = char(7); // the new flag is 0 or 1
    EXPECT_FALSE(other.unpack(badFlag));
}

} // namespace
