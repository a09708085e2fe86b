// The call history's full [Calls] ring of 1,000 entries read into the list.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

#include "phonebook/Calls.h"
#include "platform/ini/ProfileIni.h"

namespace {

QString fillRing(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("velmarodin.ini");
    ProfileIni ini(path);
    ProfileIni::Batch batch(ini);
    for (int key = 0; key < Calls::kRingSize; ++key) {
        // Wrapped at key 499: keys up to 499 are the newest.
        const int time = 1700000000 + (key <= 499 ? 100000 + key : key) * 60;
        ini.writeString("Calls",
                        QString::number(key),
                        QStringLiteral("+4930%1;Caller Name %1;%2;%3;%4;Normal call clearing")
                            .arg(key)
                            .arg(key % 4)
                            .arg(time)
                            .arg(key % 300));
    }
    ini.writeString("Settings", "callsLastKey", "499");
    return path;
}

// The store is open already, as it is in the program.
void BM_LoadHistoryFullRing(benchmark::State& state)
{
    QTemporaryDir dir;
    ProfileIni ini(fillRing(dir));
    ini.readString("Settings", "callsLastKey");
    for (auto _ : state) {
        Calls calls(ini);
        calls.LoadHistory();
        benchmark::DoNotOptimize(calls.rowCount());
    }
}
BENCHMARK(BM_LoadHistoryFullRing)->Unit(benchmark::kMillisecond);

// Including the first read of the INI file.
void BM_LoadHistoryFullRingFromFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = fillRing(dir);
    for (auto _ : state) {
        ProfileIni ini(path);
        Calls calls(ini);
        calls.LoadHistory();
        benchmark::DoNotOptimize(calls.rowCount());
    }
}
BENCHMARK(BM_LoadHistoryFullRingFromFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
