// The per-record and per-sort work of a run, in isolation: the day number of each last call, the
// sort key of each name, and the sort of a full kept table against the literal procedure.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "ageing/ageing.h"
#include "literal_sort.h"
#include "ordering/ordering.h"
#include "userfile/record.h"

namespace {

using kavro::userfile::KeptTable;
using kavro::userfile::MaxKeptRecords;
using kavro::userfile::NamePart;

constexpr std::size_t Samples = 4096;  // a power of two, so the index wraps with a mask

// Names like a board's: a first and a last name in mixed case, blank-padded.
NamePart board_name(std::mt19937& rng) {
    static const char* const first[] = {"ANN", "Bob", "cy", "DEE ANN", "Edgar", "FAY", "Gus"};
    std::uniform_int_distribution<int> letter('A', 'Z');
    std::uniform_int_distribution<std::size_t> pool(0, std::size(first) - 1);
    std::uniform_int_distribution<int> length(3, 12);
    std::string s = first[pool(rng)];
    s += ' ';
    for (int n = length(rng); n > 0; --n)
        s += static_cast<char>(letter(rng) | (n % 3 == 0 ? 0x20 : 0));
    NamePart name;
    name.fill(' ');
    std::memcpy(name.data(), s.data(), std::min(s.size(), name.size()));
    return name;
}

std::unique_ptr<KeptTable> board_table() {
    std::mt19937 rng(1);
    auto t = std::make_unique<KeptTable>();
    for (std::size_t i = 0; i < static_cast<std::size_t>(MaxKeptRecords); ++i) {
        t->name_part[i] = board_name(rng);
        t->mid_part[i].fill(static_cast<char>(i));
        t->tail_part[i].fill(static_cast<char>(i >> 8));
    }
    return t;
}

void DayNumber(benchmark::State& state) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<unsigned> packed(0, 0xFFFF);
    std::array<kavro::ageing::PackedDate, Samples> dates;
    for (auto& d : dates)
        d = static_cast<kavro::ageing::PackedDate>(packed(rng));
    std::size_t i = 0;
    for (auto _ : state) {
        kavro::ageing::CalendarDate c = kavro::ageing::unpack_date(dates[i++ & (Samples - 1)]);
        benchmark::DoNotOptimize(kavro::ageing::day_number(c.year, c.month, c.day));
    }
}
BENCHMARK(DayNumber);

void MakeSortKey(benchmark::State& state) {
    std::mt19937 rng(3);
    auto names = std::make_unique<std::array<NamePart, Samples>>();
    for (auto& n : *names)
        n = board_name(rng);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kavro::ordering::make_sort_key((*names)[i++ & (Samples - 1)]));
    }
}
BENCHMARK(MakeSortKey);

void LiteralMakeSortKey(benchmark::State& state) {
    std::mt19937 rng(3);
    auto names = std::make_unique<std::array<NamePart, Samples>>();
    for (auto& n : *names)
        n = board_name(rng);
    std::size_t i = 0;
    kavro::ordering::SortKey key;
    for (auto _ : state) {
        kavro::literal::make_sort_key((*names)[i++ & (Samples - 1)], key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(LiteralMakeSortKey);

// Each round sorts the same unsorted table afresh; the copy is left out of the timing.
template <bool Literal>
void SortKeptTable(benchmark::State& state) {
    const std::unique_ptr<KeptTable> unsorted = board_table();
    auto table = std::make_unique<KeptTable>();
    const auto count = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        *table = *unsorted;
        state.ResumeTiming();
        if constexpr (Literal) {
            kavro::literal::exchange_sort(*table, count);
        } else {
            kavro::ordering::exchange_sort(table->name_part, table->mid_part, table->tail_part,
                                           count);
        }
        benchmark::ClobberMemory();
    }
    state.counters["comparisons"] = static_cast<double>((count - 1) * (count - 2) / 2);
}
BENCHMARK(SortKeptTable<false>)
    ->Name("ExchangeSort")
    ->Arg(100)
    ->Arg(MaxKeptRecords)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SortKeptTable<true>)
    ->Name("LiteralExchangeSort")
    ->Arg(100)
    ->Arg(MaxKeptRecords)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
