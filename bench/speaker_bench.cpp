// How long one beep takes on each speaker this machine offers (the sweep is
// 150 ms; the target is within 10%), and how soon keys typed during a beep
// reach the launcher once the beep is over (none may be lost, none held
// back beyond the sweep).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/doubles/test_devices.h"
#include "platform/host/host_speaker.h"
#include "platform/host/speaker_alsa.h"
#include "platform/host/speaker_bell.h"
#include "platform/host/speaker_console.h"
#include "platform/host/speaker_wav.h"
#include "platform/host/terminal_session.h"
#include "platform/pc/speaker_sweep.h"

namespace qlb {
namespace {

int64_t nowNs() { return monotonicTimer().nowNs(); }

// Wall time of each beep; the extremes matter more than the mean here.
void timeBeeps(benchmark::State& state, Speaker& speaker) {
    const std::vector<ToneStep> sweep = speakerSweep();
    double min_ms = 1e9, max_ms = 0;
    for (auto _ : state) {
        const int64_t start = nowNs();
        speaker.playSweep(sweep);
        const double ms = static_cast<double>(nowNs() - start) / 1e6;
        min_ms = std::min(min_ms, ms);
        max_ms = std::max(max_ms, ms);
    }
    state.counters["min_ms"] = min_ms;
    state.counters["max_ms"] = max_ms;
}

void BM_BeepBell(benchmark::State& state) {
    RecordingDisplay display;
    BellSpeaker speaker(display, monotonicTimer());
    timeBeeps(state, speaker);
}

void BM_BeepWavRecorder(benchmark::State& state) {
    char path[] = "/tmp/qlb-speaker-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    auto speaker = WavSpeaker::create(path, monotonicTimer());
    if (!speaker) {
        state.SkipWithError("cannot create a WAV file in /tmp");
        return;
    }
    timeBeeps(state, *speaker);
    speaker.reset();
    unlink(path);
}

void beepAlsa(benchmark::State& state, const char* device) {
    auto speaker = AlsaSpeaker::open(device, monotonicTimer());
    if (!speaker) {
        state.SkipWithError((std::string("no ALSA device \"") + device + "\" here").c_str());
        return;
    }
    timeBeeps(state, *speaker);
}
void BM_BeepAlsaDefault(benchmark::State& state) { beepAlsa(state, "default"); }
// The null device takes the samples at once: this measures the pacing.
void BM_BeepAlsaNull(benchmark::State& state) { beepAlsa(state, "null"); }

// The alternative to keeping the device open: open and close it per beep.
void beepAlsaOpenedPerBeep(benchmark::State& state, const char* device) {
    if (!AlsaSpeaker::open(device, monotonicTimer())) {
        state.SkipWithError((std::string("no ALSA device \"") + device + "\" here").c_str());
        return;
    }
    const std::vector<ToneStep> sweep = speakerSweep();
    double max_ms = 0;
    for (auto _ : state) {
        const int64_t start = nowNs();
        AlsaSpeaker::open(device, monotonicTimer())->playSweep(sweep);
        max_ms = std::max(max_ms, static_cast<double>(nowNs() - start) / 1e6);
    }
    state.counters["max_ms"] = max_ms;
}
void BM_BeepAlsaDefaultOpenedPerBeep(benchmark::State& state) { beepAlsaOpenedPerBeep(state, "default"); }
void BM_BeepAlsaNullOpenedPerBeep(benchmark::State& state) { beepAlsaOpenedPerBeep(state, "null"); }

// The console's speaker, on the real virtual console when the bench runs on
// one; elsewhere its 300 ioctls are replaced by nothing and what is measured
// is the 150 absolute-deadline waits of 1 ms.
void BM_BeepPcSpeaker(benchmark::State& state) {
    std::unique_ptr<ConsoleSpeaker> speaker = ConsoleSpeaker::open(STDIN_FILENO, monotonicTimer());
    if (speaker) {
        state.SetLabel("virtual console");
    } else {
        speaker = std::make_unique<ConsoleSpeaker>(-1, monotonicTimer(), [](int, int) { return 0; });
        state.SetLabel("no virtual console: ioctl stubbed");
    }
    timeBeeps(state, *speaker);
}

// ---- Keys typed during a beep, through the real terminal session in a pty.

constexpr int kKeysPerBeep = 3;
constexpr int64_t kKeyAt_ms[kKeysPerBeep] = {30, 75, 120};

struct Round {
    int64_t sweepStart_ns;
    int64_t sweepEnd_ns;
    int64_t lastKey_ns;  // when the last of the keys was delivered
    int keys;
    char order[kKeysPerBeep];
    char speaker[16];  // the backend the session's launcher would get
};

bool readAll(int fd, void* to, size_t count) {
    auto* bytes = static_cast<char*>(to);
    while (count > 0) {
        const ssize_t n = read(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The child: a launcher's terminal session and speaker on the pty. Each
// round it announces a beep, plays it, and then collects keys.
[[noreturn]] void keyChild(int toParent, int fromParent, int rounds) {
    setenv("TERM", "xterm", 1);
    std::unique_ptr<TerminalSession> session = openTerminalSession("speaker_bench");
    if (!session) _exit(2);
    std::unique_ptr<HostSpeaker> speaker = openHostSpeaker(*session, STDIN_FILENO);
    const std::vector<ToneStep> sweep = speakerSweep();
    MouseDriver mouse;
    for (int r = 0; r < rounds; ++r) {
        char go;
        if (!readAll(fromParent, &go, 1)) break;
        Round round{};
        round.sweepStart_ns = nowNs();
        if (write(toParent, &round.sweepStart_ns, sizeof round.sweepStart_ns) < 0) break;
        speaker->playSweep(sweep);
        round.sweepEnd_ns = nowNs();
        KeyQueue keys;
        while (static_cast<int>(keys.size()) < kKeysPerBeep) {
            if (!session->pump(keys, mouse, 1000)) break;  // a second without keys: lost
        }
        round.lastKey_ns = nowNs();
        round.keys = static_cast<int>(keys.size());
        std::strncpy(round.speaker, speaker->name(), sizeof round.speaker - 1);
        for (int k = 0; k < kKeysPerBeep && k < round.keys; ++k) round.order[k] = static_cast<char>(keys[k] & 0xFF);
        if (write(toParent, &round, sizeof round) < 0) break;
    }
    session.reset();
    _exit(0);
}

void BM_KeysTypedDuringBeep(benchmark::State& state) {
    const int rounds = static_cast<int>(state.max_iterations);
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        state.SkipWithError("forkpty");
        return;
    }
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        keyChild(up[1], down[0], rounds);
    }
    close(up[1]);
    close(down[0]);

    // What the session draws must be read, or it would block on a full pty.
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (!done) {
            if (poll(&p, 1, 50) > 0 && read(master, buffer, sizeof buffer) <= 0) break;
        }
    });

    double worstAfterSweep_ms = 0, sumAfterSweep_ms = 0;
    int lost = 0, misordered = 0, measured = 0;
    std::string name;
    for (auto _ : state) {
        char go = 'g';
        int64_t start_ns = 0;
        if (write(down[1], &go, 1) != 1 || !readAll(up[0], &start_ns, sizeof start_ns)) {
            state.SkipWithError("the child session did not start (is stdout a terminal it can drive?)");
            break;
        }
        for (int k = 0; k < kKeysPerBeep; ++k) {
            monotonicTimer().sleepUntilNs(start_ns + kKeyAt_ms[k] * kNsPerMs);
            const char key = static_cast<char>('a' + k);
            if (write(master, &key, 1) != 1) break;
        }
        Round round{};
        if (!readAll(up[0], &round, sizeof round)) {
            state.SkipWithError("the child session ended");
            break;
        }
        lost += kKeysPerBeep - round.keys;
        for (int k = 0; k < round.keys; ++k) misordered += round.order[k] != 'a' + k;
        const double after_ms = static_cast<double>(round.lastKey_ns - round.sweepEnd_ns) / 1e6;
        worstAfterSweep_ms = std::max(worstAfterSweep_ms, after_ms);
        sumAfterSweep_ms += after_ms;
        ++measured;
        name = round.speaker;
    }
    done = true;
    drain.join();
    close(up[0]);
    close(down[1]);
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    state.SetLabel("speaker: " + name);
    state.counters["keys_lost"] = lost;
    state.counters["keys_misordered"] = misordered;
    state.counters["after_sweep_max_ms"] = worstAfterSweep_ms;
    state.counters["after_sweep_mean_ms"] = measured ? sumAfterSweep_ms / measured : 0;
}

BENCHMARK(BM_BeepBell)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeepWavRecorder)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeepAlsaDefault)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeepAlsaNull)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeepAlsaDefaultOpenedPerBeep)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeepAlsaNullOpenedPerBeep)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeepPcSpeaker)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeysTypedDuringBeep)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qlb

BENCHMARK_MAIN();
