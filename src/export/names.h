// File names and paths as romsieve-rgbds writes them into what it generates: the Makefile,
// the sources' comments, the README and the messages. Every name is written so that none of
// its characters can become a command, a directive or a line of its own.
#pragma once

#include <string>
#include <string_view>

// True when text holds a control character (00H-1FH, 7FH: a newline, a carriage return, a
// TAB...): a name that no generated file can hold as one piece of a line, and that the
// exporter therefore refuses.
bool hasControlCharacter(std::string_view text);

// The ROM's file name without its extension, the default DIR's base. With forMake, the base
// of the rebuilt image, the map and the symbol file: every character other than letters,
// digits, "_", "-" and "." becomes "_", and so does a leading "-" (no option for cmp or
// rgblink), so that the name needs no quoting in a Makefile or a shell.
std::string romBaseName(const std::string &rom, bool forMake);

// The argument as a POSIX shell reads it back: as it is when it holds only characters no
// shell takes apart, otherwise in single quotes ('\'' for a quote). Control characters are
// refused before this is used.
std::string shellWord(const std::string &arg);

// A path as the value of a make variable assigned on a line of its own ("V ?= value") and
// used by a recipe inside single quotes: "$" doubled, "#" escaped with as many backslashes
// again as stand before it, a trailing backslash kept from joining the next line, and "'"
// closed, escaped and reopened for the shell.
std::string makeValue(const std::string &path);

// The name with every control character shown as "?", for a message that refuses it.
std::string visibleName(std::string name);
