#include "cli/command_line.h"

#include <csignal>
#include <memory>

#include "listing/listing_file.h"
#include "state/console.h"

int main(int argc, char **argv) {
    // The record holds the analysis tables and the output buffers; it lives on the heap, not
    // the stack. Plain new, not make_unique: the members get their start values and the
    // output buffers, which need none, are not cleared.
    std::unique_ptr<RunState> rs(new RunState);
    // A write beyond the file size limit fails with EFBIG and is reported like any failed
    // write, rather than ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    removeListingOnSignal();
    bufferConsole(rs->console);
    chooseConsoleEncoding(rs->console);
    int status = runRomsieve(*rs, argc, argv);
    closeConsole(rs->console);
    return status;
}
