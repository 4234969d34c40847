// Benchmarks of the hot operations, each on a fresh RunState prepared outside the timed
// part: decoding every row of the instruction table, the trace of a dense 32 KB image, the
// ordering of full tables, the listing walk of a 32 KB and a 1 MiB image, whole
// in-process runs, and the exporter's whole-cartridge analysis of the 1 MiB image. The images are
// written into a scratch directory that is the working directory of the whole benchmark run (the
// program opens its files by 8.3 names).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/appends.h"
#include "analysis/ordering.h"
#include "analysis/tracer.h"
#include "cartridge/cartridge_analysis.h"
#include "cli/command_line.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "driver/pass_driver.h"
#include "images.h"
#include "listing/body.h"
#include "listing/listing_file.h"
#include "state/run_state.h"

namespace {

// The console of every benchmarked run: progress counters are part of the cost, but the
// terminal is not.
std::FILE *nullConsole() {
    static std::FILE *file = std::fopen("/dev/null", "w");
    return file;
}

// The images, written into the working directory on first use.
const std::string &imageFile(const std::string &name) {
    static std::map<std::string, std::string> written;
    auto found = written.find(name);
    if (found != written.end()) {
        return found->second;
    }
    std::vector<uint8_t> bytes;
    if (name == "DENSE.GB") {
        bytes = bench::makeStructuredImage(bench::BANK_SIZE);
    } else if (name == "BIG1M.GB") {
        bytes = bench::makeStructuredImage(1u << 20);
    } else if (name == "TABLES.GB") {
        bytes = bench::makeTablesImage();
    } else {
        throw std::runtime_error("unknown image " + name);
    }
    bench::writeImageFile(bytes, name);
    return written.emplace(name, name).first->second;
}

// A run state with the settings of this command line and the input image open, as the
// program has it just before the passes; the console goes to /dev/null.
std::unique_ptr<RunState> preparedState(const std::vector<const char *> &args) {
    auto rs = std::make_unique<RunState>();
    rs->console.stream = nullConsole();
    std::vector<const char *> argv = {"romsieve"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (prepareRun(rs->settings, rs->input, rs->listing, rs->console, static_cast<int>(argv.size()),
                   argv.data()) != RUN_READY) {
        throw std::runtime_error(std::string("cannot prepare a run of ") + args.front());
    }
    return rs;
}

// Seeds the tables as the driver does before pass 1 (header mode).
void seedForTrace(RunState &rs) {
    seedHeaderEntries(rs.tables);
    rs.input.endOfInput = 0;
    rs.input.filePosition = 0;
}

// Back to a snapshot, with the input file at position 0 (the input handle is shared).
void restore(RunState &rs, const RunState &snapshot) {
    rs = snapshot;
    if (std::fseek(rs.input.inputFile, 0, SEEK_SET) != 0) {
        throw std::runtime_error("seek failed");
    }
    rs.input.filePosition = 0;
    rs.input.endOfInput = 0;
}

// Every row of the instruction table once, each as its opcode bytes followed by operand
// bytes 34H 12H; one iteration decodes all 533 from the start of the file.
void BM_DecodeEveryRow(benchmark::State &state) {
    std::FILE *fixture = std::tmpfile();
    for (const OpcodeRow &row : instructionTable) {
        std::fputc(row.op1, fixture);
        if (row.opcodeLength == 2) {
            std::fputc(row.op2, fixture);
        }
        const uint8_t operand[2] = {0x34, 0x12};
        std::fwrite(operand, 1, static_cast<size_t>(row.length - row.opcodeLength), fixture);
    }
    std::fflush(fixture);
    auto rs = std::make_unique<RunState>();
    rs->console.stream = nullConsole();
    rs->input.inputFile = fixture;
    rs->settings.headerMode = 0;

    // Each row's bytes must decode to that row, or the figure measures something else.
    std::rewind(fixture);
    for (int16_t i = 0; i < ROW_COUNT; ++i) {
        if (decodeInstruction(rs->settings, rs->input, rs->decoder, rs->console) != i) {
            state.SkipWithError("a row's bytes do not decode to that row");
            std::fclose(fixture);
            return;
        }
    }
    for (auto _ : state) {
        std::fseek(fixture, 0, SEEK_SET);
        rs->input.filePosition = 0;
        rs->input.endOfInput = 0;
        for (int i = 0; i < ROW_COUNT; ++i) {
            benchmark::DoNotOptimize(
                decodeInstruction(rs->settings, rs->input, rs->decoder, rs->console));
        }
    }
    state.SetItemsProcessed(state.iterations() * ROW_COUNT);
    std::fclose(fixture);
}
BENCHMARK(BM_DecodeEveryRow);

// Pass 1 on an image, from the seeded tables.
void traceImage(benchmark::State &state, const char *image) {
    auto rs = preparedState({imageFile(image).c_str()});
    seedForTrace(*rs);
    auto snapshot = std::make_unique<RunState>(*rs);
    for (auto _ : state) {
        state.PauseTiming();
        restore(*rs, *snapshot);
        state.ResumeTiming();
        traceCode(rs->settings, rs->input, rs->decoder, rs->tables, rs->console, 0, 14, 10);
    }
    state.counters["bl_used"] = countUsedBlEntries(rs->tables);
    state.counters["m_used"] = countUsedMEntries(rs->tables);
    std::fclose(rs->input.inputFile);
}
void BM_TraceDense32K(benchmark::State &state) { traceImage(state, "DENSE.GB"); }
void BM_TraceFullTables(benchmark::State &state) { traceImage(state, "TABLES.GB"); }
BENCHMARK(BM_TraceDense32K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceFullTables)->Unit(benchmark::kMillisecond);

// splitmix64, for shuffling the table entries the same way on every run.
uint64_t mix(uint64_t &seed) {
    uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

template <typename T>
void shuffle(std::vector<T> &items, uint64_t &seed) {
    for (size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[mix(seed) % i]);
    }
}

// Both tables full, as a trace leaves them in header mode: the 14 seeded entry points as
// blocks, then 2986 blocks of 8 bytes in shuffled address order of which one in twenty
// starts inside the block of the entry before it (the nesting test marks those), and 1500
// distinct M addresses in shuffled order, one in five an I/O address.
void BM_OrderFullTables(benchmark::State &state) {
    auto snapshot = std::make_unique<RunState>();
    snapshot->console.stream = nullConsole();
    RunState &s = *snapshot;
    uint64_t seed = 0x4F52444552ULL;
    for (int i = 0; i < 14; ++i) {
        s.tables.blTable[i] = {VECTOR_ENTRY_POINTS[i], VECTOR_ENTRY_POINTS[i] + 2, BL_BLOCK, 0};
    }
    std::vector<int32_t> starts;
    for (int i = 14; i < BL_CAPACITY; ++i) {
        starts.push_back(0x0150 + (i - 14) * 8);
    }
    shuffle(starts, seed);
    for (int i = 14; i < BL_CAPACITY; ++i) {
        int32_t start = starts[static_cast<size_t>(i - 14)];
        if (i % 20 == 0) {
            start = starts[static_cast<size_t>(i - 15)] + 3;  // inside the entry before it
        }
        s.tables.blTable[i] = {start, start + 7, BL_BLOCK, 0};
    }
    std::vector<uint16_t> addresses;
    for (int i = 0; i < M_CAPACITY; ++i) {
        addresses.push_back(static_cast<uint16_t>(0xC000 + i * 5));
    }
    shuffle(addresses, seed);
    for (int i = 0; i < M_CAPACITY; ++i) {
        const uint8_t kind = i % 5 == 0 ? M_IO : M_DATA;
        const uint16_t address =
            kind == M_IO
                ? static_cast<uint16_t>(0xFF00 + (addresses[static_cast<size_t>(i)] & 0xFF))
                : addresses[static_cast<size_t>(i)];
        s.tables.mTable[i] = {address, kind, 0};
    }
    auto rs = std::make_unique<RunState>();
    for (auto _ : state) {
        state.PauseTiming();
        *rs = *snapshot;
        state.ResumeTiming();
        orderTables(rs->settings, rs->tables, rs->console);
    }
    int chained = 0;
    for (int i = 0; i < BL_CAPACITY; ++i) {
        chained += rs->tables.blTable[i].state == BL_CHAINED;
    }
    state.counters["bl_chained"] = chained;
}
BENCHMARK(BM_OrderFullTables)->Unit(benchmark::kMillisecond);

// The listing pass on an image traced and ordered as passes 1 and 2 leave it; the listing
// file is closed (flushed) inside the timed part.
void listImage(benchmark::State &state, const std::vector<const char *> &args) {
    auto rs = preparedState(args);
    seedForTrace(*rs);
    traceCode(rs->settings, rs->input, rs->decoder, rs->tables, rs->console, 0, 14, 10);
    orderTables(rs->settings, rs->tables, rs->console);
    auto snapshot = std::make_unique<RunState>(*rs);
    long bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restore(*rs, *snapshot);
        state.ResumeTiming();
        writeListing(rs->settings, rs->input, rs->decoder, rs->tables, rs->listing, rs->console);
        if (rs->listing.listingFile != nullptr) {
            bytes = std::ftell(rs->listing.listingFile) + rs->listing.listingPending;
            closeListingFile(rs->listing,
                             rs->console);  // writes the last lines, still in the run's buffer
        }
    }
    if (!rs->listing.listingComplete) {
        state.SkipWithError("the listing was not completed");
    }
    state.counters["lines"] = rs->listing.lineCount;
    state.SetBytesProcessed(state.iterations() * bytes);
    std::fclose(rs->input.inputFile);
}
void BM_ListingDense32K(benchmark::State &state) {
    listImage(state, {imageFile("DENSE.GB").c_str()});
}
void BM_Listing1M(benchmark::State &state) {
    listImage(state, {imageFile("BIG1M.GB").c_str(), "/eFFFFF"});
}
BENCHMARK(BM_ListingDense32K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing1M)->Unit(benchmark::kMillisecond);

// Whole runs in-process, all passes: what a profiler should look at first.
void wholeRun(benchmark::State &state, const std::vector<const char *> &args) {
    std::vector<const char *> argv = {"romsieve"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    for (auto _ : state) {
        state.PauseTiming();
        auto rs = std::make_unique<RunState>();
        rs->console.stream = nullConsole();
        state.ResumeTiming();
        status = runRomsieve(*rs, static_cast<int>(argv.size()), argv.data());
    }
    if (status != EXIT_LISTING_COMPLETE) {
        state.SkipWithError("the run did not complete its listing");
    }
}
void BM_RunDense32K(benchmark::State &state) { wholeRun(state, {imageFile("DENSE.GB").c_str()}); }
void BM_RunFullTables(benchmark::State &state) {
    wholeRun(state, {imageFile("TABLES.GB").c_str()});
}
void BM_Run1MDetailed(benchmark::State &state) {
    wholeRun(state, {imageFile("BIG1M.GB").c_str(), "/eFFFFF", "/d"});
}
BENCHMARK(BM_RunDense32K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunFullTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run1MDetailed)->Unit(benchmark::kMillisecond);

// The exporter's whole-cartridge analysis of the 1 MiB image (64 banks, MBC1), the image in
// memory as the exporter holds it; beside BM_Run1MDetailed, which disassembles the same bytes.
void analyseCartridgeImage(benchmark::State &state, bool detailed) {
    const std::vector<uint8_t> image = bench::makeStructuredImage(1u << 20);
    AnalysisOptions options;
    options.detailed = detailed;
    size_t instructions = 0;
    for (auto _ : state) {
        const CartridgeMap map = analyseCartridge(image, options);
        instructions = map.instructions.size();
        benchmark::DoNotOptimize(instructions);
    }
    if (instructions == 0) {
        state.SkipWithError("the analysis found no code");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
void BM_Cartridge1M(benchmark::State &state) { analyseCartridgeImage(state, false); }
void BM_Cartridge1MDetailed(benchmark::State &state) { analyseCartridgeImage(state, true); }
BENCHMARK(BM_Cartridge1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cartridge1MDetailed)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs in a scratch directory of its own, removed at the end.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    char pattern[] = "/tmp/romsieve-bench-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (dir == nullptr || chdir(dir) != 0) {
        std::perror("scratch directory");
        return 1;
    }
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "romsieve_bench: %s\n", error.what());
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(dir, ignored);
    return status;
}
