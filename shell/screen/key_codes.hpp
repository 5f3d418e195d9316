#pragma once

// The key codes the program reads: the characters of the keys that have one,
// and the PC keyboard scan codes of those that do not (they arrive as
// character 0 followed by the scan code).
namespace vexo::keys {

inline constexpr unsigned char kBackspace = 8;
inline constexpr unsigned char kTab = 9;
inline constexpr unsigned char kEnter = 13;
inline constexpr unsigned char kEscape = 27;
inline constexpr unsigned char kDelete = 127;

// Ctrl with a letter types 1 (Ctrl+A) to 26 (Ctrl+Z); with "[" it types
// Escape, with a backslash and "]" these two.
inline constexpr unsigned char kControlA = 1;
inline constexpr unsigned char kControlBackslash = 28;
inline constexpr unsigned char kControlRightBracket = 29;

namespace scan {
inline constexpr unsigned char kShiftTab = 15;
inline constexpr unsigned char kF1 = 59;  // F1 to F10 are 59 to 68
inline constexpr unsigned char kF10 = 68;
inline constexpr unsigned char kHome = 71;
inline constexpr unsigned char kUp = 72;
inline constexpr unsigned char kPageUp = 73;
inline constexpr unsigned char kLeft = 75;
inline constexpr unsigned char kKeypadCentre = 76;  // keypad 5 with Num Lock off
inline constexpr unsigned char kRight = 77;
inline constexpr unsigned char kEnd = 79;
inline constexpr unsigned char kDown = 80;
inline constexpr unsigned char kPageDown = 81;
inline constexpr unsigned char kInsert = 82;
inline constexpr unsigned char kDeleteKey = 83;
inline constexpr unsigned char kF11 = 133;
inline constexpr unsigned char kF12 = 134;
}  // namespace scan

}  // namespace vexo::keys
