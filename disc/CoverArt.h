#pragma once

#include "disc/CoverImage.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// The front cover of a release from the Cover Art Archive: BASE/release/MBID/front-500 and,
// when the release has none, its release group's BASE/release-group/MBID/front-500. The
// archive answers with a redirection to the image, which the HTTP client follows.
namespace disc {

// A larger answer is not taken: a 500-pixel front is far smaller.
inline constexpr size_t MaxCoverBytes = 4u << 20;
// Both requests of a cover together: an archive that takes longer is not answering.
inline constexpr std::chrono::seconds CoverArtTimeout{10};

// The archive's base: TAVRUNE_COVERART_URL, else the archive's own.
std::string CoverArtBase();

struct TCoverArt {
  std::optional<TCoverImage> Image; // none when there is no cover to use
  std::string Reason;               // why there is none, for the user
  bool FromCache = false;
};

// The release's front cover: from the cache (coverart/<release MBID>) unless Refresh, else from
// the archive, kept in the cache once it passed the image check. IDs that are not MusicBrainz
// IDs are not asked for; an empty group ID skips the release group. Blocking: call it off the
// user-interface thread. Both requests together end within Timeout, and Cancel ends them within
// milliseconds.
TCoverArt LookUpCoverArt(const std::string& ReleaseId, const std::string& ReleaseGroupId,
                         bool Refresh, const std::atomic<bool>* Cancel,
                         std::chrono::milliseconds Timeout);

} // namespace disc
