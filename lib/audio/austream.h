// AU stream layer: moves 16-bit sample values between memory and an AU file,
// standard input or standard output ("-"), with or without the AU header.
#pragma once

#include <cstdint>
#include <cstdio>

// One open stream. Counts are of 16-bit values over all channels. They are
// 64-bit so that long streams never overflow them.
struct AuStream {
  FILE* file;           // stream mode; stdin/stdout for "-"
  int fd;               // descriptor mode; -1 in stream mode
  long currentSample;   // values read or written since the open
  int eof;              // input ended, a read or a write failed; never cleared
  int writeMode;        // 0 input, 1 output
  int rawMode;          // 0 AU header, 1 headerless, 2 headerless byte-swapped
  unsigned char* buffer;  // descriptor mode transfer buffer (8192 bytes)
  int pendingByte;      // byte carried between descriptor transfers, or -1
  unsigned char* fileBuffer;  // stream mode, named files: the stdio buffer
  long headerOffset;    // output: where the header starts, -1 when the output
                        // cannot be repositioned or only appends
  char* name;           // copy of the name opened, for messages
  long declaredBytes;   // input: data size from the header, -1 unknown
  int readError;        // input: errno of the first read error, 0 none
};

void AuInit(int debugLevel);

AuStream* AuOpenReadNB(const char* fileName, int nonBlocking, int rawMode,
                       int rawHeaderSize, int* numChannel, float* fSample,
                       long* numSample, int* fdOut);
AuStream* AuOpenWriteNB(const char* fileName, int nonBlocking, int rawMode,
                        int numChannel, float fSample, int* fdOut);

// Returns the number of values stored in data. When the input ends in this
// call: a read error (anything but the end of the input) prints the warning
// "AuReadData: Can not read \"<name>\": <system error text>" and is recorded
// for the exit status (MsgNoteFailure); an AU input whose data end before
// the header's data size prints the warning "AuReadData: \"<name>\" ends
// after <n> of <size> data bytes" (n counts whole values) and is not
// recorded. Reading never stops at the data size.
long AuReadData(AuStream* stream, short* data, long numSample);
// Returns the number of values written.
long AuWriteData(AuStream* stream, const short* data, long numSample);

// Fixes the data size of a repositionable output, closes the file (never the
// standard streams) and frees the stream.
void AuClose(AuStream* stream);
// Write failures of an output: the first one on a stream is recorded for the
// exit status (MsgNoteFailure), at a write, at the header and at AuClose. A
// failure that shows only in AuClose (when buffered bytes leave, or the file
// is closed) prints the warning "AuClose: Can not write to \"<name>\":
// <system error text>" there.

AuStream* AuOpenRead(const char* fileName, int* numChannel, float* fSample,
                     long* numSample);
AuStream* AuOpenWrite(const char* fileName, int numChannel, float fSample);

// The data size word written on close for a count of values: twice the
// count, or 0xFFFFFFFF ("unknown") when that does not fit a non-negative
// 32-bit word.
std::uint32_t AuDataSizeWord(long numValues);

// The sample rate word written into the header: the integer part of
// fSample + 0.5, saturated to the int range; NaN gives 0.
int AuRateWord(float fSample);
