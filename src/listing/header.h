// The title block and origin lines at the head of every listing.
#pragma once

#include "state/run_state.h"

int writeTitleBlock(RunState &rs);
int writeOriginLines(RunState &rs);
