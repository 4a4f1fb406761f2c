// Arbitrary answers for the reader of the CUETools database's answers: nothing escapes, and
// what it gives keeps its promises.
#include "disc/Ctdb.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string_view>

// libFuzzer's entry point; its return value is always 0, so a broken promise shows only through
// Check and NothingEscapes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Answer(reinterpret_cast<const char*>(Data), Size);
  NothingEscapes(
      [&] {
        // The base address is fixed, so the answer bytes are the only input that varies.
        const disc::TCtdbAnswer Parsed = disc::ParseCtdbAnswer(Answer, "http://db.example");
        Check(Parsed.Error.empty() || Parsed.Entries.empty(),
              "an answer that cannot be read gives no entries");
        for (const disc::TCtdbEntry& Entry : Parsed.Entries) {
          // An npar of 16 passes, while 0, an odd value or 66 fails.
          Check(Entry.Npar >= 2 && Entry.Npar <= 64 && Entry.Npar % 2 == 0,
                "an entry's npar is an even number up to 64");
          Check(Entry.Syndromes.empty() || Entry.Syndromes.size() == Entry.Npar ||
                    Entry.Syndromes.size() == 8,
                "column 0's syndromes are npar's, or the legacy parity's 8");
          // The entry's own TOC text must parse, and only its audio tracks count, so a data track
          // adds no CRC.
          const auto Toc = disc::ParseCtdbToc(Entry.Toc);
          Check(Toc && Entry.TrackCrcs.size() == disc::AudioTracks(*Toc).size(),
                "an entry has one track CRC per audio track of its TOC");
          // An empty address passes; any other must begin with one of the two prefixes, compared
          // case-sensitively.
          Check(Entry.RecoveryUrl.empty() || Entry.RecoveryUrl.starts_with("http://") ||
                    Entry.RecoveryUrl.starts_with("https://"),
                "a recovery address is http or https");
        }
      },
      "no exception escapes the reader");
  return 0;
}
