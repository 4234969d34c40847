/*
 * Remembers copies from ROM to RAM and makes a block of one only when blockFor is asked for an
 * address near it. Both multimaps lead from a RAM address to an index into a vector, and
 * copiedLength_ must grow in step with blocks_.
 */
#include "cartridge/ram_code.h"

namespace {

// The entry of index with the highest address at or below address within reach, the first
// added among equals; end() when there is none.
std::multimap<uint16_t, size_t>::const_iterator nearestAtOrBelow(
    const std::multimap<uint16_t, size_t> &index, uint16_t address) {
    auto it = index.upper_bound(address);
    if (it == index.begin()) {
        return index.end();
    }
    --it;
    if (address - it->first >= RAM_BLOCK_REACH) {
        return index.end();
    }
    // The step back landed on the last of equal addresses; this returns to the first added.
    return index.lower_bound(it->first);
}

}  // namespace

void RamCode::addCopy(const CopySource &copy) {
    // Length is no part of the key, so the first copy's length stands.
    const uint64_t key = uint64_t{copy.offset} << 16 | copy.ramAddress;
    if (!copyKeys_.insert(key).second) {
        return;
    }
    copiesByAddress_.emplace(copy.ramAddress, copies_.size());
    copies_.push_back(copy);
    newSources_.push_back(copy.ramAddress);
}

int32_t RamCode::blockFor(uint16_t ramAddress) {
    const auto block = nearestAtOrBelow(blocksByAddress_, ramAddress);
    const auto copy = nearestAtOrBelow(copiesByAddress_, ramAddress);
    // On equal addresses the block wins, so a copy becomes a block once.
    if (copy != copiesByAddress_.end() &&
        (block == blocksByAddress_.end() || copy->first > block->first)) {
        const CopySource &c = copies_[copy->second];
        RamBlock b;
        b.offset = c.offset;
        b.ramAddress = c.ramAddress;
        b.length = 0;
        blocksByAddress_.emplace(c.ramAddress, blocks_.size());
        blocks_.push_back(b);
        copiedLength_.push_back(c.length);
        newSources_.push_back(c.ramAddress);
        return static_cast<int32_t>(blocks_.size() - 1);
    }
    return block == blocksByAddress_.end() ? -1 : static_cast<int32_t>(block->second);
}

std::vector<uint16_t> RamCode::takeNewSources() {
    std::vector<uint16_t> sources;
    sources.swap(newSources_);
    return sources;
}
