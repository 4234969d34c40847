// Fuzz target of the whole-cartridge analysis. The first byte of an input chooses the mode:
// bit 0 detailed, bit 1 a 64 KB image (the rest of the input at its start and again at the
// start of bank 2, FF elsewhere) instead of the rest of the input as it stands. Checks what
// the writers rely on: one kind per byte, instructions in order, inside the image and never
// overlapping, code bytes exactly the instructions' bytes, labels and pointers inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cartridge/cartridge_analysis.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    std::vector<uint8_t> image(data + 1, data + size);
    if (mode & 2) {
        const std::vector<uint8_t> body = image;
        image.assign(0x10000, 0xFF);
        for (size_t i = 0; i < body.size() && i < 0x8000; ++i) {
            image[i] = body[i];
            image[0x8000 + i] = body[i];
        }
    }
    AnalysisOptions options;
    options.detailed = (mode & 1) != 0;
    const CartridgeMap map = analyseCartridge(image, options);
    check(map.kind.size() == image.size());
    std::vector<uint8_t> covered(image.size(), 0);
    uint64_t end = 0;
    for (const InstructionRecord &r : map.instructions) {
        check(r.offset >= end && r.length >= 1 && r.length <= 3);
        end = uint64_t{r.offset} + r.length;
        check(end <= image.size());
        for (uint32_t o = r.offset; o < end; ++o) {
            covered[o] = 1;
        }
    }
    for (size_t o = 0; o < image.size(); ++o) {
        check((map.kind[o] == ByteKind::Code) == (covered[o] != 0));
    }
    for (const LabelRecord &l : map.labels) {
        check(l.kind == LabelKind::Ram || l.kind == LabelKind::Io || l.offset < image.size());
    }
    for (const DataPointer &p : map.pointers) {
        check(uint64_t{p.offset} + p.length <= image.size());
        check(p.targetOffset < 0 || static_cast<size_t>(p.targetOffset) < image.size());
    }
    for (const RamBlock &b : map.ramBlocks) {
        check(uint64_t{b.offset} + b.length <= image.size());
    }
    return 0;
}
