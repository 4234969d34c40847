#include "cli/command_line.h"

#include <memory>

int main(int argc, char **argv) {
    // The record holds the analysis tables; it lives on the heap, not the stack.
    auto rs = std::make_unique<RunState>();
    return runRomsieve(*rs, argc, argv);
}
