#include "cli/command_line.h"

#include <memory>

#include "state/console.h"

int main(int argc, char **argv) {
    // The record holds the analysis tables and the stream buffers; it lives on the heap, not
    // the stack.
    auto rs = std::make_unique<RunState>();
    bufferConsole(*rs);
    int status = runRomsieve(*rs, argc, argv);
    closeConsole(*rs);
    return status;
}
