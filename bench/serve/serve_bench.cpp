// meridan serve over loopback beside the plug-in call it makes: requests per second for one
// item and for every reading, the server's memory after 100,000 requests, and 32 event-stream
// clients at a 1 s interval with every sample counted. The server is the real program
// (`meridan serve --port 0`), the client cpp-httplib with keep-alive, one request at a time.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "host/common/tool_support.h"
#include "host/meridan/serve/board_host.h"
#include "host/zolin/zolin.h"
#include "tests/serve/serve_support.h"

namespace {

constexpr const char* kItem = "/api/items/0x03020019";  // "DRAM Voltage"

serve_test::ServerProcess& Server(const std::string& interval) {
  static std::map<std::string, std::unique_ptr<serve_test::ServerProcess>> servers;
  auto& server = servers[interval];
  if (!server) {
    static const auto dir = serve_test::Scratch("bench");
    server = std::make_unique<serve_test::ServerProcess>(
        std::vector<std::string>{"serve", "--port", "0", "--interval", interval}, dir);
  }
  return *server;
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

meridan::serve::BoardHost& InProcess() {
  static meridan::serve::BoardHost* host = [] {
    auto* h = new meridan::serve::BoardHost;
    h->Open(tools::BoardOptions{}, "serve bench");
    return h;
  }();
  return *host;
}

// What the server adds: the same read, through the plug-in's callbacks in this process.
void BM_PluginGetItem(benchmark::State& state) {
  auto& host = InProcess();
  const uint32_t index = *host.Find("0x03020019");
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Get(index, 0, std::nullopt));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginGetItem);

void BM_PluginReadings(benchmark::State& state) {
  auto& host = InProcess();
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Readings());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginReadings);

void HttpGets(benchmark::State& state, const char* path) {
  auto& server = Server("1000");
  httplib::Client client("127.0.0.1", server.Port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  for (auto _ : state) {
    const auto answer = client.Get(path);
    if (!answer || answer->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(answer->body.size());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HttpGetItem(benchmark::State& state) {
  HttpGets(state, kItem);
}
BENCHMARK(BM_HttpGetItem)->UseRealTime();

void BM_HttpGetReadings(benchmark::State& state) {
  HttpGets(state, "/api/readings");
}
BENCHMARK(BM_HttpGetReadings)->UseRealTime();

// The server's resident memory before and after 100,000 requests (items, readings, log and a
// refused write, in turn).
void BM_MemoryAfter100000Requests(benchmark::State& state) {
  auto& server = Server("100");
  httplib::Client client("127.0.0.1", server.Port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers noToken;
  for (auto _ : state) {
    const long before = RssKb(server.Pid());
    for (int i = 0; i < 100000; ++i) {
      switch (i % 4) {
        case 0:
          client.Get(kItem);
          break;
        case 1:
          client.Get("/api/readings");
          break;
        case 2:
          client.Get("/api/log?limit=5");
          break;
        default:
          client.Put(kItem, noToken, "{\"value\": 40}", "application/json");
          break;
      }
    }
    const long after = RssKb(server.Pid());
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_after_kb"] = static_cast<double>(after);
  }
}
BENCHMARK(BM_MemoryAfter100000Requests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 32 clients on the event stream of a server sampling once a second, for 10 samples each:
// every sample each client gets is numbered; a gap would be a dropped sample.
void BM_ThirtyTwoStreamsAtOneSecond(benchmark::State& state) {
  auto& server = Server("1000");
  constexpr int kClients = 32;
  constexpr int kSamples = 10;
  for (auto _ : state) {
    std::atomic<int> received{0};
    std::atomic<int> dropped{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", server.Port());
        client.set_read_timeout(30, 0);
        uint64_t last = 0;
        client.Get("/api/stream?samples=" + std::to_string(kSamples), [&](const char* data,
                                                                          size_t length) {
          static const std::regex kId("id: ([0-9]+)\n");
          const std::string text(data, length);
          for (std::sregex_iterator it(text.begin(), text.end(), kId), end; it != end; ++it) {
            const uint64_t id = std::stoull((*it)[1]);
            dropped += last != 0 && id != last + 1 ? static_cast<int>(id - last - 1) : 0;
            last = id;
            ++received;
          }
          return true;
        });
      });
    }
    for (auto& t : clients) {
      t.join();
    }
    state.counters["samples_received"] = received.load();
    state.counters["samples_expected"] = kClients * kSamples;
    state.counters["samples_dropped"] = dropped.load();
  }
}
BENCHMARK(BM_ThirtyTwoStreamsAtOneSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
