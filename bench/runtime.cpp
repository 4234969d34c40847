// Times whole runs of a program: runs it RUNS times in DIR (after one untimed warm-up run),
// standard input from /dev/null, standard output to OUT (truncated for every run) or
// /dev/null, standard error to /dev/null, and prints one line:
//
//   median_ms min_ms max_ms maxrss_kb exit_status
//
// Wall time is taken with the monotonic clock from before fork to after the child is reaped;
// with -c the times are the child's CPU time instead (user and system, as wait4 reports it),
// which a loaded machine disturbs less. maxrss_kb is the largest resident set of the timed
// runs as wait4 reports it, exit_status the status of the last run (-1 when it did not exit
// normally).
//
//   romsieve_runtime [-c] -n RUNS -C DIR [-o OUT] -- PROGRAM ARGS...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct RunResult {
    double milliseconds = 0;
    double cpuMilliseconds = 0;
    long maxRssKb = 0;
    int exitStatus = -1;
};

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void redirect(int target, const char *path, int flags) {
    int fd = open(path, flags, 0644);
    if (fd < 0 || dup2(fd, target) < 0) {
        _exit(126);
    }
    close(fd);
}

RunResult runOnce(const std::string &dir, const std::string &out, char **argv) {
    RunResult result;
    const double start = nowMs();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        redirect(0, "/dev/null", O_RDONLY);
        redirect(1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        redirect(2, "/dev/null", O_WRONLY);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        std::exit(1);
    }
    result.milliseconds = nowMs() - start;
    const auto ms = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    result.cpuMilliseconds = ms(usage.ru_utime) + ms(usage.ru_stime);
    result.maxRssKb = usage.ru_maxrss;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int usage() {
    std::fputs("usage: romsieve_runtime [-c] -n RUNS -C DIR [-o OUT] -- PROGRAM ARGS...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 5;
    std::string dir = ".";
    std::string out;
    bool cpu = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-c") {
            cpu = true;
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        if (arg == "-n") {
            runs = std::atoi(argv[++i]);
        } else if (arg == "-C") {
            dir = argv[++i];
        } else if (arg == "-o") {
            out = argv[++i];
        } else {
            return usage();
        }
    }
    if (i >= argc || runs < 1) {
        return usage();
    }
    // An output path relative to DIR is opened by the child after its chdir.
    char **program = argv + i;

    runOnce(dir, out, program);  // warm-up: page cache, dynamic loader
    std::vector<double> times;
    long maxRss = 0;
    int exitStatus = -1;
    for (int r = 0; r < runs; ++r) {
        RunResult result = runOnce(dir, out, program);
        times.push_back(cpu ? result.cpuMilliseconds : result.milliseconds);
        maxRss = std::max(maxRss, result.maxRssKb);
        exitStatus = result.exitStatus;
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%.3f %.3f %.3f %ld %d\n", median, times.front(), times.back(), maxRss, exitStatus);
    return 0;
}
