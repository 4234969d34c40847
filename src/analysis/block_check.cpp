#include "analysis/block_check.h"

void checkBlocks(RunState &) {}
