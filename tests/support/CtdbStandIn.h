#pragma once

#include "disc/Ctdb.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"

#include <cstdint>
#include <string>
#include <vector>

// A stand-in of the CUETools database on 127.0.0.1, named in TAVRUNE_CTDB_URL while it lives:
// lookup answers shaped as the database's, recovery files served with or without ranges, and
// whatever else a test tells its server (404, garbage, a cut file, no answer at all).
class TCtdbStandIn {
public:
  TCtdbStandIn();

  // The database's base address, ".../ctdb".
  const std::string& Base() const { return FBase; }
  THttpServer& Server() { return FServer; }

  // An entry of the disc as the database keeps it when Stream (the disc's audio stream) was
  // submitted: its CRCs, column 0's syndromes and its recovery file, served (with ranges, or
  // whole when Ranges is false) at RecoveryTarget(its id).
  disc::TCtdbEntry Entry(const disc::TToc& Toc, const std::vector<uint8_t>& Stream,
                         uint32_t Confidence, unsigned Npar, bool Ranges = true);
  // Answers the disc's lookup with the entries, or with Answer.
  void Answer(const disc::TToc& Toc, const std::vector<disc::TCtdbEntry>& Entries);
  void Answer(const disc::TToc& Toc, THttpServer::TAnswer Answer);

  std::string LookupTarget(const disc::TToc& Toc) const;
  std::string RecoveryTarget(const std::string& Id) const;

private:
  THttpServer FServer;
  std::string FBase;
  TScopedEnv FUrl;
  unsigned FEntries = 0;
};
