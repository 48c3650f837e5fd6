// Table-driven command-line evaluation, usage text, file name composition and
// token lists read from strings and initialisation files.
#pragma once

#include <cstdio>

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

// Evaluates argv against the tables. Returns 0 when complete, 1 when the help
// switch was met, 2 after a fault (one warning printed). With progName given,
// argv[0] is the program path: its base name, cut at its first '.' in place,
// is stored through progName and handed to MsgProgName.
int CmdLineEval(int argc, char** argv, const CmdLineArgDesc* argDesc,
                const CmdLineSwitchDesc* switchDesc, int initDefaults, char** progName);

// Releases the index list of the first variable-length row of argDesc.
void CmdLineEvalFree(const CmdLineArgDesc* argDesc);

// The text just behind the last ':', '\\' or '/' of text (text itself if none).
char* StripPath(char* text);
const char* StripPath(const char* text);

// Prints the usage text built from the tables to stream (not flushed).
void CmdLineUsage(const char* progName, const CmdLineArgDesc* argDesc,
                  const CmdLineSwitchDesc* switchDesc, FILE* stream);

// Completes a file name with a default directory and extension into fileName
// (len bytes, terminator included). Returns 0, or 1 when it would not fit.
int ComposeFileName(const char* in, int forceDef, const char* path, const char* ext, char* fileName,
                    unsigned len);

// Token lists: null-terminated arrays of token texts that share one buffer.
char** CmdLineParseString(const char* string, const char* sepa, int* count);
char** CmdLineParseFile(const char* file, const char* sepa, const char* com, int* count);
void CmdLineParseFree(char** tokenList);
