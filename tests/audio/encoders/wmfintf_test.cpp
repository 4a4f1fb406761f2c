// The steps of a WMA writer's run that stand alone: the format choice and the client statuses.
#include "audio/encoders/wmfintf.h"

#include "audio/core/ACS_Classes.h"
#include "tests/audio/encoders/WmaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Only formats of the input's channels and width; among them the closest bit rate, then the
// closest sample rate.
TEST(ChooseCodecFormatTest, TakesTheClosestBitrateForTheInput) {
  const struct {
    const char* Name;
    int32_t Channels, Bits, Rate, Target;
    bool Lossless, VBR;
    uint32_t Bitrate; // 0: no format
    uint32_t ChosenRate;
  } Cases[] = {
      {"CD audio at 256 kb/s", 2, 16, 44100, 256000, false, false, 255987, 44100},
      {"CD audio at 64 kb/s", 2, 16, 44100, 64000, false, false, 63911, 44100},
      {"between two rates", 2, 16, 44100, 250000, false, false, 255987, 44100},
      {"mono", 1, 16, 44100, 48000, false, false, 47890, 44100},
      {"no target", 2, 16, 44100, 0, false, false, 0, 0},
      {"24-bit input", 2, 24, 44100, 256000, false, false, 0, 0},
      {"variable bit rate", 2, 16, 44100, 90, false, true, 0, 0},
      {"lossless", 2, 16, 44100, 0, true, false, 0, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWMPtr<IWMStreamConfig> Config = ChooseCodecFormat(Case.Channels, Case.Bits, Case.Rate,
                                                       Case.Target, Case.Lossless, Case.VBR);
    ASSERT_EQ(bool(Config), Case.Bitrate != 0);
    if (!Config)
      continue;
    uint32_t Bitrate = 0;
    Config->GetBitrate(&Bitrate);
    const TWaveFormatEx Wave = WaveOf(Config.Get());
    EXPECT_EQ(Bitrate, Case.Bitrate);
    EXPECT_EQ(Wave.SamplesPerSec, Case.ChosenRate);
    EXPECT_EQ(Wave.Channels, Case.Channels);
    EXPECT_EQ(Wave.FormatTag, WAVE_FORMAT_WMAUDIO2);
  }
}

// A layer that has formats by quality and a lossless one, for the tests below.
class QualityLayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    TWMFEntries Entries;
    Entries.WMCreateProfileManager = TQualityProfileManager::Create;
    SetWMF(Entries);
  }
  void TearDown() override { SetWMF(TWMFEntries{}); }
};

// By quality, the format of the closest quality among those of the input's layout; lossless,
// the lossless format. Until a format of the input's layout qualifies, the first that qualified
// stands in for it.
TEST_F(QualityLayerTest, TakesTheClosestQualityOrTheLosslessFormat) {
  const struct {
    const char* Name;
    int32_t Channels, Target;
    bool Lossless, VBR;
    uint32_t Bitrate;
    uint16_t ChosenChannels;
    bool ChosenLossless;
  } Cases[] = {
      {"quality 90", 2, 90, false, true, 159863, 2, false},
      {"above every quality", 2, 100, false, true, 191904, 2, false},
      {"a quality target is no bit rate", 2, 90000, false, true, 191904, 2, false},
      {"no format of six channels", 6, 90, false, true, 31869, 1, false},
      {"lossless", 2, 0, true, false, TQualityProfileManager::LosslessBitrate, 2, true},
      {"lossless, mono input", 1, 0, true, false, TQualityProfileManager::LosslessBitrate, 2, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWMPtr<IWMStreamConfig> Config =
        ChooseCodecFormat(Case.Channels, 16, 44100, Case.Target, Case.Lossless, Case.VBR);
    ASSERT_TRUE(Config);
    uint32_t Bitrate = 0;
    Config->GetBitrate(&Bitrate);
    EXPECT_EQ(Bitrate, Case.Bitrate);
    EXPECT_EQ(WaveOf(Config.Get()).Channels, Case.ChosenChannels);
    EXPECT_EQ(dynamic_cast<TLosslessConfig*>(Config.Get()) != nullptr, Case.ChosenLossless);
  }
}

std::vector<std::pair<std::string, TAuOutput*>> Calls;
void Connected(TAuOutput* Owner) {
  Calls.push_back({"connected", Owner});
}
void Disconnected(TAuOutput* Owner) {
  Calls.push_back({"disconnected", Owner});
}

TEST(TWMStatusCallbackTest, HandsClientStatusesToTheContextsCallbacks) {
  TWMWriterContext Context;
  auto* Owner = reinterpret_cast<TAuOutput*>(&Context);
  Context.Owner = Owner;
  Context.OnConnect = Connected;
  Context.OnDisconnect = Disconnected;
  TWMPtr<IWMStatusCallback> Callback(new TWMStatusCallback(&Context));
  for (uint32_t Status : {37u, 1u, 38u, 36u})
    EXPECT_EQ(Callback->OnStatus(static_cast<WMT_STATUS>(Status), S_OK, WMT_TYPE_BINARY, nullptr,
                                 nullptr),
              S_OK);
  EXPECT_EQ(Calls, (std::vector<std::pair<std::string, TAuOutput*>>{{"connected", Owner},
                                                                    {"disconnected", Owner}}));
  // Without callbacks a status is only ignored.
  Context.OnConnect = nullptr;
  EXPECT_EQ(Callback->OnStatus(WMT_CLIENT_CONNECTED, S_OK, WMT_TYPE_BINARY, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(Calls.size(), 2u);
}

} // namespace
