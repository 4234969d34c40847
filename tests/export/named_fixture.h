// The cartridge of tests/export/fixtures/named.asm, built with RGBDS: 64 KB, MBC1, its
// header fixed by rgbfix, and rgblink's symbol file and map beside it.
#pragma once

#include "export/export_test_util.h"

// Writes dir/named.gb, dir/named.sym and dir/named.map and returns the image (empty when RGBDS
// failed, with a test failure).
Bytes buildNamedCartridge(const TempDir &dir);
