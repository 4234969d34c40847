#include "listing/trailer.h"

void chainEquLabels(RunState &) {}
void writeTrailer(RunState &) {}
