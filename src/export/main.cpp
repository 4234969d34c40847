#include <csignal>
#include <cstddef>
#include <cstdio>

#include "export/export_tool.h"

namespace {

// The stack an export may need, mapped before it begins: four times the deepest measured
// (about 250 KB, with the listings of every bank). Under a memory limit (ulimit -v, prlimit
// --as) a stack that cannot grow ends the process with SIGSEGV, past every cleanup, where a
// failed allocation is reported and leaves DIR as it was.
constexpr std::size_t STACK_RESERVE = 1024 * 1024;

// Every page is written, from the top down, so that no compiler can leave the array out or
// shrink it: the stack's mapping has grown to its full reserve before the export begins.
[[gnu::noinline]] char mapStack() {
    volatile char depth[STACK_RESERVE];
    for (std::size_t i = STACK_RESERVE; i >= 4096; i -= 4096) {
        depth[i - 1] = 0;
    }
    depth[0] = 0;
    return depth[0];
}

}  // namespace

int main(int argc, char **argv) {
    // A write beyond the file size limit fails with EFBIG and is reported, naming the file,
    // rather than ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    static_cast<void>(mapStack());
    return runExport(argc, argv, stdout, stderr);
}
