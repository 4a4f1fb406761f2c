#include "disc/CoverArt.h"

#include "disc/Cache.h"
#include "disc/Http.h"

#include <algorithm>

namespace disc {
namespace {

// A MusicBrainz ID: 8-4-4-4-12 lower-case hexadecimal digits. Nothing else goes into an
// address or a cache name.
bool IsMbid(const std::string& Id) {
  if (Id.size() != 36)
    return false;
  for (size_t I = 0; I < Id.size(); ++I) {
    const char C = Id[I];
    const bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash ? C != '-' : !((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f')))
      return false;
  }
  return true;
}

constexpr char Service[] = "The Cover Art Archive";

} // namespace

std::string CoverArtBase() {
  return ServiceBase("TAVRUNE_COVERART_URL", "https://coverartarchive.org");
}

TCoverArt LookUpCoverArt(const std::string& ReleaseId, const std::string& ReleaseGroupId,
                         bool Refresh, const std::atomic<bool>* Cancel,
                         std::chrono::milliseconds Timeout) {
  TCoverArt Cover;
  if (!IsMbid(ReleaseId)) {
    Cover.Reason = "No cover art was asked for: no MusicBrainz release is known";
    return Cover;
  }
  const std::string CacheName = "coverart/" + ReleaseId;
  if (!Refresh)
    if (const std::optional<std::string> Cached = ReadCache(CacheName))
      if ((Cover.Image = CheckCoverImage(*Cached))) {
        Cover.FromCache = true;
        return Cover;
      }
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  const auto Ask = [&](const std::string& Kind, const std::string& Id) {
    THttpRequest Request;
    Request.Url = CoverArtBase() + "/" + Kind + "/" + Id + "/front-500";
    Request.UserAgent = ServiceUserAgent();
    Request.Timeout = std::max(std::chrono::milliseconds(1),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   Deadline - std::chrono::steady_clock::now()));
    Request.MaxBytes = MaxCoverBytes;
    Request.Cancel = Cancel;
    return HttpGet(Request);
  };
  THttpAnswer Answer = Ask("release", ReleaseId);
  if (Answer.Error.empty() && Answer.Status == 404 && IsMbid(ReleaseGroupId))
    Answer = Ask("release-group", ReleaseGroupId);
  if (!Answer.Error.empty()) {
    Cover.Reason = std::string(Service) + " could not be asked: " + Answer.Error;
    return Cover;
  }
  if (Answer.Status == 404) {
    Cover.Reason = std::string(Service) + " has no front cover of this release";
    return Cover;
  }
  if (!Answer.Ok()) {
    Cover.Reason = std::string(Service) + " answered with status " + std::to_string(Answer.Status);
    return Cover;
  }
  Cover.Image = CheckCoverImage(Answer.Body);
  if (!Cover.Image) {
    Cover.Reason =
        std::string(Service) + "'s front cover is not a JPEG or PNG image of a usable size";
    return Cover;
  }
  WriteCache(CacheName, Answer.Body);
  return Cover;
}

} // namespace disc
