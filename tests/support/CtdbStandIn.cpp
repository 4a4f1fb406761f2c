/*
 * Stands in for the database with a local server. Entry computes what the database would hold for
 * a stream and serves its recovery file, and Answer sets what the disc's lookup returns.
 */
#include "tests/support/CtdbStandIn.h"

#include "disc/CtdbChecksums.h"
#include "disc/CtdbRecovery.h"
#include "tests/support/CtdbDisc.h"

#include <stdexcept>

// Members are built in declaration order, so the server's address is known before FBase is built,
// and FBase exists before FUrl is given its text.
TCtdbStandIn::TCtdbStandIn()
    : FBase(FServer.BaseUrl() + "/ctdb"), FUrl("TAVRUNE_CTDB_URL", FBase.c_str()) {}

std::string TCtdbStandIn::LookupTarget(const disc::TToc& Toc) const {
  return disc::CtdbLookupUrl("/ctdb", Toc);
}

std::string TCtdbStandIn::RecoveryTarget(const std::string& Id) const {
  return "/ctdb/parity/" + Id;
}

disc::TCtdbEntry TCtdbStandIn::Entry(const disc::TToc& Toc, const std::vector<uint8_t>& Stream,
                                     uint32_t Confidence, unsigned Npar, bool Ranges) {
  const disc::TCtdbLayout Layout = disc::CtdbLayout(Toc);
  disc::TCtdbChecksummer Summer(Layout);
  disc::TCtdbChecksums Sums(Layout);
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
    Summer.StartTrack(Track);
    // Starts and Lengths count frames of four bytes, hence the factor 4.
    Summer.Add({Stream.data() + Layout.Starts[Track] * 4, size_t(Layout.Lengths[Track]) * 4});
    Sums.Keep(Track, Summer.EndTrack());
  }
  const TMemoryRipAudio Source(Stream);
  const auto Rip = disc::TRipSyndromes::Compute(Source, Layout, Npar);
  if (!Rip || !Sums.DiscCrc(0))
    throw std::runtime_error("the stand-in's disc is too short for the database");
  disc::TCtdbEntry Entry;
  Entry.Id = std::to_string(++FEntries);
  Entry.Crc = *Sums.DiscCrc(0);
  Entry.Confidence = Confidence;
  Entry.Npar = Npar;
  Entry.Toc = disc::CtdbTocString(Toc);
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track)
    Entry.TrackCrcs.push_back(*Sums.TrackCrc(Track, 0));
  const disc::TCtdbRecoveryData Data = Rip->AtOffset(0, Npar);
  // Takes column 0 of the Npar syndrome rows at offset 0.
  for (unsigned I = 0; I < Npar; ++I)
    Entry.Syndromes.push_back(Data.At(I, 0));
  Entry.RecoveryUrl = FServer.BaseUrl() + RecoveryTarget(Entry.Id);
  THttpServer::TAnswer File(200, disc::RecoveryFileBytes(Data));
  File.Ranges = Ranges;
  FServer.SetAnswer(RecoveryTarget(Entry.Id), File);
  return Entry;
}

void TCtdbStandIn::Answer(const disc::TToc& Toc, const std::vector<disc::TCtdbEntry>& Entries) {
  Answer(Toc, THttpServer::TAnswer(200, CtdbAnswerXml(Entries), "text/xml; charset=utf-8"));
}

void TCtdbStandIn::Answer(const disc::TToc& Toc, THttpServer::TAnswer Answer) {
  FServer.SetAnswer(LookupTarget(Toc), std::move(Answer));
}
