#pragma once

#include "audio/core/ACS_Classes.h"
#include "audio/tags/ACS_Tags.h"

#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Finishes and deletes an encoder.
struct TFLACEncoderDelete {
  void operator()(FLAC__StreamEncoder* Encoder) const;
};
struct TFLACMetadataDelete {
  void operator()(FLAC__StreamMetadata* Block) const;
};

// A disc's cue sheet for a FLAC file that holds the disc (an image), for FLAC's CUESHEET block
// of a CD. Places are sectors (588 samples) from the file's first sample.
struct TFlacCueTrack {
  uint8_t Number = 0;       // 1 to 99
  std::string Isrc;         // 12 letters and digits, or empty
  bool PreEmphasis = false; // FLAGS PRE
  // The track's index points in order, each its number and sector: the first (INDEX 00, or 01
  // without a pregap) is where the track begins, the others follow it, numbered one up.
  std::vector<std::pair<uint8_t, uint32_t>> Indexes;
};
struct TFlacCueSheet {
  std::string Catalog; // 13 digits, or empty
  // The disc's sectors before the file's first one: the 150 of the lead-in, and any audio
  // before track 1 that the file does not hold.
  uint32_t LeadIn = 150;
  std::vector<TFlacCueTrack> Tracks;
  uint32_t LeadOut = 0; // the sector after the last track: the file's length
};

// The Vorbis comment metadata block that replaces the encoder's: the vendor "VENDOR=Zivera" and
// one comment for each non-empty value, in the order title, artist, album, date, genre,
// tracknumber, then the container's other fields in its order (TVorbisTags::Comments), but the
// front cover, which has a PICTURE block of its own. Last sets the last-block bit of the header.
std::vector<uint8_t> BuildCommentBlock(const TVorbisTags& Tags, bool Last);

// The blocks a file's tags take after STREAMINFO: the comment block, a PICTURE block with the
// front cover when there is one (and it fits a block), then a PADDING block of Padding bytes
// (none without) that later tags can take without moving the audio. Last marks the last of
// them.
std::vector<uint8_t> BuildTagBlocks(const TVorbisTags& Tags, std::optional<size_t> Padding,
                                    bool Last);

// Room the writer leaves for tags added later, as the flac tool does.
constexpr size_t FlacPadding = 8192;

// Rewrites the tags of a finished FLAC file from Tags: its comment block, front cover and
// padding, other blocks kept. In place when they fit the room of the old ones and the padding,
// else in a copy of the file, renamed over it, with FlacPadding room again. The audio frames
// stay as they are. Raises EAuException with the reason when the file cannot be rewritten,
// which then stays as it was.
void UpdateFLACTags(const std::string& FileName, const TVorbisTags& Tags);

// Encodes the integer PCM of its input into a native FLAC file through its own write, seek and
// tell callbacks, writing its own tag blocks (BuildTagBlocks, FlacPadding room) in place of the
// encoder's comment block.
class TFLACOut : public TAuFileOut {
public:
  explicit TFLACOut(TComponent* AOwner);

  bool Verify() const { return FVerify; }
  void SetVerify(bool Value) { FVerify = Value; }
  uint16_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(uint16_t Value) { FBlockSize = Value; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  // Levels above 8 are stored as 8; a negative level selects the explicit parameters.
  void SetCompressionLevel(int32_t Value) { FCompressionLevel = Value > 8 ? 8 : Value; }
  bool BestModelSearch() const { return FBestModelSearch; }
  void SetBestModelSearch(bool Value);
  bool EnableMidSideStereo() const { return FEnableMidSideStereo; }
  void SetEnableMidSideStereo(bool Value) { FEnableMidSideStereo = Value; }
  bool EnableLooseMidSideStereo() const { return FEnableLooseMidSideStereo; }
  void SetEnableLooseMidSideStereo(bool Value);
  uint16_t MaxLPCOrder() const { return FMaxLPCOrder; }
  void SetMaxLPCOrder(uint16_t Value) { FMaxLPCOrder = Value; }
  // Lowered by Prepare so that it and the input's bits per sample stay within 31.
  uint16_t QLPCoeffPrecision() const { return FQLPCoeffPrecision; }
  void SetQLPCoeffPrecision(uint16_t Value) { FQLPCoeffPrecision = Value; }
  bool QLPCoeffPrecisionSearch() const { return FQLPCoeffPrecisionSearch; }
  void SetQLPCoeffPrecisionSearch(bool Value) { FQLPCoeffPrecisionSearch = Value; }
  uint16_t MinResidualPartitionOrder() const { return FMinResidualPartitionOrder; }
  void SetMinResidualPartitionOrder(uint16_t Value) { FMinResidualPartitionOrder = Value; }
  uint16_t MaxResidualPartitionOrder() const { return FMaxResidualPartitionOrder; }
  void SetMaxResidualPartitionOrder(uint16_t Value) { FMaxResidualPartitionOrder = Value; }
  TVorbisTags* Tags() { return &FTags; }
  void SetTags(const TVorbisTags& Value) { FTags.CopyFrom(&Value); }
  // The CUESHEET block of a file that holds a whole disc, after the tags; none for a track's
  // file. A sheet that FLAC cannot hold for a CD fails the run before a byte is written.
  const std::optional<TFlacCueSheet>& CueSheet() const { return FCueSheet; }
  void SetCueSheet(std::optional<TFlacCueSheet> Value) { FCueSheet = std::move(Value); }

protected:
  void Prepare() override;
  bool DoOutput(bool Abort) override;
  void Done() override;

private:
  void SetUpEncoder();
  void SetUpCueSheet();
  // The callbacks' work; each raises on failure, and the C callbacks turn that into a status.
  void Write(const FLAC__byte* Buffer, size_t Bytes, uint32_t Samples);
  void Seek(FLAC__uint64 Offset);
  FLAC__uint64 Tell();
  void WriteAll(const uint8_t* Buffer, size_t Bytes);
  // The encoder tells only that a callback failed; the callback's own reason is kept for it.
  void KeepClientError() noexcept;
  // Text, with the callback's reason after it when a callback failed.
  [[noreturn]] void RaiseEncoderError(const char* Text) const;

  // Called by the encoder on the worker with the writer as client data; nothing escapes them.
  static FLAC__StreamEncoderWriteStatus FLACWriteCallback(const FLAC__StreamEncoder* Encoder,
                                                          const FLAC__byte Buffer[], size_t Bytes,
                                                          uint32_t Samples, uint32_t Frame,
                                                          void* Writer);
  static FLAC__StreamEncoderSeekStatus FLACSeekCallback(const FLAC__StreamEncoder* Encoder,
                                                        FLAC__uint64 Offset, void* Writer);
  static FLAC__StreamEncoderTellStatus FLACTellCallback(const FLAC__StreamEncoder* Encoder,
                                                        FLAC__uint64* Offset, void* Writer);
  static void FLACMetadataCallback(const FLAC__StreamEncoder* Encoder,
                                   const FLAC__StreamMetadata* Metadata, void* Writer);

  // Set on the user-interface thread between runs (QLPCoeffPrecision also by Prepare).
  bool FVerify = false;
  uint16_t FBlockSize = 4608;
  int32_t FCompressionLevel = -1;
  bool FBestModelSearch = false;
  bool FEnableMidSideStereo = true;
  bool FEnableLooseMidSideStereo = false;
  uint16_t FMaxLPCOrder = 0;
  uint16_t FQLPCoeffPrecision = 0;
  bool FQLPCoeffPrecisionSearch = false;
  uint16_t FMinResidualPartitionOrder = 0;
  uint16_t FMaxResidualPartitionOrder = 0;
  TVorbisTags FTags;
  std::optional<TFlacCueSheet> FCueSheet;

  // Worker only, from Prepare to Done.
  // The CUESHEET block the encoder writes: it must outlive the encoder.
  std::unique_ptr<FLAC__StreamMetadata, TFLACMetadataDelete> FCueSheetBlock;
  std::unique_ptr<FLAC__StreamEncoder, TFLACEncoderDelete> FEncoder;
  std::vector<uint8_t> FBuffer;
  std::vector<FLAC__int32> FSamples;
  int32_t FChannels = 0;
  int32_t FBitsPerSample = 0;
  bool FEndOfInput = false;
  bool FCommentBlockWritten = false;
  // The first failure of a callback in this run ("File too large").
  std::string FClientError;
};
