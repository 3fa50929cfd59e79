/*
 * Checks the label given to a node's type code and the exact text of the table that lists nodes.
 * Each table test builds a list in memory, prints it through a Console over captured streams and
 * compares all of standard output, so a changed space, rule or row order fails it.
 */
#include "app/NodeTable.h"

#include "app/Console.h"
#include "tests/support/ConsoleStreams.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeTypeNameTest, CodesMapToTheirLabels)
{
    // Both sides of a range matter here: 1000 lies just below the first known code and 7004 just
    // above the last, and both must give UNKNOWN. Several codes may share one label, as 5000 to
    // 5002 do.
    const std::pair<int, const char *> cases[] = {
        {1001, "HOST_OS1"},      {1002, "HOST_OS2"},       {1003, "HOST_OS3"},      {1004, "HYPERVISOR"},
        {2000, "MGMT_PROC"},     {2001, "MGMT_PROC2"},     {2002, "MGMT_PROC3"},    {2003, "MGMT_PROC4"},
        {2004, "MGMT_PROC_EX2"}, {2005, "MGMT_PROC_EX3"},  {3000, "ENCL_MGR"},      {3001, "ENCL_MGR_CLASS"},
        {3002, "PARTITION_MGR"}, {4000, "INTERCONNECT"},   {5000, "STORAGE_SWITCH"}, {5001, "STORAGE_SWITCH"},
        {5002, "STORAGE_SWITCH"}, {6000, "POWER_UNIT"},    {7000, "NET_SWITCH"},    {7003, "NET_SWITCH"},
        {7004, "UNKNOWN"},       {0, "UNKNOWN"},           {1000, "UNKNOWN"},       {-3276890, "UNKNOWN"},
    };
    for (const auto &[code, label] : cases)
        EXPECT_EQ(nodeTypeName(code), label) << code;
}

// Pass hasType as false for a node that came without a type code; the type is then only a filler.
ListedNode node(const QString &ip, int type, bool hasType = true)
{
    ListedNode listed;
    listed.ip = ip;
    listed.type = type;
    listed.hasType = hasType;
    return listed;
}

TEST(NodeTableTest, RowsArePaddedAndWideAddressesAreNotCut)
{
    // A node without an address or a type code shows them empty and
    // unknown; a control character in an address is shown escaped, and the
    // row padded as it is shown.
    const ListedNodes nodes = {node("10.0.0.1", 2000), node("123.123.123.123:443", 5001), node("10.0.0.3", 7004),
                               node("", 0, false), node("10.1.1.1", 6000), node("10.0.0.9", 2000),
                               node("10.0.\r0.2", 1001)};
    // Declared before the console, so the streams are destroyed after it.
    ConsoleStreams streams;
    Console console(streams.out(), streams.err(), streams.in());
    printNodeTable(console, nodes);
    EXPECT_EQ(streams.outText(),
              "    ----------------------------------------\n"
              "    | Node IP         | Node type          |\n"
              "    ----------------------------------------\n"
              "    | 10.0.0.1        | MGMT_PROC          |\n"
              "    | 123.123.123.123:443 | STORAGE_SWITCH     |\n"
              "    | 10.0.0.3        | UNKNOWN            |\n"
              "    |                 | UNKNOWN            |\n"
              "    | 10.1.1.1        | POWER_UNIT         |\n"
              "    | 10.0.0.9        | MGMT_PROC          |\n"
              "    | 10.0.\\r0.2      | HOST_OS1           |\n"
              "    ----------------------------------------\n");
}

// With no rows, the rule under the heading is followed directly by the closing one, with no
// message in between.
TEST(NodeTableTest, EmptyListPrintsTheFrameOnly)
{
    ConsoleStreams streams;
    Console console(streams.out(), streams.err(), streams.in());
    printNodeTable(console, ListedNodes());
    EXPECT_EQ(streams.outText(),
              "    ----------------------------------------\n"
              "    | Node IP         | Node type          |\n"
              "    ----------------------------------------\n"
              "    ----------------------------------------\n");
}

} // namespace
