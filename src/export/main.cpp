#include <csignal>
#include <cstdio>

#include "export/export_tool.h"

int main(int argc, char **argv) {
    // A write beyond the file size limit fails with EFBIG and is reported, naming the file,
    // rather than ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    return runExport(argc, argv, stdout, stderr);
}
