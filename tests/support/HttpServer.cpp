/*
 * Serves canned HTTP answers on loopback for tests. The constructor binds a kernel-chosen port and
 * starts Serve on FThread. Serve polls the listener and, for each accepted connection, starts a
 * thread that runs Answer and then closes the socket. Answer reads the request head and, under
 * FLock, records the request, looks up the answer for the target, and waits out Delay or Hang on
 * FStopped before sending one response with "Connection: close". The destructor raises FStopping,
 * wakes waiting answers, joins the serving thread first and then every connection thread, so
 * FConnections no longer grows while it is being joined.
 */
#include "tests/support/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <strings.h>

namespace {

// Statuses not listed here still get a status line, with the word "Status" as their reason phrase.
const char* Reason(int Status) {
  switch (Status) {
  case 200:
    return "OK";
  case 302:
    return "Found";
  case 307:
    return "Temporary Redirect";
  case 206:
    return "Partial Content";
  case 404:
    return "Not Found";
  case 503:
    return "Service Unavailable";
  default:
    return "Status";
  }
}

// send may write only part of the buffer, so this loops until every byte is out. MSG_NOSIGNAL
// makes a client that already closed give an error return instead of a SIGPIPE, and on any error
// the rest is dropped silently.
void SendAll(int Connection, const std::string& Bytes) {
  for (size_t Sent = 0; Sent < Bytes.size();) {
    const ssize_t Count = send(Connection, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
    if (Count <= 0)
      return;
    Sent += static_cast<size_t>(Count);
  }
}

// The request's head, up to the blank line; empty when the client went first.
std::string ReadHead(int Connection) {
  std::string Head;
  char Buffer[4096];
  // Stops at the blank line or after 64 KiB, whichever comes first. Any body bytes read with the
  // head stay in Head and are ignored.
  while (Head.find("\r\n\r\n") == std::string::npos && Head.size() < 65536) {
    const ssize_t Count = recv(Connection, Buffer, sizeof Buffer, 0);
    if (Count <= 0)
      return {};
    Head.append(Buffer, static_cast<size_t>(Count));
  }
  return Head;
}

// The key starts with "\r\n", so the request line never matches. The name is compared
// case-insensitively, the first match wins and leading spaces are skipped. For example,
// "...\r\nrange: bytes=0-9\r\n" with Name "Range" gives "bytes=0-9"; a missing header gives "".
std::string HeaderValue(const std::string& Head, const char* Name) {
  const std::string Key = std::string("\r\n") + Name + ":";
  for (size_t At = Head.find("\r\n"); At != std::string::npos; At = Head.find("\r\n", At + 2)) {
    if (strncasecmp(Head.c_str() + At, Key.c_str(), Key.size()) != 0)
      continue;
    size_t Start = At + Key.size();
    while (Start < Head.size() && Head[Start] == ' ')
      ++Start;
    return Head.substr(Start, Head.find("\r\n", Start) - Start);
  }
  return {};
}

} // namespace

THttpServer::THttpServer() {
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks bind for a free one, and getsockname then writes the chosen port back
  // into Address.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
      listen(FListener, 64) != 0 ||
      getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    throw std::runtime_error("the test's HTTP server cannot listen on 127.0.0.1");
  FPort = ntohs(Address.sin_port);
  FThread = std::thread([this] { Serve(); });
}

THttpServer::~THttpServer() {
  {
    // FStopping is set under the lock so that a waiting Answer cannot miss it between its check
    // and its wait.
    const std::lock_guard Guard(FLock);
    FStopping = true;
  }
  FStopped.notify_all();
  shutdown(FListener, SHUT_RDWR);
  FThread.join();
  for (std::thread& Connection : FConnections)
    Connection.join();
  close(FListener);
}

std::string THttpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(FPort);
}

void THttpServer::SetAnswer(const std::string& Target, TAnswer Answer) {
  const std::lock_guard Guard(FLock);
  FAnswers[Target] = std::move(Answer);
}

std::vector<THttpServer::TRequest> THttpServer::Requests() const {
  const std::lock_guard Guard(FLock);
  return FRequests;
}

void THttpServer::Serve() {
  for (;;) {
    pollfd Listener{FListener, POLLIN, 0};
    // The 100 ms timeout lets the loop see FStopping without a connection arriving. poll's result
    // is ignored and only revents is checked.
    poll(&Listener, 1, 100);
    const std::lock_guard Guard(FLock);
    if (FStopping)
      return;
    if (!(Listener.revents & POLLIN))
      continue;
    // Accepting and appending to FConnections under FLock orders them with the destructor, which
    // sets FStopping under the same lock.
    const int Connection = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Connection >= 0)
      FConnections.emplace_back([this, Connection] {
        Answer(Connection);
        close(Connection);
      });
  }
}

void THttpServer::Answer(int Connection) {
  const std::string Head = ReadHead(Connection);
  if (Head.empty())
    return;
  const size_t TargetStart = Head.find(' ') + 1;
  const std::string Target = Head.substr(TargetStart, Head.find(' ', TargetStart) - TargetStart);
  TAnswer Answer(404, "not found", "text/plain");
  {
    std::unique_lock Guard(FLock);
    // The request is recorded before any wait, so Requests() already lists a request that hangs.
    FRequests.push_back({Target, HeaderValue(Head, "User-Agent"), HeaderValue(Head, "Range"),
                         std::chrono::steady_clock::now()});
    if (const auto Found = FAnswers.find(Target); Found != FAnswers.end())
      Answer = Found->second;
    // Waiting on FStopped releases FLock, so other connections and SetAnswer go on meanwhile.
    // Answer is a copy, so the range handling below leaves the stored answer unchanged.
    const auto Until = std::chrono::steady_clock::now() + Answer.Delay;
    if (Answer.Hang)
      FStopped.wait(Guard, [this] { return FStopping; });
    else
      FStopped.wait_until(Guard, Until, [this] { return FStopping; });
    if (FStopping)
      return;
  }
  std::string Extra;
  unsigned long long First = 0, Last = 0;
  const std::string Range = HeaderValue(Head, "Range");
  // A range applies only with Ranges set, status 200, both bounds given, First <= Last and First
  // inside the body; Last is clamped to the body's end. For example, a 10-byte body with
  // "bytes=4-99" gives Last 9, "Content-Range: bytes 4-9/10", 6 bytes and status 206. Otherwise
  // the whole body goes out with the stored status.
  if (Answer.Ranges && Answer.Status == 200 &&
      std::sscanf(Range.c_str(), "bytes=%llu-%llu", &First, &Last) == 2 && First <= Last &&
      First < Answer.Body.size()) {
    Last = std::min<unsigned long long>(Last, Answer.Body.size() - 1);
    Extra = "Content-Range: bytes " + std::to_string(First) + "-" + std::to_string(Last) + "/" +
            std::to_string(Answer.Body.size()) + "\r\n";
    Answer.Status = 206;
    Answer.Body = Answer.Body.substr(First, Last - First + 1);
  }
  // DeclaredLength, when set, replaces the real length even after a range cut the body.
  const size_t Length = Answer.DeclaredLength.value_or(Answer.Body.size());
  const std::string Location = Answer.Location.empty() ? "" : "\r\nLocation: " + Answer.Location;
  SendAll(Connection, "HTTP/1.1 " + std::to_string(Answer.Status) + " " + Reason(Answer.Status) +
                          Location + "\r\nContent-Type: " + Answer.ContentType +
                          "\r\nContent-Length: " + std::to_string(Length) + "\r\n" + Extra +
                          "Connection: close\r\n\r\n" + Answer.Body);
}
