// SPDX-License-Identifier: MIT
#include "emergency_clear.h"

#include <atomic>

#ifdef __unix__
#include "clear_lines.h"

#include <csignal>
#include <mutex>
#endif

namespace {

// Each slot holds a descriptor plus one, so the zero-initialised table is empty. Plain atomics:
// a signal may arrive while the table is being changed.
std::atomic<int> s_slots[EmergencyClear::kCapacity];

static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

void EmergencyClear::add(int descriptor)
{
    if (descriptor < 0)
        return;
    for (auto &slot : s_slots) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, descriptor + 1))
            return;
    }
}

void EmergencyClear::remove(int descriptor)
{
    if (descriptor < 0)
        return;
    for (auto &slot : s_slots) {
        int expected = descriptor + 1;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

#ifdef __unix__

void EmergencyClear::clearAll()
{
    for (const auto &slot : s_slots) {
        const int descriptor = slot.load() - 1;
        if (descriptor < 0)
            continue;
        clearLinesNow(descriptor);
    }
}

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void onFatalSignal(int signalNumber)
{
    EmergencyClear::clearAll();
    // SA_RESETHAND has restored the default action: raised again, the signal ends the process
    // as it would have without us, core dump included, once this handler returns.
    ::raise(signalNumber);
}

} // namespace

void EmergencyClear::installFatalSignalHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Its own stack, so a stack overflow still reaches the handler.
        static char alternateStack[64 * 1024];
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        ::sigaltstack(&stack, nullptr);

        struct sigaction action = {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        for (int signalNumber : kFatalSignals)
            ::sigaction(signalNumber, &action, nullptr);
    });
}

#else

void EmergencyClear::clearAll() {}
void EmergencyClear::installFatalSignalHandler() {}

#endif
