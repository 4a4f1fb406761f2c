/*
 * Writes integer PCM as a FLAC file through the library's stream encoder, and rewrites the tags of
 * a finished one. Prepare creates the file, opens the input, checks its format, configures the
 * encoder, starts it with the write, seek and tell callbacks and sizes the buffers. DoOutput turns
 * each filled chunk into 32-bit samples and encodes it, and Done finishes and releases everything,
 * raising only afterwards. The C callbacks route into Write, Seek and Tell and turn their
 * exceptions into statuses, while FClientError keeps the first reason for RaiseEncoderError.
 * UpdateFLACTags reads the metadata blocks and fits new tag blocks into the room of the old ones.
 */
#include "audio/encoders/ACS_FLAC.h"

#include "audio/encoders/FLAC.h"
#include "platform/File.h"
#include "runtime/Rounding.h"
#include "runtime/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr char Vendor[] = "VENDOR=Zivera";
constexpr std::string_view PictureField = "METADATA_BLOCK_PICTURE";
constexpr uint8_t BlockPadding = 1;
constexpr uint8_t BlockComment = 4;
constexpr uint8_t BlockPicture = 6;
constexpr uint8_t FrontCoverType = 3;
// A block's length has 24 bits.
constexpr size_t MaxBlockLength = (1u << 24) - 1;
// Frames read per DoOutput when the encoder picks the block size itself (BlockSize 0).
constexpr uint32_t DefaultReadFrames = 4608;

// Least significant byte first, as Vorbis comment lengths are stored: 13 becomes 0D 00 00 00.
void PutLittle32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8)
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
}

// The library's bool is an int, and any nonzero value counts as true there.
FLAC__bool AsBool(bool Value) {
  return Value ? -1 : 0;
}

// Bytes 1 to 3 of a block header hold the body length, most significant first; byte 0 holds the
// last-block bit and the type. For example, 00 01 02 gives 258.
size_t BlockLength(const uint8_t* Header) {
  return static_cast<size_t>(Header[1]) << 16 | Header[2] << 8 | Header[3];
}

// The header is the type, with 0x80 added when Last, followed by the body's size in three bytes,
// most significant first.
std::vector<uint8_t> MetadataBlock(uint8_t Type, const std::vector<uint8_t>& Body, bool Last) {
  std::vector<uint8_t> Block = {
      static_cast<uint8_t>(Type | (Last ? 0x80 : 0)), static_cast<uint8_t>(Body.size() >> 16),
      static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())};
  Block.insert(Block.end(), Body.begin(), Body.end());
  return Block;
}

} // namespace

// This runs whenever FEncoder is reset or destroyed, so finish always comes before delete.
void TFLACEncoderDelete::operator()(FLAC__StreamEncoder* Encoder) const {
  FLAC().FLAC__stream_encoder_finish(Encoder);
  FLAC().FLAC__stream_encoder_delete(Encoder);
}

void TFLACMetadataDelete::operator()(FLAC__StreamMetadata* Block) const {
  FLAC().FLAC__metadata_object_delete(Block);
}

std::vector<uint8_t> BuildCommentBlock(const TVorbisTags& Tags, bool Last) {
  // Rank gives a field's index in this list, or 6 for any other name. The stable sort keeps the
  // container's order among equal ranks, so album, comment, title becomes title (0), album (2),
  // comment (6).
  static constexpr std::string_view FirstFields[] = {"title", "artist", "album",
                                                     "date",  "genre",  "tracknumber"};
  std::vector<std::pair<std::string, std::string>> Fields = Tags.Comments();
  // The cover goes into a PICTURE block of its own, so it must not appear twice.
  std::erase_if(Fields, [](const auto& Field) { return Field.first == PictureField; });
  const auto Rank = [](const std::string& Name) {
    return std::find(std::begin(FirstFields), std::end(FirstFields), Name) -
           std::begin(FirstFields);
  };
  std::stable_sort(Fields.begin(), Fields.end(),
                   [&](const auto& A, const auto& B) { return Rank(A.first) < Rank(B.first); });
  std::vector<uint8_t> Body;
  // sizeof counts the terminating null, which the block does not hold.
  const uint32_t VendorLength = sizeof(Vendor) - 1;
  PutLittle32(Body, VendorLength);
  Body.insert(Body.end(), Vendor, Vendor + VendorLength);
  // The comment count follows the vendor string, then each "name=value" with its own length in
  // front.
  PutLittle32(Body, static_cast<uint32_t>(Fields.size()));
  for (const auto& [Name, Value] : Fields) {
    const std::string Comment = Name + "=" + Value;
    PutLittle32(Body, static_cast<uint32_t>(Comment.size()));
    Body.insert(Body.end(), Comment.begin(), Comment.end());
  }
  return MetadataBlock(BlockComment, Body, Last);
}

std::vector<uint8_t> BuildTagBlocks(const TVorbisTags& Tags, std::optional<size_t> Padding,
                                    bool Last) {
  // The comment block is never marked last here, because the bit goes on whichever block ends up
  // last.
  std::vector<uint8_t> Blocks = BuildCommentBlock(Tags, false);
  if (const auto Cover = Tags.FrontCover()) {
    const std::vector<uint8_t> Picture = FlacPictureBody(*Cover);
    // A cover whose body would overflow the 24-bit length is left out rather than written.
    if (Picture.size() <= MaxBlockLength) {
      const std::vector<uint8_t> Block = MetadataBlock(BlockPicture, Picture, false);
      Blocks.insert(Blocks.end(), Block.begin(), Block.end());
    }
  }
  if (Padding) {
    const std::vector<uint8_t> Block = MetadataBlock(
        BlockPadding, std::vector<uint8_t>(std::min(*Padding, MaxBlockLength)), false);
    Blocks.insert(Blocks.end(), Block.begin(), Block.end());
  }
  // The last of them carries the bit.
  size_t LastBlock = 0;
  // Walks the blocks by their header lengths, each taking 4 plus its length, and stops with
  // LastBlock at the start of the final one. For example, a comment block with a 40-byte body
  // followed by padding leaves LastBlock at 44.
  for (size_t At = 0; At < Blocks.size(); At += 4 + BlockLength(Blocks.data() + At))
    LastBlock = At;
  // Without Last, no block carries the bit, so more blocks can follow these.
  if (Last)
    Blocks[LastBlock] |= 0x80;
  return Blocks;
}

void UpdateFLACTags(const std::string& FileName, const TVorbisTags& Tags) {
  const auto Fail = [](int Error) { throw EAuException(platform::SysErrorMessage(Error)); };
  // The metadata blocks, read one by one up to the last.
  std::vector<uint8_t> Kept;
  // Starts just past the "fLaC" marker; after the loop it is the offset where the audio frames
  // begin.
  int64_t End = 4;
  {
    const platform::TFileHandle File =
        platform::FileOpen(FileName, platform::TFileAccess::Read, platform::TFileShare::Read);
    if (!File.Valid())
      Fail(errno);
    const int64_t Size = platform::FileSize(File.Get());
    uint8_t Marker[4];
    if (platform::FileReadAt(File.Get(), 0, Marker, 4) != 4 || std::memcmp(Marker, "fLaC", 4) != 0)
      throw EAuException("The file is not a FLAC file.");
    for (bool Last = false; !Last;) {
      uint8_t Header[4];
      if (platform::FileReadAt(File.Get(), End, Header, 4) != 4)
        throw EAuException("The FLAC file's metadata is cut short.");
      const size_t Length = BlockLength(Header);
      Last = (Header[0] & 0x80) != 0;
      const uint8_t Type = Header[0] & 0x7F;
      // A block that would run past the end of the file means the metadata is cut short.
      if (End + 4 + static_cast<int64_t>(Length) > Size)
        throw EAuException("The FLAC file's metadata is cut short.");
      // The tags go, and front covers; other pictures and blocks stay.
      bool Keep = Type != BlockComment && Type != BlockPadding;
      std::vector<uint8_t> Block(4 + Length);
      if (platform::FileReadAt(File.Get(), End, Block.data(), Block.size()) !=
          static_cast<int64_t>(Block.size()))
        Fail(errno);
      // A picture body begins with its type as four bytes, most significant first, and Length >= 4
      // guarantees those bytes exist. A front cover (type 3) is dropped because BuildTagBlocks
      // writes the new one.
      if (Type == BlockPicture && Length >= 4 && Block[4] == 0 && Block[5] == 0 && Block[6] == 0 &&
          Block[7] == FrontCoverType)
        Keep = false;
      if (Keep) {
        // The last-block bit is cleared because the new tag blocks follow, and one of them carries
        // it.
        Block[0] &= 0x7F;
        Kept.insert(Kept.end(), Block.begin(), Block.end());
      }
      End += static_cast<int64_t>(Block.size());
    }
  }
  // With comment and padding blocks dropped, the first kept block must be type 0, STREAMINFO.
  if (Kept.empty() || (Kept[0] & 0x7F) != 0)
    throw EAuException("The FLAC file does not begin with its STREAMINFO block.");
  // The room the old blocks held, less what the new ones take, is the new padding; a padding
  // block needs its 4-byte header.
  const std::vector<uint8_t> Tight = BuildTagBlocks(Tags, std::nullopt, true);
  // Suppose the old blocks end at 9004 and 38 bytes are kept: Room is 8962. A Tight of 500 then
  // gets 8458 bytes of padding, filling the room exactly. A Tight of 8960 would leave 2 bytes, too
  // few for a padding header, so the else branch takes the full FlacPadding instead.
  const auto Room = static_cast<size_t>(End - 4) - Kept.size();
  std::vector<uint8_t> Head = {'f', 'L', 'a', 'C'};
  Head.insert(Head.end(), Kept.begin(), Kept.end());
  std::vector<uint8_t> Blocks;
  if (Tight.size() == Room)
    Blocks = Tight;
  else if (Tight.size() + 4 <= Room)
    Blocks = BuildTagBlocks(Tags, Room - Tight.size() - 4, true);
  else
    Blocks = BuildTagBlocks(Tags, FlacPadding, true);
  Head.insert(Head.end(), Blocks.begin(), Blocks.end());
  // Replaces the file's first End bytes, the marker and all metadata, with Head; a nonzero result
  // is an error number.
  if (const int Error = platform::ReplaceFileStart(
          FileName, End, {reinterpret_cast<const char*>(Head.data()), Head.size()}))
    Fail(Error);
}

TFLACOut::TFLACOut(TComponent* AOwner) : TAuFileOut(AOwner) {}

// Turning the search on forces mid-side on and loose mid-side off; turning it off changes nothing
// else.
void TFLACOut::SetBestModelSearch(bool Value) {
  if (Value) {
    FEnableMidSideStereo = true;
    FEnableLooseMidSideStereo = false;
  }
  FBestModelSearch = Value;
}

// Loose mid-side is a kind of mid-side stereo, so it turns that on too.
void TFLACOut::SetEnableLooseMidSideStereo(bool Value) {
  FEnableLooseMidSideStereo = Value;
  if (Value)
    FEnableMidSideStereo = true;
}

void TFLACOut::Prepare() {
  LoadFLACLibrary();
  RequireFLACLibrary();
  if (FWideFileName.empty())
    throw EAuException("File name is not assigned.");
  FStream = std::make_unique<TAuFileStream>(FWideFileName, TAuFileStream::fmCreate);
  // Per-run state is reset, since a writer can be prepared again after an earlier run.
  FEndOfInput = false;
  FCommentBlockWritten = false;
  FClientError.clear();
  FEncoder.reset(FLAC().FLAC__stream_encoder_new());
  if (!FEncoder)
    throw EAuException("Failed to initialize FLAC encoder.");
  Input()->Init();
  FChannels = Input()->GetCh();
  FBitsPerSample = Input()->GetBPS();
  // Other widths are not converted; reading them as one of these would corrupt the audio.
  const bool KnownWidth =
      FBitsPerSample == 8 || FBitsPerSample == 16 || FBitsPerSample == 24 || FBitsPerSample == 32;
  if (!KnownWidth || FChannels < 1)
    throw EAuException("The input's sample format cannot be encoded.");
  SetUpEncoder();
  if (FCueSheet)
    SetUpCueSheet();
  if (FLAC().FLAC__stream_encoder_init_stream(FEncoder.get(), FLACWriteCallback, FLACSeekCallback,
                                              FLACTellCallback, FLACMetadataCallback,
                                              this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // The input was opened by Init above, so it is closed before raising.
    Input()->Flush();
    RaiseEncoderError("Failed to initialize FLAC encoder.");
  }
  // For 16-bit stereo with 4608 frames, this gives 18432 bytes and 9216 samples.
  const uint32_t Frames = FBlockSize != 0 ? FBlockSize : DefaultReadFrames;
  FBuffer.resize(static_cast<size_t>(FBitsPerSample / 8) * Frames * FChannels);
  FSamples.resize(static_cast<size_t>(Frames) * FChannels);
}

void TFLACOut::SetUpCueSheet() {
  const auto& Lib = FLAC();
  // Any of these entry points missing from the loaded library fails the run before the file gets a
  // byte of audio.
  if (!Lib.FLAC__metadata_object_new || !Lib.FLAC__metadata_object_delete ||
      !Lib.FLAC__metadata_object_cuesheet_insert_blank_track ||
      !Lib.FLAC__metadata_object_cuesheet_track_insert_blank_index ||
      !Lib.FLAC__metadata_object_cuesheet_is_legal || !Lib.FLAC__stream_encoder_set_metadata)
    throw EAuException("The FLAC library cannot write a cue sheet.");
  // A CD sector of 1/75 second at 44100 Hz holds 588 samples per channel; the block stores offsets
  // in samples.
  constexpr uint64_t SectorSamples = 588;
  FCueSheetBlock.reset(Lib.FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET));
  if (!FCueSheetBlock)
    throw EAuException("Failed to initialize FLAC encoder.");
  FLAC__StreamMetadata* Block = FCueSheetBlock.get();
  FLAC__StreamMetadata_CueSheet& Sheet = Block->data.cue_sheet;
  // At most size minus 1 characters are copied, so the field's last byte is never written.
  std::strncpy(Sheet.media_catalog_number, FCueSheet->Catalog.c_str(),
               sizeof Sheet.media_catalog_number - 1);
  // The default 150 sectors give 88200 samples.
  Sheet.lead_in = FCueSheet->LeadIn * SectorSamples;
  Sheet.is_cd = true;
  uint32_t Number = 0;
  // Appends a blank track at index Number, sets its number and offset, and returns that index.
  const auto AddTrack = [&](uint8_t TrackNumber, uint64_t Offset) {
    if (!Lib.FLAC__metadata_object_cuesheet_insert_blank_track(Block, Number))
      throw EAuException("Failed to initialize FLAC encoder.");
    FLAC__StreamMetadata_CueSheet_Track& Track = Sheet.tracks[Number++];
    Track.number = TrackNumber;
    Track.offset = Offset;
    return Number - 1;
  };
  for (const TFlacCueTrack& Track : FCueSheet->Tracks) {
    // A track's offset is its first index's sector, and the index offsets are relative to it.
    // Indexes (0, 1000) and (1, 1150) give a track offset of 588000 and index offsets of 0 and
    // 88200.
    const uint64_t Start = Track.Indexes.empty() ? 0 : Track.Indexes.front().second;
    const uint32_t At = AddTrack(Track.Number, Start * SectorSamples);
    std::strncpy(Sheet.tracks[At].isrc, Track.Isrc.c_str(), sizeof Sheet.tracks[At].isrc - 1);
    Sheet.tracks[At].pre_emphasis = Track.PreEmphasis;
    for (uint32_t I = 0; I < Track.Indexes.size(); ++I) {
      if (!Lib.FLAC__metadata_object_cuesheet_track_insert_blank_index(Block, At, I))
        throw EAuException("Failed to initialize FLAC encoder.");
      Sheet.tracks[At].indices[I].number = Track.Indexes[I].first;
      Sheet.tracks[At].indices[I].offset = (Track.Indexes[I].second - Start) * SectorSamples;
    }
  }
  // The lead-out is a track of its own, numbered 170 on a CD.
  AddTrack(170, uint64_t{FCueSheet->LeadOut} * SectorSamples);
  const char* Violation = nullptr;
  // The second argument asks for the CD-DA rules as well.
  if (!Lib.FLAC__metadata_object_cuesheet_is_legal(Block, true, &Violation))
    throw EAuException(std::string("The cue sheet cannot go into the FLAC file: ") +
                       (Violation ? Violation : "it is not a CD's"));
  FLAC__StreamMetadata* Blocks[] = {Block};
  Lib.FLAC__stream_encoder_set_metadata(FEncoder.get(), Blocks, 1);
}

void TFLACOut::SetUpEncoder() {
  const auto& Lib = FLAC();
  FLAC__StreamEncoder* Encoder = FEncoder.get();
  Lib.FLAC__stream_encoder_set_verify(Encoder, AsBool(FVerify));
  Lib.FLAC__stream_encoder_set_channels(Encoder, static_cast<uint32_t>(FChannels));
  Lib.FLAC__stream_encoder_set_bits_per_sample(Encoder, static_cast<uint32_t>(FBitsPerSample));
  Lib.FLAC__stream_encoder_set_sample_rate(Encoder, static_cast<uint32_t>(Input()->GetSR()));
  // Mid-side settings apply only to two channels.
  if (FChannels == 2) {
    Lib.FLAC__stream_encoder_set_do_mid_side_stereo(Encoder, AsBool(FEnableMidSideStereo));
    Lib.FLAC__stream_encoder_set_loose_mid_side_stereo(Encoder, AsBool(FEnableLooseMidSideStereo));
  }
  Lib.FLAC__stream_encoder_set_blocksize(Encoder, FBlockSize);
  // A level of zero or above uses the library's preset; a negative one uses the explicit
  // parameters below.
  if (FCompressionLevel >= 0) {
    Lib.FLAC__stream_encoder_set_compression_level(Encoder,
                                                   static_cast<uint32_t>(FCompressionLevel));
  } else {
    Lib.FLAC__stream_encoder_set_max_lpc_order(Encoder, FMaxLPCOrder);
    // At 32 bits the room left is none, not a wrapped-around precision.
    if (FBitsPerSample + FQLPCoeffPrecision > 31)
      FQLPCoeffPrecision = static_cast<uint16_t>(FBitsPerSample < 31 ? 31 - FBitsPerSample : 0);
    Lib.FLAC__stream_encoder_set_qlp_coeff_precision(Encoder, FQLPCoeffPrecision);
    Lib.FLAC__stream_encoder_set_do_qlp_coeff_prec_search(Encoder,
                                                          AsBool(FQLPCoeffPrecisionSearch));
    Lib.FLAC__stream_encoder_set_min_residual_partition_order(Encoder, FMinResidualPartitionOrder);
    Lib.FLAC__stream_encoder_set_max_residual_partition_order(Encoder, FMaxResidualPartitionOrder);
    Lib.FLAC__stream_encoder_set_do_exhaustive_model_search(Encoder, AsBool(FBestModelSearch));
  }
  // The estimate is in samples per channel: 10584000 bytes of 16-bit stereo gives 2646000. An
  // input of unknown size gives none.
  const int64_t Size = Input()->Size();
  if (Size > 0) {
    const long double Estimate =
        static_cast<long double>(Size) / (FBitsPerSample / 8) / static_cast<long double>(FChannels);
    Lib.FLAC__stream_encoder_set_total_samples_estimate(
        Encoder, static_cast<FLAC__uint64>(RoundHalfEven(Estimate)));
  }
}

bool TFLACOut::DoOutput(bool Abort) {
  // Returning false ends the run, which happens on abort, after the input reported its end on the
  // previous call, or when nothing more is filled.
  if (!Prepared())
    return true;
  if (Abort || FEndOfInput)
    return false;
  const uint32_t Bytes =
      Input()->FillBuffer(FBuffer.data(), static_cast<uint32_t>(FBuffer.size()), FEndOfInput);
  if (Bytes == 0)
    return false;
  // Count is the number of samples across all channels; 18432 bytes at 16 bits gives 9216 samples,
  // or 4608 stereo frames.
  const uint32_t Count = Bytes * 8 / static_cast<uint32_t>(FBitsPerSample);
  const uint8_t* Data = FBuffer.data();
  FLAC__int32* Out = FSamples.data();
  switch (FBitsPerSample) {
  case 8:
    // 8-bit PCM is unsigned around 128, so 0 becomes -128 and 255 becomes 127.
    for (uint32_t I = 0; I < Count; ++I)
      Out[I] = Data[I] - 128;
    break;
  case 16:
    for (uint32_t I = 0; I < Count; ++I)
      Out[I] = static_cast<int16_t>(Data[2 * I] | Data[2 * I + 1] << 8);
    break;
  case 24:
    for (uint32_t I = 0; I < Count; ++I) {
      const uint8_t* S = Data + 3 * I;
      // The 24-bit value is placed in the top bytes, and the signed shift back carries its sign:
      // FF FF FF becomes -1.
      Out[I] = static_cast<int32_t>(static_cast<uint32_t>(S[0] | S[1] << 8 | S[2] << 16) << 8) >> 8;
    }
    break;
  default:
    // Prepare admits only 8, 16, 24 and 32 bits, so this branch is the 32-bit case.
    for (uint32_t I = 0; I < Count; ++I) {
      const uint8_t* S = Data + 4 * I;
      Out[I] =
          static_cast<int32_t>(S[0] | S[1] << 8 | S[2] << 16 | static_cast<uint32_t>(S[3]) << 24);
    }
    break;
  }
  // The encoder takes frames, which are samples divided by channels.
  if (!FLAC().FLAC__stream_encoder_process_interleaved(FEncoder.get(), Out,
                                                       Count / static_cast<uint32_t>(FChannels)))
    RaiseEncoderError("Failed to encode data.");
  return true;
}

void TFLACOut::Done() {
  // Finishing writes the last frame and rewrites STREAMINFO, either of which a full disk can
  // refuse.
  const bool Finished = !FEncoder || FLAC().FLAC__stream_encoder_finish(FEncoder.get());
  FEncoder.reset();
  FCueSheetBlock.reset();
  FBuffer = {};
  FSamples = {};
  FStream.reset();
  // The error is raised only after every resource is released and the input is flushed, so a
  // failed finish leaves nothing open.
  if (TAuInput* Source = Input())
    Source->Flush();
  if (!Finished)
    RaiseEncoderError("Failed to finish the FLAC file.");
}

void TFLACOut::RaiseEncoderError(const char* Text) const {
  throw EAuException(platform::WithReason(Text, FClientError));
}

void TFLACOut::KeepClientError() noexcept {
  try {
    // Only the first failure is kept, because the callbacks that fail after it mostly fail as a
    // consequence of it.
    if (FClientError.empty())
      FClientError = ExceptionMessage(std::current_exception());
  } catch (...) {
    // Without memory for the text the encoder's own failure still fails the run.
  }
}

void TFLACOut::Write(const FLAC__byte* Buffer, size_t Bytes, uint32_t Samples) {
  // Only a metadata block (no samples) of type 4 is the encoder's comment block.
  if (!FCommentBlockWritten && Samples == 0 && Bytes >= 4 && (Buffer[0] & 0x7F) == 4) {
    FCommentBlockWritten = true;
    // The encoder's last-block bit is kept, so the substitute group ends the metadata exactly when
    // the encoder's comment block would have.
    const std::vector<uint8_t> Blocks = BuildTagBlocks(FTags, FlacPadding, (Buffer[0] & 0x80) != 0);
    WriteAll(Blocks.data(), Blocks.size());
    return;
  }
  WriteAll(Buffer, Bytes);
}

void TFLACOut::WriteAll(const uint8_t* Buffer, size_t Bytes) {
  if (FStream->Write(Buffer, Bytes) != static_cast<int64_t>(Bytes))
    throw EAuException(platform::SysErrorMessage(errno));
}

// The encoder seeks and tells through these when it goes back, at finish, to rewrite earlier
// bytes.
void TFLACOut::Seek(FLAC__uint64 Offset) {
  const auto Target = static_cast<int64_t>(Offset);
  if (FStream->Seek(Target, platform::TSeekOrigin::Begin) != Target)
    throw EAuException(platform::SysErrorMessage(errno));
}

FLAC__uint64 TFLACOut::Tell() {
  const int64_t Position = FStream->Position();
  if (Position < 0)
    throw EAuException(platform::SysErrorMessage(errno));
  return static_cast<FLAC__uint64>(Position);
}

FLAC__StreamEncoderWriteStatus TFLACOut::FLACWriteCallback(const FLAC__StreamEncoder*,
                                                           const FLAC__byte Buffer[], size_t Bytes,
                                                           uint32_t Samples, uint32_t,
                                                           void* Writer) {
  // No exception may cross into the C library, so the reason is kept and the encoder is told to
  // fail.
  try {
    static_cast<TFLACOut*>(Writer)->Write(Buffer, Bytes, Samples);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  } catch (...) {
    static_cast<TFLACOut*>(Writer)->KeepClientError();
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
}

FLAC__StreamEncoderSeekStatus TFLACOut::FLACSeekCallback(const FLAC__StreamEncoder*,
                                                         FLAC__uint64 Offset, void* Writer) {
  try {
    static_cast<TFLACOut*>(Writer)->Seek(Offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  } catch (...) {
    static_cast<TFLACOut*>(Writer)->KeepClientError();
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
}

FLAC__StreamEncoderTellStatus TFLACOut::FLACTellCallback(const FLAC__StreamEncoder*,
                                                         FLAC__uint64* Offset, void* Writer) {
  try {
    *Offset = static_cast<TFLACOut*>(Writer)->Tell();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  } catch (...) {
    static_cast<TFLACOut*>(Writer)->KeepClientError();
    return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  }
}

// The final metadata the encoder reports here is not used.
void TFLACOut::FLACMetadataCallback(const FLAC__StreamEncoder*, const FLAC__StreamMetadata*,
                                    void*) {}
