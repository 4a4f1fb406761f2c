/*
 * Encodes its input's PCM into Windows Media Audio through the writer layer, either to a file or,
 * for TWMStreamedOut, to a network sink. Prepare opens the writer, picks the codec profile, sizes
 * the read buffer, hands the muxer the first value of each tag and starts writing. DoOutput then
 * moves one buffer per call from the input to the writer, and ends the writing on the call after
 * the input runs out, which marks the file complete. Done closes the writer and, for a complete
 * file with tags, rewrites the file's header with every value through UpdateWMATags. The two
 * network callbacks only queue the user's handlers.
 */
#include "audio/encoders/ACS_WinMedia.h"

#include "platform/File.h"
#include "runtime/Text.h"

#include <algorithm>

namespace {

// On the network sink's thread: the handlers run later on the user-interface thread.
void ClientConnected(TAuOutput* Owner) {
  // The cast holds because Prepare registers these callbacks only when FStreamed is set, and only
  // the TWMStreamedOut constructor sets it.
  auto* Output = static_cast<TWMStreamedOut*>(Owner);
  // An empty std::function tests false, so nothing is queued when no handler was assigned.
  if (Output->OnClientConnected())
    EventHandler()->QueueThreadException(Output, Output->OnClientConnected());
}

void ClientDisconnected(TAuOutput* Owner) {
  auto* Output = static_cast<TWMStreamedOut*>(Owner);
  if (Output->OnClientDisconnected())
    EventHandler()->QueueThreadException(Output, Output->OnClientDisconnected());
}

} // namespace

std::vector<TAsfAttribute> WMAAttributes(const TId3v2Tags& Tags) {
  const std::string Track = Tags.Track();
  const auto Wide = [](const std::string& Text) { return Utf8ToUtf16(Text); };
  // Some accessors return UTF-16 text and are used as they are; the rest return UTF-8 and go
  // through Wide.
  const std::pair<const char16_t*, std::u16string> Texts[] = {
      {u"Author", Tags.Artist()},
      {u"WM/AlbumTitle", Tags.Album()},
      {u"WM/Genre", Tags.Genre()},
      {u"WM/Year", Wide(Tags.Year())},
      {u"WM/Track", Wide(Track)},
      {u"Title", Tags.Title()},
      {u"Copyright", Tags.Comment()},
      // What a ripper adds for a disc, named as MusicBrainz's tagger names it.
      {u"WM/TrackNumber", Wide(Track.substr(0, Track.find('/')))},
      {u"WM/AlbumArtist", Tags.AlbumArtist()},
      {u"WM/PartOfSet", Wide(Tags.Disc())},
      {u"WM/ISRC", Wide(Tags.ISRC())},
      {u"WM/Barcode", Wide(Tags.BarCode())},
      {u"MusicBrainz/Album Id", Wide(Tags.MusicBrainzAlbumId())},
      {u"MusicBrainz/Track Id", Wide(Tags.MusicBrainzTrackId())},
      {u"MusicBrainz/Disc Id", Wide(Tags.MusicBrainzDiscId())},
      {u"WM/Publisher", Tags.WideTextOf("TPUB")},
      {u"WM/CatalogNo", Tags.WideTextOf("TXXX:CATALOGNUMBER")},
      {u"MusicBrainz/Album Release Country", Wide(Tags.ReleaseCountry())},
      {u"MusicBrainz/Album Type", Tags.WideTextOf("TXXX:MusicBrainz Album Type")},
      {u"MusicBrainz/Album Status", Wide(Tags.ReleaseStatus())},
      {u"WM/OriginalReleaseTime", Wide(Tags.OriginalDate())},
      {u"WM/Media", Tags.Media()},
      {u"WM/Script", Wide(Tags.Script())},
      {u"WM/ArtistSortOrder", Tags.ArtistSort()},
      {u"WM/AlbumArtistSortOrder", Tags.AlbumArtistSort()},
      {u"MusicBrainz/Artist Id", Tags.WideTextOf("TXXX:MusicBrainz Artist Id")},
      {u"MusicBrainz/Album Artist Id", Tags.WideTextOf("TXXX:MusicBrainz Album Artist Id")},
      {u"MusicBrainz/Release Group Id", Wide(Tags.MusicBrainzReleaseGroupId())},
      {u"MusicBrainz/Release Track Id", Wide(Tags.MusicBrainzReleaseTrackId())},
      {u"REPLAYGAIN_TRACK_GAIN", Wide(Tags.ReplayGainTrackGain())},
      {u"REPLAYGAIN_TRACK_PEAK", Wide(Tags.ReplayGainTrackPeak())},
      {u"REPLAYGAIN_ALBUM_GAIN", Wide(Tags.ReplayGainAlbumGain())},
      {u"REPLAYGAIN_ALBUM_PEAK", Wide(Tags.ReplayGainAlbumPeak())},
  };
  std::vector<TAsfAttribute> Attributes;
  for (const auto& [Name, Text] : Texts)
    // Several values of a field are attributes of one name each.
    for (size_t Start = 0; Start < Text.size();) {
      // With no NUL left, find returns npos, and min clamps End to the end of the text.
      const size_t End = std::min(Text.find(u'\0', Start), Text.size());
      // Empty values are skipped, so u"A\0\0B" and u"A\0" give only the values "A" and "B", or
      // only "A".
      if (End > Start)
        Attributes.push_back({Name, Text.substr(Start, End - Start), {}, false});
      Start = End + 1;
    }
  // The cover is the only binary attribute, added last, so text consumers can skip it by its
  // Binary flag.
  if (const auto Cover = Tags.FrontCover())
    Attributes.push_back({u"WM/Picture", {}, AsfPictureValue(Cover->MimeType, Cover->Data), true});
  return Attributes;
}

void UpdateWMATags(const std::string& FileName, const TId3v2Tags& Tags) {
  RewriteAsfAttributes(FileName, WMAAttributes(Tags));
}

TWMAOut::TWMAOut(TComponent* AOwner) : TAuTaggedFileOut(AOwner) {}

TWMStreamedOut::TWMStreamedOut(TComponent* AOwner) : TWMAOut(AOwner) {
  FStreamed = true;
}

void TWMAOut::Prepare() {
  // A streamed output has no file, so only a file output needs a name.
  if (!FStreamed && FWideFileName.empty())
    throw EAuException("File name is not assigned.");
  // The input is initialized before its channels, sample width and rate are read below.
  Input()->Init();
  if (FStreamed)
    OpenNetworkWriter(FContext, FPort, FMaxClients, this, ClientConnected, ClientDisconnected);
  else
    OpenFileWriter(FContext, FWideFileName);
  // Both openers report through FContext, so one check covers the file and the network case.
  if (!FContext.Ready)
    throw Exception(platform::WithSystemReason("Cannot create file", FContext.OpenError));
  const int32_t Channels = Input()->GetCh();
  const int32_t BitsPerSample = Input()->GetBPS();
  const int32_t SampleRate = Input()->GetSR();
  // Example: 128 without VBR becomes 128000 bits per second, 128000 stays as it is, and with VBR
  // the quality value replaces the bitrate.
  uint32_t Target = FDesiredBitrate;
  if (FVBR)
    Target = FVBRQuality;
  else if (Target < 1000)
    Target *= 1000;
  SetupProfile(FContext, Channels, BitsPerSample, SampleRate, static_cast<int32_t>(Target),
               FLossless, FVBR);
  // Channels times bits times rate over 100 is the byte count of 80 ms: 2 × 16 × 44100 / 100 =
  // 14112 bytes, 3528 frames of 4 bytes at 44.1 kHz.
  FBufferSize = static_cast<uint32_t>(Channels) * static_cast<uint32_t>(BitsPerSample) *
                static_cast<uint32_t>(SampleRate) / 100;
  FBuffer.assign(FBufferSize, 0);
  SetAttributes();
  StartWriting(FContext);
  // Both flags start each run cleared, so a previous run's completion cannot tag this run's file.
  FEndOfInput = false;
  FCompleted = false;
}

void TWMAOut::SetAttributes() {
  // The muxer takes one value a name: the first.
  std::vector<std::u16string> Set;
  for (const TAsfAttribute& Attribute : WMAAttributes(*Id3v2Tags())) {
    // Binary values (the cover) and second values of a name are left to UpdateWMATags in Done.
    if (Attribute.Binary || std::find(Set.begin(), Set.end(), Attribute.Name) != Set.end())
      continue;
    Set.push_back(Attribute.Name);
    SetAttributeText(FContext, Attribute.Name.c_str(), Attribute.Text);
  }
}

bool TWMAOut::DoOutput(bool Abort) {
  if (!Prepared())
    return true;
  // An aborted run skips EndWriting, so FCompleted stays false and Done adds no tags to the
  // partial file.
  if (Abort)
    return false;
  if (FEndOfInput) {
    // Ending here, not in Done, lets a file that could not be completed fail the run.
    EndWriting(FContext);
    FCompleted = true;
    return false;
  }
  // FillBuffer sets FEndOfInput while still returning the last bytes; they are written now and the
  // next call ends the writing.
  const uint32_t Count = Input()->FillBuffer(FBuffer.data(), FBufferSize, FEndOfInput);
  WriteChunk(FContext, FBuffer.data(), Count);
  return true;
}

void TWMAOut::Done() {
  // Input may be unset here when Prepare failed early.
  if (TAuInput* Source = Input())
    Source->Flush();
  CloseWriter(FContext);
  // Assigning an empty vector releases the buffer's memory between runs.
  FBuffer = {};
  // What the muxer cannot write (a field's other values, the front cover) goes into the
  // completed file's header.
  if (!FStreamed && FCompleted && !Id3v2Tags()->IsBlank())
    UpdateWMATags(FFileName, *Id3v2Tags());
}
