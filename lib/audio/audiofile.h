// Audio file layer: blocks of float samples per channel (or interleaved)
// exchanged with AU files or the standard streams, with rounding, clipping,
// clip counts, positions before the start of the file and forward seeking.
// It is what the programs see of audio files; underneath, every file is an
// AuStream (austream.h) in stream mode with an AU header, 16-bit linear.
//
// Samples are in units of the 16-bit range. Reading delivers each 16-bit
// value exactly as a float (-32768.0 .. 32767.0). Writing rounds each value
// by adding 32768.5 in double precision, truncating and subtracting 32768
// (halves round up), and clips the result to -32768 .. 32767; a value that
// clips, and NaN (written as 0), counts as clipped. The values from -32769.5
// (exclusive) to -32768.5 truncate to -32768 without counting.
//
// Layouts: with interleaved 0, buf holds numChannel pointers and sample i of
// channel c is buf[c][i]; with interleaved 1 only buf[0] is used and value
// k belongs to channel k % numChannel, sample k / numChannel, as in the
// file. Sample buffers belong to the caller and are lent for one call; the
// layer keeps no pointer to them, nor to a file name. Every transfer, of any
// length, goes through one scratch array of 16384 values in pieces, so
// memory does not grow with the request.
//
// Process-wide state (single-threaded): the debug level of AudioInit; the
// scratch array and the two lane arrays of the conversion (80 KiB in all;
// the conversion runs at the vector level in use, VectorLevelInUse and
// VectorSetLevel in vectorlevel.h), shared by every file and holding nothing
// between calls. They stay process-wide on purpose: in each record they
// would make every open allocate 80 KiB, and under a memory limit that
// allocation, rather than the program's own, would be the one to fail, which
// changes the program's out-of-memory message.
//
// Positions are in samples per channel (frames). The position of a fresh
// file is 0; AudioSeek may set it before the start of the file: the part of
// a transfer that lies before the start reads as silence without consuming
// input, and is dropped on writing.
//
// Failures: a fault of the file prints warning lines through MsgWarning and
// the opener returns null; a misuse of a file (reading an output, writing an
// input, seeking an output backward) and running out of memory end the
// process through MsgExit with status 1. Write failures are reported by the
// stream layer ("AuWriteDate: Can not write to au stream"), not in results.
// Only the operations named here print and end the process: each is a thin
// wrapper of the ...Status function of the same name at the end of this
// header, which reports through an AuReport (austream.h) instead.
//
// Debug traces (AudioInit's level) go to standard output: a program that
// writes its audio there mixes them into the stream.
#pragma once

#include <cstdint>

#include "austream.h"
#include "msg.h"

// One open file, owned by the caller from a successful open until
// AudioClose, which frees it together with its AuStream. Opaque: its fields
// are the layer's own.
struct AudioFile;

// Sets the layer's debug level (0 at start). At 1 or more prints on standard
// output "AudioInit: formatString=\"%s\"" (null shown as "(null)"; the text
// is not interpreted otherwise), "AudioInit: debugLevel=%d" and "AudioInit:
// only 16 bit .au format supported", and later traces the opens, seeks and
// closes; at 2 or more every transfer. reserved has no effect.
void AudioInit(const char* formatString, int reserved, int debugLevel);

// Opens fileName ("-": standard input) through AuOpenRead and stores its
// channel count, its sample rate and its length in samples per channel (the
// stream's value count / channels, truncated, or -1 when unknown, as on a
// pipe with the data size 0xFFFFFFFF). Returns the file, or null after the
// stream layer's warning and "AudioOpenRead: error opening audio file %s".
// Without memory for the record: "AudioOpenRead: memory allocation error"
// through MsgExit with status 1.
AudioFile* AudioOpenRead(const char* fileName, int* numChannel, float* fSample,
                         std::int64_t* numSample);
// Opens fileName ("-": standard output) for writing through AuOpenWrite,
// which writes the AU header at once with the data size 0xFFFFFFFF; AudioClose
// fixes it where the output can be repositioned. Except for "-", format must
// end in "au" or "snd" (letters of format compared in lower case, no dot
// needed: ".AU", "x.snd", "mau"; a null format is refused), else the warning
// "AudioOpenWrite: unkown audio file format \"%s\"" and null, with nothing
// opened. numChannel must be
// at least 1 for anything to be written behind the header. Returns the file,
// or null after the stream layer's warning and "AudioOpenWrite: error
// opening audio file %s". Without memory for the record: "AudioOpenWrite:
// memory allocation error" through MsgExit with status 1.
AudioFile* AudioOpenWrite(const char* fileName, const char* format, int numChannel, float fSample);

// Reads numSample samples per channel from the position on into buf (see
// Layouts) and returns the samples per channel covered by the position's
// advance, leading silence before the start of the file included; the
// position grows by the result. At the end of the input the result is
// smaller, 0 once the end has been reached, and every requested value behind
// those received is 0.0, except the values of a frame the input ended in:
// they stay in the buffer and are not counted. buf may be null: the samples
// are then read and discarded (the layer's skipping, which AudioSeek uses
// too), with the same result, position and trace, and no buffer touched.
// Prints nothing of its own; the stream layer's read warnings are those of
// AuReadData. On an output: "AudioReadData: audio file not in read mode"
// through MsgExit with status 1.
std::int64_t AudioReadData(AudioFile* file, int interleaved, float* const* buf,
                           std::int64_t numSample);
// Writes numSample samples per channel from buf (see Layouts), rounded and
// clipped, at the position, and returns numSample; the position grows by
// it. Values before the start of the file are dropped. The first block of
// 16384 values that clips in a file warns "AudioWriteData: output samples
// clipped"; the values clipped are counted in numClipped. On an input:
// "AudioWriteData: audio file not in write mode" through MsgExit with
// status 1.
std::int64_t AudioWriteData(AudioFile* file, int interleaved, const float* const* buf,
                            std::int64_t numSample);
// AudioReadData and AudioWriteData with the per-channel layout.
std::int64_t AudioReadChannels(AudioFile* file, float* const* buf, std::int64_t numSample);
std::int64_t AudioWriteChannels(AudioFile* file, const float* const* buf, std::int64_t numSample);
// The interleaved layout, counts of values: reads count / numChannel frames
// and returns the values covered (frames times numChannel).
std::int64_t AudioReadInterleaved(AudioFile* file, float* buf, std::int64_t count);
// Writes count / numChannel frames of buf and returns that number of frames.
std::int64_t AudioWriteInterleaved(AudioFile* file, const float* buf, std::int64_t count);

// Reads numSample frames from the position on into buf as the file's 16-bit
// values, interleaved as in the file (value k belongs to channel k %
// numChannel, sample k / numChannel), with the result, position, end of
// input and read warnings of AudioReadData: values before the start of the
// file read as 0, every requested value behind those received is 0, and the
// values of a frame the input ended in stay in buf, not counted. No
// conversion and no scratch array: the stream layer reads into buf itself,
// which leaves converting to the caller (and to its threads). On an output:
// "AudioReadValues: audio file not in read mode" through MsgExit with
// status 1.
std::int64_t AudioReadValues(AudioFile* file, short* buf, std::int64_t numSample);

// Positioned reads of an input that is a regular file, so that several
// threads can read parts of it at once (AuPositionedValues, austream.h).
// AudioPositionedFrames returns the whole frames the file holds from the
// position on, as its size gives them now, and takes that position for
// AudioReadValuesAt; -1 when the file cannot be read so (also at a position
// before the start of the file and while transfers are traced, AudioInit 2
// or more). It reads, prints and moves nothing.
std::int64_t AudioPositionedFrames(AudioFile* file);
// Reads numSample frames from the frame `at` past that position on into buf
// as AudioReadValues would deliver them (the file's 16-bit values,
// interleaved), without moving the position or printing: calls on one file
// may run on several threads at once, and no other operation on it
// meanwhile. Returns the whole frames stored, fewer when the file has
// become shorter since or a read failed (*error: the system's error code,
// else 0); the values behind them are 0, except those of a frame the file
// ended in. 0 without a position taken.
std::int64_t AudioReadValuesAt(const AudioFile* file, std::int64_t at, short* buf,
                               std::int64_t numSample, int* error);
// Ends positioned reads: moves the position on by numSample frames read
// with AudioReadValuesAt from its start, as reading them would, without
// reading them again. The next read goes on behind them (and meets the end
// of the input, or what the file has grown by, as a read of the whole
// would); positioned reads need a new AudioPositionedFrames. A file that
// cannot be repositioned ends as at a read error, with the stream layer's
// warning.
void AudioPassFrames(AudioFile* file, std::int64_t numSample);

// Moves the position to curSample. While the position is 0 or less (nothing
// of the file transferred yet) it is first rebased: to curSample when that is
// 0 or less, else to 0, so positions before the start move freely both ways
// and a positive target counts from the start of the file. Then:
// - input: a target behind the position warns "AudioSeek: can not seek
//   backward in input stream" and leaves the position; a target ahead reads
//   and discards the frames between, and the position becomes the target
//   also when the input ends on the way;
// - output: a target behind the position ends the process with "AudioSeek:
//   error seeking backwards in output file" through MsgExit with status 1; a
//   target ahead writes silent frames up to it (not counted as clipped).
void AudioSeek(AudioFile* file, std::int64_t curSample);
// The position in samples per channel.
std::int64_t AudioGetCurrentSample(AudioFile* file);
// The length given at the open: samples per channel of an input, -1 when
// unknown and for an output.
std::int64_t AudioGetNumSample(AudioFile* file);
// The number of output values clipped so far (0 for an input).
std::int64_t AudioGetNumClipped(const AudioFile* file);
// Warns "AudioClose: %ld samples clipped" when values of the file were
// clipped, closes the stream (AuClose: the data size of an output that can
// be repositioned is fixed; the standard streams stay open) and frees the
// file and its stream.
void AudioClose(AudioFile* file);

// Frees the file after a fatal error of its caller (the error that the
// caller then reports and ends with), with none of the visible effects of
// AudioClose: no trace, no clip warning, no header rewrite. The bytes on
// disk or on standard output are those an end of the process at that moment
// would leave (AuAbandon): a named file gets the bytes still buffered for it
// and is closed, standard input and output stay open.
void AudioAbandon(AudioFile* file);

// 1 when string ends with suffix, the string's letters A-Z compared in lower
// case (suffix as given, expected in lower case), else 0.
int AudioHasSuffix(const char* string, const char* suffix);

// The status-returning layer (AuReport in austream.h): the operations above
// with the same results, traces and effects, whose warnings, the stream
// layer's included, go to report->warning as they arise and whose fatal
// conditions (misuse of a file, no memory) come back in the report, the
// operation returning at once (a null file, 0 samples, the position left as
// it was). The interleaved and per-channel forms are AudioReadDataStatus and
// AudioWriteDataStatus with interleaved 1 or 0.
AudioFile* AudioOpenReadStatus(const char* fileName, int* numChannel, float* fSample,
                               std::int64_t* numSample, AuReport* report);
AudioFile* AudioOpenWriteStatus(const char* fileName, const char* format, int numChannel,
                                float fSample, AuReport* report);
std::int64_t AudioReadDataStatus(AudioFile* file, int interleaved, float* const* buf,
                                 std::int64_t numSample, AuReport* report);
std::int64_t AudioWriteDataStatus(AudioFile* file, int interleaved, const float* const* buf,
                                  std::int64_t numSample, AuReport* report);
std::int64_t AudioReadValuesStatus(AudioFile* file, short* buf, std::int64_t numSample,
                                   AuReport* report);
void AudioSeekStatus(AudioFile* file, std::int64_t curSample, AuReport* report);
void AudioPassFramesStatus(AudioFile* file, std::int64_t numSample, AuReport* report);
void AudioCloseStatus(AudioFile* file, AuReport* report);

// For a program that hands its fatal errors back as a MsgStatus (msg.h): a
// report whose warnings are printed and counted as the named operations
// print and count them, and whose fatal conditions are only recorded.
AuReport AudioProgramReport();
// The fatal condition recorded in report as the status of the line MsgExit
// would have printed (same code, same text); no failure when there is none.
MsgStatus AudioFatalStatus(const AuReport& report);
