// Helpers of the end-to-end tests: readable reports of byte differences.
#pragma once

#include <string>

// Describes where two byte strings first differ, as the line (split at LF) that holds the
// first difference in each, with CR and TAB made visible. Empty when they are equal.
std::string describeDifference(const std::string &expected, const std::string &actual);

// The same for console bytes, which are shown converted from CP932.
std::string describeConsoleDifference(const std::string &expected, const std::string &actual);

// Copies a file byte for byte.
void copyFile(const std::string &from, const std::string &to);
