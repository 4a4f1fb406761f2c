/*
 * Tests the cdrip library's exported CR_ functions against virtual drives made from generated
 * cue/bin images: the table of contents, ripping, disc text and the list of exports. Each test
 * writes images with tools::WriteDiscImage, lists them in drives.ini through Insert, loads
 * settings with Init and picks a drive with Select, in that order, because Select's index counts
 * the machine's physical drives first. The fixture points the config home at a temp folder and the
 * demo disc at a file that is never written, so only the inserted images become drives. TearDown
 * calls CR_DeInit, so each test's CR_Init follows a shutdown. Rip and BinSectors compare what a
 * rip returned with the sectors the bin file holds.
 */
#include "libs/cdrip/cdrip.h"

#include "tests/libs/cdrip/RipRange.h"

#include "platform/DriveRegistry.h"
#include "platform/Module.h"
#include "runtime/IniFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int32_t Sector = platform::CDSectorBytes;
// Sector is the size of one raw sector, and ChunkBytes is the library's largest chunk; later tests
// show a full-size buffer's first chunk is 75 sectors.
constexpr int32_t ChunkBytes = CDRIP_MAX_CHUNK_BYTES;

// Pins the record's byte layout: the flag sits at offset 4 and the track number right after it at
// 5.
static_assert(offsetof(TOCENTRY, btFlag) == 4 && offsetof(TOCENTRY, btTrackNumber) == 5);

// Twelve audio tracks of different lengths, every other one after a pregap, each a pattern of
// its own so that a byte from a wrong place shows.
std::vector<tools::TTrackSpec> TwelveTracks() {
  std::vector<tools::TTrackSpec> Tracks;
  for (uint32_t I = 0; I < 12; ++I)
    Tracks.push_back({false, 150 + 37 * I, I % 2 ? 10 + I : 0, "pattern " + std::to_string(I + 1)});
  return Tracks;
}

// Two audio tracks around a data track.
const std::vector<tools::TTrackSpec> MixedDisc = {
    {false, 100, 0, "pattern 21"},
    {true, 60, 0, ""},
    {false, 80, 5, "pattern 22"},
};

class CDRipTest : public testing::Test {
protected:
  TTempDir Dir;
  // With the config home in the temp folder, drives.ini lives there too, and nothing else on the
  // machine is read from it.
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Dir.Path().c_str()};
  const std::string NoDemo = Dir.File("no-demo.cue");
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", NoDemo.c_str()};
  // A machine with CD drives lists them before the images.
  const int32_t Physical = static_cast<int32_t>(
      std::ranges::count(platform::CDDrives(), false, &platform::TDriveInfo::Virtual));
  // The ini file Init writes and CR_Init reads.
  const std::string Settings = Dir.File("cdr.ini");

  // Shuts the library down after each test, so every test's CR_Init comes after a CR_DeInit.
  void TearDown() override { CR_DeInit(); }

  // As the CD input's loader does: the two keys it writes, then CR_Init.
  void Init(std::string_view Before = "") {
    // Any text in Before is written first, so a test can check that the two keys are added without
    // losing what was there. Each TIniFile then writes its own key into that same file.
    if (!Before.empty())
      std::ofstream(Settings, std::ios::binary) << Before;
    TIniFile(Settings).WriteString("CD-ROM", "nActive", "0");
    TIniFile(Settings).WriteString("CD-ROM", "nTransportLayer", "1");
    ASSERT_EQ(CR_Init(Settings.c_str()), CDRIP_OK);
  }

  // Writes Name.cue and its bin into the temp folder and returns where each track starts and where
  // the lead-out lies.
  tools::TDiscLayout MakeDisc(const std::string& Name,
                              const std::vector<tools::TTrackSpec>& Tracks) {
    return tools::WriteDiscImage(Tracks, Dir.File(Name + ".cue"));
  }

  // Rewrites drives.ini so it lists exactly these images, in this order.
  void Insert(const std::vector<std::string>& Images) { WriteDrivesIni(Dir.Path(), Images); }

  // Image counts among the inserted images only; physical drives take the first indexes, so the
  // first image sits at index Physical.
  void Select(int32_t Image) { ASSERT_EQ(CR_SetActiveCDROM(Physical + Image), CDRIP_OK); }

  static int32_t MediaState() {
    // State starts at -1, so a call that leaves it unset reads as no disc; the tests take 0 as a
    // disc in the drive and anything else as none.
    int32_t State = -1;
    EXPECT_EQ(CR_IsMediaLoaded(&State), CDRIP_OK);
    return State;
  }

  static std::string DriveName() {
    char Record[364];
    // Filling the 364-byte record with 'x' first lets the check below prove that every byte after
    // the name was zeroed, not only a terminator. A failing call reads as "(none)".
    std::memset(Record, 'x', sizeof Record);
    if (CR_GetCDROMParameters(Record) != CDRIP_OK)
      return "(none)";
    EXPECT_EQ(std::count(Record, Record + 364, '\0'), 364 - static_cast<long>(std::strlen(Record)));
    return Record;
  }
};

// What track I of the twelve holds from its start to the next track's: its pattern, then the
// pregap of the next track in silence.
std::vector<uint8_t> TrackBytes(const std::vector<tools::TTrackSpec>& Tracks, size_t I) {
  // For track 0 of the twelve, this gives 150 sectors of pattern 1, then track 1's 11-sector
  // pregap as zeros, 161 sectors in all. The last track has no next pregap.
  const uint32_t NextPregap = I + 1 < Tracks.size() ? Tracks[I + 1].Pregap : 0;
  std::vector<uint8_t> Bytes(size_t{Tracks[I].Sectors + NextPregap} * Sector, 0);
  tools::FillPattern(I + 1, 0, std::span(Bytes).first(size_t{Tracks[I].Sectors} * Sector));
  return Bytes;
}

TEST_F(CDRipTest, ReadsTheTableOfTwelveTracks) {
  const std::vector<tools::TTrackSpec> Tracks = TwelveTracks();
  const tools::TDiscLayout Layout = MakeDisc("twelve", Tracks);
  Insert({Layout.CueFile});
  Init();
  Select(0);

  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  ASSERT_EQ(CR_GetNumTocEntries(), 12);
  EXPECT_EQ(CR_GetTocEntry(0).dwStartSector, 0u) << "the first track starts the disc";
  for (int32_t I = 0; I < 12; ++I) {
    SCOPED_TRACE(I);
    // At I = 11, entry I + 1 is the lead-out, so the loop also checks the last track's length
    // against it.
    const TOCENTRY Entry = CR_GetTocEntry(I), Next = CR_GetTocEntry(I + 1);
    EXPECT_EQ(Entry.dwStartSector, Layout.Starts[I]);
    EXPECT_EQ(Entry.btFlag, 0x10);
    EXPECT_EQ(Entry.btTrackNumber, I + 1);
    // A track's length in the table runs to the next track's start and so includes the next
    // pregap: track 0 gives 150 + 11 = 161.
    const uint32_t NextPregap = I < 11 ? Tracks[I + 1].Pregap : 0;
    EXPECT_EQ(Next.dwStartSector - Entry.dwStartSector, Tracks[I].Sectors + NextPregap);
  }
  // The pregaps the image's cue sheet tells of; none outside the table.
  for (int32_t I = 0; I < 12; ++I)
    EXPECT_EQ(CR_GetTrackPregap(I),
              Tracks[static_cast<size_t>(I)].Pregap > 0
                  ? static_cast<int32_t>(Layout.Starts[I] - Tracks[static_cast<size_t>(I)].Pregap)
                  : -1)
        << I;
  // Track 1 starts at 161 after an 11-sector pregap, so its pregap is reported as starting at 150.
  // Tracks without a pregap give -1, as do 12 (the lead-out) and -1.
  EXPECT_EQ(CR_GetTrackPregap(12), -1);
  EXPECT_EQ(CR_GetTrackPregap(-1), -1);
  // Entry 12, one past the last track, is the lead-out and carries track number 0xAA.
  const TOCENTRY LeadOut = CR_GetTocEntry(12);
  EXPECT_EQ(LeadOut.dwStartSector, Layout.LeadOut);
  EXPECT_EQ(LeadOut.btTrackNumber, 0xAA);
  // Indexes below zero or past the lead-out give an all-zero entry rather than an error.
  for (const int32_t Outside : {-1, 13, 1000}) {
    const TOCENTRY Entry = CR_GetTocEntry(Outside);
    EXPECT_EQ(Entry.dwStartSector, 0u);
    EXPECT_EQ(Entry.btFlag, 0);
    EXPECT_EQ(Entry.btTrackNumber, 0);
  }
}

TEST_F(CDRipTest, EveryAudioTrackRipsBitExactly) {
  const std::vector<tools::TTrackSpec> Tracks = TwelveTracks();
  const tools::TDiscLayout Layout = MakeDisc("twelve", Tracks);
  Insert({Layout.CueFile});
  Init();
  Select(0);
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  for (int32_t I = 0; I < 12; ++I) {
    SCOPED_TRACE(I);
    const int32_t Start = static_cast<int32_t>(CR_GetTocEntry(I).dwStartSector);
    const int32_t End = static_cast<int32_t>(CR_GetTocEntry(I + 1).dwStartSector);
    // Ripping from one track's start to the next gives that track plus the next track's pregap:
    // the same bytes TrackBytes builds and the same bytes the bin file holds there.
    const TRip Result = Rip(Start, End);
    EXPECT_EQ(Result.OpenResult, CDRIP_OK);
    EXPECT_EQ(Result.LastResult, CDRIP_OK) << "the range ends with 0 bytes and success";
    EXPECT_EQ(Result.BufferSize, ChunkBytes);
    EXPECT_TRUE(Result.Bytes == TrackBytes(Tracks, static_cast<size_t>(I)));
    EXPECT_TRUE(Result.Bytes == BinSectors(Layout.BinFile, Start, End));
    // Every chunk is made of whole sectors and is never larger than the buffer.
    for (const int32_t Chunk : Result.Chunks)
      EXPECT_TRUE(Chunk > 0 && Chunk <= ChunkBytes && Chunk % Sector == 0) << Chunk;
  }
}

TEST_F(CDRipTest, ADataTrackIsFlaggedAndNotRipped) {
  const tools::TDiscLayout Layout = MakeDisc("mixed", MixedDisc);
  Insert({Layout.CueFile});
  Init();
  Select(0);
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  ASSERT_EQ(CR_GetNumTocEntries(), 3);
  EXPECT_EQ(CR_GetTocEntry(0).btFlag, 0x10);
  // The data track is flagged 0x14 and the audio tracks 0x10.
  EXPECT_EQ(CR_GetTocEntry(1).btFlag, 0x14);
  EXPECT_EQ(CR_GetTocEntry(2).btFlag, 0x10);

  const int32_t Data = static_cast<int32_t>(Layout.Starts[1]);
  const int32_t After = static_cast<int32_t>(Layout.Starts[2]);
  const struct {
    const char* Name;
    int32_t Start, End;
  } Cases[] = {
      {"the data track", Data, After},
      {"into it", Data - 1, Data + 1},
      {"across it", 0, static_cast<int32_t>(Layout.LeadOut)},
  };
  // Any range that touches the data track, even by a single sector, fails at open. The chunk call
  // that follows then finds no ripper open and reads nothing.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRip Result = Rip(Case.Start, Case.End);
    EXPECT_EQ(Result.OpenResult, CDRIP_ERR_RANGE);
    EXPECT_EQ(Result.LastResult, CDRIP_ERR_NOT_OPEN);
    EXPECT_TRUE(Result.Bytes.empty());
  }
  // The audio right before and after the data track still rips.
  EXPECT_EQ(Rip(0, Data).Bytes, BinSectors(Layout.BinFile, 0, Data));
  EXPECT_EQ(Rip(After, static_cast<int32_t>(Layout.LeadOut)).Bytes,
            BinSectors(Layout.BinFile, After, Layout.LeadOut));
}

TEST_F(CDRipTest, RangesAtTheEdgesOfTheDisc) {
  const std::vector<tools::TTrackSpec> Tracks = {{false, 200, 0, "pattern 5"}};
  const tools::TDiscLayout Layout = MakeDisc("one", Tracks);
  Insert({Layout.CueFile});
  Init();
  Select(0);
  const int32_t LeadOut = static_cast<int32_t>(Layout.LeadOut);
  // One 200-sector track with no pregap puts the lead-out at 200.
  ASSERT_EQ(LeadOut, 200);
  const struct {
    const char* Name;
    int32_t Start, End;
    int32_t OpenResult;
  } Cases[] = {
      {"first sector", 0, 1, CDRIP_OK},
      {"last sector", LeadOut - 1, LeadOut, CDRIP_OK},
      {"whole disc", 0, LeadOut, CDRIP_OK},
      {"empty", 7, 7, CDRIP_OK},
      {"empty at the lead-out", LeadOut, LeadOut, CDRIP_OK},
      {"before the disc", -1, 5, CDRIP_ERR_RANGE},
      {"past the lead-out", LeadOut - 1, LeadOut + 1, CDRIP_ERR_RANGE},
      {"far outside", LeadOut + 10, LeadOut + 20, CDRIP_ERR_RANGE},
      {"inverted", 10, 5, CDRIP_ERR_RANGE},
  };
  // Ranges are half-open, with End excluded. End may equal the lead-out but not pass it, Start ==
  // End opens and yields no bytes, and a range that is inverted or outside 0..200 fails at open.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRip Result = Rip(Case.Start, Case.End);
    EXPECT_EQ(Result.OpenResult, Case.OpenResult);
    if (Case.OpenResult == CDRIP_OK) {
      EXPECT_EQ(Result.LastResult, CDRIP_OK);
      EXPECT_EQ(Result.Bytes, BinSectors(Layout.BinFile, Case.Start, Case.End));
    } else {
      EXPECT_TRUE(Result.Bytes.empty());
    }
  }
}

TEST_F(CDRipTest, ARemovedImageMeansNoDisc) {
  const tools::TDiscLayout Layout = MakeDisc("one", {{false, 100, 0, "pattern 5"}});
  Insert({Layout.CueFile});
  Init();
  Select(0);
  EXPECT_EQ(MediaState(), 0);
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  EXPECT_EQ(CR_GetNumTocEntries(), 1);

  // Deleting the bin file takes the disc away with no other call: the media state, the table read
  // and the entry count follow at once, while the drive stays listed.
  fs::remove(Layout.BinFile);
  EXPECT_NE(MediaState(), 0);
  EXPECT_EQ(CR_ReadToc(), CDRIP_ERR_NO_DISC);
  EXPECT_EQ(CR_GetNumTocEntries(), 0);
  EXPECT_EQ(CR_GetNumCDROM(), Physical + 1) << "the drive stays, without its disc";

  // Taken out of drives.ini, the drive goes too.
  Insert({});
  EXPECT_EQ(CR_GetNumCDROM(), Physical);
  // The media check is made only when no physical drive exists, since then no drive at all is
  // left.
  if (Physical == 0) {
    EXPECT_NE(MediaState(), 0);
  }
}

TEST_F(CDRipTest, TheTableFollowsTheActiveDriveAndADiscPutInItsPlace) {
  const tools::TDiscLayout One = MakeDisc("one", {{false, 100, 0, "pattern 5"}});
  const tools::TDiscLayout Twelve = MakeDisc("twelve", TwelveTracks());
  const tools::TDiscLayout Mixed = MakeDisc("mixed", MixedDisc);
  Insert({One.CueFile, Twelve.CueFile});
  Init();
  ASSERT_EQ(CR_GetNumCDROM(), Physical + 2);
  Select(0);
  // Letters run from D after the physical drives, and a name reads "letter: cue name", so on a
  // machine without drives the first image is "D: one".
  EXPECT_EQ(DriveName(), std::string(1, static_cast<char>('D' + Physical)) + ": one");
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  EXPECT_EQ(CR_GetNumTocEntries(), 1);
  Select(1);
  EXPECT_EQ(DriveName(), std::string(1, static_cast<char>('E' + Physical)) + ": twelve");
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  EXPECT_EQ(CR_GetNumTocEntries(), 12);
  // Index Physical + 2 is one past the last image and -1 lies below the first; both are refused.
  EXPECT_EQ(CR_SetActiveCDROM(Physical + 2), CDRIP_ERR_NO_DRIVE);
  EXPECT_EQ(CR_SetActiveCDROM(-1), CDRIP_ERR_NO_DRIVE);

  // This replaces the active second image in drives.ini; the next table read and drive name follow
  // the new disc without a new Select.
  Insert({One.CueFile, Mixed.CueFile});
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  EXPECT_EQ(CR_GetNumTocEntries(), 3);
  EXPECT_EQ(DriveName(), std::string(1, static_cast<char>('E' + Physical)) + ": mixed");
}

TEST_F(CDRipTest, AnImageRemovedOrShortenedDuringARipEndsItWithAnError) {
  const std::vector<tools::TTrackSpec> Tracks = {{false, 400, 0, "pattern 9"}};
  const struct {
    const char* Name;
    std::function<void(const tools::TDiscLayout&)> Change;
  } Cases[] = {
      {"data file shortened", [](auto& Layout) { fs::resize_file(Layout.BinFile, 2352 * 100); }},
      {"data file removed", [](auto& Layout) { fs::remove(Layout.BinFile); }},
      {"cue sheet removed", [](auto& Layout) { fs::remove(Layout.CueFile); }},
      {"taken out of drives.ini", [&](auto&) { Insert({}); }},
      {"tray opened", [](auto&) { ASSERT_EQ(CR_EjectCD(-1), CDRIP_OK); }},
  };
  // Init runs once. Each case makes a new disc, lists it alone and selects it, so one case's
  // damage can't reach the next image.
  Init();
  int Disc = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new file name per case, since earlier cases removed or shortened theirs.
    const tools::TDiscLayout Layout = MakeDisc("disc" + std::to_string(++Disc), Tracks);
    Insert({Layout.CueFile});
    Select(0);
    // The change is made when the rip reports its first chunk. The following chunk call must then
    // end with CDRIP_ERR_MEDIUM_CHANGED, keeping only the bytes read before the change.
    const TRip Result = Rip(0, 400, ChunkBytes, [&](int Chunk) {
      if (Chunk == 1)
        Case.Change(Layout);
    });
    EXPECT_EQ(Result.OpenResult, CDRIP_OK);
    EXPECT_EQ(Result.LastResult, CDRIP_ERR_MEDIUM_CHANGED);
    ASSERT_EQ(Result.Chunks.size(), 1u) << "only the chunk before the change";
    std::vector<uint8_t> First(ChunkBytes);
    tools::FillPattern(9, 0, First);
    EXPECT_TRUE(Result.Bytes == First);
    // Closes the tray that the "tray opened" case left open, before the next case runs.
    CR_EjectCD(0);
  }
}

TEST_F(CDRipTest, AFailedRipKeepsFailingWithNoBytes) {
  const tools::TDiscLayout Layout = MakeDisc("one", {{false, 400, 0, "pattern 9"}});
  Insert({Layout.CueFile});
  Init();
  Select(0);
  int32_t Size = ChunkBytes;
  ASSERT_EQ(CR_OpenRipper(&Size, 0, 400), CDRIP_OK);
  // The bin file shrinks to 10 sectors after the open. Each later chunk call must report
  // CDRIP_ERR_MEDIUM_CHANGED with 0 bytes and never resume, and the close still succeeds.
  fs::resize_file(Layout.BinFile, 2352 * 10);
  std::vector<uint8_t> Buffer(ChunkBytes);
  for (int I = 0; I < 3; ++I) {
    int32_t Bytes = -1, Abort = 0;
    EXPECT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_ERR_MEDIUM_CHANGED);
    EXPECT_EQ(Bytes, 0);
  }
  EXPECT_EQ(CR_CloseRipper(), CDRIP_OK);
}

TEST_F(CDRipTest, RefusesNullPointersAndChunksWithoutARipper) {
  const tools::TDiscLayout Layout = MakeDisc("one", {{false, 100, 0, "pattern 5"}});
  Insert({Layout.CueFile});
  Init();
  Select(0);
  std::vector<uint8_t> Buffer(ChunkBytes);
  int32_t Bytes = -1, Abort = 0, Size = ChunkBytes;

  // Each null pointer argument gets CDRIP_ERR_NULL_POINTER.
  EXPECT_EQ(CR_Init(nullptr), CDRIP_ERR_NULL_POINTER);
  EXPECT_EQ(CR_GetCDROMParameters(nullptr), CDRIP_ERR_NULL_POINTER);
  EXPECT_EQ(CR_IsMediaLoaded(nullptr), CDRIP_ERR_NULL_POINTER);
  EXPECT_EQ(CR_OpenRipper(nullptr, 0, 10), CDRIP_ERR_NULL_POINTER);

  // A chunk call with no ripper open fails and still sets Bytes to 0.
  EXPECT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_ERR_NOT_OPEN);
  EXPECT_EQ(Bytes, 0);

  ASSERT_EQ(CR_OpenRipper(&Size, 0, 100), CDRIP_OK);
  Bytes = -1;
  EXPECT_EQ(CR_RipChunk(nullptr, &Bytes, &Abort), CDRIP_ERR_NULL_POINTER);
  EXPECT_EQ(Bytes, 0);
  EXPECT_EQ(CR_RipChunk(Buffer.data(), nullptr, &Abort), CDRIP_ERR_NULL_POINTER);
  Bytes = -1;
  EXPECT_EQ(CR_RipChunk(Buffer.data(), &Bytes, nullptr), CDRIP_ERR_NULL_POINTER);
  EXPECT_EQ(Bytes, 0);
  Abort = 1;
  // A nonzero Abort ends the chunk call with CDRIP_ERR_ABORTED and no bytes.
  EXPECT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_ERR_ABORTED);
  EXPECT_EQ(Bytes, 0);
  // None of that moved the rip on.
  Abort = 0;
  ASSERT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_OK);
  // With a full-size buffer the first chunk is 75 sectors starting at sector 0, which proves that
  // none of the refused or aborted calls used up sectors.
  ASSERT_EQ(Bytes, 75 * Sector);
  Buffer.resize(static_cast<size_t>(Bytes));
  EXPECT_EQ(Buffer, BinSectors(Layout.BinFile, 0, 75));

  EXPECT_EQ(CR_CloseRipper(), CDRIP_OK);
  Bytes = -1;
  EXPECT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_ERR_NOT_OPEN);
  EXPECT_EQ(Bytes, 0);

  // A buffer one byte short of a sector can't hold a whole sector, so the open fails.
  Size = Sector - 1;
  EXPECT_EQ(CR_OpenRipper(&Size, 0, 10), CDRIP_ERR_BUFFER_TOO_SMALL);
}

TEST_F(CDRipTest, ASmallerBufferGetsSmallerChunks) {
  const tools::TDiscLayout Layout = MakeDisc("one", {{false, 100, 0, "pattern 5"}});
  Insert({Layout.CueFile});
  Init();
  Select(0);
  // A buffer of 10 sectors plus 100 bytes is rounded down to whole sectors: chunks of 10 sectors,
  // so 100 sectors rip as ten chunks.
  const TRip Result = Rip(0, 100, 10 * Sector + 100);
  EXPECT_EQ(Result.BufferSize, 10 * Sector);
  EXPECT_EQ(Result.Chunks, std::vector<int32_t>(10, 10 * Sector));
  EXPECT_EQ(Result.Bytes, BinSectors(Layout.BinFile, 0, 100));
}

TEST_F(CDRipTest, KeepsItsOwnSettingsThroughTheLoadersRewrite) {
  const tools::TDiscLayout Layout = MakeDisc("one", {{false, 100, 0, "pattern 5"}});
  const tools::TDiscLayout Second = MakeDisc("second", {{false, 50, 0, "pattern 6"}});
  Insert({Layout.CueFile});
  Init("; read in small pieces\n[CD-ROM]\nnReadSectors=7\n[Ripping]\nMode=fast\n");

  std::ifstream In(Settings);
  const std::string Text(std::istreambuf_iterator<char>(In), {});
  // The loader's two keys go at the end of the existing [CD-ROM] section, while the comment,
  // nReadSectors and the [Ripping] section stay as they were.
  EXPECT_EQ(Text, "; read in small pieces\n[CD-ROM]\nnReadSectors=7\nnActive=0\n"
                  "nTransportLayer=1\n[Ripping]\nMode=fast\n");
  Select(0);
  const TRip Result = Rip(0, 100);
  // nReadSectors=7 makes each chunk 7 sectors, so 100 sectors rip as 14 chunks of 7 (98 sectors)
  // and a last chunk of 2, 15 chunks in all.
  EXPECT_EQ(Result.BufferSize, 7 * Sector);
  ASSERT_EQ(Result.Chunks.size(), 15u);
  EXPECT_EQ(Result.Chunks.front(), 7 * Sector);
  EXPECT_EQ(Result.Chunks.back(), 2 * Sector);
  EXPECT_EQ(Result.Bytes, BinSectors(Layout.BinFile, 0, 100));

  // nActive picks the drive at start; chunk sizes beyond one second are held to one second.
  Insert({Layout.CueFile, Second.CueFile});
  // This writes a fresh settings file and skips the loader's rewrite. nActive = Physical + 1
  // selects the second image at CR_Init, and the 500-sector read is capped so the buffer comes
  // back as ChunkBytes.
  std::ofstream(Settings) << "[CD-ROM]\nnActive=" << Physical + 1 << "\nnReadSectors=500\n";
  ASSERT_EQ(CR_Init(Settings.c_str()), CDRIP_OK);
  EXPECT_EQ(DriveName(), std::string(1, static_cast<char>('E' + Physical)) + ": second");
  EXPECT_EQ(Rip(0, 50).BufferSize, ChunkBytes);
}

TEST_F(CDRipTest, EjectAndThePlayingMark) {
  const tools::TDiscLayout Layout = MakeDisc("one", {{false, 100, 0, "pattern 5"}});
  Insert({Layout.CueFile});
  Init();
  Select(0);
  const char Letter = static_cast<char>('D' + Physical);
  EXPECT_EQ(MediaState(), 0);
  // CR_EjectCD(-1) opens the tray, taking the disc out of the media check and the table read;
  // CR_EjectCD(0) closes it, and the same disc reads again.
  EXPECT_EQ(CR_EjectCD(-1), CDRIP_OK);
  EXPECT_NE(MediaState(), 0);
  EXPECT_EQ(CR_ReadToc(), CDRIP_ERR_NO_DISC);
  EXPECT_EQ(CR_EjectCD(0), CDRIP_OK);
  EXPECT_EQ(MediaState(), 0);
  EXPECT_EQ(CR_ReadToc(), CDRIP_OK);

  EXPECT_EQ(CR_IsAudioPlaying(), 0);
  // The mark is set on the active drive's letter through the registry, and CR_IsAudioPlaying
  // reports it.
  platform::SetDrivePlaying(Letter, true);
  EXPECT_NE(CR_IsAudioPlaying(), 0);
  platform::SetDrivePlaying(Letter, false);
  EXPECT_EQ(CR_IsAudioPlaying(), 0);
}

TEST_F(CDRipTest, WithoutDrivesEveryDriveCallFails) {
  if (Physical > 0)
    GTEST_SKIP() << "this machine has CD drives";
  // With no physical drive and no image, each drive call fails: calls that return a code give
  // NO_DRIVE or NO_DISC, and the playing check gives 0.
  Init();
  EXPECT_EQ(CR_GetNumCDROM(), 0);
  EXPECT_EQ(CR_SetActiveCDROM(0), CDRIP_ERR_NO_DRIVE);
  EXPECT_EQ(DriveName(), "(none)");
  EXPECT_NE(MediaState(), 0);
  EXPECT_EQ(CR_ReadToc(), CDRIP_ERR_NO_DISC);
  EXPECT_EQ(CR_EjectCD(-1), CDRIP_ERR_NO_DRIVE);
  EXPECT_EQ(CR_IsAudioPlaying(), 0);
  int32_t Size = ChunkBytes;
  EXPECT_EQ(CR_OpenRipper(&Size, 0, 10), CDRIP_ERR_NO_DRIVE);
  EXPECT_EQ(CR_ReadDiscText(), CDRIP_ERR_NO_DRIVE);
}

TEST_F(CDRipTest, TheDiscsTextCatalogueNumberAndIsrcs) {
  tools::TCueText Text;
  Text.Catalog = "0724384260729";
  Text.Album = {"Album \xE2\x98\x83", "Artist", "", ""};
  Text.Tracks = {{"One", "", "Writer", "USRC17607839"},
                 {std::string(300, 'x') + "\xC3\xA9", "", "", ""}};
  // The first image carries the text; the second names a cue sheet that doesn't exist, which makes
  // a drive without a disc.
  Insert({tools::WriteDiscImage({{false, 10, 0, "silence"}, {false, 10, 0, "silence"}},
                                Dir.File("text.cue"), Text)
              .CueFile,
          Dir.File("missing.cue")});
  Init();
  char Buffer[400];
  // Nothing is known before the disc's text is read.
  Select(0);
  // Before CR_ReadDiscText runs, text lookups fail with NO_DISC even though a disc is in the
  // drive.
  EXPECT_EQ(CR_GetDiscText(0, CDRIP_TEXT_TITLE, Buffer, sizeof Buffer), CDRIP_ERR_NO_DISC);
  ASSERT_EQ(CR_ReadDiscText(), CDRIP_OK);

  // The buffer is filled with 'z' before each call so a missing terminator would show, and a
  // failing code becomes "error N" so it compares as a string.
  const auto Field = [&](int32_t Track, int32_t Kind, int32_t Size = sizeof Buffer) {
    std::memset(Buffer, 'z', sizeof Buffer);
    const int32_t Result = CR_GetDiscText(Track, Kind, Buffer, Size);
    return Result == CDRIP_OK ? std::string(Buffer) : "error " + std::to_string(Result);
  };
  EXPECT_EQ(Field(0, CDRIP_TEXT_TITLE), "Album \xE2\x98\x83");
  EXPECT_EQ(Field(0, CDRIP_TEXT_PERFORMER), "Artist");
  EXPECT_EQ(Field(0, CDRIP_TEXT_SONGWRITER), "");
  EXPECT_EQ(Field(1, CDRIP_TEXT_TITLE), "One");
  EXPECT_EQ(Field(1, CDRIP_TEXT_SONGWRITER), "Writer");
  // A 302-byte title must come back whole in the 400-byte buffer.
  EXPECT_EQ(Field(2, CDRIP_TEXT_TITLE), std::string(300, 'x') + "\xC3\xA9");
  // Cut to the buffer, never inside a character.
  EXPECT_EQ(Field(0, CDRIP_TEXT_TITLE, 9), "Album ");
  EXPECT_EQ(Field(0, CDRIP_TEXT_TITLE, 10), "Album \xE2\x98\x83");
  // Track 0 is the album and tracks 1 and 2 are the disc's two tracks, so track 3, track -1 and
  // kind 3 are out of range.
  EXPECT_EQ(Field(3, CDRIP_TEXT_TITLE), "error " + std::to_string(CDRIP_ERR_RANGE));
  EXPECT_EQ(Field(-1, CDRIP_TEXT_TITLE), "error " + std::to_string(CDRIP_ERR_RANGE));
  EXPECT_EQ(Field(1, 3), "error " + std::to_string(CDRIP_ERR_RANGE));
  EXPECT_EQ(CR_GetDiscText(1, CDRIP_TEXT_TITLE, nullptr, 10), CDRIP_ERR_NULL_POINTER);

  // The catalogue number is 13 characters and an ISRC 12, each with room for its terminator.
  char Catalog[14], Isrc[13];
  ASSERT_EQ(CR_GetMediaCatalogNumber(Catalog), CDRIP_OK);
  EXPECT_STREQ(Catalog, "0724384260729");
  ASSERT_EQ(CR_GetTrackISRC(1, Isrc), CDRIP_OK);
  EXPECT_STREQ(Isrc, "USRC17607839");
  ASSERT_EQ(CR_GetTrackISRC(2, Isrc), CDRIP_OK);
  // A track without an ISRC gives an empty string, not an error; track 0 is not a track and is
  // refused.
  EXPECT_STREQ(Isrc, "");
  EXPECT_EQ(CR_GetTrackISRC(0, Isrc), CDRIP_ERR_RANGE);
  EXPECT_EQ(CR_GetTrackISRC(1, nullptr), CDRIP_ERR_NULL_POINTER);

  // A drive without a disc forgets what the last one said.
  Select(1);
  EXPECT_EQ(CR_ReadDiscText(), CDRIP_ERR_NO_DISC);
  EXPECT_EQ(CR_GetMediaCatalogNumber(Catalog), CDRIP_ERR_NO_DISC);
}

TEST_F(CDRipTest, TableReadsFromAnotherThreadDuringARipChangeNothing) {
  const std::vector<tools::TTrackSpec> Tracks = TwelveTracks();
  const tools::TDiscLayout Layout = MakeDisc("twelve", Tracks);
  Insert({Layout.CueFile});
  // Small chunks, so that the two threads meet often.
  Init("[CD-ROM]\nnReadSectors=3\n");
  Select(0);
  ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  const int32_t Start = static_cast<int32_t>(Layout.Starts[0]);
  const int32_t End = static_cast<int32_t>(Layout.LeadOut);

  std::atomic<bool> Stop{false};
  std::atomic<int> Reads{0}, WrongAnswers{0};
  // Runs the read-only calls in a loop while the main thread rips. Each pass must see the same
  // twelve-track table, a disc in the drive, nothing playing and one image drive.
  std::thread Timer([&] {
    // What the main window's timer asks, as often as it can.
    while (!Stop) {
      int32_t State = -1;
      const bool Right = CR_ReadToc() == CDRIP_OK && CR_GetNumTocEntries() == 12 &&
                         CR_GetTocEntry(12).dwStartSector == Layout.LeadOut &&
                         CR_IsMediaLoaded(&State) == CDRIP_OK && State == 0 &&
                         CR_IsAudioPlaying() == 0 && CR_GetNumCDROM() == Physical + 1 &&
                         !DriveName().empty();
      WrongAnswers += Right ? 0 : 1;
      ++Reads;
    }
  });
  const TRip Result = Rip(Start, End);
  Stop = true;
  Timer.join();

  EXPECT_EQ(Result.LastResult, CDRIP_OK);
  EXPECT_TRUE(Result.Bytes == BinSectors(Layout.BinFile, Start, End));
  // At least one pass must have run during the rip for the count of wrong answers to mean
  // anything.
  EXPECT_GT(Reads, 0);
  EXPECT_EQ(WrongAnswers, 0);
}

TEST_F(CDRipTest, ExportsEveryNameTheLoaderLooksUp) {
  // Loads the built library by file name and looks up each export the loader asks for.
  const platform::TModule Library = platform::LoadModule("cdrip.dll");
  ASSERT_TRUE(Library.Loaded()) << platform::LastModuleError();
  for (const char* Name : {"CR_Init",
                           "CR_DeInit",
                           "CR_GetNumCDROM",
                           "CR_SetActiveCDROM",
                           "CR_GetCDROMParameters",
                           "CR_ReadToc",
                           "CR_GetNumTocEntries",
                           "CR_GetTocEntry",
                           "CR_IsMediaLoaded",
                           "CR_IsAudioPlaying",
                           "CR_EjectCD",
                           "CR_OpenRipper",
                           "CR_RipChunk",
                           "CR_CloseRipper",
                           "CR_SearchDiscLayout",
                           "CR_GetLayoutReport",
                           "CR_GetTrackLayout",
                           "CR_ScanHiddenTrack",
                           "CR_GetDriveRevision",
                           "CR_GetLibraryVersion"})
    EXPECT_NE(Library.Symbol(Name), nullptr) << Name;
  // These exports must exist and, when called with no arguments, return CDRIP_ERR_NOT_SUPPORTED.
  for (const char* Name : {"CR_GetCDRipVersion",
                           "CR_GetActiveCDROM",
                           "CR_SelectCDROMType",
                           "CR_GetCDROMType",
                           "CR_SetCDROMParameters",
                           "CR_GetPercentCompleted",
                           "CR_GetPeakValue",
                           "CR_GetNumberOfJitterErrors",
                           "CR_GetJitterPosition",
                           "CR_LoadSettings",
                           "CR_SaveSettings",
                           "CR_NormalizeChunk",
                           "CR_ReadCDText",
                           "CR_IsUnitReady",
                           "CR_PlayTrack",
                           "CR_StopPlayTrack",
                           "CR_PauseCD",
                           "CR_GetCDStatusInfo",
                           "CR_LockCD",
                           "CR_GetSubChannelTrackInfo",
                           "CR_GetPlayPosition",
                           "CR_SetPlayPosition",
                           "CR_PlaySection",
                           "CR_GetLastJitterErrorPosition",
                           "CR_GetCurrentRipSector",
                           "CR_SetTransportLayer",
                           "CR_GetTransportLayer",
                           "CR_ScanForC2Errors"}) {
    const auto Stub = reinterpret_cast<int32_t (*)()>(Library.Symbol(Name));
    ASSERT_NE(Stub, nullptr) << Name;
    EXPECT_EQ(Stub(), CDRIP_ERR_NOT_SUPPORTED) << Name;
  }
}

} // namespace
