// Simulated drives: the keys of drives.ini, and how the drive reads its image.
#include "platform/SimulatedDrive.h"

#include "tests/support/LayoutDisc.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

using namespace platform;

namespace {

// Bytes in one sector; it sizes every read buffer. A sector holds 588 stereo samples of 4 bytes
// each, and the audio checks below use that count.
constexpr int32_t Sector = CDSectorBytes;

// Drives come out in the order of their number, not their listing: Drive2 is listed first but ends
// up second. The lowercase "drive1" still names drive 1's image. "Other" is no DriveN key and
// gives neither a drive nor a problem.
TEST(SimulatedDriveKeysTest, EachKeyAndWhatIsNotAValue) {
  const TIniReader::TValues Section = {
      {"Drive2", "b.cue"},
      {"drive1", "a.cue"},
      {"Drive1Model", "PLEXTOR PX-716A"},
      {"Drive1Offset", "+667"},
      {"Drive1Errors", "12000-12009, 15000"},
      {"Drive1Scratch", "13000-13004"},
      {"Drive1Flaky", "14000-14002:3,14500"},
      {"Drive1Stable", "16000"},
      {"Drive1Cache", "1024"},
      {"Drive1Speed", "40"},
      {"Drive1FailMs", "250"},
      {"Drive1Sessions", "2"},
      {"Drive1Revision", "1.02"},
      {"Drive1Subchannel", "raw"},
      {"Drive1TocFlags", "0"},
      {"Drive2Offset", "-1164"},
      {"Drive2Errors", "9-3"},
      {"Drive2Flaky", "10:0"},
      {"Drive2Speed", "fast"},
      {"Drive2FailMs", "60001"},
      {"Drive2Sessions", "3"},
      {"Drive2Colour", "red"},
      {"Drive2Model", ""},
      {"Drive2Revision", "1.023"},
      {"Drive2Subchannel", "rw"},
      {"Drive2TocFlags", "yes"},
      {"Drive3Offset", "+6"},
      {"Other", "c.cue"},
  };
  std::vector<std::string> Problems;
  const std::vector<TDriveSimulation> Drives = ParseSimulatedDrives(Section, Problems);
  // Drive3 has an Offset but no image, so it yields no drive.
  ASSERT_EQ(Drives.size(), 2u) << "a drive without an image is none";
  // There is one problem per value that its key does not take, in the order of the section. Among
  // them are a reversed range, a flaky count of 0, a speed that is no number, an unknown key and
  // an empty model. Drive3Offset and Other add nothing.
  EXPECT_EQ(Problems, (std::vector<std::string>{
                          "[Simulated] Drive2Errors: \"9-3\" is not a value it takes",
                          "[Simulated] Drive2Flaky: \"10:0\" is not a value it takes",
                          "[Simulated] Drive2Speed: \"fast\" is not a value it takes",
                          "[Simulated] Drive2FailMs: \"60001\" is not a value it takes",
                          "[Simulated] Drive2Sessions: \"3\" is not a value it takes",
                          "[Simulated] Drive2Colour: \"red\" is not a value it takes",
                          "[Simulated] Drive2Model: \"\" is not a value it takes",
                          "[Simulated] Drive2Revision: \"1.023\" is not a value it takes",
                          "[Simulated] Drive2Subchannel: \"rw\" is not a value it takes",
                          "[Simulated] Drive2TocFlags: \"yes\" is not a value it takes"}));
  const TDriveSimulation& A = Drives[0];
  EXPECT_EQ(A.Image, "a.cue");
  EXPECT_EQ(A.Model, "PLEXTOR PX-716A");
  EXPECT_EQ(A.Offset, 667);
  // A single sector, such as "15000", becomes the range {15000, 15000}.
  EXPECT_EQ(A.Errors, (std::vector<TLsnRange>{{12000, 12009}, {15000, 15000}}));
  EXPECT_EQ(A.Scratch, (std::vector<TLsnRange>{{13000, 13004}}));
  // The number after the colon is how many times the range fails. Without a colon the count is 1,
  // as for 14500.
  EXPECT_EQ(A.Flaky, (std::vector<TFlakyRange>{{{14000, 14002}, 3}, {{14500, 14500}, 1}}));
  EXPECT_EQ(A.Stable, (std::vector<TLsnRange>{{16000, 16000}}));
  EXPECT_EQ(A.CacheKiB, 1024u);
  EXPECT_EQ(A.Speed, 40u);
  EXPECT_EQ(A.FailMs, 250u);
  EXPECT_EQ(A.Sessions, 2u);
  EXPECT_EQ(A.Revision, "1.02");
  EXPECT_EQ(A.Subchannel, TSubchannelFormat::Raw);
  // "0" turns TocFlags off; its default is what B below leaves it at.
  EXPECT_FALSE(A.TocFlags);
  std::vector<std::string> None;
  // "NONE" in capitals still selects no subchannel (nullopt).
  EXPECT_EQ(ParseSimulatedDrives({{"Drive1", "a.cue"}, {"Drive1Subchannel", "NONE"}}, None)
                .front()
                .Subchannel,
            std::nullopt);
  // Values that are not what their key takes leave the defaults.
  TDriveSimulation B;
  // B keeps every default except the image and the one valid key of drive 2. So drive 2's rejected
  // values changed nothing, and its good Offset still applied.
  B.Image = "b.cue";
  B.Offset = -1164;
  EXPECT_EQ(Drives[1], B);
}

// Each test gets its own temporary folder as XDG_CONFIG_HOME, so drives.ini is written there.
// TAVRUNE_DEMO_DISC points at a file the fixture never writes. The members are set up in the order
// they are declared, so Layout can use Tracks and Dir, and Image can use Layout.
class SimulatedDriveTest : public testing::Test {
protected:
  TTempDir Dir;
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Dir.Path().c_str()};
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", Dir.File("no-demo.cue").c_str()};
  // Two audio tracks of patterns, then data.
  const std::vector<tools::TTrackSpec> Tracks = {
      {false, 300, 0, "pattern 1"}, {false, 200, 0, "pattern 2"}, {true, 100, 0, ""}};
  // The disc has 300 and 200 sectors of audio patterns, then 100 of data. Starts[2] is where the
  // data track begins.
  const tools::TDiscLayout Layout = tools::WriteDiscImage(Tracks, Dir.File("disc.cue"));
  // Every sector of the bin from 0 up to the lead-out; Audio reads 4-byte samples from it.
  const std::vector<uint8_t> Image = BinSectors(Layout.BinFile, 0, Layout.LeadOut);

  // The disc of a simulated drive of Cue with these keys, listed after one image.
  std::unique_ptr<TDisc> Insert(std::vector<std::pair<std::string, std::string>> Keys,
                                std::string Cue = "") {
    // The drive list gets the plain image first and then one simulated drive. That drive plays
    // Cue, or the fixture's own disc when Cue is empty.
    WriteDrivesIni(Dir.Path(), {Layout.CueFile},
                   {{Cue.empty() ? Layout.CueFile : Cue, std::move(Keys)}});
    const std::vector<TDriveInfo> Drives = CDDrives();
    // This picks the first drive marked Simulated. If there is none, it returns nullptr, which the
    // callers ASSERT against.
    const auto Drive = std::ranges::find_if(Drives, &TDriveInfo::Simulated);
    if (Drive == Drives.end())
      return nullptr;
    return OpenDisc(Drive->Letter);
  }

  std::vector<uint8_t> Read(TDisc& Disc, int32_t Lsn, long Count, long Expected) {
    // The buffer is filled with 0xEE so that any byte the read does not write shows up in a
    // comparison.
    std::vector<uint8_t> Buffer(static_cast<size_t>(Count) * Sector, 0xEE);
    EXPECT_EQ(Disc.ReadSimulatedSectors(Lsn, Count, Buffer.data()), Expected) << Lsn;
    // Only the Expected sectors are kept. For a refused read (-1), max(-1, 0) = 0 leaves the
    // buffer empty.
    Buffer.resize(static_cast<size_t>(std::max(Expected, 0L)) * Sector);
    return Buffer;
  }

  // The image's audio from sample First on, silent outside the two audio tracks.
  std::vector<uint8_t> Audio(int64_t First, size_t Samples) const {
    std::vector<uint8_t> Bytes(Samples * 4, 0);
    // There are 588 samples per sector up to the data track's start. Samples before 0 or past that
    // point stay zero. For example, First = -667 over 3 sectors gives 1764 samples, of which the
    // first 667 are zero.
    const int64_t AudioSamples = int64_t{Layout.Starts[2]} * 588;
    for (size_t I = 0; I < Samples; ++I)
      if (First + int64_t(I) >= 0 && First + int64_t(I) < AudioSamples)
        std::memcpy(&Bytes[I * 4], &Image[size_t(First + int64_t(I)) * 4], 4);
    return Bytes;
  }
};

// The first simulated drive names its image relatively, "../disc.cue", and reports a model. The
// second reports no model.
TEST_F(SimulatedDriveTest, IsListedAfterTheImagesByTheModelItReports) {
  WriteDrivesIni(Dir.Path(), {Layout.CueFile},
                 {{"../disc.cue", {{"Model", "PLEXTOR PX-716A"}}}, {Layout.CueFile, {}}});
  const std::vector<TDriveInfo> Drives = CDDrives();
  // Physical drives are those that are not Virtual. Counting them keeps the test valid on any
  // machine.
  const size_t Physical = std::ranges::count(Drives, false, &TDriveInfo::Virtual);
  // The list is the physical drives, then the one image drive, then the two simulated drives.
  ASSERT_EQ(Drives.size(), Physical + 3);
  // Letters run on from D past the physical drives. With none, the image drive is D and the
  // simulated drives are E and F.
  const char First = static_cast<char>('D' + Physical);
  EXPECT_FALSE(Drives[Physical].Simulated);
  EXPECT_EQ(Drives[Physical].Identity, "");
  for (size_t I = 1; I <= 2; ++I) {
    const TDriveInfo& Drive = Drives[Physical + I];
    EXPECT_TRUE(Drive.Simulated && Drive.Virtual);
    EXPECT_EQ(Drive.Path, Layout.CueFile) << "a relative name is taken from drives.ini's folder";
    EXPECT_EQ(Drive.Letter, First + static_cast<char>(I));
  }
  EXPECT_EQ(Drives[Physical + 1].Identity, "PLEXTOR PX-716A");
  EXPECT_EQ(Drives[Physical + 1].Name, std::string(1, First + 1) + ": PLEXTOR PX-716A");
  // Without a Model key, a simulated drive reports this identity.
  EXPECT_EQ(Drives[Physical + 2].Identity, "TAVRUNE SIMDRIVE");
  const std::unique_ptr<TDisc> Disc = OpenDisc(First + 2);
  ASSERT_NE(Disc, nullptr);
  EXPECT_TRUE(Disc->Simulated());
  EXPECT_EQ(Disc->Toc().Tracks.size(), 3u);
  // Without a Sessions key the disc has one session, and LastSession stays 0.
  EXPECT_EQ(Disc->Toc().LastSession, 0);
}

// A positive offset makes sector Lsn deliver audio from sample Lsn*588 - Offset. Take the -1164
// case at AudioEnd - 3: the 1764 samples start at AudioEnd*588 - 600. So 600 samples are audio and
// the last 1164 are silence. An offset of 30000 samples moves the audio by more than 51 sectors.
TEST_F(SimulatedDriveTest, TheReadOffsetShiftsTheAudioAndTheDiscEdgesAreSilentOrRefused) {
  const int32_t AudioEnd = static_cast<int32_t>(Layout.Starts[2]);
  const struct {
    int32_t Offset;
    int32_t Lsn;
    long Count;
    long Read; // sectors the drive delivers
  } Cases[] = {
      {0, 0, 500, 500},
      {+667, 0, 3, 3},             // the first 667 samples lie before the disc: silence
      {+667, 298, 5, 5},           // across the track boundary
      {-1164, AudioEnd - 3, 3, 3}, // the last 1164 samples of the audio come from after it
      {+6, AudioEnd - 1, 1, 1},
      {+6, AudioEnd - 1, 2, -1}, // a command that reaches into the data track is refused whole
      {-30000, 0, 1, 1},         // more than a sector either way
      {+30000, 499, 1, 1},
      {0, -1, 2, -1}, // before the disc
      {0, static_cast<int32_t>(Layout.LeadOut), 1, -1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Offset) + " at " + std::to_string(Case.Lsn));
    const std::unique_ptr<TDisc> Disc = Insert({{"Offset", std::to_string(Case.Offset)}});
    ASSERT_NE(Disc, nullptr);
    // errno is cleared so that the EIO checked below comes from this read alone.
    errno = 0;
    const std::vector<uint8_t> Bytes = Read(*Disc, Case.Lsn, Case.Count, Case.Read);
    if (Case.Read < 0) {
      EXPECT_EQ(errno, EIO);
      continue;
    }
    // The bytes are compared with the image's audio moved by the offset, with zeros for samples
    // outside the audio.
    EXPECT_TRUE(Bytes == Audio(int64_t{Case.Lsn} * 588 - Case.Offset, Bytes.size() / 4));
  }
}

TEST_F(SimulatedDriveTest, SectorsMisbehaveAsTheirKeysSay) {
  // FailMs 0 sets a failing command's delay to 0 ms.
  const std::unique_ptr<TDisc> Disc = Insert({{"Errors", "100-101"},
                                              {"Scratch", "110"},
                                              {"Flaky", "120:3"},
                                              {"Stable", "130"},
                                              {"FailMs", "0"}});
  ASSERT_NE(Disc, nullptr);
  const auto True = [&](int32_t Lsn) { return BinSectors(Layout.BinFile, Lsn, Lsn + 1); };

  // A command with a sector that fails delivers nothing, wherever that sector is in it.
  for (const int32_t Lsn : {95, 101}) {
    errno = 0;
    Read(*Disc, Lsn, 10, -1);
    EXPECT_EQ(errno, EIO);
  }
  // Sectors 95 to 99 stop short of 100 and read true.
  EXPECT_TRUE(Read(*Disc, 95, 5, 5) == BinSectors(Layout.BinFile, 95, 100));

  // A scratched sector reads wrong, and differently each time.
  const std::vector<uint8_t> Scratch1 = Read(*Disc, 110, 1, 1), Scratch2 = Read(*Disc, 110, 1, 1);
  EXPECT_NE(Scratch1, True(110));
  EXPECT_NE(Scratch2, True(110));
  EXPECT_NE(Scratch1, Scratch2);

  // With "120:3", the first three reads are wrong and differ from each other; from the fourth on
  // the sector reads true.
  std::vector<std::vector<uint8_t>> Flaky;
  for (int I = 0; I < 5; ++I)
    Flaky.push_back(Read(*Disc, 120, 1, 1));
  for (int I = 0; I < 3; ++I)
    EXPECT_NE(Flaky[I], True(120)) << I;
  EXPECT_NE(Flaky[0], Flaky[1]);
  EXPECT_EQ(Flaky[3], True(120));
  EXPECT_EQ(Flaky[4], True(120));

  // A stable sector reads wrong but the same every time. Its neighbour 131 is untouched.
  const std::vector<uint8_t> Stable = Read(*Disc, 130, 1, 1);
  EXPECT_NE(Stable, True(130));
  EXPECT_EQ(Read(*Disc, 130, 1, 1), Stable);
  EXPECT_EQ(Read(*Disc, 131, 1, 1), True(131));
}

TEST_F(SimulatedDriveTest, ACachedSectorReadsAgainAsItWasUntilTheCacheMovesOn) {
  // 10 KiB: four sectors.
  const std::unique_ptr<TDisc> Disc = Insert({{"Scratch", "50"}, {"Cache", "10"}});
  ASSERT_NE(Disc, nullptr);
  const std::vector<uint8_t> First = Read(*Disc, 50, 1, 1);
  Read(*Disc, 51, 3, 3);
  EXPECT_EQ(Read(*Disc, 50, 1, 1), First) << "still in the cache";
  Read(*Disc, 60, 4, 4);
  // Read from the disc again, the scratched sector gives new wrong bytes, unlike First.
  EXPECT_NE(Read(*Disc, 50, 1, 1), First) << "read from the disc again";
}

// 75 x realtime: 150 sectors take at least 2/75 s, and a seek before the first read. A command
// that fails takes FailMs, one the drive refuses (outside the audio) no time, and what the
// cache gives no time either.
TEST_F(SimulatedDriveTest, AReadTakesTheTimeOfTheDrivesSpeedSeeksFailuresAndCache) {
  const std::unique_ptr<TDisc> Disc =
      Insert({{"Speed", "75"}, {"Errors", "200"}, {"FailMs", "300"}, {"Cache", "1024"}});
  ASSERT_NE(Disc, nullptr);
  const auto Took = [&](int32_t Lsn, long Count, long Expected) {
    const auto Start = std::chrono::steady_clock::now();
    Read(*Disc, Lsn, Count, Expected);
    return std::chrono::steady_clock::now() - Start;
  };
  using std::chrono::milliseconds;
  // 150 sectors at 75 sectors per second take 2/75 s, about 26 ms. Since this is the first read,
  // the drive also seeks first, adding 50 ms.
  EXPECT_GE(Took(0, 150, 150), milliseconds(26 + 50));
  EXPECT_LT(Took(0, 150, 150), milliseconds(20)) << "from the cache";
  // Sectors 190 to 209 include the failing 200, so the command takes FailMs.
  EXPECT_GE(Took(190, 20, -1), milliseconds(300));
  // Sectors 495 to 504 reach past the audio, so the drive refuses at once.
  EXPECT_LT(Took(495, 10, -1), milliseconds(20)) << "refused";
}

// The drive's media-changed flag is cleared by the first that asks: every disc of the drive
// must still see that another image went in, the last one to ask too.
TEST_F(SimulatedDriveTest, EveryDiscOfTheDriveSeesItsImageReplaced) {
  // Two discs are opened on the same drive letter.
  const std::unique_ptr<TDisc> List = Insert({}), Play = OpenDisc(List->Letter());
  ASSERT_TRUE(List && Play);
  EXPECT_FALSE(List->Changed());
  EXPECT_FALSE(Play->Changed());

  const tools::TDiscLayout Other =
      tools::WriteDiscImage({{false, 100, 0, "pattern 9"}}, Dir.File("other.cue"));
  // Renaming another image over the bin and cue replaces the disc: a single track of 100 sectors
  // of pattern 9.
  std::filesystem::rename(Other.BinFile, Layout.BinFile);
  std::filesystem::rename(Other.CueFile, Layout.CueFile);
  EXPECT_TRUE(List->Changed());
  EXPECT_TRUE(Play->Changed()) << "the flag was cleared by the first disc's question";
  // A disc opened after the change reads the new image: its lead-out is at 100 and its bytes are
  // the new bin's.
  const std::unique_ptr<TDisc> New = OpenDisc(List->Letter());
  ASSERT_NE(New, nullptr);
  EXPECT_FALSE(New->Changed());
  EXPECT_EQ(New->Toc().LeadOut, 100);
  EXPECT_EQ(Read(*New, 0, 2, 2), BinSectors(Layout.BinFile, 0, 2));
}

TEST_F(SimulatedDriveTest, TwoSessionsPutTheLastTrackBehindAnUnreadableGap) {
  const tools::TDiscLayout Enhanced = tools::WriteDiscImage(
      {{false, 300, 0, "pattern 1"}, {true, 100, SessionGapSectors, ""}}, Dir.File("cdplus.cue"));
  // No plain images are listed, so the simulated drive is the last one in CDDrives.
  WriteDrivesIni(Dir.Path(), {}, {{Enhanced.CueFile, {{"Sessions", "2"}}}});
  const std::vector<TDriveInfo> Drives = CDDrives();
  const std::unique_ptr<TDisc> Disc = OpenDisc(Drives.back().Letter);
  ASSERT_NE(Disc, nullptr);
  const TDiscToc& Toc = Disc->Toc();
  ASSERT_EQ(Toc.Tracks.size(), 2u);
  // LastSession is the start of the second session's first track.
  EXPECT_EQ(Toc.LastSession, Toc.Tracks[1].Lsn);
  // Track 1 ends at 300, not at the end of the gap behind it.
  EXPECT_EQ(Toc.TrackEnd(0), 300);
  EXPECT_EQ(Read(*Disc, 298, 2, 2), BinSectors(Enhanced.BinFile, 298, 300));
  // Sectors 298 to 302 reach into the gap, so the whole command is refused, as are 300 and the
  // sector just before track 2.
  Read(*Disc, 298, 5, -1);
  Read(*Disc, 300, 1, -1);
  Read(*Disc, Toc.Tracks[1].Lsn - 1, 1, -1);
}

// The table of a drive has no pregaps and index points: each sector's Q subchannel tells them,
// in the format the drive gives, with the track's control bits (its table's only with TocFlags).
TEST_F(SimulatedDriveTest, TheQSubchannelTellsWhatTheTableLeavesOut) {
  const tools::TDiscLayout Kept = WriteKeptDisc(Dir.File("kept.cue"));
  // Sector After sectors from the start of track Track; negative values fall in that track's
  // pregap.
  const auto At = [&](size_t Track, int32_t After) {
    return static_cast<int32_t>(Kept.Starts[Track]) + After;
  };
  constexpr uint8_t Pre = ControlPreEmphasis, Copy = ControlCopyPermitted;
  // Sector, track, index, relative time, control.
  const std::vector<std::tuple<int32_t, uint8_t, uint8_t, int32_t, uint8_t>> Sectors = {
      {0, 1, 0, 31, 0},
      {31, 1, 0, 0, 0},
      {At(0, 0), 1, 1, 0, 0},
      {At(0, 299), 1, 1, 299, 0},
      {At(1, -150), 2, 0, 149, 0},
      {At(1, -1), 2, 0, 0, 0},
      {At(1, 99), 2, 1, 99, 0},
      {At(1, 100), 2, 2, 100, 0},
      {At(1, 250), 2, 3, 250, 0},
      {At(1, 399), 2, 3, 399, 0},
      {At(2, 198), 3, 1, 198, Pre | Copy},
      {At(2, 199), 3, 2, 199, Pre | Copy},
      {At(3, -33), 4, 0, 32, Copy},
      {At(3, 1), 4, 2, 1, Copy},
      {At(3, 2), 4, 4, 2, Copy},
      {At(3, 149), 4, 4, 149, Copy},
  };
  for (const auto& [Keys, Format] :
       {std::pair<std::string, TSubchannelFormat>{"q", TSubchannelFormat::Q},
        {"raw", TSubchannelFormat::Raw}}) {
    SCOPED_TRACE(Keys);
    const std::unique_ptr<TDisc> Disc = Insert({{"Subchannel", Keys}}, Kept.CueFile);
    ASSERT_NE(Disc, nullptr);
    for (const TTocTrack& Track : Disc->Toc().Tracks) {
      // The drive's table gives no pregaps (-1) and no index points. Only the subchannel tells
      // them.
      EXPECT_EQ(Track.Pregap, -1);
      EXPECT_TRUE(Track.Indexes.empty());
    }
    EXPECT_EQ(Disc->Toc().Tracks[2].Control, Pre | Copy);
    for (const auto& [Lsn, Track, Index, Relative, Control] : Sectors) {
      SCOPED_TRACE(Lsn);
      std::vector<uint8_t> Bytes(SubchannelRawBytes);
      ASSERT_TRUE(Disc->ReadSubchannel(Lsn, Format, Bytes.data()));
      // The absolute time is the sector plus 150. For sector 0 it is 150.
      EXPECT_EQ(DecodeSubQ(Bytes.data(), Format),
                (TSubQ{Control, Track, Index, Relative, Lsn + 150}));
    }
    errno = 0;
    std::vector<uint8_t> Bytes(SubchannelRawBytes);
    // A drive gives only its own format, and it gives no Q frame for a data sector. After these
    // refused reads errno is EIO.
    EXPECT_FALSE(Disc->ReadSubchannel(
        10, Format == TSubchannelFormat::Q ? TSubchannelFormat::Raw : TSubchannelFormat::Q,
        Bytes.data()))
        << "the other format";
    EXPECT_FALSE(Disc->ReadSubchannel(At(4, 0), Format, Bytes.data())) << "a data sector";
    EXPECT_EQ(errno, EIO);
  }

  // A disc whose table lacks the flags, and a drive that gives no subchannel at all.
  const std::unique_ptr<TDisc> Plain = Insert({{"TocFlags", "0"}}, Kept.CueFile);
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(Plain->Toc().Tracks[2].Control, 0);
  EXPECT_EQ(Plain->Toc().Tracks[4].Control, ControlData);
  std::vector<uint8_t> Bytes(SubchannelQBytes);
  ASSERT_TRUE(Plain->ReadSubchannel(At(2, 0), TSubchannelFormat::Q, Bytes.data()));
  EXPECT_EQ(DecodeSubQ(Bytes.data(), TSubchannelFormat::Q)->Control, Pre | Copy);
  // With "none" the drive gives neither format.
  const std::unique_ptr<TDisc> Mute = Insert({{"Subchannel", "none"}}, Kept.CueFile);
  ASSERT_NE(Mute, nullptr);
  EXPECT_FALSE(Mute->ReadSubchannel(At(2, 0), TSubchannelFormat::Q, Bytes.data()));
  EXPECT_FALSE(Mute->ReadSubchannel(At(2, 0), TSubchannelFormat::Raw, Bytes.data()));
}

// A subchannel read is a command as a sector read is: it fails where the sector fails, and
// takes the drive's time.
TEST_F(SimulatedDriveTest, ASubchannelReadFailsAndTakesTimeAsASectorRead) {
  const std::unique_ptr<TDisc> Disc =
      Insert({{"Errors", "200"}, {"FailMs", "300"}, {"Speed", "75"}});
  ASSERT_NE(Disc, nullptr);
  std::vector<uint8_t> Bytes(SubchannelQBytes);
  const auto Took = [&](int32_t Lsn, bool Works) {
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Disc->ReadSubchannel(Lsn, TSubchannelFormat::Q, Bytes.data()), Works) << Lsn;
    return std::chrono::steady_clock::now() - Start;
  };
  using std::chrono::milliseconds;
  // The first command pays the seek of 50 ms.
  EXPECT_GE(Took(100, true), milliseconds(50)) << "a seek";
  EXPECT_GE(Took(200, false), milliseconds(300));
  // The data track's first sector has no subchannel to give, so the drive refuses it at once.
  EXPECT_LT(Took(Layout.Starts[2], false), milliseconds(20)) << "refused: data";
}

} // namespace
