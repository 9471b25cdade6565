#include "platform/host/speaker_timer.h"

#include <cerrno>
#include <ctime>

namespace qlb {

namespace {

class MonotonicTimer : public SpeakerTimer {
public:
    int64_t nowNs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    }

    void sleepUntilNs(int64_t deadline_ns) override {
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000);
        // A signal (SIGWINCH while the user resizes) must not cut a tone
        // short; with an absolute deadline the wait simply resumes.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

}  // namespace

SpeakerTimer& monotonicTimer() {
    static MonotonicTimer timer;
    return timer;
}

int64_t sweepDurationMs(std::span<const ToneStep> steps) {
    int64_t total_ms = 0;
    for (const ToneStep& step : steps) {
        if (step.duration_ms > 0) total_ms += step.duration_ms;
    }
    return total_ms;
}

}  // namespace qlb
