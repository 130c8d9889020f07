#pragma once

// The process-wide editor theme, shared by every instance of the plug-in in the
// process. Read by painting on the message thread and written by the library
// state file's loading on whichever thread constructs a processor.
namespace EditorTheme
{
constexpr int classic = 0; // "Classic (Metallic)", the value at start-up
constexpr int modern = 1;  // "Modern (Flat)"

int get() noexcept;
void set (int theme) noexcept;

// Every value other than the modern one draws the classic theme.
inline bool isModern() noexcept { return get() == modern; }
} // namespace EditorTheme
