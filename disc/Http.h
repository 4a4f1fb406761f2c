#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// One small HTTP client over libcurl for the services that know discs. Blocking: call it off
// the user-interface thread.
namespace disc {

// A service's base address: the environment variable when it is set and not empty (tests point
// it at a server of their own), else Default; without a trailing '/'.
std::string ServiceBase(const char* Variable, const char* Default);

// "Tavrune/2.1 ( CONTACT )": the program, its version and how to reach its makers, as the
// services ask of every program that calls them.
std::string ServiceUserAgent();

struct THttpRequest {
  std::string Url;
  std::string UserAgent;
  // More header lines, "Name: value" ("Range: bytes=0-1023").
  std::vector<std::string> Headers;
  // For the whole exchange, connecting included.
  std::chrono::milliseconds Timeout{15000};
  // A longer body is not taken: the answer fails.
  size_t MaxBytes = 4u << 20;
  // Set from another thread to end the exchange within a few milliseconds.
  const std::atomic<bool>* Cancel = nullptr;
};

struct THttpAnswer {
  long Status = 0; // the HTTP status; 0 when no answer came
  std::string Body;
  std::string Error; // why the answer is missing or incomplete; empty when whole
  bool Ok() const { return Error.empty() && Status == 200; }
};

// GET over http or https only, following at most five redirections, to http or https only; the
// time-out and the size limit hold for the whole chain.
THttpAnswer HttpGet(const THttpRequest& Request);

} // namespace disc
