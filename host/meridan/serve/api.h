// The server's answers, apart from the HTTP transport: every request the server takes is handed
// here as method, path, query, headers and body, and answered here, so the checks that keep the
// server safe (Host, token, Origin, sizes) and the handlers behind them are the same code in the
// server, in the tests and in the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/meridan/serve/board_host.h"
#include "host/meridan/serve/sample_feed.h"

namespace meridan::serve {

// The largest body a request may carry: a capsule (the 4 KB header and the 16 MB image) with
// room for the bytes a capsule may have beyond them; JSON bodies are held far lower.
constexpr size_t kMaxCapsuleBody = 0x1001000 + 0x10000;
constexpr size_t kMaxJsonBody = size_t{64} * 1024;
// The most event streams served at once; one more is refused rather than queued.
constexpr size_t kMaxStreams = 48;
constexpr size_t kMaxHeaders = 64;

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> Header(const std::string& lowerName) const;
};

// Where a streamed answer goes: one server-sent event at a time. Send is false once the client
// has gone.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool Send(const std::string& event, const std::string& data,
                    std::optional<uint64_t> id) = 0;
};

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // For text/event-stream answers: writes the events; the server runs it on the client's
  // connection.
  std::function<void(EventSink&)> stream;
};

struct ApiConfig {
  std::string token;
  std::string listen = "127.0.0.1";  // the address the server listens on
  uint16_t port = 0;
  uint32_t intervalMs = 1000;
};

// A file of the page: its path, type and bytes (built into the program).
struct PageFile {
  const char* path;
  const char* type;
  const unsigned char* data;
  size_t size;
};

class Api {
 public:
  Api(BoardHost& host, SampleFeed& feed, ApiConfig config, std::vector<PageFile> page);

  Response Handle(const Request& request);
  // The checks a request passes before any handler sees it (Host, header count, and for a
  // write its token and Origin): the answer that refuses it, or nothing. The server asks this
  // before it reads an upload's body too.
  std::optional<Response> Admit(const Request& request) const;
  // The headers every answer carries.
  static void Secure(Response& response);

  // The Host header values this server answers to ("127.0.0.1:8750", "localhost:8750").
  bool HostAllowed(const std::string& host) const;

 private:
  Response Route(const Request& request);
  Response Items(const Request& request, const std::string& rest);
  Response PutItem(const Request& request, const std::string& rest);
  Response Readings();
  Response Stream(const Request& request);
  Response Log(const Request& request);
  Response Flash(const Request& request, bool update);
  Response Page(const std::string& path);
  // Why a write may not go ahead (token, Origin), or nothing.
  std::optional<Response> RefuseWrite(const Request& request) const;

  BoardHost& host_;
  SampleFeed& feed_;
  ApiConfig config_;
  std::vector<PageFile> page_;
  std::mutex streamsMutex_;
  size_t streams_ = 0;
};

// An error answer: {"error": message} with the status.
Response ErrorResponse(int status, const std::string& message);

// A fresh write token: 32 random bytes in hex.
std::string NewToken();

}  // namespace meridan::serve
