#pragma once

#include <QString>

#include "migration/ListedNode.h"

class Console;

// Label of a node type code; "UNKNOWN" for codes not listed.
QString nodeTypeName(int code);
// The table of node addresses and type labels, on the console.
void printNodeTable(Console &console, const ListedNodes &nodes);
