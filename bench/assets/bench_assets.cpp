// Figures for the embedded page assets: the table's sizes, the cost of one
// table lookup, and of serving a request (lookup plus per-request decoding).
//
//   build/bench_assets [--benchmark_filter=...]
//
// Prints figures only; nothing here passes or fails on a threshold.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <variant>

#include "manifest/assets.h"

namespace {

using namespace moravel::manifest;

// Only a strictly larger size replaces the current pick, so the first of several equal assets
// wins. Slot 0 is read before the loop starts, so the table must hold at least one asset.
const EmbeddedAsset& largest_asset() {
    const EmbeddedAssetTable& table = embedded_asset_table();
    const EmbeddedAsset* largest = &table.assets[0];
    for (std::size_t i = 1; i < table.slot_count; ++i) {
        if (table.assets[i].size > largest->size) largest = &table.assets[i];
    }
    return *largest;
}

void BM_FindEveryKey(benchmark::State& state) {
    const EmbeddedAssetTable& table = embedded_asset_table();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(table.assets[i].path));
        // Wrapping round spreads the lookups over the whole table instead of timing one position:
        // with 3 slots, i runs 0, 1, 2, 0.
        i = (i + 1) % table.slot_count;
    }
}
BENCHMARK(BM_FindEveryKey);

void serve(benchmark::State& state, const std::string& request) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto result = lookup_asset(embedded_asset_table(), request);
        // Any other alternative of the result adds nothing, so a request that yields no asset
        // shows up as zero throughput.
        if (auto* asset = std::get_if<ServedAsset>(&result)) bytes += asset->bytes.size();
        benchmark::DoNotOptimize(result);
    }
    // The total covers all iterations and is set once after the loop; the library divides it by
    // the measured time.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServeEntryDocument(benchmark::State& state) { serve(state, "/"); }
BENCHMARK(BM_ServeEntryDocument);

void BM_ServeUnknownPath(benchmark::State& state) { serve(state, "/settings/unknown/route"); }
BENCHMARK(BM_ServeUnknownPath);

void BM_ServeLargestAsset(benchmark::State& state) {
    const EmbeddedAsset& asset = largest_asset();
    state.SetLabel(std::string(asset.path));
    serve(state, std::string(asset.path));
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const EmbeddedAssetTable& table = embedded_asset_table();
    std::size_t stored = 0, plain = 0;
    for (std::size_t i = 0; i < table.slot_count; ++i) {
        stored += table.assets[i].size;
        // An asset that does not decode still counts in the stored sum but adds nothing to the
        // plain one.
        if (const auto bytes = decode_asset(table.assets[i])) plain += bytes->size();
    }
    std::printf("assets: %zu, stored: %zu bytes, plain: %zu bytes, script hash: %.*s\n", table.slot_count, stored,
                plain, static_cast<int>(table.script_hash.size()), table.script_hash.data());

    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so whatever is left here is a
    // mistake on the command line.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
