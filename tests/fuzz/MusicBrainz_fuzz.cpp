// Arbitrary answers for the parser of MusicBrainz's answers to a disc lookup: nothing escapes,
// and what it gives keeps its promises.
#include "disc/MusicBrainz.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Answer(reinterpret_cast<const char*>(Data), Size);
  NothingEscapes(
      [&] {
        // A mixed-mode disc: the medium may count its data track, or leave it out.
        static const disc::TToc Toc{
            {{1, 0, false}, {2, 15000, true}, {3, 30000, true}, {4, 40000, true}}, 45000};
        const disc::TParsedReleases Parsed =
            disc::ParseReleases(Answer, "1bWYSQ5kFM2cGzPQ0Zqe7KPVz6I-", Toc);
        Check(Parsed.Error.empty() || Parsed.Releases.empty(),
              "an answer that cannot be read gives no releases");
        for (const disc::TRelease& Release : Parsed.Releases)
          Check(Release.DiscNumber >= 1 && Release.DiscNumber <= 999 && Release.DiscCount >= 1 &&
                    Release.DiscCount <= 999,
                "a release's disc number and count are numbers of a set");
      },
      "no exception escapes the parser");
  return 0;
}
