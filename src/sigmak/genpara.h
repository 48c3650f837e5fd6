// Generator parameter sets: the line format of sigmak's parameter lines and
// files, the segment list, and the generator settings that control lines may
// set. AddPara and ReadParaFile end the process through MsgExit with code 1
// on every error; GenAddPara and GenReadParaFile hand it back instead.
#pragma once

#include "msg.h"

// Amplitude pairs a segment carries (channels 1 to 10).
constexpr int kGenMaxChan = 10;

// One waveform or noise segment. The fields up to next are the segment as the
// line gave it; the ones behind it are derived once by AddPara from those
// fields with exactly the operations GenSample would otherwise repeat for
// every sample, so the values are the same.
struct GenParaSet {
  char wave;                      // 's' 'u' 't' 'q' 'p' or 'n'
  double ts;                      // start time [s]
  double td;                      // duration [s]; active for ts <= t < ts + td
  double fs;                      // frequency at the start [Hz]
  double fe;                      // frequency at the end [Hz]
  double p;                       // start phase [cycles]
  double amplStart[kGenMaxChan];  // start amplitude per channel [FS]
  double amplEnd[kGenMaxChan];    // end amplitude per channel [FS]
  double lastPhase;               // phase at the previous active sample; -1.0 before
  GenParaSet* next;               // the segment added before this one
  double tEnd;                    // ts + td
  double sweep;                   // ((fe - fs) / td) / 2
  double amplSlope[kGenMaxChan];  // (amplEnd[c] - amplStart[c]) / td
};

// The generator settings and the segment list. sigmak holds one instance
// for the whole run and its switch table points into it; the control lines
// "f", "c" and "a" set sampFreq, numChan and amplFact unless the switch was
// given. A fresh instance holds the program's initial values.
struct GenSettings {
  double sampFreq = 8000.0;   // -s [Hz]
  int numChan = 1;            // -c
  double amplFact = 32767.0;  // -a
  double start = 0.0;         // -ts [s]
  double duration = -1.0;     // -td [s]; -1.0 and raised by segments when not given
  int sampFreqGiven = 0;
  int numChanGiven = 0;
  int amplFactGiven = 0;
  int durationGiven = 0;
  int debugLevel = 0;  // -d; "AddPara: %s" traces from 2 on
  // The segment list, most recently added segment first.
  GenParaSet* paraList = nullptr;
};

// Takes one parameter-set line (cut in place at its first newline): adds a
// segment at the head of gen->paraList, sets a setting of gen, or does
// nothing (empty line, comment, control line whose switch was given).
// Numbers are parsed in place (the text is modified temporarily and
// restored).
void AddPara(GenSettings* gen, char* line);

// Hands every line of the file (standard input for "-") to AddPara; a CR
// before the LF is dropped. A line of more than 254 characters before its
// line end, or one holding a zero byte, ends the process (status 1) with
// "generator parameter file <path>: line <n> longer than 254 characters" or
// "generator parameter file <path>: line <n> holds a zero byte".
void ReadParaFile(GenSettings* gen, const char* path);

// AddPara and ReadParaFile, returning the error (with its message) instead of
// ending the process. A line in error adds nothing; the lines of a file
// before it stay added, and the file is closed (standard input stays open).
MsgStatus GenAddPara(GenSettings* gen, char* line);
MsgStatus GenReadParaFile(GenSettings* gen, const char* path);

// Frequency in Hz of a MIDI note number (not rounded): 440 * e^(ln 2 * (n - 69) / 12).
double GenMidiToHz(double note);
