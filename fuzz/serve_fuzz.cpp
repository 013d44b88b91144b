// The request handlers of meridan serve, past the HTTP transport: a request as text
// ("METHOD PATH?QUERY", header lines "name: value", an empty line, the body) through every
// check and handler, with the board, the plug-in and the update module behind them, and a
// streamed answer run for a few events. Whatever comes in, the answer is a status with a body,
// never a crash, a hang or a write past a buffer. A request without a Host or a token is given
// the server's own, so that inputs reach the handlers; an input that names its own is checked
// by it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/meridan/serve/api.h"
#include "host/meridan/serve/board_host.h"
#include "host/meridan/serve/sample_feed.h"

namespace {

using meridan::serve::Api;
using meridan::serve::EventSink;
using meridan::serve::Request;
using meridan::serve::Response;

const std::string kToken(64, '7');

struct Rig {
  meridan::serve::BoardHost host;
  meridan::serve::SampleFeed feed{8};
  std::unique_ptr<Api> api;
};

Rig& TheRig() {
  static Rig* rig = [] {
    auto* r = new Rig;
    r->host.Open(tools::BoardOptions{}, "serve fuzz");
    r->feed.Publish(r->host.Sample(1000).dump());
    r->feed.Publish(r->host.Sample(1000).dump());
    // No sampler runs: a stream sends what is kept and ends.
    r->feed.Stop();
    meridan::serve::ApiConfig config;
    config.token = kToken;
    config.port = 8750;
    static const unsigned char kPage[] = "<!doctype html>";
    r->api = std::make_unique<Api>(r->host, r->feed, config,
                                   std::vector<meridan::serve::PageFile>{
                                       {"/index.html", "text/html", kPage, sizeof kPage - 1}});
    return r;
  }();
  return *rig;
}

struct CountingSink : EventSink {
  int left = 4;
  bool Send(const std::string&, const std::string& data, std::optional<uint64_t>) override {
    if (data.empty()) {
      std::abort();
    }
    return --left > 0;
  }
};

std::string_view Line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& rig = TheRig();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  Request request;
  const std::string_view first = Line(rest);
  const size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  std::string target = space == std::string_view::npos ? "/" : std::string(first.substr(space + 1));
  const size_t q = target.find('?');
  request.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string_view query = std::string_view(target).substr(q + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const size_t eq = pair.find('=');
      request.query[std::string(pair.substr(0, eq))] =
          eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  while (!rest.empty()) {
    const std::string_view line = Line(rest);
    if (line.empty()) {
      break;
    }
    const size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string value = colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1));
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace(std::move(name), std::move(value));
  }
  request.body = std::string(rest);
  request.headers.emplace("host", "127.0.0.1:8750");
  if (request.headers.count("authorization") == 0 &&
      request.headers.count("x-meridan-token") == 0) {
    request.headers.emplace("authorization", "Bearer " + kToken);
  }

  Response answer = rig.api->Handle(request);
  // 500 is an internal error: a handler that threw (the board is no directory, so no save
  // can fail).
  if (answer.status < 200 || answer.status > 599 || answer.status == 500 ||
      (answer.body.empty() && !answer.stream && answer.type == "application/json")) {
    std::abort();
  }
  if (answer.stream) {
    CountingSink sink;
    answer.stream(sink);
  }
  return 0;
}
