#pragma once

#include "disc/CtdbRecovery.h"
#include "disc/Toc.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The CUETools database's answers: the entries it keeps for a disc (read from its XML answer to
// a lookup), the lookup itself (over HTTP, kept in the cache) and the fetch of an entry's
// recovery file. Tavrune only reads from the database; it never submits.
namespace disc {

struct TCtdbEntry {
  std::string Id;
  uint32_t Crc = 0;        // the disc CRC
  uint32_t Confidence = 0; // submissions
  unsigned Npar = 0;       // syndromes per column of its recovery data
  std::string Toc;         // the TOC string of the disc it was ripped from
  std::vector<uint32_t> TrackCrcs;
  // Column 0's syndromes (from `syndrome`, or the legacy `parity`, npar 8); empty when neither.
  std::vector<uint16_t> Syndromes;
  std::string RecoveryUrl; // absolute; empty when it has no recovery data
  bool operator==(const TCtdbEntry&) const = default;
};

struct TCtdbAnswer {
  std::vector<TCtdbEntry> Entries;
  std::string Error; // why the bytes are not an answer of the database; empty when they are
};

// Reads an answer strictly: well-formed XML without a document type, whose root is the
// database's `ctdb` element, every `entry` with all it needs in its form; anything else,
// a cut answer above all, is no answer. Base resolves relative recovery addresses.
TCtdbAnswer ParseCtdbAnswer(std::string_view Xml, const std::string& Base);

// A TOC string as a table of contents (tracks numbered from 1); null when it is none.
std::optional<TToc> ParseCtdbToc(std::string_view Text);
// The entry was ripped from a disc of this one's audio length.
bool CtdbEntryApplies(const TCtdbEntry& Entry, const TCtdbLayout& Layout);

// TAVRUNE_CTDB_URL, else the database's own.
std::string CtdbBase();
std::string CtdbLookupUrl(const std::string& Base, const TToc& Toc);

enum class TCtdbLookupStatus { Found, Unknown, Failed };
struct TCtdbLookup {
  TCtdbLookupStatus Status = TCtdbLookupStatus::Failed;
  std::vector<TCtdbEntry> Entries; // Found
  std::string Reason;              // Failed
  bool FromCache = false;
};

// The disc's entries from the cache, else from the database (kept when found; an unknown disc
// or a failure is asked again next time). Blocking: call it off the user-interface thread.
// Cancel ends it within milliseconds.
TCtdbLookup LookupCtdb(const TToc& Toc, const std::atomic<bool>* Cancel,
                       std::chrono::milliseconds Timeout);

struct TCtdbRecoveryFetch {
  std::optional<TCtdbRecoveryData> Data;
  std::string Reason; // why there is none
};
// The entry's recovery data for its npar: a request of that part of its file, taking a whole
// file in its place. A file whose column 0 is not the entry's is refused.
TCtdbRecoveryFetch FetchCtdbRecovery(const TCtdbEntry& Entry, const std::atomic<bool>* Cancel,
                                     std::chrono::milliseconds Timeout);

} // namespace disc
