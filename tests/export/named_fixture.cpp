/*
 * Runs the RGBDS tools as one shell command in the caller's temporary directory, then reads the
 * image back.
 */
#include "export/named_fixture.h"

#include <gtest/gtest.h>

Bytes buildNamedCartridge(const TempDir &dir) {
    const std::string bin = shellQuote(rgbdsDir());
    // The && chain stops at the first failing tool, whose status becomes r.status.
    CommandResult r =
        runShell(dir.path(),
                 bin + "/rgbasm -o named.o " +
                     shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/fixtures/named.asm") + " && " +
                     bin + "/rgblink -n named.sym -m named.map -o named.gb named.o && " + bin +
                     "/rgbfix -v -p 0 -m 1 -t NAMED named.gb && rm named.o");
    // ASSERT_EQ would not compile in a function returning a value, so a failed build still reaches
    // the read.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(dir.file("named.gb"));
    return Bytes(text.begin(), text.end());
}
