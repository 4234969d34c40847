#include <cstdio>

#include "export/export_tool.h"

int main(int argc, char **argv) { return runExport(argc, argv, stdout, stderr); }
