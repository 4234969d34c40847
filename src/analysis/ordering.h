// Orders both tables into address-ordered chains: nested blocks become label-only, the
// remaining blocks form the block chain, every M entry joins the M chain.
#pragma once

#include "state/run_state.h"

void orderTables(const Settings &settings, AnalysisTables &tables, ConsoleState &console);
void orderBlocks(const Settings &settings, AnalysisTables &tables, ConsoleState &console);
void orderAddressData(AnalysisTables &tables, ConsoleState &console);
