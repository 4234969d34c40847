#include "export/symbol_import.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "cartridge/address_map.h"

namespace {

// The bank to hand the analysis: bank 0 written for 4000H-7FFFH is the second 16 KB.
int32_t analysisBank(const SymbolEntry &e) { return AddressMap::namedBank(e.bank, e.address); }

bool insideDataRegion(const SymbolFile &symbols, long offset, long imageSize) {
    for (const SymbolEntry &r : symbols.entries) {
        if (r.region == RegionKind::None || r.region == RegionKind::Code) {
            continue;
        }
        long first = romOffsetOf(r.bank, r.address, imageSize);
        if (first >= 0 && offset >= first && offset < first + static_cast<long>(r.regionLength)) {
            return true;
        }
    }
    return false;
}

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

// What the analysis shows of the named places: which it proves to be data, which code holds
// the address of as a plain number.
struct DataUses {
    // Offsets, ascending: what code reads through a pointer, what a proved table points at
    // as data, the tables themselves and the places labelled as data, text or a table.
    std::vector<uint32_t> read;
    // Offsets, ascending, whose address code loads into a register pair (ld bc/de/hl, nn) as
    // a number, not as a routine's; and the addresses of 4000H-7FFFH that bank 0 loads so,
    // whose bank it does not say.
    std::vector<uint32_t> loaded;
    std::vector<uint16_t> loadedFromBank0;
};

DataUses dataUses(const CartridgeMap &map, const std::vector<uint8_t> &image) {
    const AddressMap addresses(static_cast<uint32_t>(image.size()), false);
    DataUses uses;
    for (const InstructionRecord &r : map.instructions) {
        if (r.use == OperandUse::RomData && r.targetOffset >= 0) {
            uses.read.push_back(static_cast<uint32_t>(r.targetOffset));
        }
        const uint8_t opcode = image[r.offset];
        if (r.use != OperandUse::Number || r.length != 3 ||
            (opcode != 0x01 && opcode != 0x11 && opcode != 0x21) || !isRomAddress(r.operand)) {
            continue;
        }
        // The code's own bank at 4000H-7FFFH; bank 0 does not say which bank is there.
        const int32_t bank = AddressMap::bankOf(r.offset);
        uint32_t offset;
        if (r.operand >= ROMX_START && bank == 0) {
            uses.loadedFromBank0.push_back(r.operand);
        } else if (addresses.offsetOf(bank, r.operand, offset)) {
            uses.loaded.push_back(offset);
        }
    }
    for (const DataPointer &p : map.pointers) {
        uses.read.push_back(p.offset);
        if (!p.code && p.targetOffset >= 0) {
            uses.read.push_back(static_cast<uint32_t>(p.targetOffset));
        }
    }
    for (const LabelRecord &l : map.labels) {
        if (l.kind == LabelKind::Data || l.kind == LabelKind::Text || l.kind == LabelKind::Table) {
            uses.read.push_back(l.offset);
        }
    }
    std::sort(uses.read.begin(), uses.read.end());
    std::sort(uses.loaded.begin(), uses.loaded.end());
    std::sort(uses.loadedFromBank0.begin(), uses.loadedFromBank0.end());
    return uses;
}

// Whether the analysis shows the named place at offset (CPU address address) as data: code
// reads it, a proved table holds or points at it, it lies inside an instruction, or code
// holds its address as a number and the analysis did not reach it as code.
bool shownAsData(const CartridgeMap &map, const DataUses &uses, uint32_t offset, uint16_t address) {
    if (std::binary_search(uses.read.begin(), uses.read.end(), offset) ||
        insideInstruction(map, offset)) {
        return true;
    }
    if (map.kind[offset] == ByteKind::Code) {
        return false;
    }
    return std::binary_search(uses.loaded.begin(), uses.loaded.end(), offset) ||
           (address >= ROMX_START &&
            std::binary_search(uses.loadedFromBank0.begin(), uses.loadedFromBank0.end(), address));
}

}  // namespace

bool readSymbolFiles(const std::vector<std::string> &paths, long imageSize, SymbolFile &into,
                     std::string &failedPath, std::string &reason) {
    for (const std::string &path : paths) {
        if (!readSymbolFile(path, into, reason)) {
            failedPath = path;
            return false;
        }
    }
    dropEntriesOutsideImage(into, imageSize);
    return true;
}

CartridgeMap analyseWithSymbols(const std::vector<uint8_t> &image, const SymbolFile &symbols,
                                bool detailed, SymbolReport &report) {
    const long imageSize = static_cast<long>(image.size());
    AnalysisOptions options;
    options.detailed = detailed;
    // The named places, by offset, each once; the entries of .code regions always stay.
    std::vector<std::pair<uint32_t, CodeEntry>> named;
    for (const SymbolEntry &e : symbols.entries) {
        const long offset = romOffsetOf(e.bank, e.address, imageSize);
        if (offset < 0) {
            continue;
        }
        if (e.region != RegionKind::None) {
            ++report.regions;
            if (e.region == RegionKind::Code) {
                options.extraEntries.push_back({analysisBank(e), e.address});
            } else {
                options.dataRegions.push_back(
                    {analysisBank(e), e.address, e.regionLength,
                     e.region == RegionKind::Text ? ByteKind::Text : ByteKind::Data});
            }
            continue;
        }
        if (!insideDataRegion(symbols, offset, imageSize)) {
            named.emplace_back(static_cast<uint32_t>(offset),
                               CodeEntry{analysisBank(e), e.address});
        }
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    named.erase(std::unique(named.begin(), named.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                named.end());

    // Symbol files name data as well as code (rgblink's name every label): a name whose place
    // the analysis shows as data is no entry, or its bytes would be traced as code ahead
    // of the program's own. The first analysis has none of the names; each further one has
    // those not shown as data so far, until no more are (code reached from a name may read
    // another named place).
    CartridgeMap map = analyseCartridge(image, options);
    if (named.empty()) {
        return map;
    }
    const size_t fixedEntries = options.extraEntries.size();
    std::vector<bool> excluded(named.size(), false);
    constexpr int MAX_ROUNDS = 4;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        const DataUses uses = dataUses(map, image);
        bool more = false;
        for (size_t i = 0; i < named.size(); ++i) {
            if (!excluded[i] && shownAsData(map, uses, named[i].first, named[i].second.address)) {
                excluded[i] = true;
                more = true;
            }
        }
        if (round > 0 && !more) {
            break;
        }
        options.extraEntries.resize(fixedEntries);
        for (size_t i = 0; i < named.size(); ++i) {
            if (!excluded[i]) {
                options.extraEntries.push_back(named[i].second);
            }
        }
        map = analyseCartridge(image, options);
    }
    report.entries = static_cast<long>(options.extraEntries.size() - fixedEntries);
    return map;
}

void nameLabels(const SymbolFile &symbols, CartridgeMap &map, SymbolReport &report,
                const std::function<bool(const std::string &)> &taken) {
    const long imageSize = static_cast<long>(map.kind.size());
    SymbolNames names(taken);
    // The ROM labels by offset, to find the one a name belongs to.
    std::vector<size_t> romLabels;
    for (size_t i = 0; i < map.labels.size(); ++i) {
        if (map.labels[i].kind != LabelKind::Ram && map.labels[i].kind != LabelKind::Io) {
            romLabels.push_back(i);
        }
    }
    std::sort(romLabels.begin(), romLabels.end(),
              [&](size_t a, size_t b) { return map.labels[a].offset < map.labels[b].offset; });
    auto romLabelAt = [&](uint32_t offset) -> LabelRecord * {
        auto it = std::lower_bound(romLabels.begin(), romLabels.end(), offset,
                                   [&](size_t i, uint32_t o) { return map.labels[i].offset < o; });
        for (; it != romLabels.end() && map.labels[*it].offset == offset; ++it) {
            if (map.labels[*it].name.empty()) {
                return &map.labels[*it];
            }
        }
        return nullptr;
    };

    std::vector<LabelRecord> added;
    // One name a place: the sources define one label per byte and one constant per RAM
    // address. A further name of a named place is left out and listed.
    std::map<uint32_t, std::string> romNamed;
    std::map<uint16_t, std::string> ramNamed;
    std::vector<SymbolNames::Change> leftOut;
    auto secondName = [&](const SymbolEntry &e, const std::string &first) {
        leftOut.push_back(
            {e.name, first, "left out: the address has this name already", e.file, e.line});
    };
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
                if (it->second != e.name) {
                    secondName(e, it->second);
                }
                continue;
            }
            const bool inside = insideInstruction(map, static_cast<uint32_t>(offset));
            const std::string name = names.assign(e, static_cast<uint64_t>(offset), inside);
            romNamed.emplace(static_cast<uint32_t>(offset), name);
            ++report.labels;
            LabelRecord *label = romLabelAt(static_cast<uint32_t>(offset));
            if (label != nullptr) {
                label->name = name;
                continue;
            }
            // A second name of a labelled place, or a place the analysis left unnamed.
            bool again = false;
            for (const LabelRecord &a : added) {
                again |= a.offset == static_cast<uint32_t>(offset) && a.name == name;
            }
            if (again) {
                continue;
            }
            LabelRecord record;
            record.offset = static_cast<uint32_t>(offset);
            record.address = e.address;
            record.bank = AddressMap::bankOf(static_cast<uint32_t>(offset));
            record.kind = kindOfLabel(map.kind[static_cast<size_t>(offset)]);
            record.insideInstruction = inside;
            record.name = name;
            added.push_back(record);
            continue;
        }
        if (auto it = ramNamed.find(e.address); it != ramNamed.end()) {
            if (it->second != e.name) {
                secondName(e, it->second);
            }
            continue;
        }
        const uint64_t key = (uint64_t{1} << 40) | e.address;
        const std::string name = names.assign(e, key, true);
        ramNamed.emplace(e.address, name);
        ++report.constants;
        const LabelKind kind = isIoAddress(e.address) ? LabelKind::Io : LabelKind::Ram;
        bool named = false;
        for (LabelRecord &l : map.labels) {
            if ((l.kind == LabelKind::Ram || l.kind == LabelKind::Io) && l.address == e.address &&
                l.name.empty()) {
                l.name = name;
                named = true;
                break;
            }
        }
        bool again = false;
        for (const LabelRecord &a : added) {
            again |= a.bank == -1 && a.address == e.address && a.name == name;
        }
        if (!named && !again) {
            LabelRecord record;
            record.address = e.address;
            record.bank = -1;
            record.kind = kind;
            record.name = name;
            added.push_back(record);
        }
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
    report.changes = names.changes();
    report.changes.insert(report.changes.end(), leftOut.begin(), leftOut.end());
    std::stable_sort(report.changes.begin(), report.changes.end(),
                     [](const SymbolNames::Change &a, const SymbolNames::Change &b) {
                         return std::tie(a.file, a.line) < std::tie(b.file, b.line);
                     });
}
