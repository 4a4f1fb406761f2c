#pragma once

// What a disc image a test made holds, from where tools::WriteDiscImage put its tracks.
#include "disc/Toc.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <cstdint>
#include <vector>

// The bytes of Track (from 1): from its INDEX 01 to the next track's, or to the lead-out.
inline std::vector<uint8_t> LayoutTrackBytes(const tools::TDiscLayout& Layout, int Track) {
  const size_t I = static_cast<size_t>(Track - 1);
  const uint32_t End = I + 1 < Layout.Starts.size() ? Layout.Starts[I + 1] : Layout.LeadOut;
  return BinSectors(Layout.BinFile, Layout.Starts[I], End);
}

// The table of an image of audio tracks.
inline disc::TToc LayoutToc(const tools::TDiscLayout& Layout) {
  disc::TToc Toc;
  for (size_t I = 0; I < Layout.Starts.size(); ++I)
    Toc.Tracks.push_back({static_cast<uint8_t>(I + 1), static_cast<int32_t>(Layout.Starts[I])});
  Toc.LeadOut = static_cast<int32_t>(Layout.LeadOut);
  return Toc;
}
