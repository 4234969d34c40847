/*
 * Builds the browsable page: an index with the map, the tile pictures and the label tables, and
 * one script per bank that carries its source text. definedLabels() finds the line of each label
 * in a bank's source, and putHtmlIndex() joins those places by name with the reference records and
 * writes them as the object D, which the page's script reads. The script loads a bank's file when
 * it is first needed; that file calls romsieveBank() with the text, which is split into lines and
 * shown with links. Lines are addressed by number, so definedLabels() and htmlBankScript() must be
 * given the same text for a bank.
 */
#include "export/html_page.h"

#include <cstdio>
#include <algorithm>

#include "cartridge/address_map.h"
#include "export/map_svg.h"
#include "export/tile_files.h"

namespace {

// A JavaScript string literal of text (also safe inside a script element).
void putJsString(std::string &out, std::string_view text) {
    // Copies runs of plain characters in one append and handles the others singly, so a long
    // source costs few appends.
    out += '"';
    size_t plain = 0;  // the start of the run of characters that stand as they are
    for (size_t i = 0; i < text.size(); ++i) {
        // As unsigned, the bytes of a multi-byte UTF-8 character are 0x80 or more and pass as
        // plain. As a signed char they would be negative, fall below 0x20 and be escaped one by
        // one into the wrong characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '<') {
            continue;
        }
        // The run before the special character goes out first, then its escape. The next run
        // starts after it, so the character itself is never copied.
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '<':
            out += "\\x3C";  // no "</script>" in the page
            break;
        // The other control characters, such as a carriage return, which becomes \x0D. JavaScript
        // takes exactly two digits after \x, so a hex digit that follows in the text is not drawn
        // into the escape.
        default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        }
    }
    // The last run has no special character after it to trigger the copy. For text without any,
    // this one append writes all of it.
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// The page's own script: the map drawn on a canvas from the runs, the sources loaded and
// shown a bank at a time, links by the fragment (#l=NAME: a definition, #x=NAME: who refers
// to it, #a=BB:AAAA: the line of an address; #test=X,Y hovers and clicks the map there and
// leaves what was shown in the body's data-tip and data-selected, for the tests).
const char SCRIPT[] = R"JS(
"use strict";
const ROW = 16384, BAR_X = 90, BAR_W = 1024, AXIS_H = 22, PITCH = 20, BAR_H = 14;
const byName = new Map();
D.labels.forEach(l => byName.set(l[0], l));
const byOffset = D.labels.slice().sort((a, b) => a[3] - b[3]);
const rows = D.rows.map(r => {
  const starts = [], kinds = []; let at = 0;
  for (let i = 0; i < r.length; i += 2) { kinds.push(r[i]); starts.push(at); at += r[i + 1]; }
  starts.push(at); return {starts, kinds};
});
const banks = {}, waiting = {};
const hex = (v, n) => v.toString(16).toUpperCase().padStart(n, "0");
const base = row => D.flat ? row * ROW : (row === 0 ? 0 : 0x4000);
const bankText = row => hex(row, 2) + ":";
function labelAt(offset) {
  let lo = 0, hi = byOffset.length - 1, found = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (byOffset[mid][3] <= offset) { found = byOffset[mid]; lo = mid + 1; } else hi = mid - 1;
  }
  return found && Math.floor(found[3] / ROW) === Math.floor(offset / ROW) ? found : null;
}
function runAt(row, byte) {
  const r = rows[row]; let lo = 0, hi = r.kinds.length - 1;
  while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (r.starts[mid] <= byte) lo = mid; else hi = mid - 1; }
  return {kind: r.kinds[lo], start: r.starts[lo], end: r.starts[lo + 1]};
}
const canvas = document.getElementById("map");
function draw() {
  canvas.width = BAR_X + BAR_W + 8; canvas.height = AXIS_H + rows.length * PITCH + 4;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fff"; g.fillRect(0, 0, canvas.width, canvas.height);
  g.font = "11px sans-serif"; g.fillStyle = "#444";
  for (let a = 0; a <= ROW; a += 0x1000) {
    const x = BAR_X + a * BAR_W / ROW, v = a === ROW ? a - 1 : a;
    g.textAlign = a === 0 ? "left" : a === ROW ? "right" : "center";
    g.fillText(D.flat ? hex(v, 4) + "H" : hex(v, 4) + "H | " + hex(v + 0x4000, 4) + "H", x, 11);
    g.fillRect(x - (a === ROW ? 1 : 0), 14, 1, AXIS_H - 14);
  }
  rows.forEach((r, row) => {
    const y = AXIS_H + row * PITCH;
    g.textAlign = "left"; g.fillStyle = "#000"; g.font = "12px sans-serif";
    g.fillText(D.rowNames[row], 4, y + BAR_H - 3);
    for (let i = 0; i < r.kinds.length; ++i) {
      g.fillStyle = D.colours[r.kinds[i]];
      const x0 = r.starts[i] * BAR_W / ROW, x1 = r.starts[i + 1] * BAR_W / ROW;
      g.fillRect(BAR_X + x0, y, Math.max(x1 - x0, 0.5), BAR_H);
    }
    g.strokeStyle = "#000"; g.lineWidth = 0.5; g.strokeRect(BAR_X, y, BAR_W, BAR_H);
  });
}
function placeAt(x, y) {
  const row = Math.floor((y - AXIS_H) / PITCH), byte = Math.floor((x - BAR_X) * ROW / BAR_W);
  if (row < 0 || row >= rows.length || (y - AXIS_H) % PITCH >= BAR_H || byte < 0 || byte >= ROW) return null;
  if (byte >= rows[row].starts[rows[row].starts.length - 1]) return null;
  return {row, byte};
}
function tipText(p) {
  const run = runAt(p.row, p.byte), b = base(p.row), l = labelAt(p.row * ROW + p.byte);
  return bankText(p.row) + hex(b + run.start, 4) + "-" + hex(b + run.end - 1, 4) + " " +
      D.kinds[run.kind] + (l ? ", " + l[0] : "");
}
const tip = document.getElementById("tip");
function hover(ev) {
  const r = canvas.getBoundingClientRect(), p = placeAt(ev.clientX - r.left, ev.clientY - r.top);
  if (!p) { tip.style.display = "none"; return null; }
  tip.textContent = tipText(p); tip.style.display = "block";
  tip.style.left = (ev.pageX + 12) + "px"; tip.style.top = (ev.pageY + 12) + "px";
  document.body.dataset.tip = tip.textContent;
  return p;
}
canvas.addEventListener("mousemove", hover);
canvas.addEventListener("mouseleave", () => { tip.style.display = "none"; });
canvas.addEventListener("click", ev => {
  const p = hover(ev);
  if (p) location.hash = "a=" + hex(p.row, 2) + ":" + hex(base(p.row) + p.byte, 4);
});
function load(bank, then) {
  if (banks[bank]) { then(banks[bank]); return; }
  (waiting[bank] = waiting[bank] || []).push(then);
  if (waiting[bank].length > 1) return;
  const s = document.createElement("script");
  s.src = "html/bank_" + String(bank).padStart(3, "0") + ".js"; s.charset = "utf-8";
  document.head.appendChild(s);
}
window.romsieveBank = (bank, text) => {
  const lines = text.split("\n"), addresses = [];
  lines.forEach((t, i) => { const m = /\t; ([0-9A-F]{4})(?: |$)/.exec(t); if (m) addresses.push([i, parseInt(m[1], 16)]); });
  banks[bank] = {lines, addresses, pre: null};
  (waiting[bank] || []).forEach(f => f(banks[bank])); delete waiting[bank];
};
const esc = t => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
function linked(t) {
  let out = "", at = 0; const re = /([0-9A-F]{2}:[0-9A-F]{4})|([A-Za-z_][A-Za-z0-9_.@#]*)/g; let m;
  while ((m = re.exec(t))) {
    out += esc(t.slice(at, m.index)); at = re.lastIndex;
    if (m[1]) out += '<a href="#a=' + m[1] + '">' + m[1] + "</a>";
    else if (byName.has(m[2])) {
      const def = m.index === 0 && t.startsWith(m[2] + ":");
      out += '<a href="#' + (def ? "x=" : "l=") + encodeURIComponent(m[2]) + '"' + (def ? ' class="def"' : "") + ">" + esc(m[2]) + "</a>";
    } else out += esc(m[2]);
  }
  return out + esc(t.slice(at));
}
const sources = document.getElementById("sources");
function show(bank, line) {
  load(bank, b => {
    if (!b.pre) {
      b.pre = document.createElement("pre"); b.pre.className = "src";
      b.pre.innerHTML = b.lines.map((t, i) => '<span id="L' + bank + "_" + (i + 1) + '">' + linked(t) + "</span>").join("\n");
    }
    if (sources.firstChild !== b.pre) { sources.textContent = ""; sources.appendChild(b.pre); }
    document.getElementById("file").textContent = "bank_" + String(bank).padStart(3, "0") + ".asm, line " + line;
    const old = document.querySelector(".sel"); if (old) old.classList.remove("sel");
    const el = document.getElementById("L" + bank + "_" + line);
    if (el) { el.classList.add("sel"); el.scrollIntoView({block: "center"}); document.body.dataset.selected = el.textContent; }
  });
}
function showAddress(bank, address) {
  load(bank, b => {
    let best = b.addresses.length ? b.addresses[0][0] : 0;
    for (const [i, a] of b.addresses) { if (a <= address) best = i; else break; }
    // The labels on the lines before the one of the address belong to it.
    while (best > 0 && /^[^\s;].*::/.test(b.lines[best - 1])) --best;
    show(bank, best + 1);
  });
}
function showReferences(name) {
  const panel = document.getElementById("refs"), from = D.xref[name] || [];
  panel.innerHTML = "<b>" + esc(name) + "</b>: " + (from.length ? "referred to by " + from.map(linked).join(", ") : "no references");
  document.body.dataset.refs = panel.textContent;
}
function route() {
  const h = decodeURIComponent(location.hash.slice(1)), eq = h.indexOf("="), k = h.slice(0, eq), v = h.slice(eq + 1);
  if (k === "l" || k === "x") {
    const l = byName.get(v); if (!l) return;
    if (k === "x") showReferences(v);
    show(l[1], l[2]);
  } else if (k === "a") {
    const m = /^([0-9A-Fa-f]{2}):([0-9A-Fa-f]{4})$/.exec(v); if (!m) return;
    const bank = parseInt(m[1], 16), address = parseInt(m[2], 16);
    showAddress(D.flat ? 0 : bank, address);
  } else if (k === "test") {
    const [x, y] = v.split(",").map(Number), r = canvas.getBoundingClientRect();
    const at = {clientX: r.left + x, clientY: r.top + y, bubbles: true};
    canvas.dispatchEvent(new MouseEvent("mousemove", at));
    canvas.dispatchEvent(new MouseEvent("click", at));
  }
}
window.addEventListener("hashchange", route);
// The pictures of the tiles, once loaded: how many show (for the tests).
window.addEventListener("load", () => {
  const shown = [...document.querySelectorAll("#tiles img")].filter(i => i.naturalWidth > 0);
  document.body.dataset.tilesShown = shown.length;
});
draw();
route();
)JS";

// The classes sel and def are set by the script, on the selected line and on a label at its
// definition. The tip ignores the pointer, so that it doesn't take mouse events from the canvas
// when it lies under the cursor. The tile pictures are shown larger than they are, and pixelated
// keeps their edges sharp.
const char STYLE[] = R"CSS(
body { font-family: sans-serif; margin: 12px; }
#tip { position: absolute; display: none; background: #ffffe0; border: 1px solid #888;
       padding: 2px 6px; font: 12px monospace; pointer-events: none; white-space: nowrap; }
#sources pre { font: 12px monospace; tab-size: 8; max-height: 70vh; overflow: auto;
               border: 1px solid #ccc; padding: 4px; margin: 0; }
.sel { background: #ffe680; }
a { color: #1f4fa0; text-decoration: none; } a:hover { text-decoration: underline; }
a.def { font-weight: bold; }
#legend span { display: inline-block; margin-right: 14px; }
#legend i { display: inline-block; width: 12px; height: 12px; margin-right: 4px;
            vertical-align: middle; border: 1px solid #000; }
#tiles figure { display: inline-block; margin: 0 12px 8px 0; font-size: 12px; }
#tiles img { image-rendering: pixelated; border: 1px solid #ccc; display: block; }
)CSS";

}  // namespace

// The script's load() builds the same name by itself, with the folder html/ before it, so a change
// here needs the same change there. Bank 5 gives bank_005.js.
std::string htmlBankFile(int bank) {
    char name[32];
    std::snprintf(name, sizeof name, "bank_%03d.js", bank);
    return name;
}

std::vector<LabelPlace> definedLabels(std::string_view source, int bank) {
    std::vector<LabelPlace> places;
    // Counted from 1, as the script numbers the line elements it makes (L, bank, underscore,
    // line).
    long line = 1;
    for (size_t at = 0; at < source.size();) {
        size_t end = source.find('\n', at);
        // A last line without a newline runs to the end of the text; at then passes the size and
        // the loop ends.
        if (end == std::string_view::npos) {
            end = source.size();
        }
        const std::string_view text = source.substr(at, end - at);
        const size_t colons = text.find("::");
        // The tests run in this order for a reason: colons > 0 proves that the line isn't empty
        // before text[0] is read. The name before the colons may hold no blank, tab, semicolon or
        // quote, which keeps out a double colon inside a comment, a string or an operand.
        if (colons != std::string_view::npos && colons > 0 && text[0] != ';' && text[0] != '\t' &&
            text[0] != ' ' && text.substr(0, colons).find_first_of(" \t;\"") == std::string::npos) {
            places.push_back({std::string(text.substr(0, colons)), bank, line});
        }
        at = end + 1;
        ++line;
    }
    return places;
}

// Wraps a bank's source in a call of the page's romsieveBank(), which stores the text and runs
// whatever was waiting for that bank. The number in the call must be the bank that load() asked
// for, or those waiting are never called.
std::string htmlBankScript(int bank, std::string_view source) {
    std::string out;
    // Room for the escapes, each tab, newline or quote taking one byte more than in the source. It
    // is an estimate; the string grows if there are more.
    out.reserve(source.size() + source.size() / 8 + 64);
    out += "romsieveBank(";
    out += std::to_string(bank);
    out += ", ";
    putJsString(out, source);
    out += ");\n";
    return out;
}

// Writes the page in the order the browser needs it: the elements first, then D, then the script,
// which looks up the elements and draws as soon as it is read. references may come in any order,
// since they are searched through a sorted index. The order of places decides the order of the
// label tables.
void putHtmlIndex(TextOut &out, const CartridgeMap &map, const std::string &title,
                  const std::vector<LabelPlace> &places,
                  const std::vector<LabelReferences> &references) {
    // The page is written as it is made, the table of labels from the places and the
    // references joined by name through an index sorted by name: an image with a label every
    // other byte has hundreds of thousands of them, and no second copy of them is kept.
    std::string part =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    part += markupEscaped(title);
    part += ": the cartridge</title>\n<style>";
    part += STYLE;
    part += "</style>\n</head>\n<body>\n<h1 style=\"font-size:18px\">";
    part += markupEscaped(title);
    part += "</h1>\n<p id=\"legend\">";
    // The legend takes its colours and names from the same two functions as D below, so the legend
    // and the canvas agree.
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        part += "<span><i style=\"background:";
        part += byteKindColour(static_cast<ByteKind>(k));
        part += "\"></i>";
        part += byteKindName(static_cast<ByteKind>(k));
        part += "</span>";
    }
    part +=
        "</p>\n<p style=\"font-size:12px;color:#444\">A row per 16 KB; hover for a run's "
        "addresses, kind and label, click for its source line. <a href=\"map.svg\">map.svg</a>"
        "</p>\n<canvas id=\"map\"></canvas>\n<div id=\"tip\"></div>\n"
        "<div id=\"tiles\"></div>\n"
        "<p id=\"refs\" style=\"font-size:13px\"></p>\n"
        "<p id=\"file\" style=\"font-size:13px;font-weight:bold\"></p>\n"
        "<div id=\"sources\"></div>\n<script>\n";
    // The text built so far is cut just inside the empty tiles element, so the figures can be
    // written between its two halves. The tag searched for must be spelled as it is in the text
    // above.
    const std::string tilesDiv = "<div id=\"tiles\">";
    const size_t inTiles = part.find(tilesDiv) + tilesDiv.size();
    out.put(std::string_view(part).substr(0, inTiles));
    // The tiles as their pictures, twice their size, each a link to its source line.
    for (const TileBlock &t : map.tileBlocks) {
        // A tile is 8 by 8 pixels, which makes 8 bytes at 1 bit a pixel and 16 at 2. bitsPerPixel
        // must not be 0, as the next line divides by the result.
        const uint32_t tileBytes = 8u * t.bitsPerPixel;
        const uint32_t tiles = t.length / tileBytes;
        const uint32_t across = std::min(tiles, TILES_PER_ROW);
        // Rounds up, so that a last row that is partly filled still counts: if a row held 16
        // tiles, 20 tiles would make (20 + 15) / 16 = 2 rows. A block shorter than one tile has
        // across 0, and the test avoids dividing by it.
        const uint32_t rows = across == 0 ? 0 : (tiles + across - 1) / across;
        char place[16];
        std::snprintf(place, sizeof place, "%02X:%04X",
                      static_cast<unsigned>(AddressMap::bankOf(t.offset)),
                      static_cast<unsigned>(AddressMap::bankedAddressOf(t.offset)));
        std::string figure = "<figure><a href=\"#a=";
        figure += place;
        figure += "\"><img src=\"";
        figure += TILE_FOLDER;
        figure += '/';
        figure += tileFileStem(t);
        figure += ".png\" width=\"";
        // 8 pixels a tile, doubled: 5 tiles across are shown 80 pixels wide.
        figure += std::to_string(across * 16);
        figure += "\" height=\"";
        figure += std::to_string(rows * 16);
        figure += "\" alt=\"tiles at ";
        figure += place;
        figure += "\"></a><figcaption>";
        figure += place;
        figure += ", ";
        figure += std::to_string(tiles);
        figure += tiles == 1 ? " tile" : " tiles";
        figure += t.bitsPerPixel == 1 ? ", 1 bit a pixel" : "";
        figure += "</figcaption></figure>";
        out.put(figure);
    }
    // The second half has to go out here, before part is used again for D.
    out.put(std::string_view(part).substr(inTiles));

    // map.kind has one entry for each byte of the image, so its size is the image size. When flat
    // is true the script looks every address up in the file of bank 0, whatever bank the link
    // names.
    const bool flat = AddressMap::ofImageSize(static_cast<uint32_t>(map.kind.size())).flat;
    part = "const D = {flat: ";
    part += flat ? "true" : "false";
    part += ", kinds: [";
    // Kinds and colours are listed by the number of the kind, because the runs below give just
    // that number and the script uses it as the index into both arrays.
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        part += k > 0 ? ", " : "";
        putJsString(part, byteKindName(static_cast<ByteKind>(k)));
    }
    part += "], colours: [";
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        part += k > 0 ? ", " : "";
        putJsString(part, byteKindColour(static_cast<ByteKind>(k)));
    }
    // Each row's runs: kind, length, kind, length, ...
    part += "],\nrowNames: [";
    // The row names and the runs are written from this one list, since the script pairs them by
    // position.
    const std::vector<MapRow> rows = mapRows(map);
    for (size_t r = 0; r < rows.size(); ++r) {
        part += r > 0 ? ", " : "";
        putJsString(part, mapRowName(map, rows[r]));
    }
    part += "],\nrows: [";
    out.put(part);
    // Run-length encodes each row. A row of 16384 bytes with 336 of kind 0 followed by kind 2
    // becomes [0,336,2,16048]. The script adds up the lengths to find where each run starts, so
    // they must sum to the size of the row; past that sum the map doesn't react to the mouse.
    for (size_t r = 0; r < rows.size(); ++r) {
        part = r > 0 ? ",\n[" : "[";
        const long first = rows[r].first;
        for (long i = 0; i < rows[r].size;) {
            const ByteKind kind = map.kind[static_cast<size_t>(first + i)];
            // Starting one past i makes each run at least one byte long, so the outer loop always
            // moves on.
            long j = i + 1;
            while (j < rows[r].size && map.kind[static_cast<size_t>(first + j)] == kind) {
                ++j;
            }
            part += i > 0 ? "," : "";
            part += std::to_string(static_cast<int>(kind));
            part += ',';
            part += std::to_string(j - i);
            i = j;
        }
        part += "]";
        out.put(part);
    }
    // The labels: name, bank of its file, line, offset; and who refers to each.
    std::vector<uint32_t> byName(references.size());
    for (uint32_t i = 0; i < byName.size(); ++i) {
        byName[i] = i;
    }
    // If two records share a name, the stable sort keeps them in their original order, and the
    // search below finds the first of them.
    std::stable_sort(byName.begin(), byName.end(), [&](uint32_t x, uint32_t y) {
        return references[x].name < references[y].name;
    });
    // Binary search by name, giving null for a name that isn't there. lower_bound stops at the
    // first name not less than the one wanted, which may be a different one, hence the test for
    // equality. The pointer leads into references and holds as long as that vector is unchanged.
    auto find = [&](const std::string &name) -> const LabelReferences * {
        auto it = std::lower_bound(
            byName.begin(), byName.end(), name,
            [&](uint32_t i, const std::string &n) { return references[i].name < n; });
        return it != byName.end() && references[*it].name == name ? &references[*it] : nullptr;
    };
    out.put("],\nlabels: [");
    // A flag, not the loop index, decides on the comma, because entries can be skipped: if the
    // first place were left out, a test on the index would put a comma before the first entry
    // written.
    bool first = true;
    for (const LabelPlace &p : places) {
        const LabelReferences *r = find(p.name);
        if (r == nullptr) {
            continue;  // a name the records do not know (none is written so)
        }
        part = first ? "[" : ",\n[";
        putJsString(part, p.name);
        // The script reads these by position: l[1] is the bank, l[2] the line and l[3] the offset.
        // Bank and line come from the source text, the offset from the records. The casts give the
        // braced list the single type it needs.
        for (long v : {static_cast<long>(p.bank), p.line, static_cast<long>(r->offset)}) {
            part += ',';
            part += std::to_string(v);
        }
        part += ']';
        out.put(part);
        first = false;
    }
    out.put("],\nxref: {");
    first = true;
    // The same walk over the places, this time for the references. A label that nothing refers to
    // gets no entry; the script takes a missing one as an empty list and shows "no references".
    for (const LabelPlace &p : places) {
        const LabelReferences *r = find(p.name);
        if (r == nullptr || r->from.empty()) {
            continue;
        }
        part = first ? "" : ",\n";
        putJsString(part, p.name);
        part += ": [";
        for (size_t i = 0; i < r->from.size(); ++i) {
            part += i > 0 ? "," : "";
            // The page passes these texts through linked(), so a label name or a bank and address
            // in them becomes a link.
            putJsString(part, r->from[i]);
        }
        part += "]";
        out.put(part);
        first = false;
    }
    // Closes xref and D. The script has to follow, as its first statements already read D.labels
    // and D.rows.
    out.put("}};\n");
    out.put(SCRIPT);
    out.put("</script>\n</body>\n</html>\n");
}

// The same page as one string, made by running putHtmlIndex() on a TextOut over it. This holds the
// whole page in memory, which putHtmlIndex() on its own avoids.
std::string htmlIndex(const CartridgeMap &map, const std::string &title,
                      const std::vector<LabelPlace> &places,
                      const std::vector<LabelReferences> &references) {
    std::string page;
    TextOut out(&page);
    putHtmlIndex(out, map, title, places, references);
    // Flushed before the string is returned, so that the page is complete when the caller gets it.
    out.flush();
    return page;
}
