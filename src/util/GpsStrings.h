// Small text routines and the delay that keeps its caller's work served. Texts are 8-bit strings
// handled byte by byte; the only white space these routines know is the space character.
#pragma once

#include <cstdint>
#include <string>

class TWaitHook;

std::string UpperText(const std::string& text);
// The folder that holds the running program file, without a trailing separator.
std::string ProgramFolder();
// Returns once ms milliseconds have passed, serving `wait` meanwhile (hand-overs and window
// events, when it is the window's). Blocks between passes instead of spinning. 0 or less
// returns at once.
void WaitMs(std::int32_t ms, TWaitHook& wait);
std::string TrimLeading(const std::string& text);
std::string TrimTrailing(const std::string& text);
std::string TrimBoth(const std::string& text);
bool IsBlank(const std::string& text);
// Field n (from 1) of a comma-separated text, trimmed of spaces, or the default.
std::string GetField(const std::string& text, std::int32_t n, const std::string& defaultText);

// The folder part of a program path: everything up to its last separator or colon, less one
// trailing separator. Split out so it can be checked with Windows and Linux paths alike.
std::string FolderOfPath(const std::string& path, char separator);

// A line as it may reach a terminal or a pipe: every byte that could break the line structure
// or drive a terminal (0x9b is a terminal's CSI in 8-bit mode), that is every byte outside
// 0x20-0x7e except tab, becomes "\x" and two lowercase hex digits.
std::string EscapeLine(const std::string& line);
