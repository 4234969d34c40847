// What the analysis knows of code copied to RAM: the copies it saw (a ROM source, the RAM
// address it goes to, its length where known), the blocks of code traced in RAM that they
// give, and which block a jump or call into RAM lands in. Every lookup is indexed by RAM
// address, so the work stays n log n in the copies and blocks however many there are.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "cartridge/cartridge_map.h"

// A copy puts code at a RAM address that reaches at most this far behind it.
constexpr uint16_t RAM_BLOCK_REACH = 0x1000;

struct CopySource {
    uint32_t offset;           // file offset of the first byte copied
    uint16_t ramAddress;       // where it is copied to
    uint32_t length;           // bytes copied, 0 when not known
    uint8_t bitsPerPixel = 2;  // of tiles: 1 where the copy stores each byte twice
};

class RamCode {
  public:
    // blocks: the map's record of the blocks, which this fills.
    explicit RamCode(std::vector<RamBlock> &blocks) : blocks_(blocks) {}

    // A copy from ROM to RAM; a second copy of the same source to the same place adds nothing.
    void addCopy(const CopySource &copy);
    // The block that code at ramAddress runs in: the nearest block or copy at or below it
    // within reach, the first found among equals; a copy nearer than every block becomes a
    // new block. -1 when there is none.
    int32_t blockFor(uint16_t ramAddress);
    // The bytes the copy of a block takes (0: not known).
    uint32_t copiedLength(int32_t block) const { return copiedLength_[static_cast<size_t>(block)]; }
    // The blocks that may hold ramAddress: those that start at most reach below it.
    template <typename F>
    void forBlocksNear(uint16_t ramAddress, uint32_t reach, F &&f) const {
        const uint16_t low =
            ramAddress >= reach ? static_cast<uint16_t>(ramAddress - reach) : uint16_t{0};
        for (auto it = blocksByAddress_.lower_bound(low);
             it != blocksByAddress_.end() && it->first <= ramAddress; ++it) {
            f(it->second);
        }
    }
    // RAM addresses where a copy or block appeared since the last call: what a jump into RAM
    // waiting for its copy may now reach.
    std::vector<uint16_t> takeNewSources();
    bool hasNewSources() const { return !newSources_.empty(); }

  private:
    std::vector<RamBlock> &blocks_;
    std::vector<uint32_t> copiedLength_;  // per block
    std::vector<CopySource> copies_;
    std::multimap<uint16_t, size_t> blocksByAddress_;  // equal addresses in the order added
    std::multimap<uint16_t, size_t> copiesByAddress_;
    std::unordered_set<uint64_t> copyKeys_;  // offset and RAM address of every copy
    std::vector<uint16_t> newSources_;
};
