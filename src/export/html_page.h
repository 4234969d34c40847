// index.html: a page to browse the export from the file system, with no server, network or
// build step. It shows the map of the cartridge (a row per 16 KB bank with an address axis;
// hovering a run shows its bank and addresses, kind and the label there; a click opens the
// source at that line) and the sources, whose label names link to their definitions and
// whose cross-references link back.
//
// The page stays small for the largest image: index.html holds the map as runs and the table
// of labels; the sources come one bank at a time, when shown, from html/bank_NNN.js (the
// bank's source text as one string). A script file is what a page opened from the file
// system may load (Chromium refuses it the .asm files themselves), and only the bank shown
// is read and turned into lines. A place for tile images is kept (the element "tiles").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cartridge/cartridge_map.h"
#include "export/source_plan.h"
#include "export/text_out.h"

// Where a label is defined: its file (bank) and line (1-based).
struct LabelPlace {
    std::string name;
    int bank = 0;
    long line = 0;
};

// The labels defined in source ("Name::" at the start of a line) with their lines.
std::vector<LabelPlace> definedLabels(std::string_view source, int bank);

// The page of an image (map.kind) titled title, with the labels' places and references,
// into out, and the same as a string.
void putHtmlIndex(TextOut &out, const CartridgeMap &map, const std::string &title,
                  const std::vector<LabelPlace> &places,
                  const std::vector<LabelReferences> &references);
std::string htmlIndex(const CartridgeMap &map, const std::string &title,
                      const std::vector<LabelPlace> &places,
                      const std::vector<LabelReferences> &references);

// html/bank_NNN.js: the source of bank as the page loads it.
std::string htmlBankScript(int bank, std::string_view source);

// The folder of the bank scripts and a bank's script name in it.
inline constexpr char HTML_DIR[] = "html";
std::string htmlBankFile(int bank);
