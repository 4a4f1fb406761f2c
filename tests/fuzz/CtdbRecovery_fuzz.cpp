// Arbitrary recovery files (the first byte chooses the npar) against a small rip: the reader
// and the repair keep their promises whatever the syndromes say, and a repair that is accepted
// makes the rip's region hold exactly the CRC it was accepted for. An input too short to be a
// file is also repeated to a file's length, so that short inputs reach the repair.
#include "disc/CtdbChecksums.h"
#include "disc/CtdbRecovery.h"
#include "tests/fuzz/FuzzSupport.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

namespace {

// 50 sectors: 3 protected rows.
const disc::TToc Toc = {{{1, 0}, {2, 20}}, 50};

class TBytes : public disc::TRipAudio {
public:
  explicit TBytes(const std::vector<uint8_t>& Bytes) : FBytes(Bytes) {}
  bool Read(int64_t At, std::span<uint8_t> Out) const override {
    if (At < 0 || At + int64_t(Out.size()) > int64_t(FBytes.size()))
      return false;
    std::memcpy(Out.data(), FBytes.data() + At, Out.size());
    return true;
  }

private:
  const std::vector<uint8_t>& FBytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1)
    return 0;
  const unsigned Npar = Data[0] % 20;
  const std::string_view File(reinterpret_cast<const char*>(Data + 1), Size - 1);
  NothingEscapes(
      [&] {
        auto Recovery = disc::ParseRecoveryFile(File, Npar);
        Check(!Recovery || Recovery->Syndromes.size() == Npar * disc::CtdbColumns,
              "recovery data holds npar syndromes of every column");
        if (!Recovery && !File.empty()) {
          std::string Tiled;
          while (Tiled.size() < Npar * 2 * disc::CtdbColumns)
            Tiled += File;
          Recovery = disc::ParseRecoveryFile(Tiled, Npar);
        }
        if (!Recovery)
          return;
        static const std::vector<uint8_t> Pcm = [] {
          std::vector<uint8_t> Bytes(50 * 2352);
          for (size_t I = 0; I < Bytes.size(); ++I)
            Bytes[I] = static_cast<uint8_t>(I * 2654435761u >> 13);
          return Bytes;
        }();
        const disc::TCtdbLayout Layout = disc::CtdbLayout(Toc);
        const TBytes Source(Pcm);
        static const auto Rip = disc::TRipSyndromes::Compute(Source, Layout, 18);
        Check(Rip.has_value(), "a small rip's syndromes are computed");
        const int32_t Offset = static_cast<int32_t>(Recovery->Syndromes[1] % 11) - 5;
        const uint32_t RipCrc = static_cast<uint32_t>(crc32(
            0, Pcm.data() + (5880 - Offset) * 4, static_cast<uInt>(Layout.Rows() * 5880 * 4)));
        const uint32_t Wanted = Recovery->Syndromes[2] | uint32_t(Recovery->Syndromes[3]) << 16;
        const disc::TCtdbRepair Repair = disc::RepairRip(*Rip, *Recovery, Offset, RipCrc, Wanted);
        if (!Repair.Repaired)
          return;
        std::vector<uint8_t> Repaired = Pcm;
        Repair.Patch(0, Repaired);
        Check(crc32(0, Repaired.data() + (5880 - Offset) * 4,
                    static_cast<uInt>(Layout.Rows() * 5880 * 4)) == Wanted,
              "a repair is accepted only when the repaired CRC is the entry's");
      },
      "no exception escapes the recovery reader or the repair");
  return 0;
}
