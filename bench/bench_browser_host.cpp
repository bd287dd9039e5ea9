// The browser host's request path and its URL parsing, each beside its
// baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chromium/browser/null_browser.h"
#include "chromium/browser/url_parsing.h"
#include "support/run_benchmarks.h"

namespace {

namespace chromium = veldrin::chromium;
namespace rpc = veldrin::rpc;

const char kUrl[] = "http://veldrin/r/call/7?fn=veldrin%3Aget_config&long_poll=1";
const char kBody[] = "{\"args\":[1,2,3]}";

// The client's handler for a call it answers at once.
void AnswerAtOnce(const chromium::IBrowser::Request& request,
                  std::shared_ptr<rpc::HttpDeferred> deferred) {
  deferred->ResolveWithContent(request.postdata, "application/json");
}

// Small requests through the whole entry, each resolved at once and read
// out in 4 KiB pieces, as the browser reads them.
void BM_RequestEntry(benchmark::State& state) {
  chromium::NullBrowser browser(nullptr);
  browser.SetRequestHandler(AnswerAtOnce);
  const chromium::RequestInterceptor::PostData body = {kBody};
  char buffer[4096];
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      std::shared_ptr<chromium::Response> response = browser.Intercept(kUrl, body);
      bool continued = false;
      response->ProcessRequest([&continued] { continued = true; });
      chromium::Response::Head head;
      int64_t length = 0;
      response->GetResponseHeaders(head, length);
      int read = 0;
      while (response->ReadResponse(buffer, sizeof buffer, read)) benchmark::DoNotOptimize(buffer);
      if (!continued) state.SkipWithError("a request was not answered at once");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestEntry)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the same handler with a request made by hand and a fresh
// deferred, without parsing, wiring or the response.
void BM_BaselineHandlerCall(benchmark::State& state) {
  chromium::IBrowser::Request request;
  request.path = "/r/call/7";
  request.query = chromium::ParseQueryString("fn=veldrin%3Aget_config&long_poll=1");
  request.postdata = kBody;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i)
      AnswerAtOnce(request, std::make_shared<rpc::HttpDeferred>(kUrl));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineHandlerCall)->Arg(10000)->Unit(benchmark::kMillisecond);

// Pairs as the interface sends them: short names, values of a few words,
// some escaped, some numbers.
std::string MakeQuery(int pairs) {
  std::string text;
  for (int i = 0; i < pairs; ++i) {
    if (i) text += "&";
    text += "arg" + std::to_string(i) + "=";
    text += i % 3 ? "some+value%20with%3Aescapes" : std::to_string(i * 37);
  }
  return text;
}

// 30 % of the characters are escapes.
std::string MakeEscapedText(size_t bytes) {
  std::mt19937 random(7);
  std::string text;
  text.reserve(bytes + 3);
  while (text.size() < bytes) {
    if (random() % 100 < 30) {
      text += "%2F";
    } else {
      text += static_cast<char>('a' + random() % 26);
    }
  }
  return text;
}

void BM_ParseQueryString(benchmark::State& state) {
  const std::string text = MakeQuery(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(chromium::ParseQueryString(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseQueryString)->Arg(1000);

void BM_DecodeUrlComponent(benchmark::State& state) {
  const std::string text = MakeEscapedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(chromium::DecodeUrlComponent(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeUrlComponent)->Arg(1 << 20);

// Baselines: a plain copy of the same bytes into a new string.
void CopyBytes(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
void BM_BaselineCopyQuery(benchmark::State& state) {
  CopyBytes(state, MakeQuery(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_BaselineCopyQuery)->Arg(1000);
void BM_BaselineCopyEscaped(benchmark::State& state) {
  CopyBytes(state, MakeEscapedText(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_BaselineCopyEscaped)->Arg(1 << 20);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_RequestEntry", "BM_BaselineHandlerCall", 2.0},
    {"BM_ParseQueryString", "BM_BaselineCopyQuery", 4.0},
    {"BM_DecodeUrlComponent", "BM_BaselineCopyEscaped", 4.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
