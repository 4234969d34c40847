// Every console text of the program, each written once as it reads, with the name the
// program uses for it. For each NAME the header defines NAME_TEXTS, the text as Shift_JIS
// (code page 932) bytes and as UTF-8 bytes, made from the one text when the program is
// compiled (state/sjis.h), and NAME, its Shift_JIS bytes: those are what the program hands
// to the console routines, and what a pipe or a file receives. A UTF-8 terminal gets the
// UTF-8 bytes instead (state/console.h). U+3000 is the ideographic space, which looks like
// two spaces; ｵﾌﾟｼｮﾝ is half-width katakana, one byte each in Shift_JIS.
// tests/state/messages_test.cpp converts the texts with the C library's iconv and compares.
#pragma once

#include "state/sjis.h"

#define ROMSIEVE_CONSOLE_TEXTS(TEXT)                                                  \
    TEXT(MSG_DUPLICATE_D, "ｄオプションが重複しています！")                           \
    TEXT(MSG_DUPLICATE_E, "ｅオプションが重複しています！")                           \
    TEXT(MSG_DUPLICATE_O, "ｏオプションが重複しています！")                           \
    TEXT(MSG_DUPLICATE_S, "ｓオプションが重複しています！")                           \
    TEXT(MSG_DUPLICATE_W, "ｗオプションが重複しています！")                           \
    TEXT(MSG_INVALID_OPTION, "無効なオプションが有ります！")                          \
    TEXT(MSG_TOO_MANY_DIGITS, "オプションの桁数が大きすぎます。")                     \
    TEXT(MSG_BAD_FILE_NAME, "ファイル名に誤りが有ります！")                           \
    TEXT(MSG_END_NOT_AFTER_START, "エンドアドレスがスタートアドレスと同じか前です！") \
    TEXT(MSG_START_BEFORE_OFFSET, "スタートアドレスがオフセットアドレスの前です！")   \
    TEXT(MSG_INPUT_OPEN_ERROR, "入力ファイルがオープンできません！")                  \
    TEXT(MSG_BANNER_TITLE, "Ｒｏｍｓｉｅｖｅ\u3000  Ｖｒ１．００")                    \
    TEXT(MSG_USAGE_1, "\n  *******  書式  *******\n")                                 \
    TEXT(MSG_USAGE_2, "C:>romsieve [ｵﾌﾟｼｮﾝ] filename\n")                              \
    TEXT(MSG_USAGE_3, "--------------------------------------------------")           \
    TEXT(MSG_USAGE_4, "（デホルトの入力ファイル名は [XXXXXXXX.bin] です）")           \
    TEXT(MSG_USAGE_5, "（デホルトの出力ファイル名は [XXXXXXXX.lst] です）")           \
    TEXT(MSG_USAGE_6, "  \u3000------[ ｵﾌﾟｼｮﾝ ]------")                               \
    TEXT(MSG_USAGE_7, "  /wfilename   出力ファイル名 [XXXXXXXX.XXX]")                 \
    TEXT(MSG_USAGE_8, "  /d           精細モード\u3000ＯＮ")                          \
    TEXT(MSG_USAGE_9, "  /o100        オフセットアドレス１６進数")                    \
    TEXT(MSG_USAGE_10, "  /s8000       スタートアドレス１６進数")                     \
    TEXT(MSG_USAGE_11, "  /ebfff       エンドアドレス１６進数")                       \
    TEXT(MSG_USAGE_12, "--------------------------------------------------")          \
    TEXT(MSG_SEEK_ERROR, "ファイルシークエラー！")                                    \
    TEXT(MSG_READ_ERROR, "ファイルリードエラー！")                                    \
    TEXT(MSG_BL_TABLE_FULL, "ＢＬテーブルオーバー！")                                 \
    TEXT(MSG_M_TABLE_FULL, "Ｍテーブルオーバー！")                                    \
    TEXT(MSG_EMPTY_INPUT, "容量が０Ｂｙｔのファイルです！")                           \
    TEXT(MSG_WRITE_ERROR, "ファイルライトエラー！")                                   \
    TEXT(FMT_NO_ANALYSIS, "[%s]のデータ解析ができませんでした！\n")                   \
    TEXT(MSG_FIND_START_ADDRESS, "スタートアドレスを探して下さい。")                  \
    TEXT(MSG_OUTPUT_OPEN_ERROR, "出力ファイルがオープンできません！")

#define ROMSIEVE_DEFINE_CONSOLE_TEXT(NAME, TEXT)          \
    inline constexpr ConsoleText NAME##_TEXTS{u8"" TEXT}; \
    inline constexpr const char *NAME = NAME##_TEXTS.sjis;
ROMSIEVE_CONSOLE_TEXTS(ROMSIEVE_DEFINE_CONSOLE_TEXT)
#undef ROMSIEVE_DEFINE_CONSOLE_TEXT

// Every text of the list with its name, its Shift_JIS bytes (by which the program passes it)
// and its UTF-8 bytes.
struct ConsoleTextPair {
    const char *name;
    const char *sjis;
    const char *utf8;
};
#define ROMSIEVE_CONSOLE_TEXT_PAIR(NAME, TEXT) {#NAME, NAME, NAME##_TEXTS.utf8},
inline constexpr ConsoleTextPair CONSOLE_TEXT_PAIRS[] = {
    ROMSIEVE_CONSOLE_TEXTS(ROMSIEVE_CONSOLE_TEXT_PAIR)};
#undef ROMSIEVE_CONSOLE_TEXT_PAIR

// Counters and summary lines (plain ASCII, the same bytes in both encodings). The progress
// counters are written by consoleCounter (state/console.h), which checks their shape.
inline constexpr char FMT_PASS[] = "* pass%1d *\n";
inline constexpr char FMT_TRACE_PROGRESS[] = "C[%04d]\r";
inline constexpr char FMT_CHECK_SUMMARY[] = " Check block ---- [%4d/%4d]\n";
inline constexpr char FMT_CHECK_M_COUNT[] = "M[%4d]\r";
inline constexpr char FMT_CHECK_BL_COUNT[] = "P[%4d]\r";
inline constexpr char FMT_CHECK_ADDRESS[] = "P[%4x]\r";
inline constexpr char FMT_ORDER_PROGRESS[] = "P[%04d]\r";
inline constexpr char FMT_BLOCK_SUMMARY[] = " Program block -- [%4d/%4d]\n";
inline constexpr char FMT_ADDRESS_PROGRESS[] = "A[%04d]\r";
inline constexpr char FMT_ADDRESS_SUMMARY[] = " Address data --- [%4d/%4d]\n";
inline constexpr char FMT_LINE_PROGRESS[] = "F[%04d]\r";
inline constexpr char FMT_LINE_SUMMARY[] = " File out line -- [%6d]\n";
