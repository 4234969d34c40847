#include "export/symbol_import.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "cartridge/address_map.h"
#include "cartridge/sm83.h"
#include "export/code_data_log.h"

namespace {

// The bank to hand the analysis: bank 0 written for 4000H-7FFFH is the second 16 KB.
int32_t analysisBank(const SymbolEntry &e) { return AddressMap::namedBank(e.bank, e.address); }

LabelKind kindOfLabel(ByteKind kind) {
    switch (kind) {
    case ByteKind::Code:
        return LabelKind::Jump;
    case ByteKind::Text:
        return LabelKind::Text;
    case ByteKind::PointerTable:
        return LabelKind::Table;
    default:
        return LabelKind::Data;
    }
}

// Whether offset lies inside an instruction, not at its first byte.
bool insideInstruction(const CartridgeMap &map, uint32_t offset) {
    auto it = std::upper_bound(map.instructions.begin(), map.instructions.end(), offset,
                               [](uint32_t o, const InstructionRecord &r) { return o < r.offset; });
    if (it == map.instructions.begin()) {
        return false;
    }
    --it;
    return it->offset < offset && offset < it->offset + it->length;
}

CodeEntry entryAt(uint32_t offset) {
    return CodeEntry{AddressMap::bankOf(offset), AddressMap::bankedAddressOf(offset)};
}

DataRegion dataAt(uint32_t offset, uint32_t length) {
    const CodeEntry place = entryAt(offset);
    return {place.bank, place.address, length, ByteKind::Data};
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The bytes an emulator read as data and never ran that the analysis shows as code, in runs
// within one bank, but for the ROM bytes of code the analysis copies to RAM (read in ROM, run
// in RAM). The rest it shows as data already, or as tables it reads through (which a data
// region would keep it from reading), or reaches not at all.
std::vector<DataRegion> loggedData(const std::vector<uint8_t> &flags, const CartridgeMap &map) {
    std::vector<bool> copiedByte(flags.size(), false);
    for (const RamBlock &b : map.ramBlocks) {
        for (uint32_t o = b.offset; o < b.offset + b.length && o < flags.size(); ++o) {
            copiedByte[o] = true;
        }
    }
    auto dataOnly = [&](size_t o) {
        return (flags[o] & (CDL_EXEC_FIRST | CDL_EXEC_OPERAND)) == 0 &&
               (flags[o] & CDL_DATA) != 0 && map.kind[o] == ByteKind::Code && !copiedByte[o];
    };
    std::vector<DataRegion> regions;
    for (size_t o = 0; o < flags.size();) {
        if (!dataOnly(o)) {
            ++o;
            continue;
        }
        size_t end = o + 1;
        while (end < flags.size() && end % BANK_SIZE != 0 && dataOnly(end)) {
            ++end;
        }
        regions.push_back(dataAt(static_cast<uint32_t>(o), static_cast<uint32_t>(end - o)));
        o = end;
    }
    return regions;
}

// Whether the analysis shows an instruction starting at offset.
bool startsInstruction(const CartridgeMap &map, uint32_t offset) {
    auto it = std::lower_bound(map.instructions.begin(), map.instructions.end(), offset,
                               [](const InstructionRecord &r, uint32_t o) { return r.offset < o; });
    return it != map.instructions.end() && it->offset == offset;
}

// The instructions the log shows run that the analysis does not show, reached through entries:
// in each round the first such instruction of every run, the one that no instruction it ran
// and the analysis does not show leads into, until none is left (an entry is a label in the
// sources; one at every instruction run would bury the program's own).
CartridgeMap reachLoggedCode(const std::vector<uint8_t> &image, const std::vector<uint8_t> &flags,
                             AnalysisOptions &options, CartridgeMap map, SymbolReport &report) {
    constexpr int MAX_ROUNDS = 6;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        std::vector<CodeEntry> heads;
        for (uint32_t o = 0; o < flags.size(); ++o) {
            if ((flags[o] & CDL_EXEC_FIRST) == 0 || startsInstruction(map, o)) {
                continue;
            }
            // The instruction it ran just before, if one ends here.
            bool ledInto = false;
            for (uint32_t k = 1; k <= 3 && k <= o && !ledInto; ++k) {
                Sm83Instruction in;
                ledInto = (flags[o - k] & CDL_EXEC_FIRST) != 0 &&
                          decodeSm83(&image[o - k], image.size() - (o - k), in) && in.length == k &&
                          !startsInstruction(map, o - k);
            }
            if (!ledInto || round + 1 == MAX_ROUNDS) {
                heads.push_back(entryAt(o));
            }
        }
        if (heads.empty()) {
            break;
        }
        report.cdlEntries += static_cast<long>(heads.size());
        options.extraEntries.insert(options.extraEntries.end(), heads.begin(), heads.end());
        map = analyseCartridge(image, options);
    }
    return map;
}

// The emulator's log brought into the analysis (map: the analysis without it): what it ran is
// reached (reachLoggedCode); then what it read as data and never ran, where the analysis
// shows code, is data, and what that cuts off of the code it ran is reached again.
CartridgeMap withLoggedCode(const std::vector<uint8_t> &image, const std::vector<uint8_t> &flags,
                            AnalysisOptions &options, CartridgeMap map, SymbolReport &report) {
    map = reachLoggedCode(image, flags, options, std::move(map), report);
    const std::vector<DataRegion> logged = loggedData(flags, map);
    for (const DataRegion &d : logged) {
        report.cdlDataBytes += d.length;
    }
    if (!logged.empty()) {
        options.dataRegions.insert(options.dataRegions.end(), logged.begin(), logged.end());
        map = reachLoggedCode(image, flags, options, analyseCartridge(image, options), report);
    }
    for (uint32_t o = 0; o < flags.size(); ++o) {
        report.cdlRun += (flags[o] & CDL_EXEC_FIRST) != 0;
        report.cdlMissed += (flags[o] & CDL_EXEC_FIRST) != 0 && !startsInstruction(map, o);
    }
    return map;
}

// The data regions as the analysis marks them, each byte of the kind of the last region that
// holds it, written as runs of one kind that do not overlap: the same bytes marked, in time
// linear in the regions and the image's size however many regions overlap.
std::vector<DataRegion> disjointRegions(const std::vector<DataRegion> &regions, size_t size) {
    if (regions.size() <= 1) {
        return regions;
    }
    constexpr uint8_t NONE = 0xFF;
    std::vector<uint8_t> kind(size, NONE);
    // next[o]: the first offset from o on that no later region marked (path halving).
    std::vector<uint32_t> next(size + 1);
    for (size_t o = 0; o <= size; ++o) {
        next[o] = static_cast<uint32_t>(o);
    }
    auto find = [&](uint32_t o) {
        while (next[o] != o) {
            next[o] = next[next[o]];
            o = next[o];
        }
        return o;
    };
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        if (it->length == 0) {
            continue;
        }
        const uint32_t start = AddressMap::placeOf(it->bank, it->address);
        if (start >= size) {
            continue;
        }
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + it->length, size));
        for (uint32_t o = find(start); o < end; o = find(o)) {
            kind[o] = static_cast<uint8_t>(it->kind);
            next[o] = o + 1;
        }
    }
    std::vector<DataRegion> runs;
    for (size_t o = 0; o < size;) {
        if (kind[o] == NONE) {
            ++o;
            continue;
        }
        size_t end = o + 1;
        while (end < size && kind[end] == kind[o]) {
            ++end;
        }
        DataRegion run = dataAt(static_cast<uint32_t>(o), static_cast<uint32_t>(end - o));
        run.kind = static_cast<ByteKind>(kind[o]);
        runs.push_back(run);
        o = end;
    }
    return runs;
}

}  // namespace

bool readSymbolFiles(const std::vector<std::string> &paths, long imageSize, SymbolFile &into,
                     std::string &failedPath, std::string &reason) {
    for (const std::string &path : paths) {
        if (!readSymbolFile(path, into, reason, imageSize)) {
            failedPath = path;
            return false;
        }
    }
    return true;
}

bool entryPlace(uint32_t bank, uint32_t address, long imageSize, CodeEntry &entry,
                std::string &reason) {
    const long banks = AddressMap::ofImageSize(static_cast<uint32_t>(imageSize)).bankCount;
    if (address >= ROM_END) {
        reason = hex(address, 4) + "H is no ROM address (0000H-7FFFH)";
        return false;
    }
    if (address < ROMX_START && bank != 0) {
        reason = "0000H-3FFFH is bank 00, not " + hex(bank, 2);
        return false;
    }
    if (address >= ROMX_START && bank == 0 && imageSize > FLAT_SIZE) {
        reason =
            "4000H-7FFFH of an image of more than 32 KB is a switched bank: 01 or higher, "
            "not 00";
        return false;
    }
    const int32_t analysisBank =
        AddressMap::namedBank(static_cast<int32_t>(bank), static_cast<uint16_t>(address));
    if (address >= ROMX_START && analysisBank >= banks) {
        reason = "bank " + hex(bank, 2) + " lies beyond the image (" + std::to_string(banks) +
                 (banks == 1 ? " bank" : " banks") + " of 16 KB)";
        return false;
    }
    if (static_cast<long>(AddressMap::placeOf(analysisBank, static_cast<uint16_t>(address))) >=
        imageSize) {
        reason = "lies beyond the end of the image (" + std::to_string(imageSize) + " bytes)";
        return false;
    }
    entry = {analysisBank, static_cast<uint16_t>(address)};
    return true;
}

CartridgeMap analyseWithKnowledge(const std::vector<uint8_t> &image, const OutsideKnowledge &known,
                                  bool detailed, SymbolReport &report) {
    const long imageSize = static_cast<long>(image.size());
    AnalysisOptions options;
    options.detailed = detailed;
    // The region markers of the symbol files: .code an entry, the others data of their kind.
    std::vector<DataRegion> marked;
    for (const SymbolEntry &e : known.symbols.entries) {
        if (e.region == RegionKind::None || romOffsetOf(e.bank, e.address, imageSize) < 0) {
            continue;
        }
        ++report.regions;
        if (e.region == RegionKind::Code) {
            options.extraEntries.push_back({analysisBank(e), e.address});
            ++report.markedEntries;
        } else {
            marked.push_back({analysisBank(e), e.address, e.regionLength,
                              e.region == RegionKind::Text ? ByteKind::Text : ByteKind::Data});
        }
    }
    // The markers painted while reading (the last one over a byte decides its kind).
    for (const auto &[start, run] : known.symbols.dataRuns) {
        DataRegion d = dataAt(start, run.end - start);
        d.kind = run.kind == RegionKind::Text ? ByteKind::Text : ByteKind::Data;
        marked.push_back(d);
    }
    report.regions += known.symbols.markersFolded;
    report.markedEntries += known.symbols.codeMarkersFolded;
    options.dataRegions = disjointRegions(marked, image.size());
    options.extraEntries.insert(options.extraEntries.end(), known.entries.begin(),
                                known.entries.end());
    // The linker's map: its sections, and the space no section holds where it holds the one
    // byte the linker pads with throughout (elsewhere the image holds what the map does not
    // tell: an overlay, or another build).
    options.sections = known.linkerMap.sections;
    std::vector<DataRegion> padding;
    for (const MapRange &r : known.linkerMap.unused) {
        const uint32_t offset = AddressMap::placeOf(r.bank, r.start);
        const bool uniform = std::all_of(image.begin() + offset, image.begin() + offset + r.length,
                                         [&](uint8_t b) { return b == image[offset]; });
        if (uniform) {
            padding.push_back({r.bank, r.start, r.length, ByteKind::Data});
            ++report.paddingRanges;
            report.paddingBytes += r.length;
        } else {
            ++report.otherRanges;
        }
    }
    options.dataRegions.insert(options.dataRegions.end(), padding.begin(), padding.end());
    CartridgeMap map = analyseCartridge(image, options);
    if (!known.cdl.empty()) {
        map = withLoggedCode(image, known.cdl, options, std::move(map), report);
    }
    // The padding is fill, as the analysis calls a run of equal bytes that nothing claims.
    for (const DataRegion &d : padding) {
        const uint32_t offset = AddressMap::placeOf(d.bank, d.address);
        for (uint32_t o = offset; o < offset + d.length; ++o) {
            if (map.kind[o] == ByteKind::Data) {
                map.kind.set(o, ByteKind::Fill);
            }
        }
    }
    // No instruction crosses the start of a section.
    for (const SectionRegion &s : options.sections) {
        const uint32_t start = AddressMap::placeOf(s.bank, s.start);
        if (s.length == 0 || !insideInstruction(map, start)) {
            continue;
        }
        if (++report.crossings <= SymbolReport::CROSSINGS_LISTED) {
            auto it = std::upper_bound(
                map.instructions.begin(), map.instructions.end(), start,
                [](uint32_t o, const InstructionRecord &r) { return o < r.offset; });
            --it;
            // The section's name as a line of the README can hold it.
            std::string name;
            for (char c : s.name) {
                name += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
            }
            report.crossingTexts.push_back(
                "bank " + hex(static_cast<uint32_t>(AddressMap::bankOf(it->offset)), 2) + " " +
                hex(entryAt(it->offset).address, 4) + "H: the instruction there runs into \"" +
                name + "\" at " + hex(s.start, 4) + "H");
        }
    }
    return map;
}

void nameLabels(const SymbolFile &symbols, CartridgeMap &map, SymbolReport &report,
                const std::function<bool(const std::string &)> &taken,
                const std::vector<std::pair<std::string, uint16_t>> &reserved) {
    const long imageSize = static_cast<long>(map.kind.size());
    SymbolNames names(taken);
    for (const auto &[name, address] : reserved) {
        names.reserve(name, ramKey(address));
    }
    // The ROM labels by offset, to find the one a name belongs to.
    std::vector<size_t> romLabels;
    for (size_t i = 0; i < map.labels.size(); ++i) {
        if (map.labels[i].kind != LabelKind::Ram && map.labels[i].kind != LabelKind::Io) {
            romLabels.push_back(i);
        }
    }
    std::sort(romLabels.begin(), romLabels.end(),
              [&](size_t a, size_t b) { return map.labels[a].offset < map.labels[b].offset; });
    // The unnamed label at offset that runs at address (a byte of code copied to RAM has a
    // label where it lies in ROM and one where it runs).
    auto romLabelAt = [&](uint32_t offset, uint16_t address) -> LabelRecord * {
        auto it = std::lower_bound(romLabels.begin(), romLabels.end(), offset,
                                   [&](size_t i, uint32_t o) { return map.labels[i].offset < o; });
        for (; it != romLabels.end() && map.labels[*it].offset == offset; ++it) {
            if (map.labels[*it].name.empty() && map.labels[*it].address == address) {
                return &map.labels[*it];
            }
        }
        return nullptr;
    };

    std::vector<LabelRecord> added;
    // One name a place: the sources define one label per byte and one constant per RAM
    // address. A further name of a named place is left out and listed.
    // Each place's name as written and as given: the same name again (a map and a symbol
    // file of one build) is no second name.
    std::map<uint32_t, std::pair<std::string, std::string>> romNamed;
    std::map<uint16_t, std::pair<std::string, std::string>> ramNamed;
    auto copiedByte = [&](uint32_t offset) {
        for (const RamBlock &b : map.ramBlocks) {
            if (offset >= b.offset && offset - b.offset < b.length) {
                return true;
            }
        }
        return false;
    };
    // The byte of code copied to RAM that runs at a RAM address: its offset, or -1. A name
    // of that address names the code's label in its LOAD block, as the sources' own labels
    // there come back from the symbol file the build writes.
    auto copiedCodeAt = [&](uint16_t address) -> long {
        for (const RamBlock &b : map.ramBlocks) {
            if (address >= b.ramAddress && uint32_t{address} - b.ramAddress < b.length &&
                b.offset + (address - b.ramAddress) < map.kind.size()) {
                return static_cast<long>(b.offset) + (address - b.ramAddress);
            }
        }
        return -1;
    };
    std::vector<SymbolNames::Change> leftOut;
    auto secondName = [&](const SymbolEntry &e, const std::pair<std::string, std::string> &first) {
        if (first.first != e.name) {
            leftOut.push_back({e.name, first.second, "left out: the address has this name already",
                               e.file, e.line});
        }
    };
    // The RAM and I/O labels of the analysis without a name, by address.
    std::map<uint16_t, size_t> ramLabels;
    for (size_t i = 0; i < map.labels.size(); ++i) {
        const LabelRecord &l = map.labels[i];
        if ((l.kind == LabelKind::Ram || l.kind == LabelKind::Io) && l.name.empty()) {
            ramLabels.emplace(l.address, i);
        }
    }
    for (const SymbolEntry &e : symbols.entries) {
        if (e.region != RegionKind::None) {
            continue;
        }
        const long offset = romOffsetOf(e.bank, e.address, imageSize);
        if (isRomAddress(e.address)) {
            if (offset < 0) {
                continue;
            }
            if (auto it = romNamed.find(static_cast<uint32_t>(offset)); it != romNamed.end()) {
                secondName(e, it->second);
                continue;
            }
            const bool inside = insideInstruction(map, static_cast<uint32_t>(offset));
            const std::string name = names.assign(e, static_cast<uint64_t>(offset), inside);
            romNamed.emplace(static_cast<uint32_t>(offset), std::make_pair(e.name, name));
            ++report.labels;
            LabelRecord *label = romLabelAt(static_cast<uint32_t>(offset), e.address);
            if (label != nullptr) {
                label->name = name;
                continue;
            }
            // A place the analysis left unnamed.
            LabelRecord record;
            record.offset = static_cast<uint32_t>(offset);
            record.address = e.address;
            record.bank = AddressMap::bankOf(static_cast<uint32_t>(offset));
            // Code copied to RAM runs at its RAM address; where it lies in ROM it is read.
            record.kind = copiedByte(static_cast<uint32_t>(offset))
                              ? LabelKind::Data
                              : kindOfLabel(map.kind[static_cast<size_t>(offset)]);
            record.insideInstruction = inside;
            record.name = name;
            added.push_back(record);
            continue;
        }
        if (auto it = ramNamed.find(e.address); it != ramNamed.end()) {
            secondName(e, it->second);
            continue;
        }
        const uint64_t key = ramKey(e.address);
        if (const long copied = copiedCodeAt(e.address); copied >= 0) {
            const auto at = static_cast<uint32_t>(copied);
            const bool inside = insideInstruction(map, at);
            const std::string name = names.assign(e, key, inside);
            ramNamed.emplace(e.address, std::make_pair(e.name, name));
            ++report.labels;
            if (LabelRecord *label = romLabelAt(at, e.address)) {
                label->name = name;
                continue;
            }
            LabelRecord record;
            record.offset = at;
            record.address = e.address;
            record.bank = -1;
            record.kind = kindOfLabel(map.kind[at]);
            record.insideInstruction = inside;
            record.name = name;
            added.push_back(record);
            continue;
        }
        const std::string name = names.assign(e, key, true);
        ramNamed.emplace(e.address, std::make_pair(e.name, name));
        ++report.constants;
        const LabelKind kind = isIoAddress(e.address) ? LabelKind::Io : LabelKind::Ram;
        if (auto it = ramLabels.find(e.address); it != ramLabels.end()) {
            map.labels[it->second].name = name;
            continue;
        }
        LabelRecord record;
        record.address = e.address;
        record.bank = -1;
        record.kind = kind;
        record.name = name;
        added.push_back(record);
    }
    map.labels.insert(map.labels.end(), added.begin(), added.end());
    // ROM labels ascending offset, then Ram and Io labels ascending address.
    std::stable_sort(map.labels.begin(), map.labels.end(),
                     [](const LabelRecord &a, const LabelRecord &b) {
                         const bool ramA = a.kind == LabelKind::Ram || a.kind == LabelKind::Io;
                         const bool ramB = b.kind == LabelKind::Ram || b.kind == LabelKind::Io;
                         if (ramA != ramB) {
                             return !ramA;
                         }
                         return ramA ? a.address < b.address : a.offset < b.offset;
                     });
    report.problems = symbols.problems;
    report.moreProblems = symbols.moreProblemsText();
    report.secondNamesDropped = symbols.secondNamesDropped;
    report.changes = names.changes();
    report.changes.insert(report.changes.end(), leftOut.begin(), leftOut.end());
    std::stable_sort(report.changes.begin(), report.changes.end(),
                     [](const SymbolNames::Change &a, const SymbolNames::Change &b) {
                         return std::forward_as_tuple(pathOf(a.file), a.line) <
                                std::forward_as_tuple(pathOf(b.file), b.line);
                     });
}
