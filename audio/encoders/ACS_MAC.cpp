#include "audio/encoders/ACS_MAC.h"

#include "audio/encoders/MACDll.h"
#include "platform/File.h"
#include "runtime/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::pair<int32_t, const char*> ErrorTexts[] = {
    {0, "OK"},
    {1000, "I/O read error"},
    {1001, "I/O write error"},
    {1002, "invalid input file"},
    {1003, "invalid output file"},
    {1004, "input file file too large"},
    {1005, "input file unsupported bit depth"},
    {1006, "input file unsupported sample rate"},
    {1007, "input file unsupported channel count"},
    {1008, "input file too small"},
    {1009, "invalid checksum"},
    {1010, "decompressing frame"},
    {1011, "initializing unmac"},
    {1012, "invalid function parameter"},
    {1013, "unsupported file type"},
    {2000, "insufficient memory"},
    {3000, "loading MAC.dll"},
    {3001, "loading MACinfo.dll"},
    {3002, "loading UnMAC.dll"},
    {4000, "user stopped processing"},
    {4001, "skipped..."},
    {5000, "bad parameter"},
    {6000, "APE compress too much data"},
};

// Runs a library call that gives an error code, with the system's reason that a file the
// library could not create or write leaves in errno; 0 when the library set none.
template <typename TCall> std::pair<int32_t, int> CallWithReason(TCall&& Call) {
  errno = 0;
  const int32_t Result = Call();
  return {Result, errno};
}

// The system's reason of a failure that is the file's, else 0.
int FileReason(std::pair<int32_t, int> Failure) {
  const auto [Code, Error] = Failure;
  return Code == MAC_ERROR_IO_WRITE || Code == MAC_ERROR_INVALID_OUTPUT_FILE ? Error : 0;
}

// "invalid output file (Permission denied)".
std::string FailureText(std::pair<int32_t, int> Failure) {
  return platform::WithSystemReason(MACErrorText(Failure.first), FileReason(Failure));
}

// "1001 (No space left on device)": the code in decimal, not its text, after the library's call.
// The binary item of the front cover: a file name, NUL, the image.
constexpr char CoverItem[] = "Cover Art (Front)";

std::string FailureCode(std::pair<int32_t, int> Failure) {
  return platform::WithSystemReason(std::to_string(Failure.first), FileReason(Failure));
}

} // namespace

std::string MACErrorText(int32_t Code) {
  for (const auto& [Known, Text] : ErrorTexts)
    if (Known == Code)
      return Text;
  return "undefined (" + std::to_string(Code) + ")";
}

EAPEException::EAPEException(int32_t Code) : Exception("MACDll error: " + MACErrorText(Code)) {}

void TAPECompressDestroy::operator()(void* Handle) const {
  MACDll().c_APECompress_Destroy(reinterpret_cast<intptr_t>(Handle));
}

TAPECompress::TAPECompress() {
  int32_t Error = 0;
  FHandle.reset(reinterpret_cast<void*>(MACDll().c_APECompress_Create(&Error)));
  if (Error != 0)
    throw EAPEException(Error);
}

int32_t TAPECompress::Start(const char* OutputFile, const WAVEFORMATEX* Format,
                            int32_t MaxAudioBytes, int32_t CompressionLevel, const void* HeaderData,
                            int32_t HeaderBytes) {
  return MACDll().c_APECompress_Start(Handle(), OutputFile, Format, MaxAudioBytes, CompressionLevel,
                                      HeaderData, HeaderBytes);
}

int32_t TAPECompress::Finish(const void* TerminatingData, int32_t TerminatingBytes,
                             int32_t WavTerminatingBytes) {
  return MACDll().c_APECompress_Finish(Handle(), TerminatingData, TerminatingBytes,
                                       WavTerminatingBytes);
}

uint8_t* TAPECompress::LockBuffer(int32_t& BytesAvailable) {
  return MACDll().c_APECompress_LockBuffer(Handle(), &BytesAvailable);
}

int32_t TAPECompress::UnlockBuffer(int32_t BytesAdded) {
  return MACDll().c_APECompress_UnlockBuffer(Handle(), BytesAdded, 1);
}

TMACOut::TMACOut(TComponent* AOwner) : TAuTaggedFileOut(AOwner) {}

void TMACOut::SetCompressionLevel(int32_t Value) {
  const bool Known = Value >= 1000 && Value <= 5000 && Value % 1000 == 0;
  FCompressionLevel = Known ? Value : 2000;
}

void TMACOut::Prepare() {
  LoadMACLibrary();
  RequireMACLibrary();
  if (FWideFileName.empty())
    throw EAuException("File name is not assigned.");
  Input()->Init();
  FEndOfInput = false;
  const int32_t FrameSize = Input()->GetCh() * (Input()->GetBPS() / 8);
  // A chunk holds whole frames only; a frame that does not fit the buffer cannot be fed.
  if (FrameSize <= 0 || FrameSize > static_cast<int32_t>(FBuffer.size()))
    throw EAuException("The input's sample format cannot be encoded.");
  FChunk = static_cast<uint32_t>(FBuffer.size() - FBuffer.size() % FrameSize);
  FCompressor = std::make_unique<TAPECompress>();
  MACDll().FillWaveFormatEx(&FFormat, Input()->GetSR(), Input()->GetBPS(), Input()->GetCh());
  const auto Started = CallWithReason([&] {
    return FCompressor->Start(Utf16ToUtf8(FWideFileName).c_str(), &FFormat, FMaxAudioBytes,
                              FCompressionLevel, nullptr, 0);
  });
  if (Started.first != 0)
    throw EAuException("Error starting APECompress.\r\n" + FailureText(Started));
  FStarted = true;
}

bool TMACOut::DoOutput(bool Abort) {
  if (!Prepared())
    return true;
  if (Abort || FEndOfInput)
    return false;
  const uint32_t Bytes = Input()->FillBuffer(FBuffer.data(), FChunk, FEndOfInput);
  if (Bytes == 0)
    return true;
  FeedLibrary(Bytes);
  return true;
}

void TMACOut::FeedLibrary(uint32_t Bytes) {
  for (uint32_t Fed = 0; Fed < Bytes;) {
    int32_t Available = 0;
    uint8_t* Buffer = FCompressor->LockBuffer(Available);
    // A library that lends no room would keep this loop going for ever; the lock is given
    // back so that Done can still finish the file.
    if (Buffer == nullptr || Available <= 0) {
      if (Buffer != nullptr)
        FCompressor->UnlockBuffer(0);
      throw EAuException("APECompress.LockBuffer Error: no room in the buffer");
    }
    const uint32_t Count = std::min(static_cast<uint32_t>(Available), Bytes - Fed);
    std::memcpy(Buffer, FBuffer.data() + Fed, Count);
    Fed += Count;
    const auto Unlocked =
        CallWithReason([&] { return FCompressor->UnlockBuffer(static_cast<int32_t>(Count)); });
    if (Unlocked.first != 0)
      throw EAuException("APECompress.UnlockBuffer Error: " + FailureCode(Unlocked));
  }
}

void TMACOut::Done() {
  const bool Written = FStarted;
  FStarted = false;
  // Finishing writes the last frame and the header; a full disk refuses that.
  const auto Finished = Written ? CallWithReason([&] { return FCompressor->Finish(nullptr, 0, 0); })
                                : std::pair<int32_t, int>{0, 0};
  FCompressor.reset();
  if (TAuInput* Source = Input())
    Source->Flush();
  if (Finished.first != 0)
    throw EAuException("APECompress.Finish Error: " + FailureCode(Finished));
  if (Written && !APEv2Tags()->IsBlank())
    TagAPEFile(Utf16ToUtf8(FWideFileName), *APEv2Tags(), true);
}

void TagAPEFile(const std::string& FileName, const TAPEv2Tags& Tags, bool Clear) {
  // 8-bit text is UTF-8 already, so Year and Track pass as they are.
  const auto Tagged = CallWithReason([&] {
    return MACDll().TagFileSimple(
        FileName.c_str(), Utf16ToUtf8(Tags.Artist()).c_str(), Utf16ToUtf8(Tags.Album()).c_str(),
        Utf16ToUtf8(Tags.Title()).c_str(), Utf16ToUtf8(Tags.Comment()).c_str(),
        Utf16ToUtf8(Tags.Genre()).c_str(), Tags.Year().c_str(), Tags.Track().c_str(), Clear ? 1 : 0,
        0);
  });
  if (Tagged.first != 0)
    throw EAuException("TagFileSimple Error: " + FailureCode(Tagged));
  // The items a ripper adds for a disc, beyond the seven of TagFileSimple, and the front cover;
  // the container's other items stay unwritten. A tag that was not emptied loses those of them
  // that are empty now.
  std::vector<std::string> Keys, Values;
  std::vector<int32_t> Binary;
  for (const std::string_view Key : ApeDiscItems) {
    const std::string Value = ValidUtf8(Utf16ToUtf8(Tags.WideTextOf(Key)));
    if (Value.empty() && Clear)
      continue;
    Keys.emplace_back(Key);
    Values.push_back(Value);
    Binary.push_back(0);
  }
  const auto Cover = Tags.FrontCover();
  if (Cover || !Clear) {
    Keys.push_back(CoverItem);
    Values.push_back(Cover ? std::string(CoverItem) +
                                 (Cover->MimeType == "image/png" ? ".png" : ".jpg") + '\0' +
                                 Cover->Data
                           : std::string());
    Binary.push_back(1);
  }
  if (std::all_of(Values.begin(), Values.end(), [](const auto& V) { return V.empty(); }) && Clear)
    return;
  if (!MACDll().TagFileItems)
    throw EAuException("MACDll.dll lacks TagFileItems");
  std::vector<const char*> KeyTexts, ValueBytes;
  std::vector<int32_t> Lengths;
  for (size_t I = 0; I < Keys.size(); ++I) {
    KeyTexts.push_back(Keys[I].c_str());
    ValueBytes.push_back(Values[I].data());
    Lengths.push_back(static_cast<int32_t>(Values[I].size()));
  }
  const auto Items = CallWithReason([&] {
    return MACDll().TagFileItems(FileName.c_str(), KeyTexts.data(), ValueBytes.data(),
                                 Lengths.data(), Binary.data(), static_cast<int32_t>(Keys.size()));
  });
  if (Items.first != 0)
    throw EAuException("TagFileItems Error: " + FailureCode(Items));
}

void UpdateAPETags(const std::string& FileName, const TAPEv2Tags& Tags) {
  LoadMACLibrary();
  RequireMACLibrary();
  TagAPEFile(FileName, Tags, false);
}
