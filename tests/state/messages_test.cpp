// Every console text is written as the CP932 bytes of the quoted Japanese text. The readable
// texts below are UTF-8; the C library's iconv converts them independently of the program.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "state/messages.h"
#include "support/test_support.h"

namespace {

struct MessageCase {
    const char *bytes;
    const char *text;
};

// clang-format off
const MessageCase MESSAGE_CASES[] = {
    {MSG_DUPLICATE_D, reinterpret_cast<const char *>(u8"ｄオプションが重複しています！")},
    {MSG_DUPLICATE_E, reinterpret_cast<const char *>(u8"ｅオプションが重複しています！")},
    {MSG_DUPLICATE_O, reinterpret_cast<const char *>(u8"ｏオプションが重複しています！")},
    {MSG_DUPLICATE_S, reinterpret_cast<const char *>(u8"ｓオプションが重複しています！")},
    {MSG_DUPLICATE_W, reinterpret_cast<const char *>(u8"ｗオプションが重複しています！")},
    {MSG_INVALID_OPTION, reinterpret_cast<const char *>(u8"無効なオプションが有ります！")},
    {MSG_TOO_MANY_DIGITS, reinterpret_cast<const char *>(u8"オプションの桁数が大きすぎます。")},
    {MSG_BAD_FILE_NAME, reinterpret_cast<const char *>(u8"ファイル名に誤りが有ります！")},
    {MSG_END_NOT_AFTER_START, reinterpret_cast<const char *>(u8"エンドアドレスがスタートアドレスと同じか前です！")},
    {MSG_START_BEFORE_OFFSET, reinterpret_cast<const char *>(u8"スタートアドレスがオフセットアドレスの前です！")},
    {MSG_INPUT_OPEN_ERROR, reinterpret_cast<const char *>(u8"入力ファイルがオープンできません！")},
    {MSG_BANNER_TITLE, reinterpret_cast<const char *>(u8"Ｒｏｍｓｉｅｖｅ　  Ｖｒ１．００")},
    {MSG_USAGE_1, reinterpret_cast<const char *>(u8"\n  *******  書式  *******\n")},
    {MSG_USAGE_2, reinterpret_cast<const char *>(u8"C:>romsieve [ｵﾌﾟｼｮﾝ] filename\n")},
    {MSG_USAGE_3, reinterpret_cast<const char *>(u8"--------------------------------------------------")},
    {MSG_USAGE_4, reinterpret_cast<const char *>(u8"（デホルトの入力ファイル名は [XXXXXXXX.bin] です）")},
    {MSG_USAGE_5, reinterpret_cast<const char *>(u8"（デホルトの出力ファイル名は [XXXXXXXX.lst] です）")},
    {MSG_USAGE_6, reinterpret_cast<const char *>(u8"  　------[ ｵﾌﾟｼｮﾝ ]------")},
    {MSG_USAGE_7, reinterpret_cast<const char *>(u8"  /wfilename   出力ファイル名 [XXXXXXXX.XXX]")},
    {MSG_USAGE_8, reinterpret_cast<const char *>(u8"  /d           精細モード　ＯＮ")},
    {MSG_USAGE_9, reinterpret_cast<const char *>(u8"  /o100        オフセットアドレス１６進数")},
    {MSG_USAGE_10, reinterpret_cast<const char *>(u8"  /s8000       スタートアドレス１６進数")},
    {MSG_USAGE_11, reinterpret_cast<const char *>(u8"  /ebfff       エンドアドレス１６進数")},
    {MSG_USAGE_12, reinterpret_cast<const char *>(u8"--------------------------------------------------")},
    {MSG_SEEK_ERROR, reinterpret_cast<const char *>(u8"ファイルシークエラー！")},
    {MSG_READ_ERROR, reinterpret_cast<const char *>(u8"ファイルリードエラー！")},
    {MSG_BL_TABLE_FULL, reinterpret_cast<const char *>(u8"ＢＬテーブルオーバー！")},
    {MSG_M_TABLE_FULL, reinterpret_cast<const char *>(u8"Ｍテーブルオーバー！")},
    {MSG_EMPTY_INPUT, reinterpret_cast<const char *>(u8"容量が０Ｂｙｔのファイルです！")},
    {MSG_WRITE_ERROR, reinterpret_cast<const char *>(u8"ファイルライトエラー！")},
    {FMT_NO_ANALYSIS, reinterpret_cast<const char *>(u8"[%s]のデータ解析ができませんでした！\n")},
    {MSG_FIND_START_ADDRESS, reinterpret_cast<const char *>(u8"スタートアドレスを探して下さい。")},
    {MSG_OUTPUT_OPEN_ERROR, reinterpret_cast<const char *>(u8"出力ファイルがオープンできません！")},
};
// clang-format on

TEST(Messages, BytesAreCp932OfTheirText) {
    for (const MessageCase &c : MESSAGE_CASES) {
        EXPECT_EQ(std::string(c.bytes), toCp932(c.text)) << c.text;
    }
}

// The look-alikes that are easy to get wrong: the ideographic space (81 40), the half-width
// katakana of the usage text (one byte each), the full-width exclamation mark (81 49).
TEST(Messages, LookAlikeCharacters) {
    EXPECT_EQ(std::string(MSG_BANNER_TITLE).substr(16, 4), "\x81\x40  ");
    EXPECT_EQ(std::string(MSG_USAGE_2), "C:>romsieve [\xB5\xCC\xDF\xBC\xAE\xDD] filename\n");
    EXPECT_EQ(std::string(MSG_USAGE_6).substr(0, 4), "  \x81\x40");
    EXPECT_EQ(std::string(MSG_WRITE_ERROR).substr(20), "\x81\x49");
}

// Each text of the list, as the program keeps it in both encodings: the Shift_JIS bytes
// are the C library's conversion of the UTF-8 bytes, and back.
TEST(Messages, BothEncodingsSayTheSame) {
    EXPECT_EQ(std::size(CONSOLE_TEXT_PAIRS), std::size(MESSAGE_CASES));
    for (const ConsoleTextPair &c : CONSOLE_TEXT_PAIRS) {
        EXPECT_EQ(std::string(c.sjis), toCp932(c.utf8)) << c.name;
        EXPECT_EQ(fromCp932(c.sjis), std::string(c.utf8)) << c.name;
    }
}

std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Every character the compile-time conversion knows, as iconv converts it: ASCII, the rows
// it computes (half-width katakana, hiragana, katakana with the gap at 837F, the full-width
// digits and letters) and each character of its table.
TEST(Messages, SjisCodeOfEveryKnownCharacterIsCp932) {
    std::vector<char32_t> known;
    for (char32_t c = 0x01; c < 0x80; ++c) {
        known.push_back(c);
    }
    const std::pair<char32_t, char32_t> rows[] = {{U'｡', U'ﾟ'},   {U'ぁ', U'ん'}, {U'ァ', U'ヶ'},
                                                  {U'０', U'９'}, {U'Ａ', U'Ｚ'}, {U'ａ', U'ｚ'}};
    for (const auto &[first, last] : rows) {
        for (char32_t c = first; c <= last; ++c) {
            known.push_back(c);
        }
    }
    for (const SjisPair &p : SJIS_TABLE) {
        known.push_back(p.codePoint);
    }
    for (char32_t c : known) {
        const int32_t code = sjisCode(c);
        std::string bytes;
        if (code > 0xFF) {
            bytes += static_cast<char>(code >> 8);
        }
        bytes += static_cast<char>(code & 0xFF);
        EXPECT_EQ(bytes, toCp932(utf8Of(c))) << "U+" << std::hex << static_cast<uint32_t>(c);
    }
}

// Characters outside the rows and the table have no code here (a text holding one does
// not compile): the neighbours of the rows, and kanji and marks no text uses.
TEST(Messages, SjisCodeUnknownOutsideRowsAndTable) {
    for (char32_t c : {U'\u0080', U'é', U'\u3040', U'ゔ', U'゠', U'ヷ', U'／', U'：', U'＠', U'［',
                       U'｀', U'｛', U'\uFF60', U'\uFFA0', U'漢', U'、'}) {
        EXPECT_EQ(sjisCode(c), -1) << "U+" << std::hex << static_cast<uint32_t>(c);
    }
}

}  // namespace
