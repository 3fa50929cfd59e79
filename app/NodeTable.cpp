/*
 * Prints nodes as a fixed-width text table, one row for each node in the order given, with the
 * numeric type turned into a label. The column widths set the header, and the header's length sets
 * the separator lines.
 */
#include "app/NodeTable.h"

#include "app/Console.h"
#include "platform/ShownText.h"

namespace {

const int kAddressWidth = 15;
const int kTypeWidth = 18;
// The row template below spells out the same four spaces; change both together or the rows shift
// against the header.
const QString kIndent = QStringLiteral("    ");

} // namespace

QString nodeTypeName(int code)
{
    switch (code) {
    case 1001: return QStringLiteral("HOST_OS1");
    case 1002: return QStringLiteral("HOST_OS2");
    case 1003: return QStringLiteral("HOST_OS3");
    case 1004: return QStringLiteral("HYPERVISOR");
    case 2000: return QStringLiteral("MGMT_PROC");
    case 2001: return QStringLiteral("MGMT_PROC2");
    case 2002: return QStringLiteral("MGMT_PROC3");
    case 2003: return QStringLiteral("MGMT_PROC4");
    case 2004: return QStringLiteral("MGMT_PROC_EX2");
    case 2005: return QStringLiteral("MGMT_PROC_EX3");
    case 3000: return QStringLiteral("ENCL_MGR");
    case 3001: return QStringLiteral("ENCL_MGR_CLASS");
    case 3002: return QStringLiteral("PARTITION_MGR");
    case 4000: return QStringLiteral("INTERCONNECT");
    // Codes that share a label fall through to one return, so a label cannot be turned back into
    // its code.
    case 5000:
    case 5001:
    case 5002: return QStringLiteral("STORAGE_SWITCH");
    case 6000: return QStringLiteral("POWER_UNIT");
    case 7000:
    case 7001:
    case 7002:
    case 7003: return QStringLiteral("NET_SWITCH");
    default: return QStringLiteral("UNKNOWN");
    }
}

// A wide address is printed whole, so its row is wider than the separator;
// its control characters are printed escaped.
void printNodeTable(Console &console, const ListedNodes &nodes)
{
    const QString header = QStringLiteral("| %1 | %2 |")
                               .arg(padRight(QStringLiteral("Node IP"), kAddressWidth),
                                    padRight(QStringLiteral("Node type"), kTypeWidth));
    // With the widths above the header has 2 + 15 + 3 + 18 + 2 = 40 characters, and so has the
    // separator.
    const QString separator(header.size(), QLatin1Char('-'));
    console.print(kIndent + separator);
    console.print(kIndent + header);
    console.print(kIndent + separator);
    // An empty list still prints the header between its separators, and the closing separator.
    for (const ListedNode &node : nodes) {
        console.print(QStringLiteral("    | %1 | %2 |")
                          .arg(padRight(shownText(node.ip), kAddressWidth), padRight(nodeTypeName(node.type), kTypeWidth)));
    }
    console.print(kIndent + separator);
}
