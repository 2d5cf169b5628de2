// SPDX-License-Identifier: MIT
#pragma once

// The last line of defence for the relays: the descriptors of the open serial devices, kept in
// a fixed-size lock-free table, and a handler for the fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) that clears the break and drops DTR and RTS on each of them with plain
// ioctl calls before the signal takes its default course (the crash still dumps core).
namespace EmergencyClear {

// The table holds this many devices; one beyond it goes unguarded (the panel opens at most 7).
inline constexpr int kCapacity = 16;

// Called by the line library right after a device opens and right before it closes.
void add(int descriptor);
void remove(int descriptor);

// Async-signal-safe: closes the line gate (no write of any other thread after this one's),
// then break off, DTR and RTS off on every registered descriptor.
void clearAll();

// Installs the fatal-signal handler, once per process; later calls do nothing.
void installFatalSignalHandler();

// Gives the calling thread a stack of its own for the handler, so that a stack overflow on it
// still reaches the net: first thing in every thread the program starts (the main thread's
// comes with installFatalSignalHandler()). False when the system refused it.
bool giveThreadAlternateStack();

} // namespace EmergencyClear
