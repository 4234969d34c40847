/*
 * Turns a mismatch between two byte strings into a short report: the common prefix is measured
 * once, then that one offset is used to cut the surrounding line out of each string.
 */
#include "e2e_util.h"

#include <algorithm>

#include "support/test_support.h"

namespace {

// The line (between LFs) around byte offset at, with its 1-based number.
std::string lineAround(const std::string &text, size_t at, size_t *number) {
    at = std::min(at, text.size());
    size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
    begin = (begin == std::string::npos || at == 0) ? 0 : begin + 1;
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    *number = static_cast<size_t>(
                  std::count(text.begin(), text.begin() + static_cast<long>(begin), '\n')) +
              1;
    // Console lines of progress counters run to thousands of bytes: show a window.
    constexpr size_t WINDOW = 100;
    std::string prefix;
    std::string suffix;
    // With at 250 in a 1000-byte line starting at 0, bytes 150 to 349 remain, with dots on both
    // sides.
    if (at > begin + WINDOW) {
        begin = at - WINDOW;
        prefix = "...";
    }
    if (end > at + WINDOW) {
        end = at + WINDOW;
        suffix = "...";
    }
    return prefix + text.substr(begin, end - begin) + suffix;
}

}  // namespace

std::string describeDifference(const std::string &expected, const std::string &actual) {
    if (expected == actual) {
        return "";
    }
    size_t at = 0;
    // When one string is a prefix of the other, this stops at the shorter one's size, which
    // lineAround accepts.
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    size_t expectedLine = 0;
    size_t actualLine = 0;
    std::string e = lineAround(expected, at, &expectedLine);
    std::string a = lineAround(actual, at, &actualLine);
    return "first difference at byte " + std::to_string(at) + " (expected " +
           std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
           ")\n  expected line " + std::to_string(expectedLine) + ": " + showControl(e) +
           "\n  actual   line " + std::to_string(actualLine) + ": " + showControl(a) + "\n";
}

std::string describeConsoleDifference(const std::string &expected, const std::string &actual) {
    if (expected == actual) {
        return "";
    }
    // The reported offset and sizes count converted text, not the CP932 bytes.
    return describeDifference(fromCp932(expected), fromCp932(actual));
}

void copyFile(const std::string &from, const std::string &to) { writeFile(to, readFile(from)); }
