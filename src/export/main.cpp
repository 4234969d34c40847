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

[[gnu::noinline]] char mapStack() {
    volatile char depth[STACK_RESERVE];
    depth[0] = 0;  // the lowest address: the stack's mapping grows down to it at once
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
