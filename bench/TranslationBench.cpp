/*
 * Measures how long a generated language pack takes to load and how long lookups in it take, at
 * 600 and 5000 entries. Both benchmarks fill a table kept outside them, so lookups need a load
 * first and each run frees the table at its end.
 */
#include <QByteArray>
#include <QString>
#include <benchmark/benchmark.h>

#include "foundation/LanguagePack.h"

// A pack of the size of a full translation: every user-interface text of the program.
static QByteArray makePack(int entries)
{
    QByteArray pack = "Language Pack\nLanguage: Bench\n";
    for (int i = 0; i < entries; ++i) {
        // Numbering keeps the keys distinct: i = 7 gives "[English text number 7]" above
        // "Translated text 7".
        pack += "[English text number " + QByteArray::number(i) + "]\nTranslated text " + QByteArray::number(i) + "\n";
    }
    return pack;
}

static void LoadPack(benchmark::State& state)
{
    const QByteArray pack = makePack(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadLanguagePackData(pack));
    }
    FreeLanguageTable();
}
BENCHMARK(LoadPack)->Arg(600)->Arg(5000);

static void Lookup(benchmark::State& state)
{
    LoadLanguagePackData(makePack(static_cast<int>(state.range(0))));
    // Found only in packs of at least 322 entries, so smaller sizes would time two misses.
    const QString hit = QStringLiteral("English text number 321");
    const QString miss = QStringLiteral("A text the pack does not hold");
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupTranslation(hit));
        benchmark::DoNotOptimize(LookupTranslation(miss));
    }
    FreeLanguageTable();
}
BENCHMARK(Lookup)->Arg(600)->Arg(5000);

BENCHMARK_MAIN();
