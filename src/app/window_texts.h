// The window's texts, the same on every face (Qt on Linux, the Windows API).
#pragma once

namespace window_texts {

inline constexpr char title[] = "Havrelin V13 - by Brenmoor";
inline constexpr char about_button[] = "About";
inline constexpr char select_label[] = "1. Seleziona file .TZX:";
inline constexpr char browse_button[] = "Sfoglia";
inline constexpr char actions_label[] = "2. Azioni Sequenziali:";
inline constexpr char split_button[] = "FASE A: SPLIT TZX";
inline constexpr char wav_button[] = "FASE B: GENERA WAV";
inline constexpr char tap_button[] = "FASE C: GENERA TAP (HARDWARE FIX)";
inline constexpr char warning_title[] = "Attenzione";
inline constexpr char no_file_warning[] = "Seleziona prima un file .TZX!";

// The About dialog.
inline constexpr char about_title[] = "Informazioni";
inline constexpr char about_name[] = "Havrelin";
inline constexpr char about_author[] = "Autore: Brenmoor";
inline constexpr char about_close[] = "Chiudi";
// The project's web site: a reserved documentation host until it has its own.
inline constexpr char about_host[] = "havrelin.example";

}  // namespace window_texts
