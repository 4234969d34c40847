#include "cli/command_line.h"

#include <memory>

#include "state/console.h"

int main(int argc, char **argv) {
    // The record holds the analysis tables and the output buffers; it lives on the heap, not
    // the stack. Plain new, not make_unique: the members get their start values and the
    // output buffers, which need none, are not cleared.
    std::unique_ptr<RunState> rs(new RunState);
    bufferConsole(*rs);
    chooseConsoleEncoding(*rs);
    int status = runRomsieve(*rs, argc, argv);
    closeConsole(*rs);
    return status;
}
