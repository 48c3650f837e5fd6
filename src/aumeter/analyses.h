// The analyses that run in the same pass as the statistics, each on
// request: sine analysis (-t), loudness and true peak (-l), histograms of
// the samples and the error (-H) and levels over time (-w), with their
// text, JSON and CSV output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "msg.h"

struct AnalysisSettings {
  int sine;             // -t: 0 or 1
  double sineBandHz;    // -tb: N+D band limit, 0 = half the rate
  int loudness;         // -l: 0 or 1
  int histograms;       // -H: 0 or 1
  double blockSeconds;  // -w: 0 = off
  int fftLength;        // -n
  int quantSteps;       // -q: 0 = none
};

// The problem with the settings as an error text, or null. Also refuses
// CSV output of more than one analysis (csv = 1), as CSV holds one table.
const char* AnalysisSettingsProblem(const AnalysisSettings* s, int csv);

// 1 when the settings ask for none of the analyses: AnalysisAdd then
// reads nothing.
int AnalysisNone(const AnalysisSettings* s);

// 1 when CSV output is one of the analyses' tables rather than the
// spectrum.
int AnalysisCsvTable(const AnalysisSettings* s);

// One file's analyses; Begin sets them up, Add takes each block of frames
// (the first `withRef` of them also have a reference frame and an error
// e = x - ref), Finish ends them. One file at a time. Each returns the
// fatal error that stops the file ("error allocating memory", "error
// creating a temporary file", "error writing a temporary file").
MsgStatus AnalysisBegin(const AnalysisSettings* s, const char* name, double rate, int numChannel,
                        int withRef);
MsgStatus AnalysisAdd(const float* const* x, const float* const* ref, const float* const* e, long n,
                      long withRef);
MsgStatus AnalysisFinish();

// The report of the finished analyses: text after the statistics' table,
// JSON members of the file's object (each written as ,"key":value), or
// the CSV table's rows, with the header row first when header is 1 (the
// first file of a run: one header for all files).
void AnalysisText(FILE* out);
void AnalysisJson(FILE* out);
void AnalysisCsv(FILE* out, int header);
// Releases what the file's analyses hold.
void AnalysisEnd();
