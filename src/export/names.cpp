/*
 * Fits file names and paths to the syntax of the place they are written into: a make variable, a
 * shell command or a message. The functions share no state, and each works on single bytes. The
 * two that quote pass control characters through unchanged, so the check for those has to come
 * before them.
 */
#include "export/names.h"

#include <filesystem>

bool hasControlCharacter(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 80H up would be negative and every UTF-8 name would
        // count as holding a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string romBaseName(const std::string &rom, bool forMake) {
    std::string name = std::filesystem::path(rom).filename().string();
    size_t dot = name.rfind('.');
    // Only the last extension goes, "game.v1.gb" giving "game.v1"; a dot in first place is kept,
    // so ".gb" stays whole.
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    // A path that ends in "/" has no file name. The fallback also makes name[0] below valid.
    if (name.empty()) {
        name = "rom";
    }
    if (forMake) {
        for (char &c : name) {
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
            if (!plain) {
                c = '_';
            }
        }
        if (name[0] == '-') {
            name[0] = '_';
        }
    }
    return name;
}

std::string shellWord(const std::string &arg) {
    // An empty argument must be quoted, as '', or the shell would drop it.
    bool plain = !arg.empty();
    for (char c : arg) {
        plain =
            plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("_-./,:=+@%").find(c) != std::string_view::npos);
    }
    if (plain) {
        return arg;
    }
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string makeValue(const std::string &path) {
    std::string value;
    size_t backslashes = 0;  // standing right before the current character
    for (char c : path) {
        if (c == '#') {
            // make reads 2n+1 backslashes and "#" as n backslashes and the "#".
            value.append(backslashes + 1, '\\');
            value += '#';
        } else if (c == '$') {
            value += "$$";
        } else if (c == '\'') {
            value += "'\\''";
        } else {
            value += c;
        }
        // Counts the path's backslashes, not those added to value.
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    if (backslashes > 0) {
        // A backslash at the end of the line would join the next one; "$()" expands to
        // nothing and stands between them.
        value += "$()";
    }
    return value;
}

std::string visibleName(std::string name) {
    for (char &c : name) {
        if (hasControlCharacter(std::string_view(&c, 1))) {
            c = '?';
        }
    }
    return name;
}
