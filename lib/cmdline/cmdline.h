// Table-driven command-line evaluation, usage text, file name composition and
// token lists read from strings and initialisation files.
//
// Process-wide state: the module's debug level (CmdLineInit), shared by
// evaluation, usage text, file names and token lists. Everything else lives
// in the caller's tables and in the lists the caller owns.
#pragma once

#include <cstdint>
#include <cstdio>

class MsgStatus;  // msg.h

// One positional argument. A table ends with a row whose valuePtr is null.
// A row with a null format is a variable-length list: valuePtr then points
// to an int* that receives the list of token indices, ended by -1.
struct CmdLineArgDesc {
  void* valuePtr;
  const char* format;
  const char* name;
};

// One switch, its name written without the leading minus. A table ends with
// a row whose name is null. A null valuePtr makes the row the help switch; a
// null format makes it a flag (an int set to 1 when given).
struct CmdLineSwitchDesc {
  const char* name;
  void* valuePtr;
  const char* format;
  const char* defaultArg;
  int* givenPtr;
  const char* help;
};

// Sets the debug level of the whole command-line module.
void CmdLineInit(int debugLevel);

// Results of CmdLineEval beyond 0 (complete), 1 (help switch) and 2 (fault).
constexpr int kCmdLineLongHelp = 3;  // "--help"
constexpr int kCmdLineVersion = 4;   // "--version"

// Evaluates argv against the tables. Returns 0 when complete, 1 when the help
// switch was met, 2 after a fault (one warning printed). With progName given,
// argv[0] is the program path: its base name, cut at its first '.' in place,
// is stored through progName and handed to MsgProgName; a token "--help" or
// "--version" that names no row of switchDesc then ends the evaluation as the
// help switch does, with kCmdLineLongHelp or kCmdLineVersion.
// A number (formats "%d", "%i", "%f", "%lf") is read up to its end, as the
// scan reads it; when anything but white space follows it in a switch
// argument, a default or a positional argument, one warning names the
// switch or argument, the text, the rest and the value read, as in
// "CmdLineEval: switch -s argument "48k": "k" after the number is ignored
// (read as 48)" or "CmdLineEval: argument <n> "3x": "x" after the number is
// ignored (read as 3)", and the evaluation goes on with that value.
int CmdLineEval(int argc, char** argv, const CmdLineArgDesc* argDesc,
                const CmdLineSwitchDesc* switchDesc, int initDefaults, char** progName);

// CmdLineEval that hands its one fatal error (no memory for the index list)
// back in *status with the result -1, instead of ending the process.
int CmdLineTryEval(int argc, char** argv, const CmdLineArgDesc* argDesc,
                   const CmdLineSwitchDesc* switchDesc, int initDefaults, char** progName,
                   MsgStatus* status);

// Takes a switch that the tables do not hold (a long one such as
// "--no-progress") out of a command line before CmdLineEval: every token
// equal to token that stands where a switch may stand is removed, not the
// argument of a table switch that takes one (sigmak -o --no-progress names
// a file). argv closes up and *argc shrinks. Returns the count removed.
int CmdLineTakeSwitch(int* argc, char** argv, const CmdLineSwitchDesc* switchDesc,
                      const char* token);

// Releases the index list of the first variable-length row of argDesc.
void CmdLineEvalFree(const CmdLineArgDesc* argDesc);

// The text just behind the last ':', '\\' or '/' of text (text itself if none).
char* StripPath(char* text);
const char* StripPath(const char* text);

// Prints the usage text built from the tables to stream (not flushed).
void CmdLineUsage(const char* progName, const CmdLineArgDesc* argDesc,
                  const CmdLineSwitchDesc* switchDesc, FILE* stream);

// Prints "<progName> (pcmtools) <version>\n", the version of the suite's
// build, to stream (not flushed): the answer to "--version".
void CmdLineVersion(const char* progName, FILE* stream);

// CmdLineUsage with further switch lines, extraLines (each ending in a line
// end; null for none), printed as they are behind the table's switches.
void CmdLineUsageLines(const char* progName, const CmdLineArgDesc* argDesc,
                       const CmdLineSwitchDesc* switchDesc, const char* extraLines, FILE* stream);

// Completes a file name with a default directory and extension into fileName
// (len bytes, terminator included). Returns 0, or 1 when it would not fit.
int ComposeFileName(const char* in, int forceDef, const char* path, const char* ext, char* fileName,
                    unsigned len);

// An output name as the user gave it, completed as ComposeFileName(in, 0,
// path, ext, ...) does, except that a name that (with the default directory
// where it has none) already exists as a character device, FIFO or socket is
// kept without the extension: /dev/null or a named pipe is written as given.
// *isDevice (when not null) tells which happened; "-" is never a device here.
// Unlike ComposeFileName this looks at the file system. Returns 0, or 1 when
// the name would not fit.
int ComposeOutputName(const char* in, const char* path, const char* ext, char* fileName,
                      unsigned len, int* isDevice);

// The file a name stands for at the moment of the call: "-" stands for the
// standard descriptor stdFd, any other name for the file it names (links
// followed). Two names are one file when both exist with the same device
// and inode, so every link counts; FileIdentitySame tells.
struct FileIdentity {
  bool exists;   // the name could be looked up (false: the fields below are 0)
  bool regular;  // a regular file
  std::uint64_t dev;
  std::uint64_t ino;
};
FileIdentity FileIdentityOf(const char* name, int stdFd);
bool FileIdentitySame(const FileIdentity& a, const FileIdentity& b);

// Whether writing outName would replace the file read as inName ("-" names
// standard input or output): 0 when not; 1 when the file named outName is
// that file, 2 when standard output is (by FileIdentitySame). Where a
// standard stream takes part only a regular file counts as the output: a
// terminal, pipe or socket may well be both ends of a run.
int SameFileAsOutput(const char* inName, const char* outName);

// Token lists: null-terminated arrays of token texts that share one buffer.
// A limit passed or no memory ends the process through MsgExit.
char** CmdLineParseString(const char* string, const char* sepa, int* count);
char** CmdLineParseFile(const char* file, const char* sepa, const char* com, int* count);

// The same, handing those fatal errors back in *status with a null result
// (nothing is left allocated). A null result with *status not failed is
// the warning of a file that could not be opened or closed.
char** CmdLineTryParseString(const char* string, const char* sepa, int* count, MsgStatus* status);
char** CmdLineTryParseFile(const char* file, const char* sepa, const char* com, int* count,
                           MsgStatus* status);
void CmdLineParseFree(char** tokenList);
