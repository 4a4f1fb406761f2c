/*
 * Checks the conversions between UTF-8, UTF-16, Latin-1 and Base64 that runtime/Text.h declares.
 * Parameterised cases fix exact code units in both directions. Each byte that is not part of
 * well-formed UTF-8 is carried as the single unit 0xDC00 plus that byte, so bytes survive the
 * round trip. One-way cases cover lone surrogates that no decoding yields. Further tests
 * round-trip real scripts and random byte mixes, checking that the wide text holds nothing but
 * surrogate pairs and escapes, and then check ValidUtf8's replacement, Latin-1 and Base64.
 */
#include "runtime/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

using namespace std::literals;

namespace {

// Every surrogate in the wide text is either half of a proper pair or a byte escape.
bool OnlyPairsAndEscapes(std::u16string_view Text) {
  // Walks the text unit by unit. A high surrogate must be followed by a low one, and both are
  // consumed. A low surrogate standing alone passes only in 0xDC80 to 0xDCFF, the range that
  // escapes bytes 0x80 to 0xFF.
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t Unit = Text[I];
    if (Unit >= 0xD800 && Unit <= 0xDBFF) {
      if (I + 1 == Text.size() || Text[I + 1] < 0xDC00 || Text[I + 1] > 0xDFFF)
        return false;
      // Skips the low half just checked, so it is not seen again as a lone low surrogate.
      ++I;
    } else if (Unit >= 0xDC00 && Unit <= 0xDFFF && (Unit < 0xDC80 || Unit > 0xDCFF)) {
      return false;
    }
  }
  return true;
}

// A case that holds both ways: decoding Utf8 gives Utf16, and encoding Utf16 gives Utf8 back.
struct TEncodingCase {
  const char* Name;
  std::string_view Utf8;
  std::u16string_view Utf16;
};

// Lets googletest print a failing parameter by its name instead of its raw views.
void PrintTo(const TEncodingCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class EncodingTest : public testing::TestWithParam<TEncodingCase> {};

TEST_P(EncodingTest, DecodesToKnownUnits) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().Utf8), GetParam().Utf16);
}

TEST_P(EncodingTest, EncodesBackToTheSameBytes) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().Utf16), GetParam().Utf8);
}

// Example: in Latin1Byte, 0xE9 is followed by no continuation byte, so it becomes 0xDC00 + 0xE9 =
// 0xDCE9. TruncatedBeforeValid shows that after a cut sequence, decoding starts again at the next
// byte, so C3 A9 still gives U+00E9. The lambda names each instance after Name, so Name must be a
// valid googletest name.
INSTANTIATE_TEST_SUITE_P(
    Text, EncodingTest,
    testing::Values(
        TEncodingCase{"Empty", ""sv, u""sv}, TEncodingCase{"Ascii", "CD-ROM"sv, u"CD-ROM"sv},
        TEncodingCase{"EmbeddedNul", "a\0b"sv, u"a\0b"sv},
        TEncodingCase{"TwoBytes", "\xC3\xA9"sv, u"\u00E9"sv},
        TEncodingCase{"SmallestTwoBytes", "\xC2\x80"sv, u"\u0080"sv},
        TEncodingCase{"SmallestThreeBytes", "\xE0\xA0\x80"sv, u"\u0800"sv},
        TEncodingCase{"ThreeBytes", "\xE2\x82\xAC"sv, u"\u20AC"sv},
        TEncodingCase{"JustBelowSurrogates", "\xED\x9F\xBF"sv, u"\uD7FF"sv},
        TEncodingCase{"JustAboveSurrogates", "\xEE\x80\x80"sv, u"\uE000"sv},
        TEncodingCase{"LargestThreeBytes", "\xEF\xBF\xBF"sv, u"\uFFFF"sv},
        TEncodingCase{"SmallestFourBytes", "\xF0\x90\x80\x80"sv, u"\xD800\xDC00"sv},
        TEncodingCase{"FourBytes", "\xF0\x9D\x84\x9E"sv, u"\xD834\xDD1E"sv},
        TEncodingCase{"LargestCodePoint", "\xF4\x8F\xBF\xBF"sv, u"\xDBFF\xDFFF"sv},
        TEncodingCase{"Latin1Byte", "caf\xE9"sv, u"caf\xDCE9"sv},
        TEncodingCase{"LoneContinuationBytes", "\x80\xBF"sv, u"\xDC80\xDCBF"sv},
        TEncodingCase{"OverlongSlash", "\xC0\xAF"sv, u"\xDCC0\xDCAF"sv},
        TEncodingCase{"OverlongThreeBytes", "\xE0\x80\xAF"sv, u"\xDCE0\xDC80\xDCAF"sv},
        TEncodingCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF"sv, u"\xDCF0\xDC8F\xDCBF\xDCBF"sv},
        TEncodingCase{"CesuHighSurrogate", "\xED\xA0\x80"sv, u"\xDCED\xDCA0\xDC80"sv},
        // U+DC80 itself written as UTF-8 must not pass for the escape of byte 0x80.
        TEncodingCase{"EncodedEscapeCodePoint", "\xED\xB2\x80"sv, u"\xDCED\xDCB2\xDC80"sv},
        TEncodingCase{"AboveLargestCodePoint", "\xF4\x90\x80\x80"sv, u"\xDCF4\xDC90\xDC80\xDC80"sv},
        TEncodingCase{"InvalidLeadBytes", "\xF5\xFE\xFF"sv, u"\xDCF5\xDCFE\xDCFF"sv},
        TEncodingCase{"TruncatedTail", "ab\xE2\x82"sv, u"ab\xDCE2\xDC82"sv},
        TEncodingCase{"TruncatedBeforeAscii", "\xF0\x9F\x98z"sv, u"\xDCF0\xDC9F\xDC98z"sv},
        TEncodingCase{"TruncatedBeforeValid", "\xE2\xC3\xA9"sv, u"\xDCE2\u00E9"sv}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// One-way cases: this wide text is not what Utf8ToUtf16 produces, so only encoding is checked.
struct TWideOnlyCase {
  const char* Name;
  std::u16string_view Utf16;
  std::string_view Utf8;
};

void PrintTo(const TWideOnlyCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class LoneSurrogateTest : public testing::TestWithParam<TWideOnlyCase> {};

// A surrogate outside a pair and outside 0xDC80 to 0xDCFF becomes U+FFFD, the bytes EF BF BD. One
// inside that range becomes the single byte it escapes, so 0xDC80 gives 0x80 and 0xDCFF gives
// 0xFF.
TEST_P(LoneSurrogateTest, EncodesAsByteOrReplacement) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().Utf16), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Text, LoneSurrogateTest,
    testing::Values(TWideOnlyCase{"LoneHigh", u"\xD800"sv, "\xEF\xBF\xBD"sv},
                    TWideOnlyCase{"HighBeforeAscii", u"\xDBFFz"sv, "\xEF\xBF\xBDz"sv},
                    TWideOnlyCase{"LowBelowEscapes", u"\xDC7F"sv, "\xEF\xBF\xBD"sv},
                    TWideOnlyCase{"LowAboveEscapes", u"\xDD00\xDFFF"sv,
                                  "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
                    TWideOnlyCase{"ReversedPair", u"\xDD1E\xD834"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
                    TWideOnlyCase{"EscapeBounds", u"\xDC80\xDCFF"sv, "\x80\xFF"sv}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Well-formed text in many scripts must decode without any escape unit and encode back unchanged.
// The texts include joiners, flags, a combining accent, a byte order mark and U+10FFFF.
TEST(Text, ScriptsAndEmojiSurviveTheRoundTripWithoutEscapes) {
  const std::string_view Texts[] = {
      "Grüße aus Köln",
      "Ελληνικά",
      "Русский текст",
      "עברית",
      "العربية",
      "हिन्दी",
      "ภาษาไทย",
      "日本語のテキスト",
      "한국어",
      "中文歌曲名",
      "🎵🎶",
      "👩‍👩‍👧‍👦 family",
      "🇩🇪🇯🇵 flags",
      "e\u0301 combining",
      "\u00A0nbsp",
      "\uFEFFbom",
      "\U0010FFFF edge",
  };
  for (const std::string_view Text : Texts) {
    const std::u16string Wide = Utf8ToUtf16(Text);
    for (const char16_t Unit : Wide)
      EXPECT_FALSE(Unit >= 0xDC80 && Unit <= 0xDCFF) << Text;
    EXPECT_TRUE(OnlyPairsAndEscapes(Wide)) << Text;
    EXPECT_EQ(Utf16ToUtf8(Wide), Text);
  }
}

TEST(Text, RandomBytesSurviveTheRoundTrip) {
  // Valid sequences, pieces of them and arbitrary bytes, so that they meet in every order.
  const std::string_view Pieces[] = {
      "a",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x8E\xB5",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xF4\x8F\xBF\xBF",
      "\xED\xB2\x80",
      "\xED\xA0\x80",
      "\xC0\x80",
  };
  // The fixed seed makes every run build the same 20000 texts, so a failure can be reproduced.
  std::mt19937 Random(20240611);
  std::uniform_int_distribution<size_t> Length(0, 24);
  std::uniform_int_distribution<size_t> Piece(0, std::size(Pieces) - 1);
  std::uniform_int_distribution<int> Byte(0, 255);
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Text;
    for (size_t I = Length(Random); I > 0; --I) {
      const std::string_view Chosen = Pieces[Piece(Random)];
      // Case 1 appends a proper prefix, possibly empty, since Random() % size is always below
      // size; the default case appends one arbitrary byte.
      switch (Random() % 3) {
      case 0:
        Text += Chosen;
        break;
      case 1:
        Text += Chosen.substr(0, Random() % Chosen.size());
        break;
      default:
        Text += static_cast<char>(Byte(Random));
      }
    }
    const std::u16string Wide = Utf8ToUtf16(Text);
    ASSERT_TRUE(OnlyPairsAndEscapes(Wide)) << testing::PrintToString(Text);
    ASSERT_EQ(Utf16ToUtf8(Wide), Text);
  }
}

// Each byte of a broken sequence is replaced on its own: the cut E2 98 gives two U+FFFD, and the
// encoded surrogate ED A0 80 gives three.
TEST(Text, ValidUtf8ReplacesEveryByteOutsideAWellFormedSequence) {
  const struct {
    const char* Case;
    std::string_view In, Out;
  } Cases[] = {
      {"well-formed text stays", "Caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80"sv,
       "Caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80"sv},
      {"a lone continuation byte",
       "a\x80"
       "b"sv,
       "a\xEF\xBF\xBD"
       "b"sv},
      {"a cut sequence", "a\xE2\x98"sv, "a\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"an overlong form", "\xC0\xAF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"an encoded surrogate", "\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"a zero byte is text", "a\0b"sv, "a\0b"sv},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(ValidUtf8(C.In), C.Out) << C.Case;
}

TEST(Text, Latin1CarriesWhatItCanHold) {
  EXPECT_EQ(Latin1ToUtf8("Caf\xE9 \xFF"sv), "Caf\xC3\xA9 \xC3\xBF");
  EXPECT_EQ(Utf8ToLatin1("Caf\xC3\xA9 \xC3\xBF"sv), "Caf\xE9 \xFF");
  // Beyond ISO-8859-1 a character is a '?', a pair of surrogates too; a byte that was not
  // UTF-8 is kept.
  EXPECT_EQ(Utf8ToLatin1("\xE2\x98\x83\xF0\x9F\x98\x80\x80"sv), "??\x80");
}

// RFC 4648's test vectors, and bytes of every value.
TEST(Text, Base64IsRfc4648s) {
  // Example: "f" is 0x66, whose 6-bit groups give "Zg", and two '=' pad it to four characters.
  const std::pair<std::string_view, std::string_view> Cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x00\xFF\x10\x83"sv, "AP8Qgw=="}};
  for (const auto& [Bytes, Text] : Cases)
    EXPECT_EQ(Base64(Bytes), Text);
}

} // namespace
