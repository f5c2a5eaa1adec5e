#include "host/app/signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>
#include <stop_token>
#include <string>
#include <thread>

#include "host/firmware/fault.h"
#include "host/firmware/kernel.h"

namespace host::app {
namespace {

struct Watched {
  int number;
  const char* name;
};
constexpr std::array<Watched, 4> kWatched = {{
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGTERM, "SIGTERM"},
}};

// How often the watch looks whether it is to end. It is also woken at its
// end: every run would otherwise wait up to one poll when the program
// exits.
constexpr long kPollNs = 50'000'000;
// The wake-up: one of the watched signals, queued by the program itself to
// the watch's thread with this value, so that no signal from outside can
// be taken for it.
constexpr int kWakeSignal = SIGHUP;
constexpr int kWakeValue = 0x504C4B;

bool is_wake(const siginfo_t& info) {
  return info.si_code == SI_QUEUE && info.si_pid == getpid() &&
         info.si_value.sival_int == kWakeValue;
}

sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const Watched& w : kWatched) sigaddset(&set, w.number);
  return set;
}

std::atomic<bool> armed{false};

// Outside a run a signal does what it does to any program: the watch lets
// it through to its default action, which ends the process.
void let_through(int number) {
  signal(number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(number);
}

void watch(std::stop_token stop, sigset_t set) {
  const timespec poll{0, kPollNs};
  while (!stop.stop_requested()) {
    siginfo_t info{};
    const int number = sigtimedwait(&set, &info, &poll);
    if (number < 0 || is_wake(info)) continue;
    if (!armed) {
      let_through(number);
      continue;
    }
    for (const Watched& w : kWatched) {
      if (w.number != number) continue;
      host::fw::request_stop(
          host::fw::Stop(host::fw::StopCause::signal,
                         std::string("ended by ") + w.name + "; the settings are saved", number));
    }
  }
}

}  // namespace

struct SignalWatch::State {
  std::jthread thread;
};

SignalWatch::SignalWatch() : state_(std::make_unique<State>()) {
  const sigset_t set = watched_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  state_->thread = std::jthread(watch, set);
}

SignalWatch::~SignalWatch() {
  state_->thread.request_stop();
  sigval value{};
  value.sival_int = kWakeValue;
  pthread_sigqueue(state_->thread.native_handle(), kWakeSignal, value);
}

SignalsEndTheRun::SignalsEndTheRun() {
  armed = true;
}
SignalsEndTheRun::~SignalsEndTheRun() {
  armed = false;
}

}  // namespace host::app
