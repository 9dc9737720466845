// The tester's data handler as one media tick drives it: for each of 250 lines one received frame
// in (PutData) and the tick's frames out (GetData until it gives nothing). Three kinds of line:
// echo (no prompt), the G.729 music prompt (two 10 ms frames a 20 ms tick) and the G.711 one
// (one 20 ms frame). The figure is the time of the handler's share of one whole tick.
#include <benchmark/benchmark.h>

#include "tester/caudiofile.h"
#include "tester/sipuadatahandler.h"

namespace {

constexpr int kLines = 250;

void BM_DataHandlerTick(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));  // 0 echo, 1 G.729 prompt, 2 G.711 prompt
    CAudioFile prompt;
    if (kind == 1 && prompt.Load(ProgramDataPath("musiconhold.729").c_str()) != 0) {
        state.SkipWithError("no G.729 prompt file");
        return;
    }
    if (kind == 2 && prompt.Load(ProgramDataPath("musiconhold_20ms.711").c_str()) != 0) {
        state.SkipWithError("no G.711 prompt file");
        return;
    }
    CSmartPtr<SIPUADataHandler> handler(new SIPUADataHandler(kLines, 20, nullptr));
    BYTE received[164] = {0x00, 9, 160, 95};
    BYTE buffer[512];
    DWORD event = 0;
    char digit = 0;
    DWORD scratch = 0;
    for (DWORD line = 0; line < kLines; ++line) {
        handler->EnableChannel(line);
        handler->GetData(buffer, line, sizeof buffer, &event, &digit);
        if (kind != 0) handler->AttachPrompt(static_cast<int>(line), &prompt, 0, FALSE);
    }
    long frames = 0;
    for (auto _ : state) {
        for (DWORD line = 0; line < kLines; ++line) handler->PutData(&scratch, received, line);
        for (DWORD line = 0; line < kLines; ++line)
            while (handler->GetData(buffer, line, sizeof buffer, &event, &digit) > 0) ++frames;
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["frames_per_tick"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["ns_per_line"] = benchmark::Counter(
        static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DataHandlerTick)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
