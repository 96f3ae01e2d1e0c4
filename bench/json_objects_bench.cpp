// Cost of reading one object of many keys (a hook payload, package.json scripts, a settings file):
// the strict readers, a whole hook line as kestrin.sock reads it, and nlohmann's own ordered
// reader as the bound that searches every key again per key.

#include "socket_lines.hpp"
#include "strict.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <string>

namespace {

std::string object_of(std::int64_t keys) {
    std::string text = "{";
    for (std::int64_t i = 0; i < keys; ++i)
        text += fmt::format("{}\"key{}\":\"value {}\"", i ? "," : "", i, i);
    return text + "}";
}

void StrictOrdered(benchmark::State& state) {
    auto text = object_of(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(strict::parse_ordered(text));
}

void StrictPlain(benchmark::State& state) {
    auto text = object_of(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(strict::parse(text));
}

void HookLine(benchmark::State& state) {
    auto line = R"({"session":"1","hook":"PermissionRequest","payload":)" + object_of(state.range(0)) + "}";
    for (auto _ : state)
        benchmark::DoNotOptimize(socket_lines::parse_line(line));
}

void NlohmannOrdered(benchmark::State& state) {
    auto text = object_of(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}

} // namespace

BENCHMARK(StrictOrdered)->Arg(80000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StrictPlain)->Arg(80000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(HookLine)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannOrdered)->Arg(10000)->Arg(80000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
