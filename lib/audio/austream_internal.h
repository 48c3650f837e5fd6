// Inside the AU stream layer: the record of an open stream, for austream.cpp
// and the layer's white-box tests only. Everyone else holds an AuStream
// through the functions of austream.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "austream.h"

// One open stream. Counts are of 16-bit values over all channels. They are
// 64-bit so that long streams never overflow them.
struct AuStream {
  FILE* file;                  // stream mode; stdin/stdout for "-"
  int fd;                      // descriptor mode; -1 in stream mode
  int positionedFd;            // input: descriptor of positioned reads, -1 none
  std::int64_t currentSample;  // values read or written since the open
  int eof;                     // input ended, a read or a write failed; never cleared
  int writeMode;               // 0 input, 1 output
  int rawMode;                 // 0 AU header, 1 headerless, 2 headerless byte-swapped
  int pendingByte;             // byte carried between descriptor transfers, or -1
  unsigned char* buffer;       // descriptor mode transfer buffer (8192 bytes)
  unsigned char* fileBuffer;   // stream mode, named files: the stdio buffer
  std::int64_t headerOffset;   // output: where the header starts, -1 when the output
                               // cannot be repositioned or only appends
  char* name;                  // copy of the name opened, for messages
  std::int64_t declaredBytes;  // input: data size from the header, -1 unknown
  int readError;               // input: errno of the first read error, 0 none
  int interrupted;             // output: a write waiting for a stalled reader was
                               // interrupted by a signal that stops the run
  std::int64_t positionedAt;   // input: byte offset of the position positioned
                               // reads count from
};
