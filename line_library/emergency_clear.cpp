// SPDX-License-Identifier: MIT
#include "emergency_clear.h"

#include <atomic>

#ifdef __unix__
#include "clear_lines.h"
#include "line_gate.h"

#include <csignal>
#include <memory>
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
    // No other thread of ours may switch a line on again once these writes are made.
    LineGate::closeAndDrain();
    for (const auto &slot : s_slots) {
        const int descriptor = slot.load() - 1;
        if (descriptor < 0)
            continue;
        clearLinesNow(descriptor);
    }
}

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAlternateStackSize = 64 * 1024;

// A thread's own stack for the handler, so that a stack overflow still reaches it; given back
// (switched off first) as the thread ends.
struct AlternateStack {
    std::unique_ptr<char[]> memory;

    ~AlternateStack()
    {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

bool useAlternateStack(char *memory)
{
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    return ::sigaltstack(&stack, nullptr) == 0;
}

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
        // The main thread's own stack for it; every thread the program starts gets one too.
        static char alternateStack[kAlternateStackSize];
        useAlternateStack(alternateStack);

        struct sigaction action = {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        for (int signalNumber : kFatalSignals)
            ::sigaction(signalNumber, &action, nullptr);
    });
}

bool EmergencyClear::giveThreadAlternateStack()
{
    thread_local AlternateStack stack;
    if (stack.memory)
        return true;
    auto memory = std::make_unique<char[]>(kAlternateStackSize);
    if (!useAlternateStack(memory.get()))
        return false;
    stack.memory = std::move(memory);
    return true;
}

#else

void EmergencyClear::clearAll() {}
void EmergencyClear::installFatalSignalHandler() {}
bool EmergencyClear::giveThreadAlternateStack()
{
    return true;
}

#endif
