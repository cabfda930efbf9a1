// Inside the Windows back end's waiting primitives (sync_win32.cpp): the stand-in used where the
// system has no WaitOnAddress (Vista, 7), and which of the two is in use. Only the back end and
// its tests include this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tk::sys::win32 {

// The timeout of a wait without one.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

// Whether WaitOnWord and the rest go to the system's WaitOnAddress and WakeByAddress*; false
// where the stand-in below serves them.
bool UsesSystemAddressWait();

// The stand-in, with WaitOnAddress's contract for one 32-bit word: sleeps while `word` holds
// `expected`, for at most `milliseconds` (kWaitForever: no limit), until a wake of this word.
// False when the time ran out; true when woken, when the word did not hold `expected`, or
// spuriously (callers re-check).
bool FallbackWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t milliseconds);
// Wakes the longest-waiting sleeper of `word`, or all of them; sleepers of other words sleep on.
void FallbackWakeOne(std::atomic<std::uint32_t>& word);
void FallbackWakeAll(std::atomic<std::uint32_t>& word);
// Which of the stand-in's lists of sleepers a word's sleepers wait in: words of the same bucket
// share one list and its lock. For tests, to pick words that do.
std::size_t FallbackBucket(const void* address);

}  // namespace tk::sys::win32
