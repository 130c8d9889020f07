/*
 * Keeps the shared theme in one relaxed atomic int, read and written from any thread without a
 * lock.
 */
#include "library/EditorTheme.h"

#include <atomic>

namespace
{
std::atomic<int> currentTheme { EditorTheme::classic };
}

namespace EditorTheme
{
int get() noexcept { return currentTheme.load (std::memory_order_relaxed); }
void set (int theme) noexcept { currentTheme.store (theme, std::memory_order_relaxed); }
} // namespace EditorTheme
