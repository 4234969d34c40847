#include "listing/body.h"

void writeListing(RunState &) {}
int writeHeaderComment(RunState &, int32_t) { return 0; }
