#pragma once

// A stand-in of the Cover Art Archive on a test's server: it answers as the archive does, 307 to
// the image's address, where the image is served as the test says.
#include "tests/support/HttpServer.h"

#include <cstdio>
#include <string>

// A MusicBrainz ID of its own for every Number. A cover found stays in the program's cache: a
// case that wants the archive asked takes a number of its own.
inline std::string CoverMbid(int Number) {
  char Id[40];
  std::snprintf(Id, sizeof Id, "%08x-1111-4222-8333-%012x", Number, Number * 7);
  return Id;
}

// Where the archive is asked for the front of a release (Kind "release") or of a release group
// ("release-group").
inline std::string FrontTarget(const std::string& Kind, const std::string& Id) {
  return "/" + Kind + "/" + Id + "/front-500";
}

// The front of Id: a redirection to the image, which answers with Image.
inline void ServeFront(THttpServer& Server, const std::string& Kind, const std::string& Id,
                       THttpServer::TAnswer Image) {
  THttpServer::TAnswer Moved(307, "See the image");
  Moved.Location = Server.BaseUrl() + "/images/" + Id + ".img";
  Server.SetAnswer(FrontTarget(Kind, Id), Moved);
  Server.SetAnswer("/images/" + Id + ".img", std::move(Image));
}
