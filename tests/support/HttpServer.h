#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// An HTTP/1.1 server of the test's own on 127.0.0.1, on a free port, answering each request
// target (path and query) as the test says: 404 for targets it was not told of.
class THttpServer {
public:
  struct TAnswer {
    TAnswer(int AStatus = 200, std::string ABody = {},
            std::string AContentType = "application/octet-stream")
        : Status(AStatus), Body(std::move(ABody)), ContentType(std::move(AContentType)) {}
    int Status;
    std::string Body;
    std::string ContentType;
    // Before the answer is sent.
    std::chrono::milliseconds Delay{0};
    // Accept the request and never answer, until the server goes.
    bool Hang = false;
    // A Content-Length larger than the body, then the connection closes: a truncated answer.
    std::optional<size_t> DeclaredLength;
    // Sent as the Location header when not empty: a redirection with a status 3xx.
    std::string Location;
    // A request for "Range: bytes=FIRST-LAST" gets 206 and those bytes of the body.
    bool Ranges = false;
  };
  struct TRequest {
    std::string Target;
    std::string UserAgent;
    std::string Range;                          // the Range header's value; empty without one
    std::chrono::steady_clock::time_point Time; // when it came
  };

  THttpServer();
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // "http://127.0.0.1:PORT", without a trailing '/'.
  std::string BaseUrl() const;
  // Target is what follows the address: "/ws/2/discid/ABC?inc=recordings".
  void SetAnswer(const std::string& Target, TAnswer Answer);
  // The requests taken so far, oldest first.
  std::vector<TRequest> Requests() const;

private:
  void Serve();
  void Answer(int Connection);

  int FListener = -1;
  uint16_t FPort = 0;
  mutable std::mutex FLock;
  std::condition_variable FStopped; // wakes hanging answers when the server goes
  // Guarded by FLock.
  bool FStopping = false;
  std::map<std::string, TAnswer> FAnswers;
  std::vector<TRequest> FRequests;
  std::vector<std::thread> FConnections;
  std::thread FThread;
};
