// index.html: what the writer puts in the page (the runs of the map, the labels with their
// lines, the cross-references, the bank scripts), and the page as Chromium shows it: a
// hover and a click on the map at known places, a label's definition and its referrers,
// read back from the DOM. The Chromium cases skip without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "export/export_test_util.h"
#include "export/html_page.h"
#include "export/tile_files.h"

namespace {

// 48 KB, three banks: bank 0 code at 0000H-0FFFH, data at 1000H-17FFH (tiles at 1400H), the
// rest unreached; bank 1 text; bank 2 fill.
CartridgeMap fixture() {
    CartridgeMap map;
    map.kind.assign(0xC000, ByteKind::Unreached);
    for (size_t i = 0; i < 0x1000; ++i) {
        map.kind.set(i, ByteKind::Code);
    }
    for (size_t i = 0x1000; i < 0x1800; ++i) {
        map.kind.set(i, ByteKind::Data);
    }
    for (size_t i = 0x4000; i < 0x8000; ++i) {
        map.kind.set(i, ByteKind::Text);
    }
    for (size_t i = 0x8000; i < 0xC000; ++i) {
        map.kind.set(i, ByteKind::Fill);
    }
    // 18 tiles at 1400H: a picture 16 tiles across, two rows.
    for (size_t i = 0x1400; i < 0x1400 + 18 * 16; ++i) {
        map.kind.set(i, ByteKind::Tiles);
    }
    map.tileBlocks.push_back(TileBlock{0x1400, 18 * 16, 2});
    return map;
}

const char BANK0[] =
    "; bank_000.asm: head\n"
    "SECTION \"bank 0\", ROM0[$0000]\n"
    "Call_00_0000::\t\t\t\t; called from Jump_00_0800\n"
    "\tret\t\t\t\t\t; 0000 C9\n"
    "Jump_00_0800::\n"
    "\tcall Call_00_0000\t\t; 0800 CD0000\n"
    "Data_00_1000::\t\t\t\t; read by Jump_00_0800\n"
    "\tdb $01\t\t\t\t; 1000 \".\"\n";

std::vector<LabelReferences> references() {
    return {{"Call_00_0000", 0x0000, 0, {"Jump_00_0800"}},
            {"Jump_00_0800", 0x0800, 0, {}},
            {"Data_00_1000", 0x1000, 0, {"Jump_00_0800"}}};
}

TEST(HtmlPage, LabelsRunsAndReferencesInThePage) {
    const std::vector<LabelPlace> places = definedLabels(BANK0, 0);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].name, "Call_00_0000");
    EXPECT_EQ(places[0].line, 3);
    EXPECT_EQ(places[2].name, "Data_00_1000");
    EXPECT_EQ(places[2].line, 7);

    const std::string page = htmlIndex(fixture(), "A<B>.gb", places, references());
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(page.find("<title>A&lt;B&gt;.gb: the cartridge</title>"), std::string::npos);
    // Nothing from elsewhere but the bank scripts beside it.
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_NE(page.find("<canvas id=\"map\"></canvas>"), std::string::npos);
    // The tiles' picture at twice its size, a link to their source line.
    EXPECT_NE(
        page.find("<div id=\"tiles\"><figure><a href=\"#a=00:1400\"><img "
                  "src=\"gfx/tiles_00_1400.png\" width=\"256\" height=\"32\" alt=\"tiles "
                  "at 00:1400\"></a><figcaption>00:1400, 18 tiles</figcaption></figure></div>"),
        std::string::npos);
    // The runs of each row as kind, length: code, data, tiles, data, unreached; text; fill.
    EXPECT_NE(page.find("rows: [[1,4096,2,1024,6,288,2,736,0,10240],\n[3,16384],\n[5,16384]]"),
              std::string::npos);
    EXPECT_NE(page.find("labels: [[\"Call_00_0000\",0,3,0],\n[\"Jump_00_0800\",0,5,2048],\n"
                        "[\"Data_00_1000\",0,7,4096]]"),
              std::string::npos);
    EXPECT_NE(page.find("xref: {\"Call_00_0000\": [\"Jump_00_0800\"],\n\"Data_00_1000\": "
                        "[\"Jump_00_0800\"]}"),
              std::string::npos);
    // Only one script element: nothing in the data ends it.
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
}

TEST(HtmlPage, BankScriptHoldsTheSourceAsOneString) {
    EXPECT_EQ(htmlBankFile(7), "bank_007.js");
    EXPECT_EQ(htmlBankScript(3, "a\t\"b\"\\</script>\n"),
              "romsieveBank(3, \"a\\t\\\"b\\\"\\\\\\x3C/script>\\n\");\n");
}

// The page in headless Chromium: the fragment #test=X,Y hovers and clicks the map at X, Y
// (pixels of the map's canvas); the page leaves the tooltip and the line it went to in the
// body's data-tip and data-selected.
TEST(HtmlPage, ChromiumShowsTheTooltipAndTheSourceLine) {
    CommandResult which = runShell("/", "command -v chromium || command -v chromium-browser");
    if (which.status != 0) {
        GTEST_SKIP() << "chromium not installed (apt-get install chromium): the page is "
                        "checked by its text alone";
    }
    const std::string chromium = which.out.substr(0, which.out.find('\n'));
    TempDir dir;
    const std::vector<LabelPlace> places = definedLabels(BANK0, 0);
    writeFile(dir.file("index.html"), htmlIndex(fixture(), "FIX.GB", places, references()));
    runShell(dir.path(), "mkdir html");
    writeFile(dir.file("html/bank_000.js"), htmlBankScript(0, BANK0));
    runShell(dir.path(), "mkdir gfx");
    const std::vector<uint8_t> tiles(18 * 16, 0x5A);
    writeFile(dir.file("gfx/tiles_00_1400.png"), tilePng(tiles.data(), 18 * 16));
    auto dump = [&](const std::string &fragment) {
        const std::string command =
            shellQuote(chromium) + " --headless --disable-gpu --no-first-run" +
            " --disable-background-networking --disable-component-update --disable-sync" +
            " --user-data-dir=profile" + (geteuid() == 0 ? " --no-sandbox" : "") +
            " --virtual-time-budget=5000 --dump-dom " +
            shellQuote("file://" + dir.file("index.html") + "#" + fragment) + " 2>/dev/null";
        CommandResult r = runShell(dir.path(), command);
        EXPECT_EQ(r.status, 0);
        std::smatch m;
        std::regex body("<body([^>]*)>");
        return std::regex_search(r.out, m, body) ? std::string(m[1]) : std::string();
    };
    // The bars start at x 90, 1024 pixels for 16 KB (16 bytes a pixel); bank 0's bar from
    // y 22 to 36. x 90 + 130 is 0820H, in the code of Jump_00_0800.
    std::string body = dump("test=220,29");
    EXPECT_NE(body.find("data-tip=\"00:0000-0FFF code, Jump_00_0800\""), std::string::npos) << body;
    EXPECT_NE(body.find("data-selected=\"Jump_00_0800::\""), std::string::npos) << body;
    // In the data of bank 0 (1200H), the label before it.
    body = dump("test=378,29");
    EXPECT_NE(body.find("data-tip=\"00:1000-13FF data, Data_00_1000\""), std::string::npos) << body;
    // Bank 1's bar (y 42 to 56): text without a label.
    body = dump("test=100,48");
    EXPECT_NE(body.find("data-tip=\"01:4000-7FFF text\""), std::string::npos) << body;
    // A label's definition with all that refer to it.
    body = dump("x=Data_00_1000");
    EXPECT_NE(body.find("data-refs=\"Data_00_1000: referred to by Jump_00_0800\""),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("data-selected=\"Data_00_1000::"), std::string::npos) << body;
    // The picture of the tiles loads and shows.
    EXPECT_NE(body.find("data-tiles-shown=\"1\""), std::string::npos) << body;
}

}  // namespace
