/*
 * Runs the program inside the test process, with the working directory switched and the console
 * captured; the text is fetched before the capture closes its file, and the RunState outlives the
 * capture that refers to it.
 */
#include <filesystem>
#include <memory>

#include "cli/command_line.h"
#include "support/test_support.h"

ProcessResult runRomsieveInProcess(const std::string &dir, const std::vector<std::string> &args) {
    ProcessResult result;
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    auto rs = std::make_unique<RunState>();
    {
        ConsoleCapture capture(*rs);
        std::vector<const char *> argv;
        argv.push_back("romsieve");
        for (const std::string &a : args) {
            argv.push_back(a.c_str());
        }
        result.exitStatus = runRomsieve(*rs, static_cast<int>(argv.size()), argv.data());
        result.out = capture.text();
    }
    std::filesystem::current_path(saved);
    return result;
}
