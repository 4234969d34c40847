#include "export/symbol_import.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// The bank to hand the analysis: bank 0 written for 4000H-7FFFH is the second 16 KB.
int32_t analysisBank(const SymbolEntry &e) {
    return e.address >= 0x4000 && e.bank == 0 ? 1 : e.bank;
}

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
    auto it = std::upper_bound(
        map.instructions.begin(), map.instructions.end(), offset,
        [](uint32_t o, const InstructionRecord &r) { return o < r.offset; });
    if (it == map.instructions.begin()) {
        return false;
    }
    --it;
    return it->offset < offset && offset < it->offset + it->length;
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

void addAnalysisInputs(const SymbolFile &symbols, long imageSize, AnalysisOptions &options,
                       SymbolReport &report) {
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
            options.extraEntries.push_back({analysisBank(e), e.address});
            ++report.entries;
        }
    }
}

std::vector<uint32_t> entryOffsets(const AnalysisOptions &options, long imageSize) {
    std::vector<uint32_t> offsets;
    for (const CodeEntry &e : options.extraEntries) {
        const long offset = romOffsetOf(e.bank, e.address, imageSize);
        if (offset >= 0) {
            offsets.push_back(static_cast<uint32_t>(offset));
        }
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

void markRegions(const SymbolFile &symbols, CartridgeMap &map) {
    const long imageSize = static_cast<long>(map.kind.size());
    for (const SymbolEntry &r : symbols.entries) {
        if (r.region == RegionKind::None || r.region == RegionKind::Code) {
            continue;
        }
        const long first = romOffsetOf(r.bank, r.address, imageSize);
        if (first < 0) {
            continue;
        }
        const long end = std::min(imageSize, first + static_cast<long>(r.regionLength));
        const ByteKind kind = r.region == RegionKind::Text ? ByteKind::Text : ByteKind::Data;
        for (long i = first; i < end; ++i) {
            if (map.kind[static_cast<size_t>(i)] == ByteKind::Unreached) {
                map.kind[static_cast<size_t>(i)] = kind;
            }
        }
    }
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
    std::sort(romLabels.begin(), romLabels.end(), [&](size_t a, size_t b) {
        return map.labels[a].offset < map.labels[b].offset;
    });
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
        leftOut.push_back({e.name, first, "left out: the address has this name already", e.file,
                           e.line});
    };
    for (const SymbolEntry &e : symbols.entries) {
        if (e.region != RegionKind::None) {
            continue;
        }
        const long offset = romOffsetOf(e.bank, e.address, imageSize);
        if (addressSpaceOf(e.address) == AddressSpace::Rom) {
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
            record.bank = static_cast<int32_t>(offset / 0x4000);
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
        const LabelKind kind = addressSpaceOf(e.address) == AddressSpace::Io ||
                                       addressSpaceOf(e.address) == AddressSpace::Ie
                                   ? LabelKind::Io
                                   : LabelKind::Ram;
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
