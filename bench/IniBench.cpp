// Load and save of a large INI file: 50 accounts, 8 shortcuts and a full [Calls] ring of 1,000 entries.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "foundation/AppSettings.h"
#include "foundation/PasswordCrypto.h"
#include "platform/ini/ProfileIni.h"

namespace {

// Builds a settings file in a temporary directory and times reading it whole, writing one key and
// saving all settings. The constructor lays out program, config and state paths under that
// directory, so the user's own settings are not touched. bigIni() makes the file once, and the
// benchmarks share it, so values written by one are still there for the next.
struct BigIni
{
    QTemporaryDir dir;
    SettingsEnvironment env;
    QString iniPath;

    BigIni()
    {
        const QString exeDir = dir.filePath(QStringLiteral("app"));
        QDir().mkpath(exeDir);
        env.exePath = exeDir + QStringLiteral("/velmarodin");
        env.appDataRoot = dir.filePath(QStringLiteral("config"));
        env.localAppDataRoot = dir.filePath(QStringLiteral("state"));
        env.installDir = dir.filePath(QStringLiteral("nowhere"));
        iniPath = exeDir + QStringLiteral("/velmarodin.ini");

        QString text = QStringLiteral("[Settings]\r\naccountId=7\r\n");
        // Both ends count: this writes Account0 to Account50, 51 sections.
        for (int n = 0; n <= 50; ++n) {
            // The first arg() fills every %1 and the second puts the encrypted password in last,
            // so a percent sign inside it is never taken for a marker. For 7 the server is
            // sip7.example.org and the username 107.
            text += QStringLiteral("[Account%1]\r\nlabel=Account %1\r\nserver=sip%1.example.org\r\nproxy=\r\n"
                                   "domain=example.org\r\nusername=10%1\r\npassword=%2\r\nauthID=\r\n"
                                   "displayName=User %1\r\ntransport=udp\r\nregisterRefresh=300\r\nkeepAlive=15\r\n")
                        .arg(n)
                        .arg(EncryptPassword(QStringLiteral("secret%1").arg(n)));
        }
        text += QStringLiteral("[Shortcuts]\r\n");
        for (int n = 0; n < 8; ++n) {
            text += QStringLiteral("%1=Button %1;10%1;call;;1\r\n").arg(n);
        }
        text += QStringLiteral("[Calls]\r\n");
        for (int n = 0; n < 1000; ++n) {
            text += QStringLiteral("%1=%2;Caller number %1;sip:+4930123456%1@example.org;1;0;1765970000;65;\r\n")
                        .arg(n)
                        .arg(n % 3);
        }
        // Names the last key written above, 999.
        text += QStringLiteral("[Settings]\r\ncallsLastKey=999\r\n");
        ProfileIni::replaceFile(iniPath, ProfileIni::encodeUtf16(text));
    }
};

BigIni& bigIni()
{
    static BigIni ini;
    return ini;
}

void BM_LoadSettings(benchmark::State& state)
{
    BigIni& ini = bigIni();
    for (auto _ : state) {
        // A fresh process reads the file from scratch.
        ProfileIni::open(ini.iniPath)->invalidate();
        AppSettings settings;
        settings.Load(ini.env);
        benchmark::DoNotOptimize(settings.account.password);
    }
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond);

void BM_WriteOneKey(benchmark::State& state)
{
    BigIni& ini = bigIni();
    // Opened once before the loop, so only the write is timed; the counter makes each value new.
    auto store = ProfileIni::open(ini.iniPath);
    int n = 0;
    for (auto _ : state) {
        store->writeString(QStringLiteral("Settings"), QStringLiteral("lastCallNumber"), QString::number(++n));
    }
}
BENCHMARK(BM_WriteOneKey)->Unit(benchmark::kMillisecond);

void BM_SaveSettings(benchmark::State& state)
{
    BigIni& ini = bigIni();
    AppSettings settings;
    settings.Load(ini.env);
    int n = 0;
    for (auto _ : state) {
        settings.mainX = ++n; // a real change, so the file is replaced every time
        settings.Save();
    }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
