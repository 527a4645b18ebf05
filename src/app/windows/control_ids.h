// The control identifiers of the Windows window, which its test driver finds
// the controls by.
#pragma once

namespace havrelin::controls {

inline constexpr int about_button = 101;
inline constexpr int file_entry = 102;
inline constexpr int browse_button = 103;
inline constexpr int split_button = 104;
inline constexpr int wav_button = 105;
inline constexpr int tap_button = 106;
inline constexpr int log_area = 107;
inline constexpr int select_label = 108;
inline constexpr int actions_label = 109;

// In an About dialog.
inline constexpr int about_close = 201;
inline constexpr int about_link = 202;

}  // namespace havrelin::controls
