// The tags a music library sorts by, ReplayGain, the pre-emphasis flag and the front cover, in
// every format as its players expect them, read back with mutagen and ffprobe; and the update of
// a finished file's tags (the album's gain, a cover that came late) in place, its audio
// untouched.
#include "audio/encoders/TagUpdate.h"

#include "audio/encoders/ACS_FLAC.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_MAC.h"
#include "audio/encoders/ACS_Vorbis.h"
#include "audio/encoders/ACS_Wave.h"
#include "audio/encoders/ACS_WinMedia.h"
#include "runtime/Text.h"
#include "tests/audio/encoders/EncoderTestSupport.h"
#include "tests/support/CoverImages.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TagReadBack.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

// A track of a various-artists compilation, as MusicBrainz knows it.
struct TValues {
  std::string Title = "Caf\xC3\xA9 del Mar";
  std::string Artist = "Ann Lee & Bob Sm\xC3\xADth";
  std::string AlbumArtist = "Various Artists";
  std::vector<std::string> Labels = {"Warp", "\xE3\x83\x93\xE3\x82\xAF\xE3\x82\xBF\xE3\x83\xBC"};
  std::vector<std::string> CatalogNumbers = {"WARPCD 1", "VICP-1"};
  std::string Country = "GB";
  std::vector<std::string> Types = {"album", "compilation"};
  std::string Status = "official";
  std::string OriginalDate = "1969-09-26";
  std::string Media = "CD";
  std::string Script = "Latn";
  std::string ArtistSort = "Lee, Ann & Sm\xC3\xADth, Bob";
  std::string AlbumArtistSort = "Various Artists";
  std::vector<std::string> ArtistIds = {"11111111-2222-4333-8444-555555555555",
                                        "66666666-7777-4888-9999-aaaaaaaaaaaa"};
  std::vector<std::string> AlbumArtistIds = {"89ad4ac3-39f7-470e-963a-56509c546377"};
  std::string ReleaseGroupId = "c6d7b7b2-8c0a-4a59-9a5a-3a8a2b1c0d0e";
  std::string ReleaseTrackId = "0f0e0d0c-0b0a-4909-8807-060504030201";
  std::string TrackGain = "-6.51 dB", TrackPeak = "0.988525";
  std::string AlbumGain, AlbumPeak;
  // The second of a set of three discs.
  std::string Disc = "2", DiscCount = "3";
  // Mastered with pre-emphasis and kept as read: the flag a lossless file carries.
  std::string PreEmphasis = "1";
  std::optional<TTagPicture> Cover;
};

// A gradient packs to a few hundred bytes, noise to 2.7 bytes a pixel.
TTagPicture Picture(const std::string& Extension, int Side, bool Noise = false) {
  TTagPicture Cover;
  Cover.MimeType = Extension == "png" ? "image/png" : "image/jpeg";
  Cover.Data = MadeImage(Extension, Side, Side, Extension == "png" ? "rgb24" : "", Noise);
  Cover.Width = Cover.Height = static_cast<uint32_t>(Side);
  Cover.Depth = 24;
  return Cover;
}

std::u16string W(const std::string& Text) {
  return Utf8ToUtf16(Text);
}

// Sets what is known; an empty value is left unset.
template <typename TTags>
void SetText(TTags& Tags, void (TTags::*Setter)(const std::string&), const std::string& Value) {
  if (!Value.empty())
    (Tags.*Setter)(Value);
}
template <typename TTags>
void SetText(TTags& Tags, void (TTags::*Setter)(const std::u16string&), const std::string& Value) {
  if (!Value.empty())
    (Tags.*Setter)(W(Value));
}

// The fields every container has, by the same property names.
template <typename TTags> void FillCommon(TTags& Tags, const TValues& V) {
  SetText(Tags, &TTags::SetTitle, V.Title);
  SetText(Tags, &TTags::SetArtist, V.Artist);
  SetText(Tags, &TTags::SetAlbumArtist, V.AlbumArtist);
  Tags.SetLabels(V.Labels);
  Tags.SetCatalogNumbers(V.CatalogNumbers);
  SetText(Tags, &TTags::SetReleaseCountry, V.Country);
  Tags.SetReleaseTypes(V.Types);
  SetText(Tags, &TTags::SetReleaseStatus, V.Status);
  SetText(Tags, &TTags::SetMedia, V.Media);
  SetText(Tags, &TTags::SetScript, V.Script);
  SetText(Tags, &TTags::SetArtistSort, V.ArtistSort);
  SetText(Tags, &TTags::SetAlbumArtistSort, V.AlbumArtistSort);
  Tags.SetMusicBrainzArtistIds(V.ArtistIds);
  Tags.SetMusicBrainzAlbumArtistIds(V.AlbumArtistIds);
  SetText(Tags, &TTags::SetMusicBrainzReleaseGroupId, V.ReleaseGroupId);
  SetText(Tags, &TTags::SetMusicBrainzReleaseTrackId, V.ReleaseTrackId);
  SetText(Tags, &TTags::SetReplayGainTrackGain, V.TrackGain);
  SetText(Tags, &TTags::SetReplayGainTrackPeak, V.TrackPeak);
  SetText(Tags, &TTags::SetReplayGainAlbumGain, V.AlbumGain);
  SetText(Tags, &TTags::SetReplayGainAlbumPeak, V.AlbumPeak);
  SetText(Tags, &TTags::SetPreEmphasis, V.PreEmphasis);
  if (V.Cover)
    Tags.SetFrontCover(*V.Cover);
}

void Fill(TId3v2Tags& Tags, const TValues& V) {
  FillCommon(Tags, V);
  SetText(Tags, &TId3v2Tags::SetOriginalDate, V.OriginalDate);
  SetText(Tags, &TId3v2Tags::SetDisc, V.Disc + "/" + V.DiscCount);
}
void Fill(TVorbisTags& Tags, const TValues& V) {
  FillCommon(Tags, V);
  SetText(Tags, &TVorbisTags::SetOriginalDate, V.OriginalDate);
  SetText(Tags, &TVorbisTags::SetDiscNumber, V.Disc);
  SetText(Tags, &TVorbisTags::SetDiscTotal, V.DiscCount);
}
void Fill(TAPEv2Tags& Tags, const TValues& V) {
  FillCommon(Tags, V);
  SetText(Tags, &TAPEv2Tags::SetOriginalYear, V.OriginalDate.substr(0, 4));
  SetText(Tags, &TAPEv2Tags::SetDisc, V.Disc + "/" + V.DiscCount);
}

// What mutagen must find: every value, nothing of what is unknown.
TFound Expected(const TValues& V, const std::string& Kind) {
  const auto Joined = [](const std::vector<std::string>& Values) {
    std::string Text;
    for (const std::string& Value : Values)
      if (!Value.empty())
        Text += (Text.empty() ? "" : "|") + Value;
    return Text;
  };
  TFound Found = {{"title", V.Title},
                  {"artist", V.Artist},
                  {"albumartist", V.AlbumArtist},
                  {"label", Joined(V.Labels)},
                  {"catalognumber", Joined(V.CatalogNumbers)},
                  {"releasecountry", V.Country},
                  {"releasetype", Joined(V.Types)},
                  {"releasestatus", V.Status},
                  {"originaldate", Kind == "ape" ? V.OriginalDate.substr(0, 4) : V.OriginalDate},
                  {"media", V.Media},
                  {"script", V.Script},
                  {"artistsort", V.ArtistSort},
                  {"albumartistsort", V.AlbumArtistSort},
                  {"artistid", Joined(V.ArtistIds)},
                  {"albumartistid", Joined(V.AlbumArtistIds)},
                  {"releasegroupid", V.ReleaseGroupId},
                  {"releasetrackid", V.ReleaseTrackId},
                  {"trackgain", V.TrackGain},
                  {"trackpeak", V.TrackPeak},
                  {"albumgain", V.AlbumGain},
                  {"albumpeak", V.AlbumPeak},
                  {"disc", V.Disc + "/" + V.DiscCount},
                  // The WMA writer's attributes have no place for it; a WMA file is lossy.
                  {"preemphasis", Kind == "wma" ? "" : V.PreEmphasis}};
  std::erase_if(Found, [](const auto& Entry) { return Entry.second.empty(); });
  if (V.Cover) {
    char Start[9];
    std::snprintf(Start, sizeof Start, "%02x%02x%02x%02x", static_cast<uint8_t>(V.Cover->Data[0]),
                  static_cast<uint8_t>(V.Cover->Data[1]), static_cast<uint8_t>(V.Cover->Data[2]),
                  static_cast<uint8_t>(V.Cover->Data[3]));
    // mutagen gives an APEv2 cover's file name where the others have a MIME type.
    const std::string Mime = Kind == "ape" ? std::string("Cover Art (Front).") +
                                                 (V.Cover->MimeType == "image/png" ? "png" : "jpg")
                                           : V.Cover->MimeType;
    Found["picture"] = Mime + "|3|" + std::to_string(V.Cover->Data.size()) + "|" + Start;
    if (Kind == "flac" || Kind == "ogg")
      Found["picturesize"] = std::to_string(V.Cover->Width) + "|" +
                             std::to_string(V.Cover->Height) + "|" + std::to_string(V.Cover->Depth);
  }
  return Found;
}

// Music enough for every encoder: two seconds of tones over noise.
std::vector<uint8_t> Music() {
  std::vector<uint8_t> Bytes = SineBytes(2 * 44100);
  uint32_t State = 5;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    State = State * 1664525u + 1013904223u;
    const int Sample =
        static_cast<int16_t>(Bytes[I] | Bytes[I + 1] << 8) + static_cast<int>(State >> 23) - 256;
    Bytes[I] = static_cast<uint8_t>(Sample);
    Bytes[I + 1] = static_cast<uint8_t>(Sample >> 8);
  }
  return Bytes;
}

struct TFormat {
  const char* Kind;
  const char* Extension;
  // A writer of the format, tagged with the values.
  std::function<TAuFileOut*(TComponent* Owner, const TValues& V)> Make;
  // The command that decodes the file to raw PCM; lossless formats give the input back.
  std::function<std::string(const std::string& File)> Decode;
  bool Lossless;
};

std::string FfmpegDecode(const std::string& File) {
  return "ffmpeg -v error -i " + ShellQuoted(File) + " -map 0:a -f s16le -";
}

template <typename TWriter, typename TOwner, typename TTags>
TWriter* Tagged(TWriter* Writer, void (TOwner::*Setter)(const TTags&), const TValues& V) {
  TTags Tags;
  Fill(Tags, V);
  (Writer->*Setter)(Tags);
  return Writer;
}

const TFormat Formats[] = {
    {"mp3", ".mp3",
     [](TComponent* Owner, const TValues& V) {
       return Tagged(new TMP3Out(Owner), &TMP3Out::SetId3v2Tags, V);
     },
     FfmpegDecode, false},
    {"wav", ".wav",
     [](TComponent* Owner, const TValues& V) {
       return Tagged(new TWaveOut(Owner), &TWaveOut::SetId3v2Tags, V);
     },
     FfmpegDecode, true},
    {"flac", ".flac",
     [](TComponent* Owner, const TValues& V) {
       auto* Writer = Tagged(new TFLACOut(Owner), &TFLACOut::SetTags, V);
       Writer->SetCompressionLevel(5);
       return Writer;
     },
     FlacToRawCommand, true},
    {"ogg", ".ogg",
     [](TComponent* Owner, const TValues& V) {
       return Tagged(new TVorbisOut(Owner), &TVorbisOut::SetComments, V);
     },
     FfmpegDecode, false},
    {"ape", ".ape",
     [](TComponent* Owner, const TValues& V) {
       return Tagged(new TMACOut(Owner), &TMACOut::SetAPEv2Tags, V);
     },
     FfmpegDecode, true},
    {"wma", ".wma",
     [](TComponent* Owner, const TValues& V) {
       auto* Writer = Tagged(new TWMAOut(Owner), &TWMAOut::SetId3v2Tags, V);
       Writer->SetDesiredBitrate(128);
       return Writer;
     },
     FfmpegDecode, false},
};

class LibraryTagsTest : public ::testing::Test {
protected:
  // Writes the music into a file of the format, tagged with V.
  std::string Write(const TFormat& Format, const TValues& V, const std::string& Name) {
    const std::string File = Dir.File(Name + Format.Extension);
    auto* Input = new TMemoryInput(Root.get(), Pcm);
    TAuFileOut* Writer = Format.Make(Root.get(), V);
    Writer->SetInput(Input);
    Writer->SetFileName(File);
    EXPECT_EQ(RunToEnd(*Writer), "");
    return File;
  }
  // The writer's tag property holds V, as the batch fills it again for the update.
  void Update(const TFormat& Format, const TValues& V, const std::string& File) {
    const TComponentPtr<TAuFileOut> Writer(Format.Make(Root.get(), V));
    UpdateFileTags(*Writer, File);
  }
  std::string Decoded(const TFormat& Format, const std::string& File) {
    const TCommandResult Result = RunCommand(Format.Decode(File));
    EXPECT_EQ(Result.Status, 0) << File;
    return Result.Output;
  }

  // Our libraries from the build, not stand-ins.
  TScopedEnv LibraryPath{"TAVRUNE_LIBRARY_PATH", nullptr};
  TTempDir Dir;
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
  const std::vector<uint8_t> Pcm = Music();
};

TEST_F(LibraryTagsTest, EveryFormatCarriesTheTagsAndTheCoverAsItsPlayersExpect) {
  TValues V;
  V.Cover = Picture("jpg", 64);
  for (const TFormat& Format : Formats) {
    SCOPED_TRACE(Format.Kind);
    const std::string File = Write(Format, V, "tagged");
    EXPECT_EQ(MutagenRead(File, Format.Kind), Expected(V, Format.Kind));
    TFound Probed = FfprobeRead(File);
    // ffmpeg finds the cover as an attached picture, JPEG of its sides.
    EXPECT_EQ(Probed["streams.stream.1.codec_name"], "mjpeg");
    EXPECT_EQ(Probed["streams.stream.1.width"], "64");
    EXPECT_EQ(Probed["streams.stream.1.disposition.attached_pic"], "1");
    // ...and the tags, in the file's or the stream's; of a WAV file ffmpeg reads LIST INFO.
    std::string TrackGain;
    for (const auto& [Key, Value] : Probed)
      if (Key.size() > 21 && Key.substr(Key.size() - 21) == "replaygain_track_gain")
        TrackGain = Value;
    if (std::string(Format.Kind) == "wav")
      EXPECT_EQ(Probed["format.tags.title"], V.Title);
    else
      EXPECT_EQ(TrackGain, V.TrackGain);
    if (Format.Lossless) {
      EXPECT_TRUE(Decoded(Format, File) == std::string(Pcm.begin(), Pcm.end()));
    }
  }
}

// Only what is known goes into a file: no empty field, no cover when there is none.
TEST_F(LibraryTagsTest, WhatIsUnknownIsLeftOut) {
  TValues V;
  V.Labels = {};
  V.Country = V.Status = V.Script = "";
  V.ArtistIds = {"", "11111111-2222-4333-8444-555555555555", ""};
  V.TrackGain = V.TrackPeak = V.PreEmphasis = "";
  for (const TFormat& Format : Formats) {
    SCOPED_TRACE(Format.Kind);
    const std::string File = Write(Format, V, "sparse");
    EXPECT_EQ(MutagenRead(File, Format.Kind), Expected(V, Format.Kind));
    EXPECT_EQ(FfprobeRead(File).count("streams.stream.1.codec_name"), 0u);
  }
}

// At the end of a batch the album's gain comes, and a cover that came late; the audio stays
// as it was, the lossless one the input's bytes.
TEST_F(LibraryTagsTest, TheAlbumsGainAndALateCoverAreAddedInPlace) {
  for (const TFormat& Format : Formats) {
    SCOPED_TRACE(Format.Kind);
    TValues V;
    const std::string File = Write(Format, V, "late");
    const std::string Before = Decoded(Format, File);
    const auto SizeBefore = std::filesystem::file_size(File);
    // The album's gain alone fits the room left for it where the format has room.
    V.AlbumGain = "-7.02 dB";
    V.AlbumPeak = "1.000000";
    Update(Format, V, File);
    EXPECT_EQ(MutagenRead(File, Format.Kind), Expected(V, Format.Kind));
    if (std::string(Format.Kind) == "flac" || std::string(Format.Kind) == "mp3") {
      EXPECT_EQ(std::filesystem::file_size(File), SizeBefore);
    }
    // A cover larger than any room (27 KB): the file is written anew, the audio moved as it is.
    V.Cover = Picture("png", 100, true);
    Update(Format, V, File);
    EXPECT_EQ(MutagenRead(File, Format.Kind), Expected(V, Format.Kind));
    EXPECT_EQ(FfprobeRead(File)["streams.stream.1.codec_name"], "png");
    // And another, smaller cover in its place, then none.
    V.Cover = Picture("jpg", 32);
    Update(Format, V, File);
    EXPECT_EQ(MutagenRead(File, Format.Kind), Expected(V, Format.Kind));
    V.Cover.reset();
    Update(Format, V, File);
    EXPECT_EQ(MutagenRead(File, Format.Kind), Expected(V, Format.Kind));
    const std::string After = Decoded(Format, File);
    EXPECT_TRUE(After == Before) << After.size() << " bytes decoded, " << Before.size()
                                 << " before";
    if (Format.Lossless) {
      EXPECT_TRUE(After == std::string(Pcm.begin(), Pcm.end()));
    }
  }
}

// The headers of an Ogg file are paginated anew and the pages after them renumbered: ogginfo
// finds no fault in the sequence or the CRCs, and the stream ends where it did.
TEST_F(LibraryTagsTest, AnOggFilesPagesStayInSequence) {
  const TFormat& Ogg = Formats[3];
  TValues V;
  const std::string File = Write(Ogg, V, "pages");
  V.Cover = Picture("png", 100, true); // 27 KB, ten pages of comment
  Update(Ogg, V, File);
  const TCommandResult Info = RunCommand("ogginfo " + ShellQuoted(File) + " 2>&1");
  EXPECT_EQ(Info.Status, 0) << Info.Output;
  EXPECT_EQ(Info.Output.find("WARNING"), std::string::npos) << Info.Output;
  EXPECT_EQ(Info.Output.find("ERROR"), std::string::npos) << Info.Output;
}

// ASF's extended content holds values of up to 65535 bytes, and ffmpeg refuses a file with a
// larger one anywhere in its header: a larger cover stays out of a WMA file, the rest goes in.
TEST_F(LibraryTagsTest, ACoverTooLargeForAWmaFileIsLeftOutOfIt) {
  const TFormat& Wma = Formats[5];
  TValues V;
  V.Cover = Picture("png", 200, true);
  ASSERT_GT(V.Cover->Data.size(), 65535u);
  const std::string File = Write(Wma, V, "large");
  V.Cover.reset();
  EXPECT_EQ(MutagenRead(File, "wma"), Expected(V, "wma"));
  EXPECT_EQ(FfprobeRead(File)["streams.stream.0.codec_name"], "wmav2");
}

TEST_F(LibraryTagsTest, AFileThatIsNotOfTheFormatIsRefusedAndLeftAsItWas) {
  const std::string File = Dir.File("other.bin");
  const std::string Bytes(5000, 'x');
  ASSERT_EQ(platform::WriteWholeFile(File, Bytes), 0);
  const TValues V;
  for (const TFormat& Format : Formats) {
    SCOPED_TRACE(Format.Kind);
    // mp3 takes a file without an ID3v2 tag as audio to put one in front of; APE appends one.
    if (std::string(Format.Kind) == "mp3" || std::string(Format.Kind) == "ape")
      continue;
    EXPECT_THROW(Update(Format, V, File), EAuException);
    EXPECT_EQ(ReadBytes(File), std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
  }
}

} // namespace
