// The three phases: split the tape into chunks, render each chunk to WAV, and
// convert each chunk to a TAP that begins with a header. Each phase reports
// line by line through its host and never throws for a failure it can name.
#pragma once

#include "tool_runner.h"
#include "working_folders.h"

#include <functional>
#include <string>

namespace havrelin {

// What a phase needs from the window around it.
struct PhaseHost {
    std::function<void(const std::string&)> log;
    ToolWait wait;  // keeps the window painted; ends the tool when the window goes away
};

// The three lines that end a phase in which everything went well.
std::string phase_banner(char letter);

// Every phase: a tool's messages after a run that worked follow the line of
// its chunk as "ATTENZIONE: " lines; a failed run's reason ends its error
// line, and the files that run wrote or changed are removed. A symbolic link
// in place of a working folder is an error line, and nothing is removed or
// written through it; a folder swapped while the phase runs ends the phase.
// File operands follow "--", so that a path beginning with "-" is no option.

// Phase A: empties the split folder of chunk files and runs tzxsplit into it.
void split_phase(const WorkingFolders& folders, const std::string& input_file, const PhaseHost& host);

// Phase B: one WAV per chunk with tzxplay; the WAV folder keeps its old files.
void wav_phase(const WorkingFolders& folders, const PhaseHost& host);

// Phase C: empties the TAP folder of TAP files, makes one TAP per chunk with tzxtap and puts
// a header in front of each one that lacks it; a TAP the repair refuses (not a
// regular file, not a TAP it can describe, not writable) is removed.
void tap_phase(const WorkingFolders& folders, const PhaseHost& host);

}  // namespace havrelin
