/*
 * Exercises the tag containers with gtest: the shared container of declared names and their values
 * (case-insensitive lookup, change flags, converting readers, copies between kinds) and the ID3v1
 * and ID3v2 byte formats, read from and written to real files. Byte helpers build the content a
 * test plants or expects: Bytes, Concat and Pattern for raw data, Id3v1Record for the 128-byte
 * record, and Id3v2Header, Id3v2Tag and Frame for version 2.2 to 2.4 headers and frames. TTagFile
 * gives each test a file in a folder of its own with a read-write handle, and the tests check
 * where DetectTag, LoadTag and SaveTag leave that handle. TTestTags lets a test declare any names,
 * and TNotTags takes part in the copy protocol without holding tags, so failing copies can be
 * checked.
 */
#include "audio/tags/ACS_Tags.h"

#include "runtime/Exception.h"
#include "runtime/Text.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

using TBytes = std::vector<uint8_t>;

// A view made from a plain literal ends at its first zero byte, so tests that need zeros inside
// the bytes pass "sv" literals, whose length the view carries: Bytes("\0a"sv) gives two bytes,
// Bytes("\0a") none.
TBytes Bytes(std::string_view Text) {
  return TBytes(Text.begin(), Text.end());
}

// Appends the parts in list order; an empty part adds nothing, so optional pieces such as an empty
// frame list can be passed as {}.
TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes All;
  for (const TBytes& Part : Parts)
    All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

// Each byte is I * 7 + 3 cut to 8 bits: 3, 10, 17 and so on, with index 36 giving 255 and index 37
// wrapping to 6. Since 7 and 256 share no factor, the sequence repeats only every 256 bytes, so
// content shifted by fewer bytes than that no longer compares equal to the original.
TBytes Pattern(size_t Count) {
  TBytes Result(Count);
  for (size_t I = 0; I < Count; ++I)
    Result[I] = static_cast<uint8_t>(I * 7 + 3);
  return Result;
}

// The monostate alternative is how a TagValue holds no value; undeclared names and reset fields
// read back as it in the tests below.
bool IsNull(const TagValue& Value) {
  return std::holds_alternative<std::monostate>(Value);
}

// A file in a folder of its own, open for reading and writing.
class TTagFile {
public:
  // Creates the file, writes the content and seeks back to 0, so each test starts at the beginning
  // unless it seeks itself. Failures are recorded with EXPECT and the test goes on, with the errno
  // text showing why a create failed.
  explicit TTagFile(const TBytes& Content = {}) {
    FFile = FileCreate(Name(), TFileShare::ReadWrite);
    EXPECT_TRUE(FFile.Valid()) << SysErrorMessage(errno);
    // FileWrite returns the count it wrote; a short count would leave the planted content
    // incomplete and shows up here rather than as a later mismatch.
    EXPECT_EQ(FileWrite(Handle(), Content.data(), Content.size()), int64_t(Content.size()));
    FileSeek(Handle(), 0, TSeekOrigin::Begin);
  }

  // The path is built from this object's folder on each call, so it stays the same for the
  // object's whole life.
  std::string Name() const { return FDir.File("file.mp3"); }
  THandle Handle() const { return FFile.Get(); }
  // Seeking zero bytes from the current point moves nothing and returns the offset, which is how
  // the tests read where DetectTag, LoadTag and SaveTag left the handle.
  int64_t Position() const { return FileSeek(Handle(), 0, TSeekOrigin::Current); }
  void Seek(int64_t Position) const { FileSeek(Handle(), Position, TSeekOrigin::Begin); }
  // The whole content, read through a handle of its own so that our position stays.
  TBytes Content() const {
    // The read-only handle starts at offset 0 and is closed when File goes out of scope, after the
    // bytes are read.
    const TFileHandle File = FileOpen(Name(), TFileAccess::Read, TFileShare::ReadWrite);
    // The size comes from the new handle, so bytes that SaveTag appended or moved through FFile
    // are included.
    TBytes Result(static_cast<size_t>(FileSize(File.Get())));
    EXPECT_EQ(FileRead(File.Get(), Result.data(), Result.size()), int64_t(Result.size()));
    return Result;
  }
  // Gives a second handle on the same file with the access the test chooses, used to show that
  // SaveTag fails on read-only or write-only handles and leaves the content alone.
  TFileHandle Reopen(TFileAccess Access) const {
    return FileOpen(Name(), Access, TFileShare::ReadWrite);
  }

private:
  // Declared before FFile, so the folder is built first and destroyed last: the handle is closed
  // before its folder goes away.
  TTempDir FDir;
  TFileHandle FFile;
};

// A container that declares the names a test gives it, with their initial values.
class TTestTags : public TAuTags {
public:
  TTestTags() = default;
  // Declares the names in list order; as DeclareNameKeepsTheFirstDeclaration shows, a name
  // repeated in another letter case keeps its first spelling and initial value.
  TTestTags(std::initializer_list<std::pair<std::string_view, TagValue>> Names) {
    for (const auto& [Name, Initial] : Names)
      DeclareName(Name, Initial);
  }
  using TAuTags::DeclareName;
};

// Something that takes part in the copy protocol but holds no tags.
class TNotTags : public TPersistent {};

// Walks indexes 0 to ValueCount() - 1, so the result has the container's listing order, which the
// sorting test shows to be the case-insensitive order of the declared spellings.
std::vector<std::string> Names(const TAuTags& Tags) {
  std::vector<std::string> Result;
  for (int I = 0; I < Tags.ValueCount(); ++I)
    Result.push_back(Tags.NameAt(I));
  return Result;
}

// Keeps the listing order of Names, so comparing against an expected vector also checks that
// order; a fresh ID3v1 container yields only "genre".
std::vector<std::string> NamesHoldingValues(const TAuTags& Tags) {
  std::vector<std::string> Result;
  for (const std::string& Name : Names(Tags))
    if (!IsNull(Tags.ValueOf(Name)))
      Result.push_back(Name);
  return Result;
}

// ---------------------------------------------------------------- the container

TEST(AuTagsTest, SetValueOfStoresOnlyWhatIsNotTheSame) {
  // Each case declares one name holding Stored and then sets New through it. Read together,
  // numbers compare by value across widths, texts compare across the 8-bit and wide forms with
  // letter case mattering, a number and a text with the same digits differ, and -1 differs from
  // 0xFFFFFFFF although their 32 bits match.
  const struct {
    const char* Case;
    TagValue Stored;
    TagValue New;
    bool Changes;
  } Cases[] = {
      {"null over null", {}, {}, false},
      {"empty text over null", ""s, {}, true},
      {"empty wide text over null", u""s, {}, true},
      {"null over a value", {}, uint8_t{12}, true},
      {"same integer", uint8_t{12}, uint8_t{12}, false},
      {"same number in another width", int32_t{12}, uint8_t{12}, false},
      {"another number", uint16_t{13}, uint8_t{12}, true},
      {"equal low bits, other value", int32_t{-1}, uint32_t{0xFFFFFFFF}, true},
      {"same text", "abc"s, "abc"s, false},
      {"same text in wide form", u"abc"s, "abc"s, false},
      {"same non-ASCII text in 8-bit form", "Café"s, u"Café"s, false},
      {"letter case differs", "ABC"s, "abc"s, true},
      {"text over an integer", "12"s, uint8_t{12}, true},
      {"integer over a text", int32_t{12}, "12"s, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TTestTags Tags({{"value", C.Stored}});
    // The upper-case spelling finds the name declared as "value", so this also checks that lookup
    // ignores case.
    Tags.SetValueOf("VALUE", C.New);
    // A fresh container is blank and unmodified, so a stored change flips both flags and a skipped
    // one flips neither; here the two flags read as opposites in each case.
    EXPECT_EQ(Tags.IsBlank(), !C.Changes);
    EXPECT_EQ(Tags.IsModified(), C.Changes);
    // A change stores the new value with its own kind.
    EXPECT_EQ(Tags.ValueOf("value"), C.Changes ? C.New : C.Stored);
  }
}

TEST(AuTagsTest, FlagsFollowChangesAndResets) {
  // Each case runs Steps on a fresh ID3v1 container. Together they show that IsBlank turns false
  // at the first stored change and a reset makes it true again, while IsModified turns true at a
  // stored change or at a reset; setting a value back to what it was keeps both as the first
  // change left them, and a setter of an undeclared name is no change at all.
  const struct {
    const char* Case;
    std::function<void(TId3v1Tags&)> Steps;
    bool Blank;
    bool Modified;
  } Cases[] = {
      {"fresh, although the genre holds 12", [](TId3v1Tags&) {}, true, false},
      {"empty title over null", [](TId3v1Tags& T) { T.SetTitle(""); }, false, true},
      {"genre set to what it holds", [](TId3v1Tags& T) { T.SetGenreId(12); }, true, false},
      {"same title twice",
       [](TId3v1Tags& T) {
         T.SetTitle("a");
         T.SetTitle("a");
       },
       false, true},
      {"a value set back to what it was",
       [](TId3v1Tags& T) {
         T.SetGenreId(1);
         T.SetGenreId(12);
       },
       false, true},
      {"reset of a fresh container", [](TId3v1Tags& T) { T.ResetValues(); }, true, true},
      {"reset after a change",
       [](TId3v1Tags& T) {
         T.SetTrack(3);
         T.ResetValues();
       },
       true, true},
      {"an undeclared name", [](TId3v1Tags& T) { T.SetValueOf("composer", "x"s); }, true, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    // A new container for each case, so flags from one case cannot carry into the next.
    TId3v1Tags Tags;
    C.Steps(Tags);
    EXPECT_EQ(Tags.IsBlank(), C.Blank);
    EXPECT_EQ(Tags.IsModified(), C.Modified);
  }
}

TEST(AuTagsTest, ReadersConvertEveryKind) {
  // Each value is read through the three readers. Null reads as "" and 0, numbers read as their
  // decimal text, texts read as UTF-8 whatever form they were stored in, and the integer reader
  // parses text by the rule of the next test, so " 42" gives 42 and "0x1F" gives 1 * 16 + 15 = 31,
  // while "Café" gives 0.
  const struct {
    const char* Case;
    TagValue Value;
    std::string Text;
    int32_t Integer;
  } Cases[] = {
      {"null", {}, "", 0},
      {"unsigned 8-bit", uint8_t{200}, "200", 200},
      {"signed 8-bit", int8_t{-5}, "-5", -5},
      {"unsigned 16-bit", uint16_t{65535}, "65535", 65535},
      {"signed 16-bit", int16_t{-32768}, "-32768", -32768},
      {"signed 32-bit", int32_t{-2147483647 - 1}, "-2147483648", -2147483647 - 1},
      // The integer reader gives the 32 bits unchanged.
      {"unsigned 32-bit", uint32_t{4294967295}, "4294967295", -1},
      {"8-bit text", "Café"s, "Café", 0},
      {"wide text", u"日本"s, "日本", 0},
      {"8-bit number", " 42"s, " 42", 42},
      {"wide number", u"0x1F"s, "0x1F", 31},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TTestTags Tags({{"value", C.Value}});
    EXPECT_EQ(Tags.TextOf("Value"), C.Text);
    // The wide reader is compared with the UTF-16 form of the expected 8-bit text, which ties the
    // two text readers to the same content.
    EXPECT_EQ(Tags.WideTextOf("Value"), Utf8ToUtf16(C.Text));
    EXPECT_EQ(Tags.IntegerOf("Value"), C.Integer);
  }
}

TEST(AuTagsTest, IntegerOfParsesTextByOneRule) {
  // The cases pin down how IntegerOf reads text: leading blanks, one optional sign, then decimal
  // digits or hexadecimal after $, x, X, 0x or 0X, and nothing after; only ASCII digits count. The
  // result must fit 32 signed bits after the sign, so "-0x80000000" gives -2147483648 while
  // "0x80000000" fails. E.g. "$1f" is 1 * 16 + 15 = 31 and "X10" is 16.
  const struct {
    const char* Text;
    int32_t Expected;
  } Cases[] = {
      {"42", 42},
      {"   42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"$1f", 31},
      {"x1F", 31},
      {"X10", 16},
      {"0x10", 16},
      {"0XfF", 255},
      {"-0x10", -16},
      {" -$7fffffff", -2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-0x80000000", -2147483647 - 1},
      // Everything below fails and reads as 0.
      {"2147483648", 0},
      {"0x80000000", 0},
      {"$FFFFFFFF", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"   ", 0},
      {"42 ", 0},
      {"4 2", 0},
      {"12a", 0},
      {"1e3", 0},
      {"0x", 0},
      {"$", 0},
      {"+", 0},
      {"--1", 0},
      {"+-1", 0},
      {"0x1G", 0},
      {"0x-1", 0},
      {"00x1", 0},
      {"١٢", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The same text in 8-bit and in wide form must parse alike; the non-ASCII digits of the last
    // case fail in both forms.
    TTestTags Narrow({{"value", std::string(C.Text)}});
    EXPECT_EQ(Narrow.IntegerOf("value"), C.Expected);
    TTestTags Wide({{"value", Utf8ToUtf16(C.Text)}});
    EXPECT_EQ(Wide.IntegerOf("value"), C.Expected);
  }
}

TEST(AuTagsTest, UndeclaredNamesAndIndexesOutOfRangeAreSilent) {
  // ID3v1 declares seven names; indexes outside 0 to 6 give an empty name rather than failing, and
  // readers of an undeclared name give null, "", u"" and 0.
  TId3v1Tags Tags;
  EXPECT_EQ(Tags.NameAt(-1), "");
  EXPECT_EQ(Tags.NameAt(Tags.ValueCount()), "");
  // Index 0 is "album" and the last is "year", the two ends of the sorted seven.
  EXPECT_EQ(Tags.NameAt(0), "album");
  EXPECT_EQ(Tags.NameAt(Tags.ValueCount() - 1), "year");
  EXPECT_TRUE(IsNull(Tags.ValueOf("composer")));
  EXPECT_EQ(Tags.TextOf("composer"), "");
  EXPECT_EQ(Tags.WideTextOf("composer"), u"");
  EXPECT_EQ(Tags.IntegerOf("composer"), 0);
  // Setting never adds a name.
  Tags.SetValueOf("composer", "x"s);
  EXPECT_EQ(Tags.ValueCount(), 7);
  EXPECT_TRUE(IsNull(Tags.ValueOf("composer")));
}

TEST(AuTagsTest, DeclareNameKeepsTheFirstDeclaration) {
  // Declaring an empty name is refused with false. A second declaration of the same name in
  // another case reports true, yet the count stays 1 and the first spelling and value stay, so the
  // return value alone does not tell a new name from a repeated one.
  TTestTags Tags;
  EXPECT_FALSE(Tags.DeclareName("", "x"s));
  EXPECT_TRUE(Tags.DeclareName("Name", "first"s));
  EXPECT_TRUE(Tags.DeclareName("NAME", "second"s));
  EXPECT_EQ(Tags.ValueCount(), 1);
  EXPECT_EQ(Tags.NameAt(0), "Name");
  EXPECT_EQ(Tags.TextOf("name"), "first");
  // Declaring is not a change.
  EXPECT_TRUE(Tags.IsBlank());
  EXPECT_FALSE(Tags.IsModified());
}

TEST(AuTagsTest, NamesAreListedInCaseInsensitiveOrder) {
  // The 36 Vorbis names in the order NameAt must give them; a shorter name sorts before a longer
  // one it begins, so "album" precedes "albumartist" and "albumartist" precedes "albumartistsort".
  const std::vector<std::string> Vorbis = {"album",
                                           "albumartist",
                                           "albumartistsort",
                                           "artist",
                                           "artistsort",
                                           "barcode",
                                           "catalognumber",
                                           "composer",
                                           "cuesheet",
                                           "date",
                                           "discnumber",
                                           "disctotal",
                                           "genre",
                                           "isrc",
                                           "label",
                                           "media",
                                           "musicbrainz_albumartistid",
                                           "musicbrainz_albumid",
                                           "musicbrainz_artistid",
                                           "musicbrainz_discid",
                                           "musicbrainz_releasegroupid",
                                           "musicbrainz_releasetrackid",
                                           "musicbrainz_trackid",
                                           "originaldate",
                                           "pre_emphasis",
                                           "releasecountry",
                                           "releasestatus",
                                           "releasetype",
                                           "replaygain_album_gain",
                                           "replaygain_album_peak",
                                           "replaygain_track_gain",
                                           "replaygain_track_peak",
                                           "script",
                                           "title",
                                           "tracknumber",
                                           "tracktotal"};
  EXPECT_EQ(Names(TVorbisTags()), Vorbis);
  // Whatever the order of declaration.
  const TTestTags Reversed({{"tracknumber", {}},
                            {"Title", {}},
                            {"genre", {}},
                            {"DATE", {}},
                            {"artist", {}},
                            {"Album", {}}});
  // Declared in reverse order, listed sorted ignoring case, each name keeping the spelling it was
  // declared with.
  EXPECT_EQ(Names(Reversed),
            (std::vector<std::string>{"Album", "artist", "DATE", "genre", "Title", "tracknumber"}));

  // "Album Artist" precedes "ALBUMARTISTSORT" because, ignoring case, the blank at index 5 is
  // below the letter "a" at the same index.
  const std::vector<std::string> ApeStart = {"Abstract", "Album", "Album Artist",
                                             "ALBUMARTISTSORT"};
  const std::vector<std::string> Ape = Names(TAPEv2Tags());
  EXPECT_EQ(std::vector<std::string>(Ape.begin(), Ape.begin() + 4), ApeStart);

  const std::unique_ptr<TAuTags> Kinds[] = {
      std::make_unique<TId3v1Tags>(), std::make_unique<TId3v2Tags>(),
      std::make_unique<TAPEv2Tags>(), std::make_unique<TVorbisTags>()};
  // The number of declared names per kind, in the order of Kinds: ID3v1 7, ID3v2 76, APEv2 49 and
  // Vorbis 36.
  const int Counts[] = {7, 76, 49, 36};
  for (int K = 0; K < 4; ++K) {
    SCOPED_TRACE(Kinds[K]->ClassName());
    EXPECT_EQ(Kinds[K]->ValueCount(), Counts[K]);
    const std::vector<std::string> List = Names(*Kinds[K]);
    // TTagNameLess is the comparer the listing must agree with; std::is_sorted fails on the first
    // pair in reverse order.
    EXPECT_TRUE(std::is_sorted(List.begin(), List.end(), TTagNameLess()));
    // A fresh container holds at most one value, which for ID3v1 is the genre 12 shown in its own
    // tests.
    EXPECT_TRUE(NamesHoldingValues(*Kinds[K]).size() <= 1);
  }
}

// Any string other than the three named kinds gives a Vorbis container, so "Vorbis" in the cases
// below lands here.
std::unique_ptr<TAuTags> MakeTags(std::string_view Kind) {
  if (Kind == "ID3v1")
    return std::make_unique<TId3v1Tags>();
  if (Kind == "ID3v2")
    return std::make_unique<TId3v2Tags>();
  if (Kind == "APEv2")
    return std::make_unique<TAPEv2Tags>();
  return std::make_unique<TVorbisTags>();
}

TEST(AuTagsTest, CopiesBetweenKindsCarryTheNamesTheyShare) {
  // The expected names are in lower case because the received names are lowered before comparing,
  // a kind keeping its own spelling ("Album" in APEv2, "album" in ID3v1). Seven means all ID3v1
  // names find a partner in APEv2 and four is what ID3v1 shares with Vorbis; the ID3v2 cases carry
  // nothing, its names being frame ids such as "TIT2" that the other kinds' names do not match.
  const std::vector<std::string> Seven = {"album", "artist", "comment", "genre",
                                          "title", "track",  "year"};
  const std::vector<std::string> Four = {"album", "artist", "genre", "title"};
  const std::vector<std::string> Shared = {"album",
                                           "albumartistsort",
                                           "artist",
                                           "artistsort",
                                           "catalognumber",
                                           "composer",
                                           "genre",
                                           "isrc",
                                           "label",
                                           "media",
                                           "musicbrainz_albumartistid",
                                           "musicbrainz_albumid",
                                           "musicbrainz_artistid",
                                           "musicbrainz_discid",
                                           "musicbrainz_releasegroupid",
                                           "musicbrainz_releasetrackid",
                                           "musicbrainz_trackid",
                                           "pre_emphasis",
                                           "releasecountry",
                                           "replaygain_album_gain",
                                           "replaygain_album_peak",
                                           "replaygain_track_gain",
                                           "replaygain_track_peak",
                                           "script",
                                           "title"};
  const struct {
    const char* From;
    const char* To;
    std::vector<std::string> Crossing;
  } Cases[] = {
      {"ID3v1", "APEv2", Seven}, {"APEv2", "ID3v1", Seven},   {"ID3v1", "Vorbis", Four},
      {"Vorbis", "ID3v1", Four}, {"APEv2", "Vorbis", Shared}, {"Vorbis", "APEv2", Shared},
      {"ID3v1", "ID3v2", {}},    {"ID3v2", "ID3v1", {}},      {"ID3v2", "APEv2", {}},
      {"APEv2", "ID3v2", {}},    {"Vorbis", "ID3v2", {}},     {"ID3v2", "Vorbis", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.From) + " to " + C.To);
    const auto Source = MakeTags(C.From);
    // Every declared name of the source gets the text "v", so whatever reaches the receiver shows
    // which names matched.
    for (const std::string& Name : Names(*Source))
      Source->SetValueOf(Name, "v"s);
    // Both directions of the call must give the same result, each time into a fresh receiver.
    for (const bool ByCopyTo : {false, true}) {
      const auto Dest = MakeTags(C.To);
      if (ByCopyTo)
        Source->CopyTo(Dest.get());
      else
        Dest->CopyFrom(Source.get());
      std::vector<std::string> Crossed = NamesHoldingValues(*Dest);
      for (std::string& Name : Crossed)
        std::transform(Name.begin(), Name.end(), Name.begin(), ::tolower);
      EXPECT_EQ(Crossed, C.Crossing);
      // The receiving side is reset first, even when nothing crosses.
      EXPECT_TRUE(Dest->IsModified());
      // IsBlank is false exactly when some value arrived, so the crossing list alone decides it.
      EXPECT_EQ(Dest->IsBlank(), C.Crossing.empty());
    }
  }
}

TEST(AuTagsTest, CopiedValuesKeepTheirKind) {
  // Values cross with their kind: the ID3v1 year stays a 16-bit number under APEv2's "Year", and
  // the APEv2 readers convert it, giving "1999" and the genre 12 as u"12". The composer set before
  // the copy is gone, because the receiver is reset first.
  TId3v1Tags Id3v1;
  Id3v1.SetYear(1999);
  Id3v1.SetTitle("Song");
  TAPEv2Tags Ape;
  Ape.SetComposer(u"gone");
  Ape.CopyFrom(&Id3v1);
  EXPECT_EQ(Ape.ValueOf("Year"), TagValue(uint16_t{1999}));
  EXPECT_EQ(Ape.Year(), "1999");
  EXPECT_EQ(Ape.Genre(), u"12");
  EXPECT_EQ(Ape.Title(), u"Song");
  EXPECT_TRUE(IsNull(Ape.ValueOf("Composer")));

  // Vorbis shares title and genre with ID3v1 but not year or track, whose Vorbis names are "date"
  // and "tracknumber", so both stay null.
  TVorbisTags Vorbis;
  Vorbis.CopyFrom(&Id3v1);
  EXPECT_EQ(Vorbis.Genre(), u"12");
  EXPECT_EQ(Vorbis.Title(), u"Song");
  EXPECT_TRUE(IsNull(Vorbis.ValueOf("date")));
  EXPECT_TRUE(IsNull(Vorbis.ValueOf("tracknumber")));

  // Back into ID3v1: an APEv2 genre text that is a number selects that genre.
  Ape.SetGenre(u"17");
  Id3v1.CopyFrom(&Ape);
  EXPECT_EQ(Id3v1.Genre(), "Rock");
  // The year made the round trip ID3v1, APEv2, ID3v1 as the same 16-bit number.
  EXPECT_EQ(Id3v1.Year(), 1999);
}

TEST(AuTagsTest, CopyingAnythingButTagsIsTheAssignmentError) {
  // Each failing copy throws EConvertError naming both classes, source first, with "nil" for a
  // null pointer, whichever of CopyFrom, Assign, CopyTo or AssignTo started it and whichever side
  // holds the tags.
  TId3v1Tags Tags;
  Tags.SetTitle("kept");
  TNotTags Other;
  const struct {
    const char* Case;
    std::function<void()> Copy;
    const char* Message;
  } Cases[] = {
      {"CopyFrom", [&] { Tags.CopyFrom(&Other); }, "Cannot assign a TNotTags to a TId3v1Tags"},
      {"Assign", [&] { Tags.Assign(&Other); }, "Cannot assign a TNotTags to a TId3v1Tags"},
      {"CopyFrom nothing", [&] { Tags.CopyFrom(nullptr); }, "Cannot assign a nil to a TId3v1Tags"},
      {"CopyTo", [&] { Tags.CopyTo(&Other); }, "Cannot assign a TId3v1Tags to a TNotTags"},
      {"AssignTo", [&] { Tags.AssignTo(&Other); }, "Cannot assign a TId3v1Tags to a TNotTags"},
      {"CopyTo nothing", [&] { Tags.CopyTo(nullptr); }, "Cannot assign a TId3v1Tags to a nil"},
      {"a plain object asked to take tags", [&] { Other.Assign(&Tags); },
       "Cannot assign a TId3v1Tags to a TNotTags"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    try {
      C.Copy();
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
    // Checked after each case: the title survives and the container is still not blank, so a
    // failed copy leaves Tags as it was, whether Tags was the receiver or the source.
    EXPECT_EQ(Tags.Title(), "kept");
    EXPECT_FALSE(Tags.IsBlank());
  }
}

TEST(AuTagsTest, TheCopyProtocolCopiesTags) {
  // Assign on the receiver and AssignTo on the source both reach the tag copy, here across kinds.
  TId3v1Tags Source;
  Source.SetArtist("Artist");
  TAPEv2Tags ByAssign;
  ByAssign.Assign(&Source);
  EXPECT_EQ(ByAssign.Artist(), u"Artist");
  TVorbisTags ByAssignTo;
  Source.AssignTo(&ByAssignTo);
  EXPECT_EQ(ByAssignTo.Artist(), u"Artist");
  // Later changes of the source stay there.
  Source.SetArtist("Other");
  // The receiver holds its own value, not a reference to the source's.
  EXPECT_EQ(ByAssign.Artist(), u"Artist");
}

TEST(AuTagsTest, CopyOntoItselfKeepsTheValues) {
  // A copy resets the receiver before filling it; copying a container onto itself must still keep
  // its values, here a text and a genre other than the default 12.
  TId3v1Tags Tags;
  Tags.SetTitle("Title");
  Tags.SetGenreId(17);
  Tags.CopyFrom(&Tags);
  EXPECT_EQ(Tags.Title(), "Title");
  EXPECT_EQ(Tags.GenreId(), 17);
}

TEST(AuTagsTest, KindsWithoutAByteFormatOnlyCheckTheHandle) {
  // For APEv2 and Vorbis the three calls only check the handle: with an invalid one each reports
  // false and the values stay, with a valid one DetectTag and SaveTag report true while the file
  // keeps its bytes, and LoadTag reports true after resetting the container.
  const TTagFile File(Bytes("content"));
  for (const char* Kind : {"APEv2", "Vorbis"}) {
    SCOPED_TRACE(Kind);
    const auto Tags = MakeTags(Kind);
    Tags->SetValueOf("title", u"x"s);
    EXPECT_FALSE(Tags->DetectTag(InvalidHandle));
    EXPECT_FALSE(Tags->LoadTag(InvalidHandle));
    EXPECT_FALSE(Tags->SaveTag(InvalidHandle, true));
    EXPECT_EQ(Tags->TextOf("title"), "x");
    EXPECT_TRUE(Tags->DetectTag(File.Handle()));
    EXPECT_TRUE(Tags->SaveTag(File.Handle(), true));
    EXPECT_EQ(File.Content(), Bytes("content"));
    EXPECT_TRUE(Tags->LoadTag(File.Handle()));
    EXPECT_TRUE(IsNull(Tags->ValueOf("title")));
    EXPECT_TRUE(Tags->IsBlank());
  }
}

// Each property writes its own key, spelt as declared, with the property's kind.
template <class TTags, class TText> struct TProperty {
  // The key the property must write, spelt exactly as ValueOf and NameAt give it.
  std::string_view Key;
  // Member-function pointers let one loop drive each getter and setter of a kind whose value type
  // is TText.
  TText (TTags::*Get)() const;
  void (TTags::*Set)(const TText&);
};

// For each property it sets Sample on a fresh container, reads it back through the getter and
// through ValueOf of the key, and checks that no other name holds a value. Comparing with
// TagValue(Sample) also checks the kind: a property stored as wide text fails against an 8-bit
// sample of the same letters.
template <class TTags, class TText>
void ExpectPropertiesUseTheirKeys(std::initializer_list<TProperty<TTags, TText>> Properties,
                                  const TText& Sample) {
  for (const auto& Property : Properties) {
    SCOPED_TRACE(Property.Key);
    TTags Tags;
    (Tags.*Property.Set)(Sample);
    EXPECT_EQ((Tags.*Property.Get)(), Sample);
    EXPECT_EQ(Tags.ValueOf(Property.Key), TagValue(Sample));
    EXPECT_EQ(NamesHoldingValues(Tags), std::vector<std::string>{std::string(Property.Key)});
  }
}

TEST(APEv2TagsTest, PropertiesUseTheirKeysAndKinds) {
  using TWide = TProperty<TAPEv2Tags, std::u16string>;
  // The wide sample holds non-ASCII letters, so a lossy conversion on the way in or out would show
  // in the comparison.
  ExpectPropertiesUseTheirKeys<TAPEv2Tags, std::u16string>(
      {
          TWide{"Artist", &TAPEv2Tags::Artist, &TAPEv2Tags::SetArtist},
          TWide{"Composer", &TAPEv2Tags::Composer, &TAPEv2Tags::SetComposer},
          TWide{"Album", &TAPEv2Tags::Album, &TAPEv2Tags::SetAlbum},
          TWide{"Debut album", &TAPEv2Tags::DebutAlbum, &TAPEv2Tags::SetDebutAlbum},
          TWide{"Publisher", &TAPEv2Tags::Publisher, &TAPEv2Tags::SetPublisher},
          TWide{"Conductor", &TAPEv2Tags::Conductor, &TAPEv2Tags::SetConductor},
          TWide{"Copyright", &TAPEv2Tags::Copyright, &TAPEv2Tags::SetCopyright},
          TWide{"Language", &TAPEv2Tags::Language, &TAPEv2Tags::SetLanguage},
          TWide{"Genre", &TAPEv2Tags::Genre, &TAPEv2Tags::SetGenre},
          TWide{"Record Location", &TAPEv2Tags::RecordLocation, &TAPEv2Tags::SetRecordLocation},
          TWide{"File", &TAPEv2Tags::File_, &TAPEv2Tags::SetFile_},
          TWide{"Related", &TAPEv2Tags::Related, &TAPEv2Tags::SetRelated},
          TWide{"Abstract", &TAPEv2Tags::Abstract, &TAPEv2Tags::SetAbstract},
          TWide{"Bibliography", &TAPEv2Tags::Bibliography, &TAPEv2Tags::SetBibliography},
          TWide{"Title", &TAPEv2Tags::Title, &TAPEv2Tags::SetTitle},
          TWide{"Subtitle", &TAPEv2Tags::SubTitle, &TAPEv2Tags::SetSubTitle},
          TWide{"Comment", &TAPEv2Tags::Comment, &TAPEv2Tags::SetComment},
          TWide{"Album Artist", &TAPEv2Tags::AlbumArtist, &TAPEv2Tags::SetAlbumArtist},
      },
      u"Wert ß");
  using TNarrow = TProperty<TAPEv2Tags, std::string>;
  ExpectPropertiesUseTheirKeys<TAPEv2Tags, std::string>(
      {
          TNarrow{"ISBN", &TAPEv2Tags::ISBN, &TAPEv2Tags::SetISBN},
          TNarrow{"ISRC", &TAPEv2Tags::ISRC, &TAPEv2Tags::SetISRC},
          TNarrow{"EAN/UPC", &TAPEv2Tags::BarCode, &TAPEv2Tags::SetBarCode},
          TNarrow{"LC", &TAPEv2Tags::LabelCode, &TAPEv2Tags::SetLabelCode},
          TNarrow{"Catalog", &TAPEv2Tags::Catalog, &TAPEv2Tags::SetCatalog},
          TNarrow{"Year", &TAPEv2Tags::Year, &TAPEv2Tags::SetYear},
          TNarrow{"Record Date", &TAPEv2Tags::RecordDate, &TAPEv2Tags::SetRecordDate},
          TNarrow{"Track", &TAPEv2Tags::Track, &TAPEv2Tags::SetTrack},
          TNarrow{"Disc", &TAPEv2Tags::Disc, &TAPEv2Tags::SetDisc},
          TNarrow{"MUSICBRAINZ_ALBUMID", &TAPEv2Tags::MusicBrainzAlbumId,
                  &TAPEv2Tags::SetMusicBrainzAlbumId},
          TNarrow{"MUSICBRAINZ_TRACKID", &TAPEv2Tags::MusicBrainzTrackId,
                  &TAPEv2Tags::SetMusicBrainzTrackId},
          TNarrow{"MUSICBRAINZ_DISCID", &TAPEv2Tags::MusicBrainzDiscId,
                  &TAPEv2Tags::SetMusicBrainzDiscId},
          TNarrow{"PRE_EMPHASIS", &TAPEv2Tags::PreEmphasis, &TAPEv2Tags::SetPreEmphasis},
      },
      "4006381333931"s);
}

TEST(APEv2TagsTest, AFreshContainerIsBlankUntilAnyPropertyIsSet) {
  // A fresh APEv2 container holds no value at all, unlike ID3v1 with its genre, so readers give
  // empty text and any one setter ends the blank state.
  TAPEv2Tags Tags;
  EXPECT_TRUE(Tags.IsBlank());
  EXPECT_EQ(Tags.Title(), u"");
  EXPECT_EQ(Tags.Track(), "");
  Tags.SetPublisher(u"Label");
  EXPECT_FALSE(Tags.IsBlank());

  // The bar code has no counterpart in ID3v1.
  TAPEv2Tags BarCodeOnly;
  BarCodeOnly.SetBarCode("4006381333931");
  TId3v1Tags Id3v1;
  Id3v1.CopyFrom(&BarCodeOnly);
  // The bar code is the only value, and copying resets the ID3v1 receiver first, so even the genre
  // ends null and no name holds a value.
  EXPECT_TRUE(NamesHoldingValues(Id3v1).empty());
}

TEST(VorbisTagsTest, PropertiesUseTheirKeysAndKinds) {
  using TWide = TProperty<TVorbisTags, std::u16string>;
  // Vorbis keys are lower case and each property listed is wide text, including track, disc
  // numbers and ids that other kinds keep as 8-bit text.
  ExpectPropertiesUseTheirKeys<TVorbisTags, std::u16string>(
      {
          TWide{"album", &TVorbisTags::Album, &TVorbisTags::SetAlbum},
          TWide{"artist", &TVorbisTags::Artist, &TVorbisTags::SetArtist},
          TWide{"date", &TVorbisTags::Date, &TVorbisTags::SetDate},
          TWide{"genre", &TVorbisTags::Genre, &TVorbisTags::SetGenre},
          TWide{"title", &TVorbisTags::Title, &TVorbisTags::SetTitle},
          TWide{"tracknumber", &TVorbisTags::Track, &TVorbisTags::SetTrack},
          TWide{"tracktotal", &TVorbisTags::TrackTotal, &TVorbisTags::SetTrackTotal},
          TWide{"albumartist", &TVorbisTags::AlbumArtist, &TVorbisTags::SetAlbumArtist},
          TWide{"discnumber", &TVorbisTags::DiscNumber, &TVorbisTags::SetDiscNumber},
          TWide{"disctotal", &TVorbisTags::DiscTotal, &TVorbisTags::SetDiscTotal},
          TWide{"composer", &TVorbisTags::Composer, &TVorbisTags::SetComposer},
          TWide{"isrc", &TVorbisTags::ISRC, &TVorbisTags::SetISRC},
          TWide{"barcode", &TVorbisTags::BarCode, &TVorbisTags::SetBarCode},
          TWide{"musicbrainz_albumid", &TVorbisTags::MusicBrainzAlbumId,
                &TVorbisTags::SetMusicBrainzAlbumId},
          TWide{"musicbrainz_trackid", &TVorbisTags::MusicBrainzTrackId,
                &TVorbisTags::SetMusicBrainzTrackId},
          TWide{"musicbrainz_discid", &TVorbisTags::MusicBrainzDiscId,
                &TVorbisTags::SetMusicBrainzDiscId},
          TWide{"pre_emphasis", &TVorbisTags::PreEmphasis, &TVorbisTags::SetPreEmphasis},
          TWide{"cuesheet", &TVorbisTags::CueSheet, &TVorbisTags::SetCueSheet},
      },
      u"Wert ß");
}

TEST(VorbisTagsTest, TrackZeroIsWideText) {
  // Setting "0" stores wide text, not a number, and counts as a change although IntegerOf reads it
  // as 0.
  TVorbisTags Tags;
  EXPECT_TRUE(Tags.IsBlank());
  EXPECT_EQ(Names(Tags).size(), 36u);
  Tags.SetTrack(u"0");
  EXPECT_TRUE(std::holds_alternative<std::u16string>(Tags.ValueOf("tracknumber")));
  EXPECT_EQ(Tags.IntegerOf("tracknumber"), 0);
  EXPECT_EQ(Tags.TextOf("tracknumber"), "0");
  EXPECT_FALSE(Tags.IsBlank());
}

// ---------------------------------------------------------------- ID3v1

struct TRecordFields {
  // The defaults give a record of empty fields and genre 12, the value a fresh ID3v1 container
  // holds.
  TRecordFields(std::string ATitle = "", std::string AArtist = "", std::string AAlbum = "",
                std::string AYear = "", std::string AComment = "", uint8_t AGenre = 12)
      : Title(std::move(ATitle)), Artist(std::move(AArtist)), Album(std::move(AAlbum)),
        Year(std::move(AYear)), Comment(std::move(AComment)), Genre(AGenre) {}
  // Each text is written into a fixed field and cut or zero-padded to fit, so a string longer than
  // its field loses its tail.
  std::string Title, Artist, Album, Year;
  std::string Comment; // the 30 bytes from offset 97, padded with zeros
  // The genre is the record's last byte.
  uint8_t Genre;
};

// The record is "TAG" and then the fields in order: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes.
TBytes Id3v1Record(const TRecordFields& Fields) {
  auto Field = [](std::string Text, size_t Length) {
    // resize both cuts a longer text and pads a shorter one with zeros.
    Text.resize(Length, '\0');
    return Bytes(Text);
  };
  return Concat({Bytes("TAG"),
                 Field(Fields.Title, 30),
                 Field(Fields.Artist, 30),
                 Field(Fields.Album, 30),
                 Field(Fields.Year, 4),
                 Field(Fields.Comment, 30),
                 {Fields.Genre}});
}

TEST(Id3v1TagsTest, AFreshContainerReadsGenreOther) {
  // The one value a fresh ID3v1 container holds is the 8-bit genre 12, read as "Other", yet the
  // container counts as blank; the numeric readers of the null year and track give 0.
  const TId3v1Tags Tags;
  EXPECT_TRUE(Tags.IsBlank());
  EXPECT_EQ(Tags.ValueOf("genre"), TagValue(uint8_t{12}));
  EXPECT_EQ(Tags.GenreId(), 12);
  EXPECT_EQ(Tags.Genre(), "Other");
  EXPECT_EQ(Tags.Title(), "");
  EXPECT_EQ(Tags.Year(), 0);
  EXPECT_EQ(Tags.Track(), 0);
}

TEST(Id3v1TagsTest, GenreNumbersBeyondTheListReadAsOther) {
  // Numbers outside 0 to 147 fall back to 12, "Other", and 273 does too although its low byte, 17,
  // is in the list. Null reads as genre 0, "Blues". Text is parsed as a number, so "17" is Rock,
  // while a genre name in text fails to parse and also reads as 0.
  const struct {
    const char* Case;
    TagValue Stored;
    int GenreId;
    const char* Genre;
  } Cases[] = {
      {"null after a reset", {}, 0, "Blues"},
      {"the last genre", uint8_t{147}, 147, "Synthpop"},
      {"one past the list", uint8_t{148}, 12, "Other"},
      {"255 from disk", uint8_t{255}, 12, "Other"},
      {"a negative number", int32_t{-1}, 12, "Other"},
      {"a number whose low byte is in the list", int32_t{256 + 17}, 12, "Other"},
      {"a number in text", "17"s, 17, "Rock"},
      {"a name in text", "Rock"s, 0, "Blues"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TId3v1Tags Tags;
    // The reset comes first so that the null case starts from a null genre rather than the default
    // 12.
    Tags.ResetValues();
    Tags.SetValueOf("genre", C.Stored);
    EXPECT_EQ(Tags.GenreId(), C.GenreId);
    EXPECT_EQ(Tags.Genre(), C.Genre);
  }
}

TEST(Id3v1TagsTest, GenreNamesKeepTheirSpellings) {
  // Each entry of the list is checked non-empty, then spot checks pin exact spellings, punctuation
  // and letter case included, up to the last entry, 147.
  for (size_t Id = 0; Id < Id3v1GenreNames.size(); ++Id)
    EXPECT_FALSE(Id3v1GenreNames[Id].empty()) << Id;
  const struct {
    int Id;
    const char* Name;
  } Cases[] = {
      {0, "Blues"},
      {1, "Classic Rock"},
      {7, "Hip-Hop"},
      {12, "Other"},
      {14, "R&B"},
      {17, "Rock"},
      {22, "Death metal"},
      {40, "Alt. Rock"},
      {46, "Instrumental pop"},
      {47, "Instrumental rock"},
      {64, "Native American"},
      {78, "Rock & Roll"},
      {85, "Bebob"},
      {104, "Chamber music"},
      {118, "Rhythmic soul"},
      {123, "A Cappella"},
      {129, "Hardcore"},
      {134, "Polsk Punk"},
      {146, "JPop"},
      {147, "Synthpop"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(Id3v1GenreNames[C.Id], C.Name) << C.Id;
}

TEST(Id3v1TagsTest, GenreSetterMatchesTrimmedNamesIgnoringCase) {
  // SetGenre trims blanks and control characters from both ends and matches the rest against the
  // list ignoring case; punctuation must match, so "Hip Hop" finds nothing, nor does a name with a
  // control character inside or an empty or blank name.
  const struct {
    const char* Name;
    int GenreId;
  } Cases[] = {
      {" hip-hop ", 7},  {"HIP-HOP", 7},    {"\t\nRock\r", 17}, {"rock & roll", 78},
      {"alt. rock", 40}, {"Synthpop", 147}, {"blues", 0},       {"Hip Hop", 1},
      {"Rockabilly", 1}, {"", 1},           {"   ", 1},         {"Rock\x01x", 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TId3v1Tags Tags;
    // A name not in the list leaves this genre.
    Tags.SetGenreId(1);
    Tags.SetGenre(C.Name);
    EXPECT_EQ(Tags.GenreId(), C.GenreId);
  }
}

TEST(Id3v1TagsTest, ArtistReadsTextValuesOnly) {
  // The text readers take text only: a number under "artist" reads as "", while stored text of
  // either form converts.
  TId3v1Tags Tags;
  Tags.SetValueOf("artist", int32_t{5});
  EXPECT_EQ(Tags.Artist(), "");
  EXPECT_EQ(Tags.Album(), "");
  Tags.SetValueOf("artist", u"Wide ß"s);
  EXPECT_EQ(Tags.Artist(), "Wide ß");
  // Wider numbers keep their low bits.
  Tags.SetValueOf("year", int32_t{70000});
  Tags.SetValueOf("track", int32_t{260});
  // 70000 is 0x11170, whose low 16 bits are 0x1170 = 4464; track 260 keeps its low 8 bits, 260 -
  // 256 = 4.
  EXPECT_EQ(Tags.Year(), 70000 & 0xFFFF);
  EXPECT_EQ(Tags.Track(), 4);
}

TEST(Id3v1TagsTest, LoadTagReadsTheRecord) {
  // 30 characters, a comment that fills its whole field.
  const std::string Full = "abcdefghijklmnopqrstuvwxyz0123";
  const struct {
    // Each case plants a record after 300 pattern bytes. The comment's last two bytes decide the
    // track: a zero then a byte gives that byte and cuts the comment to 28 characters, and a blank
    // then "7" gives 55, the code of "7". Fields are trimmed of blanks and control characters at
    // both ends but keep zeros inside; the year is parsed by the integer rule after trimming and
    // kept as 16 bits, so "$7D0" is 7 * 256 + 13 * 16 = 2000 and "-1" is 65535.
    const char* Case;
    TRecordFields Record;
    std::string Title;
    std::string Comment;
    int Track;
    int Year;
    int GenreId;
  } Cases[] = {
      {"plain fields", {"Title", "", "", "1999", "Comment", 17}, "Title", "Comment", 0, 1999, 17},
      {"a comment of 30 characters", {"", "", "", "", Full}, "", Full, 0, 0, 12},
      {"ID3v1.1: a zero then the track",
       {"", "", "", "", Full.substr(0, 28) + "\0\x07"s},
       "",
       Full.substr(0, 28),
       7,
       0,
       12},
      {"a blank then the character 7",
       {"", "", "", "", Full.substr(0, 28) + " 7"},
       "",
       Full.substr(0, 28),
       55,
       0,
       12},
      {"a blank then a zero",
       {"", "", "", "", "Short"s + std::string(23, ' ') + " \0"s},
       "",
       "Short",
       0,
       0,
       12},
      {"two blanks", {"", "", "", "", "Short"s + std::string(25, ' ')}, "", "Short", 0, 0, 12},
      {"genre 255 on disk", {"", "", "", "", "", 255}, "", "", 0, 0, 12},
      {"trimmed fields", {"  \x01Padded\x20\x1F", "", "", " 42 "}, "Padded", "", 0, 42, 12},
      {"an inner zero stays", {"A\0B"s}, "A\0B"s, "", 0, 0, 12},
      {"a year that is no number", {"", "", "", "19x9"}, "", "", 0, 0, 12},
      {"a hexadecimal year", {"", "", "", "$7D0"}, "", "", 0, 2000, 12},
      {"a negative year", {"", "", "", "-1"}, "", "", 0, 65535, 12},
      {"ISO-8859-1 text", {"Caf\xE9 \xC4rger"}, "Café Ärger", "", 0, 0, 12},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(Concat({Pattern(300), Id3v1Record(C.Record)}));
    TId3v1Tags Tags;
    // The artist set before loading is gone afterwards, which shows that LoadTag resets before
    // reading.
    Tags.SetArtist("old");
    EXPECT_TRUE(Tags.DetectTag(File.Handle()));
    // DetectTag puts the position back where it found it.
    EXPECT_EQ(File.Position(), 0);
    ASSERT_TRUE(Tags.LoadTag(File.Handle()));
    // LoadTag leaves the handle at the record's end, 300 + 128 = 428, here the end of the file.
    EXPECT_EQ(File.Position(), 300 + 128);
    EXPECT_EQ(Tags.Title(), C.Title);
    EXPECT_EQ(Tags.Artist(), "");
    EXPECT_EQ(Tags.Comment(), C.Comment);
    EXPECT_EQ(Tags.Track(), C.Track);
    EXPECT_EQ(Tags.Year(), C.Year);
    EXPECT_EQ(Tags.GenreId(), C.GenreId);
    // Even a record of empty fields counts as values.
    EXPECT_FALSE(Tags.IsBlank());
  }
}

TEST(Id3v1TagsTest, FilesWithoutARecordAreNotRead) {
  // The record must be the last 128 bytes and start with upper-case "TAG": a file shorter than a
  // record, a record cut by one byte, a lower-case marker or one byte after the record each fail.
  const TBytes Record = Id3v1Record({"Title"});
  TBytes LowerCase = Record;
  LowerCase[0] = 't';
  const struct {
    const char* Case;
    TBytes Content;
  } Cases[] = {
      {"empty", {}},
      {"shorter than a record", TBytes(Record.begin(), Record.end() - 1)},
      {"a record cut at the end", Concat({Pattern(10), TBytes(Record.begin(), Record.end() - 1)})},
      {"lower-case marker", LowerCase},
      {"a record followed by one byte", Concat({Record, {0}})},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(C.Content);
    // Seeking to 3 lets the test see DetectTag restore a position other than 0.
    File.Seek(3);
    TId3v1Tags Tags;
    Tags.SetTitle("old");
    EXPECT_FALSE(Tags.DetectTag(File.Handle()));
    EXPECT_EQ(File.Position(), 3);
    EXPECT_FALSE(Tags.LoadTag(File.Handle()));
    // The container stays reset, its genre null.
    EXPECT_EQ(Tags.Title(), "");
    // The reset made the genre null, which the genre reader gives as 0, unlike the 12 of a fresh
    // container.
    EXPECT_EQ(Tags.GenreId(), 0);
    EXPECT_TRUE(Tags.IsBlank());
  }
  TId3v1Tags Tags;
  // An invalid handle makes all three calls fail.
  EXPECT_FALSE(Tags.DetectTag(InvalidHandle));
  EXPECT_FALSE(Tags.LoadTag(InvalidHandle));
  EXPECT_FALSE(Tags.SaveTag(InvalidHandle, false));
  // Exactly one record and nothing else is a tag.
  const TTagFile Exact(Record);
  EXPECT_TRUE(Tags.LoadTag(Exact.Handle()));
  EXPECT_EQ(Tags.Title(), "Title");
}

TEST(Id3v1TagsTest, SaveTagWritesTheRecord) {
  const std::string Forty(40, 'T');
  const std::string TwentyNine = "abcdefghijklmnopqrstuvwxyz012";
  const struct {
    // Each case saves after "audio" and expects the record appended, the handle at its end, 5 +
    // 128. The year is decimal text in its 4 bytes, so 0 gives "0" and 65535 keeps "6553". With a
    // track the comment is cut to 28 characters, then a zero and the track byte; without one all
    // 30 stay. Genre 255 is outside the list and written as 12, and a character ISO-8859-1 cannot
    // hold becomes "?".
    const char* Case;
    std::function<void(TId3v1Tags&)> Set;
    TRecordFields Expected;
  } Cases[] = {
      {"a fresh container", [](TId3v1Tags&) {}, {"", "", "", "0"}},
      {"texts cut to their fields",
       [&](TId3v1Tags& T) {
         T.SetTitle(Forty);
         T.SetArtist(Forty);
         T.SetAlbum(Forty);
       },
       {Forty.substr(0, 30), Forty.substr(0, 30), Forty.substr(0, 30), "0"}},
      {"a comment of 30 without a track",
       [&](TId3v1Tags& T) { T.SetComment(TwentyNine + "3"); },
       {"", "", "", "0", TwentyNine + "3"}},
      {"a comment of 29 with track 3",
       [&](TId3v1Tags& T) {
         T.SetComment(TwentyNine);
         T.SetTrack(3);
       },
       {"", "", "", "0", TwentyNine.substr(0, 28) + "\0\x03"s}},
      {"year 2005", [](TId3v1Tags& T) { T.SetYear(2005); }, {"", "", "", "2005"}},
      {"a year of five digits keeps four",
       [](TId3v1Tags& T) { T.SetYear(65535); },
       {"", "", "", "6553"}},
      {"genre 255 is written as 12",
       [](TId3v1Tags& T) { T.SetGenreId(255); },
       {"", "", "", "0", "", 12}},
      {"genre 147", [](TId3v1Tags& T) { T.SetGenreId(147); }, {"", "", "", "0", "", 147}},
      {"ISO-8859-1 text", [](TId3v1Tags& T) { T.SetTitle("Café ☃"); }, {"Caf\xE9 ?", "", "", "0"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(Bytes("audio"));
    TId3v1Tags Tags;
    C.Set(Tags);
    ASSERT_TRUE(Tags.SaveTag(File.Handle(), true));
    EXPECT_EQ(File.Content(), Concat({Bytes("audio"), Id3v1Record(C.Expected)}));
    EXPECT_EQ(File.Position(), 5 + 128);
  }
}

TEST(Id3v1TagsTest, SavedValuesReadBackAndASecondRecordFollowsTheFirst) {
  // 1000 pattern bytes stand for the audio the record is appended to.
  const TTagFile File(Pattern(1000));
  TId3v1Tags Saved;
  Saved.SetTitle("Title");
  Saved.SetArtist("Artist");
  Saved.SetAlbum("Album");
  Saved.SetYear(0);
  Saved.SetComment("Comment");
  Saved.SetTrack(12);
  Saved.SetGenre("Hip-Hop");
  // LoadTag does not depend on where SaveTag left the handle, since it reads the file's last 128
  // bytes.
  ASSERT_TRUE(Saved.SaveTag(File.Handle(), false));
  TId3v1Tags Loaded;
  ASSERT_TRUE(Loaded.LoadTag(File.Handle()));
  // Each declared name reads back the same text, genre and track included.
  for (const std::string& Name : Names(Saved))
    EXPECT_EQ(Loaded.TextOf(Name), Saved.TextOf(Name)) << Name;

  // After seeking to 0 the second save still lands at the end, after the first record, and loading
  // then reads the newer record because it is last.
  File.Seek(0);
  Saved.SetTitle("Second");
  ASSERT_TRUE(Saved.SaveTag(File.Handle(), false));
  EXPECT_EQ(File.Content().size(), 1000u + 2 * 128);
  ASSERT_TRUE(Loaded.LoadTag(File.Handle()));
  EXPECT_EQ(Loaded.Title(), "Second");
}

TEST(Id3v1TagsTest, SaveTagOnAReadOnlyFileFails) {
  const TTagFile File(Bytes("audio"));
  const TFileHandle ReadOnly = File.Reopen(TFileAccess::Read);
  TId3v1Tags Tags;
  // A read-only handle makes the write fail, and the content is compared afterwards to show that
  // nothing was appended.
  EXPECT_FALSE(Tags.SaveTag(ReadOnly.Get(), false));
  EXPECT_EQ(File.Content(), Bytes("audio"));
}

// ---------------------------------------------------------------- ID3v2

TBytes Id3v2Header(uint8_t Version, uint32_t Size, uint8_t Flags = 0, uint8_t Revision = 0) {
  // The size takes four bytes of 7 bits each, high byte first, so no size byte has its top bit
  // set; e.g. 214 = 1 * 128 + 86 gives 0, 0, 1, 0x56. The size counts the bytes after this 10-byte
  // header.
  return {'I',
          'D',
          '3',
          Version,
          Revision,
          Flags,
          uint8_t(Size >> 21 & 0x7F),
          uint8_t(Size >> 14 & 0x7F),
          uint8_t(Size >> 7 & 0x7F),
          uint8_t(Size & 0x7F)};
}

TBytes Id3v2Tag(uint8_t Version, const TBytes& Frames, uint8_t Flags = 0) {
  // The header's size is exactly the frames' length, with no padding after them.
  return Concat({Id3v2Header(Version, uint32_t(Frames.size()), Flags), Frames});
}

// A frame of version 2.2 (three-character id, 3-byte size), 2.3 (plain 4-byte size) or 2.4
// (synchsafe 4-byte size).
TBytes Frame(int Version, std::string_view Id, const TBytes& Content) {
  // Version 2.2 frames have a 6-byte header without flags; versions 2.3 and 2.4 a 10-byte header
  // with two zero flag bytes.
  const auto Size = uint32_t(Content.size());
  if (Version == 2)
    return Concat({Bytes(Id), {uint8_t(Size >> 16), uint8_t(Size >> 8), uint8_t(Size)}, Content});
  // The header builder already encodes a synchsafe size, so its bytes at offsets 6 to 9 are reused
  // as the version 2.4 frame size.
  const TBytes Synchsafe = Id3v2Header(0, Size);
  // A 200-byte content is 0, 0, 0, 0xC8 in version 2.3 and 0, 0, 1, 0x48 in version 2.4, since 200
  // = 1 * 128 + 72.
  const TBytes SizeBytes = Version == 3 ? TBytes{uint8_t(Size >> 24), uint8_t(Size >> 16),
                                                 uint8_t(Size >> 8), uint8_t(Size)}
                                        : TBytes(Synchsafe.begin() + 6, Synchsafe.end());
  return Concat({Bytes(Id), SizeBytes, {0, 0}, Content});
}

TEST(Id3v2TagsTest, AFreshContainerDeclaresBothIdSets) {
  // Both the four-character ids and the three-character ids of version 2.2 are declared, 76 names
  // in all, none holding a value; FourCharIds is true until a version 2.2 tag is loaded.
  const TId3v2Tags Tags;
  EXPECT_TRUE(Tags.FourCharIds());
  EXPECT_EQ(Tags.ValueCount(), 76);
  EXPECT_TRUE(NamesHoldingValues(Tags).empty());
  EXPECT_TRUE(Tags.IsBlank());
}

TEST(Id3v2TagsTest, PropertiesUseTheFourCharacterIds) {
  using TWide = TProperty<TId3v2Tags, std::u16string>;
  // Besides frame ids, the keys name user texts as "TXXX:" plus their description and unique ids
  // as "UFID:" plus their owner.
  ExpectPropertiesUseTheirKeys<TId3v2Tags, std::u16string>(
      {
          TWide{"TALB", &TId3v2Tags::Album, &TId3v2Tags::SetAlbum},
          TWide{"TPE1", &TId3v2Tags::Artist, &TId3v2Tags::SetArtist},
          TWide{"TCON", &TId3v2Tags::Genre, &TId3v2Tags::SetGenre},
          TWide{"TIT2", &TId3v2Tags::Title, &TId3v2Tags::SetTitle},
          TWide{"COMM", &TId3v2Tags::Comment, &TId3v2Tags::SetComment},
          TWide{"TCOM", &TId3v2Tags::Composer, &TId3v2Tags::SetComposer},
          TWide{"TENC", &TId3v2Tags::Encoder, &TId3v2Tags::SetEncoder},
          TWide{"TCOP", &TId3v2Tags::Copyright, &TId3v2Tags::SetCopyright},
          TWide{"TLAN", &TId3v2Tags::Language, &TId3v2Tags::SetLanguage},
          TWide{"WXXX", &TId3v2Tags::Link, &TId3v2Tags::SetLink},
          TWide{"TPE2", &TId3v2Tags::AlbumArtist, &TId3v2Tags::SetAlbumArtist},
      },
      u"Wert ß");
  using TNarrow = TProperty<TId3v2Tags, std::string>;
  ExpectPropertiesUseTheirKeys<TId3v2Tags, std::string>(
      {
          TNarrow{"TRCK", &TId3v2Tags::Track, &TId3v2Tags::SetTrack},
          TNarrow{"TYER", &TId3v2Tags::Year, &TId3v2Tags::SetYear},
          TNarrow{"TPOS", &TId3v2Tags::Disc, &TId3v2Tags::SetDisc},
          TNarrow{"TSRC", &TId3v2Tags::ISRC, &TId3v2Tags::SetISRC},
          TNarrow{"TXXX:BARCODE", &TId3v2Tags::BarCode, &TId3v2Tags::SetBarCode},
          TNarrow{"TXXX:MusicBrainz Album Id", &TId3v2Tags::MusicBrainzAlbumId,
                  &TId3v2Tags::SetMusicBrainzAlbumId},
          TNarrow{"TXXX:MusicBrainz Disc Id", &TId3v2Tags::MusicBrainzDiscId,
                  &TId3v2Tags::SetMusicBrainzDiscId},
          TNarrow{"UFID:http://musicbrainz.org", &TId3v2Tags::MusicBrainzTrackId,
                  &TId3v2Tags::SetMusicBrainzTrackId},
          TNarrow{"TXXX:PRE_EMPHASIS", &TId3v2Tags::PreEmphasis, &TId3v2Tags::SetPreEmphasis},
      },
      "1999"s);
}

TEST(Id3v2TagsTest, AVersion22TagSwitchesThePropertiesToThreeCharacterIds) {
  // Each frame's text is its own id, so each getter's result shows which frame it read.
  const char* Ids[] = {"TAL", "TP1", "TCO", "TT2", "TRK", "TYE",
                       "COM", "TCM", "TEN", "TCR", "TLA", "WXX"};
  TBytes Frames;
  for (const char* Id : Ids)
    Frames = Concat({Frames, Frame(2, Id, Concat({{0}, Bytes(Id)}))});
  const TTagFile File(Id3v2Tag(2, Frames));
  TId3v2Tags Tags;
  ASSERT_TRUE(Tags.LoadTag(File.Handle()));
  EXPECT_FALSE(Tags.FourCharIds());
  const std::u16string Wide[] = {Tags.Album(),     Tags.Artist(),   Tags.Genre(),
                                 Tags.Title(),     Tags.Composer(), Tags.Encoder(),
                                 Tags.Copyright(), Tags.Language(), Tags.Link()};
  EXPECT_EQ(std::vector<std::u16string>(std::begin(Wide), std::end(Wide)),
            (std::vector<std::u16string>{u"TAL", u"TP1", u"TCO", u"TT2", u"TCM", u"TEN", u"TCR",
                                         u"TLA", u"WXX"}));
  EXPECT_EQ(Tags.Track(), "TRK");
  EXPECT_EQ(Tags.Year(), "TYE");
  // Comments are never read.
  EXPECT_EQ(Tags.Comment(), u"");
  // The four-character keys stay null, so after a version 2.2 load the getters read the
  // three-character keys instead.
  EXPECT_TRUE(IsNull(Tags.ValueOf("TIT2")));
  EXPECT_TRUE(IsNull(Tags.ValueOf("TALB")));
}

TEST(Id3v2TagsTest, ASaveAfterAVersion22TagKeepsEveryValueUnderFourCharacterIds) {
  const TBytes Frames =
      Concat({Frame(2, "TT2", Bytes("\0Old"sv)), Frame(2, "TAL", Bytes("\0Album"sv)),
              Frame(2, "TRK", Bytes("\0003"sv))});
  const TTagFile File(Id3v2Tag(2, Frames));
  TId3v2Tags Tags;
  ASSERT_TRUE(Tags.LoadTag(File.Handle()));
  Tags.SetTitle(u"New");
  Tags.SetArtist(u"Artist");
  const TTagFile Saved(Bytes("x"));
  // Saving writes frames under four-character ids, carrying the values read from three-character
  // frames (album, track) along with those set afterwards.
  ASSERT_TRUE(Tags.SaveTag(Saved.Handle(), true));
  Saved.Seek(0);
  TId3v2Tags Loaded;
  ASSERT_TRUE(Loaded.LoadTag(Saved.Handle()));
  EXPECT_TRUE(Loaded.FourCharIds());
  EXPECT_EQ(Loaded.Title(), u"New");
  EXPECT_EQ(Loaded.Artist(), u"Artist");
  EXPECT_EQ(Loaded.Album(), u"Album");
  EXPECT_EQ(Loaded.Track(), "3");
}

TEST(Id3v2TagsTest, TextWrittenAsUtf8IsValidUtf8WhateverTheWideTextHeld) {
  // Lone surrogates, which stand for bytes that were not UTF-8 in our own text.
  const TTagFile File(Bytes("x"));
  TId3v2Tags Tags;
  Tags.SetTitle(u"a\xDC80"
                u"b\xD800"
                u"c");
  ASSERT_TRUE(Tags.SaveTag(File.Handle(), true));
  const TBytes Content = File.Content();
  // The frame is id, size 10, two flag bytes and the encoding byte 3 for UTF-8, then "a", three
  // bytes in place of the first lone surrogate, "b", three for the second and "c": 1 + 1 + 3 + 1 +
  // 3 + 1 = 10.
  const TBytes Frame = Bytes("TIT2\0\0\0\x0A\0\0\3a\xEF\xBF\xBD"
                             "b\xEF\xBF\xBD"
                             "c"sv);
  // The frame is looked for anywhere in the file, so header and padding do not enter the check.
  EXPECT_TRUE(std::search(Content.begin(), Content.end(), Frame.begin(), Frame.end()) !=
              Content.end());
}

TEST(Id3v2TagsTest, SaveTagPutsAVersion24TagInFront) {
  // 200 characters make a 201-byte content with the encoding byte, enough to need a second byte in
  // the synchsafe size.
  const std::string Long(200, 'L');
  const TBytes LongFrame = Frame(4, "TIT2", Concat({{3}, Bytes(Long)}));
  const struct {
    // Each case saves in front of "audio" and expects the tag byte for byte. The tag is padded
    // with zeros to a multiple of 16 and gets at least one zero: title "abc" makes 10 + 14 = 24,
    // padded to 32 with 8 zeros and header size 22, while an 11-character title makes exactly 32
    // and gets 16 more. Frames follow their table order, not the setters' order, and the comment
    // and empty texts are left out.
    const char* Case;
    std::function<void(TId3v2Tags&)> Set;
    bool AllowUtf8;
    // The 8-bit year goes into the version 2.4 date frame TDRC with encoding 0 even when UTF-8 is
    // allowed, and a link frame is encoding 0, the zero of an empty description and then the
    // address.
    TBytes Tag;
  } Cases[] = {
      {"an empty container", [](TId3v2Tags&) {}, true, Concat({Id3v2Header(4, 6), TBytes(6, 0)})},
      {"title abc", [](TId3v2Tags& T) { T.SetTitle(u"abc"); }, true,
       Concat({Bytes("ID3\4\0\0\0\0\0\x16"sv), Bytes("TIT2\0\0\0\4\0\0\3abc"sv), TBytes(8, 0)})},
      {"an 8-bit year stays ISO-8859-1, in the date frame of version 2.4",
       [](TId3v2Tags& T) { T.SetYear("1999"); }, true,
       Concat({Id3v2Header(4, 22), Bytes("TDRC\0\0\0\5\0\0\0001999"sv), TBytes(7, 0)})},
      {"without UTF-8 wide text is ISO-8859-1", [](TId3v2Tags& T) { T.SetTitle(u"Café ☃"); }, false,
       Concat({Id3v2Header(4, 22), Bytes("TIT2\0\0\0\7\0\0\0Caf\xE9 ?"sv), TBytes(5, 0)})},
      {"with UTF-8", [](TId3v2Tags& T) { T.SetTitle(u"Café"); }, true,
       Concat({Id3v2Header(4, 22), Bytes("TIT2\0\0\0\6\0\0\3Café"sv), TBytes(6, 0)})},
      {"frames in table order, the comment left out, empty texts skipped",
       [](TId3v2Tags& T) {
         T.SetLink(u"l");
         T.SetComment(u"c");
         T.SetTrack("1");
         T.SetAlbum(u"a");
         T.SetGenre(u"");
       },
       true,
       Concat({Id3v2Header(4, 38), Bytes("TALB\0\0\0\2\0\0\3a"sv), Bytes("TRCK\0\0\0\2\0\0\0001"sv),
               Bytes("WXXX\0\0\0\3\0\0\0\0l"sv), TBytes(1, 0)})},
      {"a link is an empty description and the address in ISO-8859-1",
       [](TId3v2Tags& T) { T.SetLink(u"http://example.org/é"); }, true,
       Concat({Id3v2Header(4, 38), Bytes("WXXX\0\0\0\x16\0\0\0\0http://example.org/\xE9"sv),
               TBytes(6, 0)})},
      {"a frame of 201 bytes has a synchsafe size",
       [&](TId3v2Tags& T) { T.SetTitle(Utf8ToUtf16(Long)); }, true,
       Concat({Id3v2Header(4, 214), LongFrame, TBytes(3, 0)})},
      {"a tag that ends on 16 bytes gets 16 more",
       [](TId3v2Tags& T) { T.SetTitle(u"abcdefghijk"); }, true,
       Concat({Id3v2Header(4, 38), Bytes("TIT2\0\0\0\x0C\0\0\3abcdefghijk"sv), TBytes(16, 0)})},
  };
  // The helper's own result: a 10-byte frame header plus 201, with the synchsafe size 201 = 1 *
  // 128 + 73, the bytes 1 and 0x49.
  EXPECT_EQ(LongFrame.size(), 211u);
  EXPECT_EQ(TBytes(LongFrame.begin() + 4, LongFrame.begin() + 8), (TBytes{0, 0, 1, 0x49}));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(Bytes("audio"));
    TId3v2Tags Tags;
    C.Set(Tags);
    ASSERT_TRUE(Tags.SaveTag(File.Handle(), C.AllowUtf8));
    EXPECT_EQ(File.Content(), Concat({C.Tag, Bytes("audio")}));
    // Each expected tag length is a multiple of 16, so the expectations themselves keep to the
    // padding rule.
    EXPECT_EQ(C.Tag.size() % 16, 0u);
    // SaveTag leaves the handle at the end of the moved content, the end of the file.
    EXPECT_EQ(File.Position(), int64_t(C.Tag.size() + 5));
  }
}

TEST(Id3v2TagsTest, SaveTagMovesContentOfAnyLength) {
  // Lengths of nothing, one byte, either side of 4096 and over 300000 bytes; whatever the length,
  // the content must arrive intact behind the 32-byte tag of title "abc".
  for (const size_t Length : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{300001}}) {
    SCOPED_TRACE(Length);
    const TBytes Content = Pattern(Length);
    const TTagFile File(Content);
    TId3v2Tags Tags;
    Tags.SetTitle(u"abc");
    ASSERT_TRUE(Tags.SaveTag(File.Handle(), true));
    const TBytes After = File.Content();
    ASSERT_EQ(After.size(), 32 + Length);
    EXPECT_TRUE(std::equal(Content.begin(), Content.end(), After.begin() + 32));
    // A file that already has a tag gets a second one in front of it.
    ASSERT_TRUE(Tags.SaveTag(File.Handle(), true));
    // The new tag goes in front of everything, the old tag included, so the file is 32 bytes
    // longer than After.
    EXPECT_EQ(File.Content(), Concat({TBytes(After.begin(), After.begin() + 32), After}));
  }
}

TEST(Id3v2TagsTest, SaveTagThatCannotWriteLeavesTheFileAsItWas) {
  const TTagFile File(Bytes("audio"));
  TId3v2Tags Tags;
  Tags.SetTitle(u"abc");
  // With an invalid handle SaveTag fails before touching any file.
  EXPECT_FALSE(Tags.SaveTag(InvalidHandle, true));
  for (const TFileAccess Access : {TFileAccess::Read, TFileAccess::Write}) {
    SCOPED_TRACE(int(Access));
    // A write-only handle can grow the file but not read what it must move.
    const TFileHandle Handle = File.Reopen(Access);
    EXPECT_FALSE(Tags.SaveTag(Handle.Get(), true));
    // The file keeps its five bytes after each failure, read through a handle of its own.
    EXPECT_EQ(File.Content(), Bytes("audio"));
  }
}

TEST(Id3v2TagsTest, OnlyAValidHeaderIsATag) {
  const TBytes Frames = Frame(3, "TIT2", Bytes("\0Title"sv));
  const TBytes Valid = Id3v2Tag(3, Frames);
  // Returns the valid tag with one byte replaced: offset 0 is the marker, 3 the version, 4 the
  // revision and 6 to 9 the size.
  auto Changed = [&](size_t Offset, uint8_t Byte) {
    TBytes Tag = Valid;
    Tag[Offset] = Byte;
    return Tag;
  };
  const struct {
    // The cases pin down what a header needs: "ID3" in upper case, version 2, 3 or 4, a revision
    // other than 0xFF, size bytes below 0x80 and only the flags of its version, 0xC0 for 2.2, 0xE0
    // for 2.3 and 0xF0 for 2.4. Fewer than ten bytes is no tag.
    const char* Case;
    TBytes Content;
    bool IsTag;
  } Cases[] = {
      {"version 2.3", Valid, true},
      {"version 2.2 with both of its flags", Id3v2Tag(2, {}, 0xC0), true},
      {"version 2.2 with another flag", Id3v2Tag(2, {}, 0x20), false},
      {"version 2.3 with its three flags", Id3v2Tag(3, {}, 0xE0), true},
      {"version 2.3 with the footer flag", Id3v2Tag(3, {}, 0x10), false},
      {"version 2.4 with its four flags", Id3v2Tag(4, {}, 0xF0), true},
      {"version 2.4 with another flag", Id3v2Tag(4, {}, 0x08), false},
      {"version 5", Changed(3, 5), false},
      {"version 1", Changed(3, 1), false},
      {"revision 0xFF", Changed(4, 0xFF), false},
      {"revision 0xFE", Changed(4, 0xFE), true},
      {"a size byte of 0x80", Changed(6, 0x80), false},
      {"a last size byte of 0x80", Changed(9, 0x80), false},
      {"lower-case marker", Changed(0, 'i'), false},
      {"nine bytes", TBytes(Valid.begin(), Valid.begin() + 9), false},
      {"empty", {}, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    // Three bytes before the tag and the seek to 3 check that detection reads from the current
    // position and returns there.
    const TTagFile File(Concat({Bytes("pre"), C.Content}));
    File.Seek(3);
    TId3v2Tags Tags;
    EXPECT_EQ(Tags.DetectTag(File.Handle()), C.IsTag);
    EXPECT_EQ(File.Position(), 3);
    // LoadTag accepts exactly the headers that DetectTag does.
    EXPECT_EQ(Tags.LoadTag(File.Handle()), C.IsTag);
  }
  TId3v2Tags Tags;
  EXPECT_FALSE(Tags.DetectTag(InvalidHandle));
  EXPECT_FALSE(Tags.LoadTag(InvalidHandle));
}

TEST(Id3v2TagsTest, LoadTagLeavesThePositionAfterTheTag) {
  const TBytes Frames = Frame(4, "TIT2", Bytes("\0Title"sv));
  const struct {
    // After loading, the handle stands at the header plus its size, plus 10 more when the footer
    // flag 0x10 is set. A header claiming 100 bytes over a shorter file still loads and leaves the
    // position at 3 + 110, past the 18 bytes the file holds.
    const char* Case;
    TBytes Tag;
    int64_t Length;
  } Cases[] = {
      {"no footer", Id3v2Tag(4, Frames), 10 + int64_t(Frames.size())},
      {"a footer", Concat({Id3v2Tag(4, Frames, 0x10), Bytes("3DI\4\0\0\0\0\0\0"sv)}),
       20 + int64_t(Frames.size())},
      {"a file shorter than the tag", Id3v2Header(4, 100), 110},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(Concat({Bytes("pre"), C.Tag, Bytes("audio")}));
    File.Seek(3);
    TId3v2Tags Tags;
    ASSERT_TRUE(Tags.LoadTag(File.Handle()));
    EXPECT_EQ(File.Position(), 3 + C.Length);
  }
}

TEST(Id3v2TagsTest, LoadTagDecodesTextFrames) {
  // Encoding byte 0 is ISO-8859-1, 1 is UTF-16 with or without a byte-order mark and little-endian
  // when there is none, 2 is UTF-16 big-endian and 3 UTF-8; each text ends at its first zero
  // character, and another encoding byte leaves the frame unread. Ids must match in length and
  // case. Frame reading stops at padding, at an extended header and at a frame longer than the
  // tag, passing over empty and unknown frames on the way.
  const struct {
    const char* Case;
    // A version 2.4 size is read synchsafe unless that cannot hold: 0, 0, 0, 0x80 has a top bit
    // set and is read plain as 128, and 0, 0, 1, 0x2C would be 1 * 128 + 44 = 172 synchsafe but is
    // taken plain as 300 because a frame starts right there. The true synchsafe 300 is 0, 0, 2,
    // 0x2C, 2 * 128 + 44.
    TBytes Tag;
    std::u16string Title; // the title as read; "-" for none
  } Cases[] = {
      {"ISO-8859-1", Id3v2Tag(3, Frame(3, "TIT2", Bytes("\0Caf\xE9"sv))), u"Café"},
      {"ISO-8859-1 up to a zero", Id3v2Tag(3, Frame(3, "TIT2", Bytes("\0ab\0cd"sv))), u"ab"},
      {"UTF-16 with a little-endian mark",
       Id3v2Tag(3, Frame(3, "TIT2",
                         Bytes("\1\xFF\xFE"
                               "a\0\xE9\0"sv))),
       u"aé"},
      {"UTF-16 with a big-endian mark",
       Id3v2Tag(3, Frame(3, "TIT2", Bytes("\1\xFE\xFF\0a\0\xE9"sv))), u"aé"},
      {"UTF-16 without a mark", Id3v2Tag(3, Frame(3, "TIT2", Bytes("\1a\0b\0"sv))), u"ab"},
      {"UTF-16 up to a zero unit",
       Id3v2Tag(3, Frame(3, "TIT2",
                         Bytes("\1\xFF\xFE"
                               "a\0\0\0b\0"sv))),
       u"a"},
      {"UTF-16 surrogate pair",
       Id3v2Tag(3, Frame(3, "TIT2", Bytes("\1\xFF\xFE\x3D\xD8\x00\xDE"sv))), u"\U0001F600"},
      {"UTF-8", Id3v2Tag(4, Frame(4, "TIT2", Bytes("\3Caf\xC3\xA9\0x"sv))), u"Café"},
      {"only the encoding byte", Id3v2Tag(4, Frame(4, "TIT2", Bytes("\3"sv))), u""},
      {"UTF-16BE", Id3v2Tag(4, Frame(4, "TIT2", Bytes("\2\0a\0\xE9\xD8\x3D\xDE\x00\0\0x"sv))),
       u"aé\U0001F600"},
      {"an unknown encoding", Id3v2Tag(4, Frame(4, "TIT2", Bytes("\4a"sv))), u"-"},
      {"a three-character id in a version 2.3 tag", Id3v2Tag(3, Frame(3, "TT2 ", Bytes("\0a"sv))),
       u"-"},
      {"an id that differs in case", Id3v2Tag(3, Frame(3, "TiT2", Bytes("\0a"sv))), u"-"},
      {"after an empty frame and an unknown one",
       Id3v2Tag(3, Concat({Frame(3, "TXXX", {}), Frame(3, "APIC", Pattern(300)),
                           Frame(3, "TIT2", Bytes("\0a"sv))})),
       u"a"},
      {"padding ends the frames",
       Id3v2Tag(3, Concat({TBytes(10, 0), Frame(3, "TIT2", Bytes("\0a"sv))})), u"-"},
      {"an extended header ends the frames",
       Id3v2Tag(3, Concat({Bytes("\0\0\0\6\0\0\0\0\0\0"sv), Frame(3, "TIT2", Bytes("\0a"sv))}),
                0x40),
       u"-"},
      {"a frame running past the tag is not read",
       Concat({Id3v2Header(3, 13), Frame(3, "TIT2", Bytes("\0abcd"sv))}), u"-"},
      {"a version 2.4 frame size is synchsafe",
       Id3v2Tag(4, Frame(4, "TIT2", Concat({{0}, TBytes(199, 'x')}))), std::u16string(199, 'x')},
      {"a version 2.3 frame size is plain",
       Id3v2Tag(3, Frame(3, "TIT2", Concat({{0}, TBytes(199, 'x')}))), std::u16string(199, 'x')},
      {"a version 2.4 frame size written plain, as other taggers do",
       Id3v2Tag(4, Concat({Bytes("TIT2\0\0\0\x80\0\0"sv), Bytes("\0"sv), TBytes(127, 'p')})),
       std::u16string(127, 'p')},
      {"a plain version 2.4 frame size of synchsafe bytes, told by the frame that follows",
       Id3v2Tag(4, Concat({Bytes("TIT2\0\0\x01\x2C\0\0"sv), Bytes("\0"sv), TBytes(299, 'q'),
                           Frame(4, "TPE1", Bytes("\0A"sv))})),
       std::u16string(299, 'q')},
      {"a version 2.4 frame of that size in synchsafe form",
       Id3v2Tag(4, Concat({Frame(4, "TIT2", Concat({{0}, TBytes(299, 'r')})),
                           Frame(4, "TPE1", Bytes("\0A"sv))})),
       std::u16string(299, 'r')},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(Concat({C.Tag, Bytes("audio")}));
    TId3v2Tags Tags;
    ASSERT_TRUE(Tags.LoadTag(File.Handle()));
    // An empty wide text is a valid title, so the marker is needed to ask for a null value
    // instead.
    if (C.Title == u"-")
      EXPECT_TRUE(IsNull(Tags.ValueOf("TIT2")));
    else
      EXPECT_EQ(Tags.Title(), C.Title);
  }
}

TEST(Id3v2TagsTest, ALinkIsReadAfterItsDescription) {
  const struct {
    // Each link frame is the encoding byte, a description in that encoding up to its zero
    // terminator, and the address in ISO-8859-1. For UTF-16 the terminator is looked for on
    // two-byte units, so the units 0x0100 and 0x0061, whose bytes include single zeros, do not end
    // the description early.
    const char* Case;
    TBytes Content;
  } Cases[] = {
      {"ISO-8859-1", Bytes("\0home\0http://x/\xE9"sv)},
      {"an empty description", Bytes("\0\0http://x/\xE9"sv)},
      {"a UTF-16 description", Bytes("\1\xFF\xFEh\0\0\0http://x/\xE9"sv)},
      {"a UTF-16 description whose units hold zero bytes",
       Bytes("\1\xFF\xFE\0\1a\0\0\0http://x/\xE9"sv)},
      {"a UTF-8 description", Bytes("\3h\xC3\xA9\0http://x/\xE9"sv)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTagFile File(Id3v2Tag(4, Frame(4, "WXXX", C.Content)));
    TId3v2Tags Tags;
    ASSERT_TRUE(Tags.LoadTag(File.Handle()));
    // The address byte 0xE9 reads as é, so the address is decoded as ISO-8859-1 whatever the
    // description's encoding.
    EXPECT_EQ(Tags.Link(), u"http://x/é");
  }
}

TEST(Id3v2TagsTest, UserTextsAndIdentifiersGoUnderTheirDescriptionsAndOwners) {
  TId3v2Tags Saved;
  Saved.SetMusicBrainzAlbumId("f4a1b2c3-0000-4000-8000-00000000000a");
  Saved.SetMusicBrainzTrackId("a1b2c3d4-0000-4000-8000-000000000001");
  const TTagFile File(Bytes("x"));
  ASSERT_TRUE(Saved.SaveTag(File.Handle(), true));
  // Each user text frame is encoding byte 0, the description, a zero and the value: 1 + 20 + 1 +
  // 36 = 58, 0x3A. The identifier frame has no encoding byte: an owner of 22 characters, a zero
  // and 36 characters make 59, 0x3B.
  const TBytes Frames = Concat(
      {Bytes("TXXX\0\0\0\x3A\0\0\0MusicBrainz Album Id\0f4a1b2c3-0000-4000-8000-00000000000a"sv),
       Bytes("UFID\0\0\0\x3B\0\0http://musicbrainz.org\0a1b2c3d4-0000-4000-8000-000000000001"sv)});
  const TBytes Content = File.Content();
  // The frames start right after the 10-byte header, in this order.
  EXPECT_TRUE(std::equal(Frames.begin(), Frames.end(), Content.begin() + 10));

  // Read back whatever the letter case of the description and the encoding; other
  // descriptions and owners, and user texts without a description, are passed over.
  const TTagFile Other(Id3v2Tag(
      3,
      Concat({Frame(3, "TXXX", Bytes("\0Other\0x"sv)), Frame(3, "TXXX", Bytes("\0y"sv)),
              Frame(3, "TXXX",
                    Bytes("\1\xFF\xFEm\0u\0s\0i\0c\0b\0r\0a\0i\0n\0z\0 \0d\0i\0s\0c\0 \0i\0d\0\0\0"
                          "\xFF\xFE"
                          "d\0-\0"sv)),
              Frame(3, "UFID", Bytes("http://example.org\0z"sv)),
              Frame(3, "TXXX",
                    Bytes("\3barcode\0"
                          "0724384260729"sv))})));
  // In the UTF-16 frame the value after the description carries its own byte-order mark, and the
  // keys listed afterwards keep their declared spelling, not the spelling found in the file.
  TId3v2Tags Loaded;
  ASSERT_TRUE(Loaded.LoadTag(Other.Handle()));
  EXPECT_EQ(Loaded.MusicBrainzDiscId(), "d-");
  EXPECT_EQ(Loaded.BarCode(), "0724384260729");
  EXPECT_EQ(NamesHoldingValues(Loaded),
            (std::vector<std::string>{"TXXX:BARCODE", "TXXX:MusicBrainz Disc Id"}));
  File.Seek(0);
  // The same container then loads the file saved above and reads both ids back from their frames.
  ASSERT_TRUE(Loaded.LoadTag(File.Handle()));
  EXPECT_EQ(Loaded.MusicBrainzAlbumId(), "f4a1b2c3-0000-4000-8000-00000000000a");
  EXPECT_EQ(Loaded.MusicBrainzTrackId(), "a1b2c3d4-0000-4000-8000-000000000001");
}

TEST(Id3v2TagsTest, SaveTagOnAFullDiskFailsAndLeavesTheFileAsItWas) {
  // RunOnSmallDisk runs the lambda on a file system of 64 KiB and gives back its status, or
  // nothing when no such file system can be made; the lambda's return value becomes the exit
  // status checked below.
  const std::optional<int> Status = RunOnSmallDisk(64 * 1024, [](const std::string& Folder) {
    const std::string Name = Folder + "full.mp3";
    // The file fills the disk, a page at a time.
    const TBytes Block = Pattern(4096);
    int64_t Size = 0;
    {
      const TFileHandle File = FileCreate(Name, TFileShare::ReadWrite);
      while (FileWrite(File.Get(), Block.data(), Block.size()) == int64_t(Block.size()))
        Size += int64_t(Block.size());
      // Code 3 marks a setup that did not fill the disk as planned.
      if (Size == 0 || FileSize(File.Get()) != Size)
        return 3;
      TId3v2Tags Tags;
      Tags.SetTitle(u"abc");
      // With the disk full there is no room for a tag in front, so SaveTag must report failure;
      // success gives code 4.
      if (Tags.SaveTag(File.Get(), true))
        return 4;
    }
    const TFileHandle File = FileOpen(Name, TFileAccess::Read, TFileShare::ReadWrite);
    // One byte more than expected is asked for, so a file that grew would read more than Size and
    // fail.
    TBytes After(size_t(Size) + 1);
    if (FileRead(File.Get(), After.data(), After.size()) != Size)
      return 5;
    // Each block must still hold its pattern, so content moved or overwritten in place counts as a
    // change too.
    for (int64_t At = 0; At < Size; At += int64_t(Block.size()))
      if (!std::equal(Block.begin(), Block.end(), After.begin() + At))
        return 5;
    return 0;
  });
  if (!Status)
    GTEST_SKIP() << "this system allows no file system of a test's own";
  // A signal ends the child without an exit status, so that is reported before the code.
  ASSERT_TRUE(WIFEXITED(*Status)) << "killed by signal " << WTERMSIG(*Status);
  EXPECT_EQ(WEXITSTATUS(*Status), 0) << "3: the disk did not fill, 4: saved, 5: file changed";
}

TEST(Id3v2TagsTest, LoadTagReadsEveryFrameItKeeps) {
  // The COMM frame is left unread, TRCK keeps "3/9" as text, and the 64 zero bytes after the tag
  // do not disturb loading.
  const TBytes Tag = Id3v2Tag(
      3, Concat({Frame(3, "TIT2", Bytes("\0Title"sv)), Frame(3, "COMM", Bytes("\0engxx"sv)),
                 Frame(3, "TPE1",
                       Bytes("\1\xFF\xFE"
                             "A\0"sv)),
                 Frame(3, "TRCK", Bytes("\0003/9"sv)), Frame(3, "TYER", Bytes("\0001999"sv)),
                 Frame(3, "WXXX", Bytes("\0http://x"sv))}));
  const TTagFile File(Concat({Tag, TBytes(64, 0)}));
  TId3v2Tags Tags;
  // The album set before loading is gone, so LoadTag resets first.
  Tags.SetAlbum(u"old");
  ASSERT_TRUE(Tags.LoadTag(File.Handle()));
  EXPECT_TRUE(Tags.FourCharIds());
  EXPECT_EQ(Tags.Title(), u"Title");
  EXPECT_EQ(Tags.Artist(), u"A");
  EXPECT_EQ(Tags.Track(), "3/9");
  EXPECT_EQ(Tags.Year(), "1999");
  EXPECT_EQ(Tags.Link(), u"http://x");
  EXPECT_EQ(Tags.Album(), u"");
  EXPECT_EQ(Tags.Comment(), u"");
  // The names holding values follow the listing order, which also checks that nothing beyond these
  // five was set.
  EXPECT_EQ(NamesHoldingValues(Tags),
            (std::vector<std::string>{"TIT2", "TPE1", "TRCK", "TYER", "WXXX"}));
}

TEST(Id3v2TagsTest, SavedValuesReadBack) {
  // Both encodings must round-trip; without UTF-8 the title stays within ISO-8859-1, since other
  // characters would be written as "?".
  for (const bool AllowUtf8 : {true, false}) {
    SCOPED_TRACE(AllowUtf8);
    const TTagFile File(Pattern(5000));
    TId3v2Tags Saved;
    Saved.SetAlbum(u"Albüm");
    Saved.SetArtist(u"Ärtist");
    Saved.SetGenre(u"Rock");
    Saved.SetTitle(AllowUtf8 ? u"日本語 ☃ \U0001F600" : u"Café");
    Saved.SetTrack("7/12");
    Saved.SetYear("2005");
    Saved.SetComposer(u"Composer");
    Saved.SetEncoder(u"Tavrune");
    Saved.SetCopyright(u"© 2005");
    Saved.SetLanguage(u"deu");
    Saved.SetLink(u"http://example.org/");
    ASSERT_TRUE(Saved.SaveTag(File.Handle(), AllowUtf8));
    File.Seek(0);
    TId3v2Tags Loaded;
    ASSERT_TRUE(Loaded.LoadTag(File.Handle()));
    for (const std::string& Name : Names(Saved))
      EXPECT_EQ(Loaded.TextOf(Name), Saved.TextOf(Name)) << Name;
    const TBytes Content = File.Content();
    // After loading, the handle stands at the tag's end, and the 5000 pattern bytes are the file's
    // tail.
    EXPECT_EQ(File.Position(), int64_t(Content.size() - 5000));
    const TBytes Audio = Pattern(5000);
    EXPECT_TRUE(std::equal(Audio.begin(), Audio.end(), Content.end() - 5000));
  }
}

TEST(AuTagsTest, AFieldOfSeveralValuesKeepsThemApartAndLeavesOutTheEmpty) {
  // Several values under one name are stored as one wide text with zero separators, "a1", a zero,
  // "b2", 5 units, after the empty ones are dropped.
  TVorbisTags Tags;
  Tags.SetMusicBrainzArtistIds({"", "a1", "", "b2"});
  EXPECT_EQ(Tags.MusicBrainzArtistIds(), (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(Tags.WideTextOf("musicbrainz_artistid"), std::u16string(u"a1\0b2", 5));
  Tags.SetLabels({"Warp"});
  Tags.SetTitle(u"One");
  Tags.SetDate(u"");
  // One comment a value, none for an empty field, in the container's order.
  EXPECT_EQ(Tags.Comments(),
            (std::vector<std::pair<std::string, std::string>>{{"label", "Warp"},
                                                              {"musicbrainz_artistid", "a1"},
                                                              {"musicbrainz_artistid", "b2"},
                                                              {"title", "One"}}));
  // No value leaves the field null, so that a blank container stays blank.
  TVorbisTags Blank;
  Blank.SetMusicBrainzArtistIds({"", ""});
  EXPECT_TRUE(Blank.IsBlank());
}

TEST(AuTagsTest, TheFrontCoverIsCopiedWithTheValuesAndGoesWithThem) {
  // The picture is set on one container and copied with CopyFrom, then each side is cleared on its
  // own: clearing the copy leaves the source's cover, and ResetValues drops the cover along with
  // the values.
  TTagPicture Picture;
  Picture.MimeType = "image/png";
  Picture.Data = "\x89PNG...";
  Picture.Width = 3;
  TId3v2Tags Tags;
  Tags.SetFrontCover(Picture);
  EXPECT_FALSE(Tags.IsBlank());
  TId3v2Tags Copy;
  Copy.CopyFrom(&Tags);
  ASSERT_TRUE(Copy.FrontCover());
  EXPECT_EQ(Copy.FrontCover()->Data, Picture.Data);
  Copy.SetFrontCover({});
  EXPECT_FALSE(Copy.FrontCover());
  EXPECT_TRUE(Tags.FrontCover());
  Tags.ResetValues();
  EXPECT_FALSE(Tags.FrontCover());
}

// The front cover in a tag: an APIC frame of type 3 in ID3v2, the FLAC picture description
// (base64 in a Vorbis comment).
TEST(AuTagsTest, TheFrontCoverIsWrittenAsEachFormatDescribesIt) {
  using namespace std::string_literals;
  TTagPicture Picture;
  Picture.MimeType = "image/jpeg";
  Picture.Data = "\xFF\xD8\xFF\xD9"s;
  Picture.Width = 500;
  Picture.Height = 400;
  Picture.Depth = 24;
  // The body is big-endian 32-bit fields: type 3, MIME length 10, the MIME text, description
  // length 0, width 500 = 0x1F4, height 400 = 0x190, depth 24 = 0x18, colour count 0, data length
  // 4, then the data.
  const std::vector<uint8_t> Body = FlacPictureBody(Picture);
  const std::string Expected = "\0\0\0\x03\0\0\0\x0Aimage/jpeg\0\0\0\0\0\0\x01\xF4\0\0\x01\x90"
                               "\0\0\0\x18\0\0\0\0\0\0\0\x04\xFF\xD8\xFF\xD9"s;
  EXPECT_EQ(std::string(Body.begin(), Body.end()), Expected);
  TVorbisTags Comments;
  Comments.SetFrontCover(Picture);
  // The picture is the last comment, its value the body in base64, under the upper-case key.
  EXPECT_EQ(Comments.Comments().back(),
            std::make_pair(std::string("METADATA_BLOCK_PICTURE"), Base64(Expected)));
  TId3v2Tags Tag;
  Tag.SetFrontCover(Picture);
  // TagBytes builds the tag in memory, with no file involved.
  const std::vector<uint8_t> Bytes = Tag.TagBytes(true, 0);
  // The APIC frame: encoding 0, the MIME text and a zero, picture type 3, the zero of an empty
  // description, then the data, 1 + 10 + 1 + 1 + 1 + 4 = 18 bytes.
  const std::string Frame = "APIC\0\0\0\x12\0\0\0image/jpeg\0\x03\0\xFF\xD8\xFF\xD9"s;
  EXPECT_NE(std::string(Bytes.begin(), Bytes.end()).find(Frame), std::string::npos);
}

TEST(Id3v2TagsTest, ATagTakesTheExactRoomOfAnotherOrNone) {
  // TagBytesOfSize fills exactly the room asked for: the same frames as the tight tag after the
  // 10-byte header, then zeros, with the header size counting all of it, 1000 - 10 = 990.
  TId3v2Tags Tags;
  Tags.SetTitle(u"Title");
  const std::vector<uint8_t> Tight = Tags.TagBytes(true, 0);
  const std::vector<uint8_t> Room = Tags.TagBytesOfSize(true, 1000);
  ASSERT_EQ(Room.size(), 1000u);
  // Only the bytes after the header are compared, since the header sizes of the two differ.
  EXPECT_TRUE(std::equal(Tight.begin() + 10, Tight.end(), Room.begin() + 10));
  EXPECT_TRUE(std::all_of(Room.begin() + static_cast<long>(Tight.size()), Room.end(),
                          [](uint8_t B) { return B == 0; }));
  // The size in the header counts the whole room.
  EXPECT_EQ(Room[6] << 21 | Room[7] << 14 | Room[8] << 7 | Room[9], 990);
  // One byte short of the tight tag cannot hold the frames, so the result is empty rather than
  // cut.
  EXPECT_TRUE(Tags.TagBytesOfSize(true, Tight.size() - 1).empty());
}

} // namespace
