#include "listing/header.h"

int writeTitleBlock(RunState &) { return 0; }
int writeOriginLines(RunState &) { return 0; }
