/*
 * Tests the sound-device wrapper's free functions: listing devices, opening a device and its
 * stream buffer, writing across the buffer's end, silence fills, and the free-space query that
 * counts underruns. Real devices come from SDL's dummy driver. The free-space and silence tests
 * instead put a scripted buffer into a hand-built TStreamBufferState and a fake clock into the
 * sound system, so cursors and elapsed ticks are set exactly. The fixture's destructor restores
 * the default sound system, so an enumerator or counter a test installs never reaches the next
 * test.
 */
#include "audio/output/DSWrapper.h"

#include "platform/System.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// A stream buffer whose cursors the test sets, over bytes the test reads back.
class TScriptedBuffer final : public IDirectSoundBuffer {
public:
  // Every byte starts as 0xEE, a value no fill here writes, so bytes a call left untouched stay
  // recognisable.
  explicit TScriptedBuffer(uint32_t Size) : Bytes(Size, 0xEE) {}

  HRESULT SetFormat(const TWaveFormatEx*) override { return DSERR_INVALIDCALL; }
  HRESULT GetCurrentPosition(uint32_t* P, uint32_t* W) override {
    *P = PlayCursor;
    if (W)
      *W = WriteCursor;
    return DS_OK;
  }
  // Models a circular buffer: a range running past the end is split into a first region up to the
  // end and the rest from offset 0. For example, 300 bytes at 9900 of 10000 give 100 and then 200.
  HRESULT Lock(uint32_t Offset, uint32_t Count, void** Ptr1, uint32_t* Bytes1, void** Ptr2,
               uint32_t* Bytes2, uint32_t) override {
    const auto Size = static_cast<uint32_t>(Bytes.size());
    *Ptr1 = Bytes.data() + Offset;
    *Bytes1 = std::min(Count, Size - Offset);
    *Ptr2 = *Bytes1 < Count ? Bytes.data() : nullptr;
    *Bytes2 = Count - *Bytes1;
    return DS_OK;
  }
  HRESULT Unlock(void*, uint32_t, void*, uint32_t) override { return DS_OK; }
  HRESULT SetCurrentPosition(uint32_t) override { return DS_OK; }
  HRESULT Play(uint32_t) override { return DS_OK; }
  HRESULT Stop() override { return DS_OK; }
  HRESULT GetStatus(uint32_t*) override { return DS_OK; }

  std::vector<uint8_t> Bytes;
  uint32_t PlayCursor = 0;
  uint32_t WriteCursor = 0;
};

// Puts stand-ins into the sound system and the real ones back afterwards.
class DSWrapperTest : public ::testing::Test {
protected:
  // Puts the real enumerator, device creation and counter back after each test.
  ~DSWrapperTest() override { SoundSystem() = TSoundSystem{}; }

  // Offers Count devices (the first without an id), each described by Describe.
  void OfferDevices(int Count, std::string Description) {
    // Count and Description are captured by value, so the lambda outlives this call. Offered
    // counts every offer, including the one whose callback refuses it.
    SoundSystem().Enumerate = [=, this](const TDSEnumCallback& Callback) {
      for (int I = 0; I < Count; ++I) {
        const TGuid Id = {uint32_t(I), 1, 2, {3}};
        ++Offered;
        // The index is appended to each description, so "Device " yields "Device 0" through
        // "Device 19".
        if (!Callback(I == 0 ? nullptr : &Id, Description + std::to_string(I)))
          break;
      }
      return DS_OK;
    };
  }

  // The dummy driver lets the real device calls succeed without sound hardware.
  TScopedEnv Driver{"SDL_AUDIODRIVER", "dummy"};
  int Offered = 0;
  // The clock value the tests hand to SoundSystem().Counter, moved by hand between looks.
  int64_t Now = 0;
};

TEST_F(DSWrapperTest, ListsTheDefaultDeviceFirstWithAZeroId) {
  TSoundDevices Devices;
  ASSERT_EQ(EnumerateSoundDevices(Devices), DS_OK);
  ASSERT_GE(Devices.Count, 2u) << "SDL's dummy driver has a device of its own";
  EXPECT_TRUE(Devices.Devices[0].Guid == TGuid{});
  EXPECT_FALSE(Devices.Devices[1].Guid == TGuid{});
  EXPECT_FALSE(Devices.Devices[1].Description.empty());
}

TEST_F(DSWrapperTest, KeepsSixteenDevicesAndStopsTheListThere) {
  OfferDevices(20, "Device ");
  TSoundDevices Devices;
  // Count starts at 99, so the result cannot depend on what the list held before.
  Devices.Count = 99;
  ASSERT_EQ(EnumerateSoundDevices(Devices), DS_OK);
  EXPECT_EQ(Devices.Count, 16u);
  // Sixteen devices are kept, plus the seventeenth whose refusal ends the enumeration; the last
  // three are never offered.
  EXPECT_EQ(Offered, 17);
  EXPECT_TRUE(Devices.Devices[0].Guid == TGuid{});
  EXPECT_EQ(Devices.Devices[15].Guid.D1, 15u);
  EXPECT_EQ(Devices.Devices[15].Description, "Device 15");
}

TEST_F(DSWrapperTest, CutsDescriptionsTo127Bytes) {
  struct TCase {
    const char* Name;
    std::string Description;
    std::string Kept;
  };
  const std::string Long(200, 'a');
  // "é" is two bytes; one starting at byte 126 would be cut in two.
  const std::string Accented = std::string(126, 'b') + "\xC3\xA9" + "tail";
  // The third case is 126 bytes plus the appended "0", exactly 127, and is kept whole. The second
  // keeps only 126 because the two-byte character would straddle the cut.
  const TCase Cases[] = {
      {"200 characters", Long, Long.substr(0, 127)},
      {"a character across the cut", Accented, Accented.substr(0, 126)},
      {"127 characters", Long.substr(0, 126), Long.substr(0, 126) + "0"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    OfferDevices(1, Case.Description);
    TSoundDevices Devices;
    ASSERT_EQ(EnumerateSoundDevices(Devices), DS_OK);
    ASSERT_EQ(Devices.Count, 1u);
    EXPECT_EQ(Devices.Devices[0].Description, Case.Kept);
  }
}

TEST_F(DSWrapperTest, CreatesASilentBufferWrittenFromThePlayCursor) {
  struct TCase {
    uint16_t Bits;
    uint8_t Silence;
  };
  for (const TCase& Case : {TCase{8, 0x80}, TCase{16, 0}}) {
    SCOPED_TRACE(Case.Bits);
    TWaveFormatEx Format;
    Format.FormatTag = WAVE_FORMAT_PCM;
    Format.Channels = 2;
    Format.SamplesPerSec = 22050;
    Format.BitsPerSample = Case.Bits;
    // With two channels a frame is Bits/4 bytes: 2 for 8-bit, 4 for 16-bit.
    Format.BlockAlign = static_cast<uint16_t>(Case.Bits / 4);
    Format.AvgBytesPerSec = Format.BlockAlign * 22050;
    const uint32_t Size = 4410 * Format.BlockAlign;
    TStreamBufferState State;
    ASSERT_EQ(OpenSoundDevice(State, TGuid{}), DS_OK) << LastSoundError();
    ASSERT_EQ(CreateStreamBuffer(State, Format, Size), DS_OK) << LastSoundError();
    EXPECT_EQ(State.BufferSize, Size);
    EXPECT_EQ(State.BlockAlign, Format.BlockAlign);
    // 4410 frames at 22050 Hz: a fifth of a second.
    EXPECT_EQ(State.TicksPerBuffer, QueryPerformanceFrequency() / 5);
    EXPECT_EQ(State.WritePosition, 0u);
    EXPECT_FALSE(State.Playing);

    void* Whole = nullptr;
    uint32_t Bytes = 0;
    ASSERT_EQ(State.StreamBuffer->Lock(0, Size, &Whole, &Bytes, nullptr, nullptr, 0), DS_OK);
    const auto* Data = static_cast<const uint8_t*>(Whole);
    // 8-bit PCM is silent at 0x80 and 16-bit at 0; the whole fresh buffer must hold that value.
    EXPECT_TRUE(std::all_of(Data, Data + Bytes, [&](uint8_t B) { return B == Case.Silence; }));
    State.StreamBuffer->Unlock(Whole, Bytes, nullptr, 0);

    // Written across the end of the buffer, in two regions.
    State.WritePosition = Size - 100;
    std::vector<uint8_t> Pattern(300);
    for (size_t I = 0; I < Pattern.size(); ++I)
      Pattern[I] = static_cast<uint8_t>(I + 1);
    ASSERT_EQ(WriteStream(State, Pattern.data(), 300), DS_OK);
    // 300 bytes written from Size-100 wrap: 100 fill the tail, 200 fill the head, and the write
    // position ends at 200.
    EXPECT_EQ(State.WritePosition, 200u);
    ASSERT_EQ(State.StreamBuffer->Lock(0, Size, &Whole, &Bytes, nullptr, nullptr, 0), DS_OK);
    Data = static_cast<const uint8_t*>(Whole);
    EXPECT_TRUE(std::equal(Pattern.begin(), Pattern.begin() + 100, Data + Size - 100));
    EXPECT_TRUE(std::equal(Pattern.begin() + 100, Pattern.end(), Data));
    // The byte just past the written region keeps the buffer's initial silence.
    EXPECT_EQ(Data[200], Case.Silence);
    State.StreamBuffer->Unlock(Whole, Bytes, nullptr, 0);
    CloseSoundDevice(State);
    EXPECT_FALSE(State.StreamBuffer || State.PrimaryBuffer || State.SoundDevice);
  }
}

TEST_F(DSWrapperTest, ReportsTheStepThatFailed) {
  TWaveFormatEx TwelveBits;
  TwelveBits.FormatTag = WAVE_FORMAT_PCM;
  TwelveBits.Channels = 2;
  TwelveBits.SamplesPerSec = 44100;
  TwelveBits.BitsPerSample = 12;
  TwelveBits.BlockAlign = 3;
  TwelveBits.AvgBytesPerSec = 3 * 44100;
  TStreamBufferState State;
  ASSERT_EQ(OpenSoundDevice(State, TGuid{}), DS_OK) << LastSoundError();
  // The device opened, but a 12-bit format is refused at the buffer step, and no stream buffer is
  // left behind.
  EXPECT_EQ(CreateStreamBuffer(State, TwelveBits, 3000), DSERR_BADFORMAT);
  EXPECT_FALSE(State.StreamBuffer);

  const TGuid Unknown = {0x12345678, 0x9ABC, 0x8DEF, {0x80, 1, 2, 3, 4, 5, 6, 7}};
  TStreamBufferState Other;
  EXPECT_EQ(OpenSoundDevice(Other, Unknown), DSERR_NODRIVER);
  // Free starts at 7, so the test sees that a failed query still sets it to zero.
  uint32_t Free = 7;
  EXPECT_NE(QueryWritableBytes(Other, Free), DS_OK);
  EXPECT_EQ(Free, 0u);
  EXPECT_NE(ResumeStream(Other), DS_OK);
  // Stopping a state that never got a buffer still reports success.
  EXPECT_EQ(StopStream(Other), DS_OK);
}

// A buffer of 10000 bytes whose write cursor runs 400 ahead of its play cursor, and a clock of
// 1000 ticks a pass.
struct TQueryCase {
  const char* Name;
  bool Playing;
  int64_t TicksPerBuffer;
  // LastPlay is the play cursor the previous look saw; WritePosition is where the next write goes.
  uint32_t LastPlay, WritePosition;
  uint32_t Play;
  // Clock ticks since the previous look, added to LastCounter's 5000.
  int64_t Elapsed;
  uint32_t Free;
  uint32_t Underruns;
  // On an underrun the write position jumps to the write cursor, Play + 400, which leaves 9600
  // bytes free.
  uint32_t WritePositionAfter;
};

class QueryWritableBytesTest : public DSWrapperTest,
                               public ::testing::WithParamInterface<TQueryCase> {};

TEST_P(QueryWritableBytesTest, FreesWhatThePlayMovedAndCountsOverruns) {
  const TQueryCase& Case = GetParam();
  SoundSystem().Counter = [this] { return Now; };
  auto Buffer = std::make_unique<TScriptedBuffer>(10000);
  Buffer->PlayCursor = Case.Play;
  Buffer->WriteCursor = (Case.Play + 400) % 10000;
  TStreamBufferState State;
  State.StreamBuffer = std::move(Buffer);
  State.BufferSize = 10000;
  State.BlockAlign = 4;
  // Zero ticks per buffer turns the clock check off, so even 99999 elapsed ticks count nothing.
  State.TicksPerBuffer = Case.TicksPerBuffer;
  // A stopped buffer ignores the clock: 5000 elapsed ticks count no underrun. A write position of
  // 1000 inside the 900–1300 cursor gap moves to 1300 without counting one.
  State.Playing = Case.Playing;
  State.LastPlayCursor = Case.LastPlay;
  State.WritePosition = Case.WritePosition;
  State.LastCounter = 5000;
  Now = 5000 + Case.Elapsed;

  uint32_t Free = 0;
  ASSERT_EQ(QueryWritableBytes(State, Free), DS_OK);
  EXPECT_EQ(Free, Case.Free);
  EXPECT_EQ(State.UnderrunCount, Case.Underruns);
  EXPECT_EQ(State.WritePosition, Case.WritePositionAfter);
  // The next look counts from this one, whether the buffer plays or not.
  EXPECT_EQ(State.LastPlayCursor, Case.Play);
  EXPECT_EQ(State.LastCounter, Now);
}

// Free is the distance from the write position forward to the play cursor: 4000 - 1000 = 3000 when
// steady, and 1000 - 8000 + 10000 = 3000 across the end. An underrun is counted when either cursor
// passed the write position, or when the clock shows a whole pass beyond the cursor's move. A move
// of 2000 bytes is 200 ticks, so 1200 elapsed ticks leave 1000, a full pass, while 1100 leave 900,
// which is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryWritableBytesTest,
    ::testing::Values(
        TQueryCase{"steady", true, 1000, 2000, 1000, 4000, 200, 3000, 0, 1000},
        TQueryCase{"across_the_end", true, 1000, 9000, 8000, 1000, 200, 3000, 0, 8000},
        TQueryCase{"write_cursor_past_the_write_position", true, 1000, 2000, 1000, 700, 870, 9600,
                   1, 1100},
        TQueryCase{"play_cursor_past_the_write_position", true, 1000, 2000, 1000, 1500, 950, 9600,
                   1, 1900},
        TQueryCase{"unseen_pass_cursor_ahead_of_the_write_position", true, 1000, 2000, 1000, 4000,
                   1200, 9600, 1, 4400},
        TQueryCase{"unseen_pass_cursor_behind_the_write_position", true, 1000, 9000, 8000, 1000,
                   1200, 9600, 1, 1400},
        TQueryCase{"less_than_a_pass_beyond_the_cursors", true, 1000, 2000, 1000, 4000, 1100, 3000,
                   0, 1000},
        TQueryCase{"stopped_ignores_the_clock", false, 1000, 2000, 1000, 2000, 5000, 1000, 0, 1000},
        TQueryCase{"stopped_behind_the_write_cursor", false, 1000, 900, 1000, 900, 0, 9600, 0,
                   1300},
        TQueryCase{"no_counter", true, 0, 2000, 1000, 4000, 99999, 3000, 0, 1000}),
    [](const ::testing::TestParamInfo<TQueryCase>& Info) { return Info.param.Name; });

// After an underrun the free space is refilled while the play goes on, then the play stops for
// the silence that follows and resumes: the cursor moved during the refill, and the look after
// the resume sees only what it moved since, not a second underrun.
TEST_F(DSWrapperTest, TheSilenceAfterAnUnderrunIsNoSecondOne) {
  SoundSystem().Counter = [this] { return Now; };
  auto Buffer = std::make_unique<TScriptedBuffer>(10000);
  TScriptedBuffer& Cursors = *Buffer;
  TStreamBufferState State;
  State.StreamBuffer = std::move(Buffer);
  State.BufferSize = 10000;
  State.BlockAlign = 4;
  State.TicksPerBuffer = 1000;
  State.Playing = true;
  State.LastPlayCursor = 1000;
  State.WritePosition = 900;
  // Each look moves both cursors and the clock, keeping the write cursor 400 bytes ahead of the
  // play cursor.
  const auto Look = [&](uint32_t Play, int64_t Ticks) {
    Cursors.PlayCursor = Play;
    Cursors.WriteCursor = (Play + 400) % 10000;
    Now += Ticks;
    uint32_t Free = 0;
    EXPECT_EQ(QueryWritableBytes(State, Free), DS_OK);
    return Free;
  };
  // A whole pass went by unseen: the cursor ran past the write position.
  EXPECT_EQ(Look(1500, 1050), 9600u);
  EXPECT_EQ(State.UnderrunCount, 1u);
  const std::vector<uint8_t> Refill(9600, 1);
  // 9600 bytes from the write position 1900 wrap round to 1500.
  ASSERT_EQ(WriteStream(State, Refill.data(), 9600), DS_OK);
  Cursors.PlayCursor = 2500;
  Cursors.WriteCursor = 2900;
  ASSERT_EQ(StopStream(State), DS_OK);
  // Fills from 1500 up to the play cursor at 2500 and moves the write position there.
  ASSERT_EQ(FillSilence(State, 0), DS_OK);
  EXPECT_EQ(State.WritePosition, 2500u);
  ASSERT_EQ(ResumeStream(State), DS_OK);
  // Had the look kept the cursor 1500 seen before the refill, the move to 3000 would cross the
  // write position 2500 and count again. Measured from 2500 after the resume, it frees 500.
  EXPECT_EQ(Look(3000, 50), 500u);
  EXPECT_EQ(State.UnderrunCount, 1u);
}

TEST_F(DSWrapperTest, FillsTheWritableBytesWithSilence) {
  auto Buffer = std::make_unique<TScriptedBuffer>(10000);
  TScriptedBuffer& Bytes = *Buffer;
  Bytes.PlayCursor = 2000;
  Bytes.WriteCursor = 2400;
  TStreamBufferState State;
  State.StreamBuffer = std::move(Buffer);
  State.BufferSize = 10000;
  State.BlockAlign = 4;
  State.WritePosition = 8000;
  ASSERT_EQ(FillSilence(State, 0x80), DS_OK);
  // The fill runs from the write position 8000 round the end to the play cursor 2000. Bytes
  // 2000–8000, still waiting to play, keep 0xEE.
  EXPECT_EQ(State.WritePosition, 2000u);
  for (uint32_t I = 0; I < 10000; ++I)
    ASSERT_EQ(Bytes.Bytes[I], I < 2000 || I >= 8000 ? 0x80 : 0xEE) << I;
}

} // namespace
