/*
 * Builds the layout from the image's real size first and the header's claims second. The bank
 * count and address map come from the byte count alone, so a wrong size code costs only the
 * header's trust and adds a note. Bad input is never rejected: each problem becomes a note, and
 * the layout stays usable.
 */
#include "cartridge/cartridge_header.h"

#include <cstdio>

#include "cartridge/header_check.h"
#include "state/hex.h"

namespace {

constexpr uint32_t HEADER_END = 0x150;
constexpr uint32_t TYPE_ADDRESS = 0x147;
constexpr uint32_t SIZE_ADDRESS = 0x148;

// The controller of a cartridge type, from the table of the header check.
Mapper mapperOfType(uint8_t type) {
    const CartridgeType *known = findCartridgeType(type);
    return known != nullptr ? known->mapper : Mapper::Unknown;
}

}  // namespace

CartridgeLayout readCartridgeLayout(const std::vector<uint8_t> &image) {
    CartridgeLayout layout;
    const size_t size = image.size();
    layout.addresses = AddressMap(static_cast<uint32_t>(size), true);
    layout.bankCount = layout.addresses.bankCount;
    if (size % BANK_SIZE != 0 && size > BANK_SIZE) {
        layout.notes.push_back("The last bank is short: the image holds " + std::to_string(size) +
                               " bytes, not a whole number of 16 KB banks.");
    }
    // This guard makes the unchecked reads at 147H and 148H below valid. The early return keeps
    // the defaults: no controller, flat addressing, zero header fields.
    if (size < HEADER_END) {
        layout.headerTrusted = false;
        layout.notes.push_back("The image is too short for a cartridge header (" +
                               std::to_string(size) +
                               " bytes): analysed without a bank controller.");
        return layout;
    }
    layout.cartridgeType = image[TYPE_ADDRESS];
    layout.romSizeCode = image[SIZE_ADDRESS];
    layout.headerRomSize = static_cast<uint32_t>(romSizeOfCode(layout.romSizeCode));
    layout.headerMapper = mapperOfType(layout.cartridgeType);
    layout.mapper = layout.headerMapper;
    // Only mapper falls back to None; headerMapper stays Unknown, so callers can still tell an
    // unknown type from a cartridge without a controller.
    if (layout.mapper == Mapper::Unknown) {
        layout.headerTrusted = false;
        layout.mapper = Mapper::None;
        layout.notes.push_back("The cartridge type " + hexString(layout.cartridgeType, 2) +
                               "H (0147H) is not a controller the analysis knows: analysed by "
                               "the file size, as without a controller (bank register writes "
                               "are not followed).");
    }
    // A size code that stands for no size gives 0, which always differs here because size is at
    // least 150H.
    if (layout.headerRomSize != size) {
        layout.headerTrusted = false;
        std::string claim =
            layout.headerRomSize == 0
                ? "no ROM size the analysis knows"
                : "a ROM size of " + std::to_string(layout.headerRomSize) + " bytes";
        layout.notes.push_back("The header gives " + claim + " (0148H = " +
                               hexString(layout.romSizeCode, 2) + "H) but the image holds " +
                               std::to_string(size) + " bytes: analysed by the file size.");
    }
    // Tests the mapper after the fallback, so an unknown type with, say, four banks gets this note
    // as well.
    if (layout.mapper == Mapper::None && layout.bankCount > 2) {
        layout.notes.push_back(
            "Without a bank controller only banks 0 and 1 are visible to the "
            "CPU: the banks behind them are reached by no entry.");
    }
    // Must follow the fallback; the address map was built before the controller was known, so its
    // flag is brought in line here.
    layout.flat = layout.mapper == Mapper::None;
    layout.addresses.flat = layout.flat;
    return layout;
}
