// Progress line: while a run lasts longer than about a second, one line on
// standard error shows the seconds of audio done, the percentage when the
// length is known and the speed as a multiple of real time. It is rewritten
// in place ("\r") and erased at the end, and before every message line of
// msg.h, so that no message lands in the middle of it. It appears only when
// standard error is a terminal, the process is not a background job of that
// terminal, and the progress line is enabled.
//
// Process-wide state: the one progress line of the process on its standard
// error (enabled, the run's rate, start, total, and what is shown).
#pragma once

#include <cstdint>

// Switches the progress line off (0) or on (default) for the process.
void ProgressEnable(int on);

// The switch that turns the progress line off, and its line of the usage
// text (the layout of the usage text's switch lines, with its line end).
extern const char kProgressOffSwitch[];
extern const char kProgressUsageLine[];

// Starts the progress of one run: framesPerSecond of audio, the
// position the run starts at and the total frames (-1 when unknown), all in
// frames. Nothing is shown before about a second has passed.
void ProgressBegin(double framesPerSecond, std::int64_t startFrame, std::int64_t totalFrames);

// The position reached, in frames. Cheap enough to call after every block:
// the line is redrawn a few times a second at most.
void ProgressUpdate(std::int64_t frame);

// Erases the line, if shown, and ends the run's progress.
void ProgressEnd(void);
