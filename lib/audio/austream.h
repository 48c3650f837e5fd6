// AU stream layer: moves 16-bit sample values between memory and an AU file,
// standard input or standard output ("-"), with or without the AU header.
// It is the lower half of the audio file library: the audio file layer
// (audiofile.h) opens every file through AuOpenRead and AuOpenWrite.
//
// Names: exactly "-" is standard input for the read openers and standard
// output for the write openers; any other text, "--" included, is a file
// name. The layer does not keep the name after the open returns.
//
// Two choices per stream, fixed at the open:
// - I/O mode. Stream mode (nonBlocking 0, what AuOpenRead/AuOpenWrite use)
//   goes through stdio; a named file gets a 256 KiB stdio buffer (two fixed
//   buffers serve the two files a program keeps open; any further file
//   allocates its own, or keeps stdio's default buffer without the memory).
//   Descriptor mode (nonBlocking non-zero) goes through an unbuffered file
//   descriptor and the stream's own 8192-byte buffer, one system call per
//   transfer of at most 8192 bytes. The layer never makes the descriptor
//   non-blocking; it only copes with one that the caller made so (a read or
//   write that would block ends the call early, see AuReadData and
//   AuWriteData). Every descriptor-mode open warns that the mode is not
//   supported ("...: NONBLOCKING - Unsupported mode in WIN32!") and returns
//   the stream all the same, working with ordinary blocking transfers.
// - Header mode. rawMode 0: the stream carries an AU header (magic ".snd",
//   big-endian header words, 16-bit linear big-endian samples). rawMode
//   non-zero: bare samples without a header; rawMode 2 exchanges the two
//   bytes of every sample (little-endian data).
//
// Failures: a fault of the input or output (cannot open, header rejected,
// cannot write the header) prints one warning line through MsgWarning and
// the opener returns null with nothing left open or allocated. Running out
// of memory for the stream ends the process through MsgExit with status -1.
// A read or write that fails later sets eof; see each operation. Only the
// operations named here print and end the process: each is a thin wrapper
// of the ...Status function of the same name at the end of this header,
// which prints no message and never ends the process.
//
// Interrupted runs (interrupt.h): once a signal has asked the run to stop, a
// stream-mode read ends early with the values so far and reads nothing more
// (eof not set, nothing reported), and a stream-mode write that waits for a stalled
// reader ends without a failure; AuClose then drops the bytes still
// buffered for that output instead of waiting for the reader again.
//
// Process-wide state (single-threaded), the stream records hold the rest:
// - the debug level of AuInit;
// - the two pooled 256 KiB stdio buffers of named files and their in-use
//   flags (a buffer allocated per file made a run over 2000 files 1.45x
//   slower, bench/audio_copy.sh);
// - the 64 KiB transfer array of stream mode, shared by every stream and
//   holding nothing between calls (in each record it would put a 64 KiB
//   allocation into every open, with the effect on out-of-memory messages
//   that audiofile.h tells for its scratch arrays).
// Any number of streams may be open at once.
#pragma once

#include <cstdint>
#include <cstdio>

#include "auheader.h"

// One open stream, owned by the caller from a successful open until AuClose,
// which frees it. Opaque: its fields are the layer's own.
struct AuStream;

// Sets the layer's debug level (0 at start; neither program calls this).
// Traces go to standard error: a non-zero level prints "AuInit:
// debugLevel=%d", the opens and AuClose; above 1 also every transfer.
void AuInit(int debugLevel);

// Opens fileName ("-": standard input) for reading and, in header mode,
// reads and checks the AU header: magic ".snd", header size at least 24
// (the bytes behind the six header words are skipped), encoding 3 (16-bit
// linear), at least one channel. Stores the channel count and the sample
// rate (-1 and -1.0 without a header) and the count of 16-bit values in
// numSample: the header's data size / 2, or, when the data size word has its
// top bit set (0xFFFFFFFF is "unknown") or without a header, (input size -
// header size) / 2 where the input can be repositioned, else -1. Headerless,
// rawHeaderSize bytes are skipped first (none when 0 or less). fdOut, when
// not null, receives the descriptor (-1 in stream mode).
// Returns the stream, or null after one warning:
//   "AuOpenReadNB: Can not open \"%s\""
//   "AuOpenReadNB: Can not rewind \"%s\"" (a repositionable input that does
//     not go back to its start after its size was taken)
//   "AuOpenReadNB: Wrong magic string in \"%s\"" (also for inputs of fewer
//     than 4 bytes)
//   "AuOpenReadNB: Unsupported audio format or header error in \"%s\""
//     (also when the input ends inside the header)
// A read error inside the header first prints "AuOpenReadNB: Can not read
// \"%s\": <system error text>" (recorded for the exit status, MsgNoteFailure)
// and then the warning the bytes missing give.
// A rejected named file is closed; standard input stays open.
AuStream* AuOpenReadNB(const char* fileName, int nonBlocking, int rawMode, int rawHeaderSize,
                       int* numChannel, float* fSample, std::int64_t* numSample, int* fdOut);

// Opens fileName ("-": standard output) for writing, creating or truncating
// a named file (permission bits 0666 less the umask), and in header mode
// writes the 28-byte AU header at once: data size 0xFFFFFFFF ("unknown")
// until AuClose, encoding 3, the rate word AuRateWord(fSample), numChannel,
// four zero info bytes (AuEncodeHeader, auheader.h). fdOut as for AuOpenReadNB.
// Returns the stream, or null after one warning:
//   "AuOpenWriteNB: Can not open \"%s\""
//   "AuOpenWriteNB: Can not write to \"%s\"" (the header did not go out;
//     the stream is closed again; recorded for the exit status)
AuStream* AuOpenWriteNB(const char* fileName, int nonBlocking, int rawMode, int numChannel,
                        float fSample, int* fdOut);

// Reads up to numSample values into data (high byte first, exchanged with
// rawMode 2) and returns the number stored; currentSample grows by it. A
// result below numSample means the input ended or a read failed: eof is set
// and every later call returns 0 at once. An odd last byte of the input has
// no partner and is dropped. Entries behind the last one stored are left as
// they were in stream mode and set to 0 in descriptor mode. In descriptor
// mode a read that would block ends the call with the values so far, eof
// not set; an odd byte read waits for its partner in the next call. Reading
// never stops at the header's data size. When the input ends in this call:
// a read error (anything but the end of the input) prints the warning
// "AuReadData: Can not read \"<name>\": <system error text>" and is recorded
// for the exit status (MsgNoteFailure); an AU input whose data end before
// the header's data size prints the warning "AuReadData: \"<name>\" ends
// after <n> of <size> data bytes" (n counts whole values) and is not
// recorded. On an output: "AuReadData: stream not in read mode" through
// MsgExit with status 1.
std::int64_t AuReadData(AuStream* stream, short* data, std::int64_t numSample);

// Writes numSample values of data and returns the number handed to the
// output; currentSample grows by it. Stream mode returns numSample always
// and goes on writing after a failure. Descriptor mode stops at a failure,
// and at a write that would block (the values taken so far count; a value
// whose high byte went out counts too, its low byte leads the next call's
// first transfer). Once a write has failed, in this call or an earlier one,
// the warning "AuWriteDate: Can not write to au stream" ends this and every
// later call on the stream; the first failure of a stream is recorded for
// the exit status (MsgNoteFailure). On an input: "AuWriteData: audio file not in
// write mode" through MsgExit with status 1.
std::int64_t AuWriteData(AuStream* stream, const short* data, std::int64_t numSample);

// Finishes and frees the stream. An output with an AU header that can be
// repositioned (a named file, or standard output redirected to a file not
// opened for appending) gets its data size word rewritten: twice
// currentSample, or 0xFFFFFFFF when that does not fit (AuDataSizeWord); on a
// pipe or terminal the word stays 0xFFFFFFFF and nothing is reported. Then a
// named file is closed; standard input and output stay open (bytes of
// standard output still buffered leave at its next flush or at the process
// end, after anything written there later). A failure that shows only here
// (when buffered bytes leave, the header is fixed or the file is closed),
// unless an earlier write failure was reported, prints "AuClose: Can not
// write to \"<name>\": <system error text>" and is recorded for the exit
// status (MsgNoteFailure).
void AuClose(AuStream* stream);

// Frees the stream after a fatal error of its caller, leaving the file as
// an end of the process at that moment would: no trace, no warning, no
// failure recorded, and an output's header keeps the data size it was
// opened with. A named file is closed, the bytes still buffered for it
// written out and any failure to do so ignored; standard input and output
// stay open, with their buffered bytes left to the next flush or to the
// process end; in descriptor mode a byte held back for the next transfer is
// dropped.
void AuAbandon(AuStream* stream);

// 1 once the input has ended, a read has failed or a write has failed
// (never cleared), else 0.
int AuEnded(const AuStream* stream);
// The count of 16-bit values read or written since the open (stream mode
// counts every value handed to AuWriteData, whether or not it went out).
std::int64_t AuGetCurrentSample(const AuStream* stream);

// Positioned reads, so that several threads can read parts of one input at
// once. AuPositionedValues returns the whole values a stream-mode input
// holds from its position on, as the file's size gives them at the call,
// and takes that position for AuReadValuesAt; -1 when the input cannot be
// read so: an output, descriptor mode, an input that has ended, one that is
// not a regular file (a pipe, a terminal), and while transfers are traced
// (AuInit above 1). It reads and reports nothing and moves nothing.
std::int64_t AuPositionedValues(AuStream* stream);
// Reads numSample values from the value `at` past the position taken by
// AuPositionedValues on into data, as AuReadData would store them, without
// moving the position, reporting or changing the stream: calls on one
// stream may run on several threads at once (and no other operation on it
// meanwhile). Returns the values stored, fewer when the file has become
// shorter since or a read failed (*error: the system's error code, else
// 0); entries behind them are left as they were. 0 without a position taken.
std::int64_t AuReadValuesAt(const AuStream* stream, std::int64_t at, short* data,
                            std::int64_t numSample, int* error);

// AuOpenReadNB(fileName, 0, 0, 0, numChannel, fSample, numSample, nullptr):
// stream mode with an AU header, as the audio file layer opens every input.
AuStream* AuOpenRead(const char* fileName, int* numChannel, float* fSample,
                     std::int64_t* numSample);
// AuOpenWriteNB(fileName, 0, 0, numChannel, fSample, nullptr): stream mode
// with an AU header, as the audio file layer opens every output.
AuStream* AuOpenWrite(const char* fileName, int numChannel, float fSample);

// The status-returning layer, for callers that must not end the process (a
// fuzz target, a program that wants to go on). What an operation above
// prints as a warning it hands to the report's warning function, at the same
// moment, so that the texts keep their place among the bytes written; what
// it ends the process with (a transfer in the wrong direction, no memory)
// it hands to the report's fatal function, and unless that ends the process
// it returns in the report as kAuFatal with the exit status and the text of
// MsgExit, the operation returning at once: a null stream, 0 values.
enum AuStatus { kAuOk = 0, kAuFatal = 1 };

struct AuReport {
  // Receives each warning line (the text MsgWarning would print after the
  // program name); failure is 1 when the line reports a failure that the
  // exit status must show (what the named operations count with
  // MsgNoteFailure). Null drops the warnings.
  void (*warning)(void* context, const char* text, int failure);
  // Receives a fatal condition at the moment it arises, with the exit status
  // and the text MsgExit would print; it may end the process (the named
  // operations' report does, through MsgExit). When it returns, or is null,
  // the condition is recorded below and the operation returns at once.
  void (*fatal)(void* context, int exitCode, const char* text);
  void* context;  // passed to warning and fatal
  // kAuOk until an operation meets a fatal condition; never reset by the
  // operations, so one report may serve many calls.
  AuStatus status;
  int exitCode;           // with kAuFatal: the status MsgExit would end with
  const char* fatalText;  // with kAuFatal: the text MsgExit would print
};

// The operations above, reporting through report instead of printing; same
// results, traces and effects on the stream. After a fatal condition the
// stream is unchanged (a failed open leaves nothing allocated).
AuStream* AuOpenReadNBStatus(const char* fileName, int nonBlocking, int rawMode, int rawHeaderSize,
                             int* numChannel, float* fSample, std::int64_t* numSample, int* fdOut,
                             AuReport* report);
AuStream* AuOpenWriteNBStatus(const char* fileName, int nonBlocking, int rawMode, int numChannel,
                              float fSample, int* fdOut, AuReport* report);
std::int64_t AuReadDataStatus(AuStream* stream, short* data, std::int64_t numSample,
                              AuReport* report);
std::int64_t AuWriteDataStatus(AuStream* stream, const short* data, std::int64_t numSample,
                               AuReport* report);
void AuCloseStatus(AuStream* stream, AuReport* report);
// Ends positioned reads: moves the position on by numSample values (those
// read with AuReadValuesAt from its start), as reading them would
// (currentSample grows by it), without reading them again; the next
// AuReadData goes on behind them. Positioned reads then need a new
// AuPositionedValues. When the input cannot be repositioned it ends as at a
// read error ("AuReadData: Can not read ..." as above, eof set).
void AuPassValuesStatus(AuStream* stream, std::int64_t numSample, AuReport* report);
