// map.svg: the colours of every byte of a small fixture, read back from the SVG's paths,
// and seen in a real browser engine (Chromium, headless, rendering to PNG) at known
// places where one is installed; the figures; the size of the largest picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include "export/export_test_util.h"
#include "export/map_svg.h"

namespace {

void fill(CartridgeMap &map, long first, long length, ByteKind kind) {
    for (long i = first; i < first + length; ++i) {
        map.kind.set(static_cast<size_t>(i), kind);
    }
}

// 40 KB, so three rows, the last one of 8 KB: bank 0 holds a run of every kind, bank 1
// is unreached but for code at its start and a byte of text, bank 2 is data.
CartridgeMap fixture() {
    CartridgeMap map;
    map.mapper = Mapper::Mbc1;
    map.bankCount = 3;
    map.kind.assign(0xA000, ByteKind::Unreached);
    fill(map, 0x0000, 0x1000, ByteKind::Code);
    fill(map, 0x1000, 0x1000, ByteKind::Data);
    fill(map, 0x2000, 0x0800, ByteKind::Text);
    fill(map, 0x2800, 0x0800, ByteKind::PointerTable);
    fill(map, 0x3000, 0x1000, ByteKind::Fill);
    fill(map, 0x4000, 0x0400, ByteKind::Code);
    fill(map, 0x5000, 1, ByteKind::Text);
    fill(map, 0x8000, 0x2000, ByteKind::Data);
    return map;
}

// The kind of every byte as the SVG draws it: each row's group holds one path per kind,
// a segment "M<first> 7h<length>" per run.
std::vector<int> kindsDrawn(const std::string &svg, size_t size) {
    std::map<std::string, int> kindOfColour;
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        kindOfColour[byteKindColour(static_cast<ByteKind>(k))] = k;
    }
    std::vector<int> kinds(size, -1);
    const std::regex group("<g transform=\"translate\\((\\d+) (\\d+)\\) scale\\(([0-9.]+) 1\\)\"");
    const std::regex path("<path stroke=\"(#[0-9a-f]{6})\" d=\"([^\"]*)\"/>");
    const std::regex segment("M(\\d+) 7h(\\d+)");
    long row = -1;
    std::istringstream lines(svg);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, group)) {
            ++row;
            EXPECT_EQ(std::stod(m[3]), 1024.0 / 16384);
        } else if (std::regex_search(line, m, path)) {
            EXPECT_GE(row, 0);
            int kind = kindOfColour.at(m[1]);
            const std::string d = m[2];
            for (auto it = std::sregex_iterator(d.begin(), d.end(), segment);
                 it != std::sregex_iterator(); ++it) {
                long first = row * 0x4000 + std::stol((*it)[1]);
                long length = std::stol((*it)[2]);
                for (long i = first; i < first + length; ++i) {
                    EXPECT_EQ(kinds.at(static_cast<size_t>(i)), -1)
                        << "byte " << i << " drawn twice";
                    kinds[static_cast<size_t>(i)] = kind;
                }
            }
        }
    }
    return kinds;
}

TEST(MapSvg, EveryByteDrawnInTheColourOfItsKind) {
    CartridgeMap map = fixture();
    std::string svg = mapSvg(map, "FIX.GB");
    std::vector<int> drawn = kindsDrawn(svg, map.kind.size());
    for (size_t i = 0; i < map.kind.size(); ++i) {
        ASSERT_EQ(drawn[i], static_cast<int>(map.kind[i])) << "byte " << i;
    }
    // Nothing drawn per byte: one path per kind present in a row.
    size_t paths = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
        ++paths;
    }
    EXPECT_EQ(paths, 5u + 3u + 1u);
}

TEST(MapSvg, LegendRowsAndFigures) {
    CartridgeMap map = fixture();
    std::vector<MapRow> rows = mapRows(map);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].first, 0x8000);
    EXPECT_EQ(rows[2].size, 0x2000);
    EXPECT_EQ(rows[1].bytes[static_cast<size_t>(ByteKind::Unreached)], 0x4000 - 0x400 - 1);
    EXPECT_EQ(mapRowName(map, rows[1]), "bank 1");
    std::string svg = mapSvg(map, "A&B <game>.gb");
    EXPECT_NE(svg.find("<title>A&amp;B &lt;game&gt;.gb: code and data by bank</title>"),
              std::string::npos);
    // The legend's figures are the whole image's: 4 KB + 1 KB of code in 40 KB.
    EXPECT_NE(svg.find(">code 5,120 (12.5%)</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">text 2,049 (5.0%)</text>"), std::string::npos);
    // A row's figures are its own shares; the short row says how long it is.
    EXPECT_NE(
        svg.find(">code 25.0%, data 25.0%, text 12.5%, pointer table 12.5%, fill 25.0%</text>"),
        std::string::npos);
    EXPECT_NE(svg.find(">unreached 93.7%, code 6.3%, text 0.1%</text>"), std::string::npos);
    EXPECT_NE(svg.find(">data 100% (8,192 bytes)</text>"), std::string::npos);
    // The address axis, in bank 0 and the other banks; the picture fits a 1200-pixel window.
    EXPECT_NE(svg.find(">0000H | 4000H</text>"), std::string::npos);
    EXPECT_NE(svg.find(">3FFFH | 7FFFH</text>"), std::string::npos);
    EXPECT_LE(mapSvgWidth(), 1200);
    EXPECT_NE(svg.find("width=\"" + std::to_string(mapSvgWidth()) + "\""), std::string::npos);

    // Without banks the rows are named by their addresses.
    CartridgeMap small;
    small.kind.assign(0x8000, ByteKind::Code);
    EXPECT_EQ(mapRowName(small, mapRows(small)[1]), "4000H-7FFFH");
}

TEST(MapSvg, PercentTextNeverRoundsToTheEnds) {
    EXPECT_EQ(percentText(0, 100), "0%");
    EXPECT_EQ(percentText(1, 0x4000), "0.1%");
    EXPECT_EQ(percentText(0x3FFF, 0x4000), "99.9%");
    EXPECT_EQ(percentText(100, 100), "100%");
    EXPECT_EQ(percentText(1, 3), "33.3%");
    EXPECT_EQ(percentText(2, 3), "66.7%");
}

TEST(MapSvg, LargestImageGivesASmallFile) {
    // 8 MiB in runs of 256 bytes, every kind in turn: 32,768 runs.
    CartridgeMap map;
    map.kind.assign(8L * 1024 * 1024, ByteKind::Unreached);
    for (size_t i = 0; i < map.kind.size(); ++i) {
        map.kind.set(i, static_cast<ByteKind>((i / 256) % BYTE_KIND_COUNT));
    }
    std::string svg = mapSvg(map, "BIG.GB");
    EXPECT_LT(svg.size(), 800u * 1024) << svg.size();
    EXPECT_NE(svg.find(">bank 511</text>"), std::string::npos);
}

// The picture as Chromium draws it: the colour at the middle of each run of the fixture
// (a run of one byte is narrower than a pixel and is left out) and white beyond the end
// of the image. Skips without chromium; the test above checks every byte from the SVG.
TEST(MapSvg, ChromiumDrawsTheColoursAtTheirPlaces) {
    CommandResult which = runShell("/", "command -v chromium || command -v chromium-browser");
    if (which.status != 0) {
        GTEST_SKIP() << "chromium not installed (apt-get install chromium): the colours are "
                        "checked from the SVG alone";
    }
    const std::string chromium = which.out.substr(0, which.out.find('\n'));
    CartridgeMap map = fixture();
    TempDir dir;
    writeFile(dir.file("map.svg"), mapSvg(map, "FIX.GB"));
    const std::string command =
        shellQuote(chromium) + " --headless --disable-gpu --no-first-run" +
        " --disable-background-networking --disable-component-update --disable-sync" +
        " --hide-scrollbars --force-device-scale-factor=1 --user-data-dir=profile" +
        (geteuid() == 0 ? " --no-sandbox" : "") +
        " --screenshot=map.png --window-size=" + std::to_string(mapSvgWidth()) + "," +
        std::to_string(mapSvgHeight(map)) + " file://" + shellQuote(dir.file("map.svg"));
    CommandResult shot = runShell(dir.path(), command + " 2>&1");
    ASSERT_EQ(shot.status, 0) << shot.out;
    ASSERT_TRUE(fileExists(dir.file("map.png"))) << shot.out;

    struct Place {
        long offset;
        std::string colour;
    };
    std::vector<Place> places;
    for (long i = 0; i < static_cast<long>(map.kind.size());) {
        long start = i;
        while (i < static_cast<long>(map.kind.size()) &&
               map.kind[static_cast<size_t>(i)] == map.kind[static_cast<size_t>(start)]) {
            ++i;
        }
        if (i - start >= 64) {
            places.push_back(
                {(start + i) / 2, byteKindColour(map.kind[static_cast<size_t>(start)])});
        }
    }
    places.push_back({0xC000, "#ffffff"});  // bank 2 ends at 9FFFH
    std::string points;
    for (const Place &p : places) {
        MapPoint at = mapPointOf(p.offset);
        points += ' ';
        points += std::to_string(static_cast<int>(at.x));
        points += ',';
        points += std::to_string(static_cast<int>(at.y));
    }
    CommandResult pixels = runShell(
        dir.path(), "python3 " + shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/png_pixels.py") +
                        " map.png" + points);
    ASSERT_EQ(pixels.status, 0) << pixels.err;
    std::vector<std::string> lines = splitLines(pixels.out);
    ASSERT_EQ(lines.size(), places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        std::string expected = places[i].colour.substr(1);
        for (char &c : expected) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), expected)
            << "offset " << places[i].offset << " at " << lines[i];
    }
}

}  // namespace
