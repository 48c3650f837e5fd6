#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "cmdline_internal.h"
#include "msg.h"

namespace {

constexpr int kMaxTokens = 4095;
constexpr size_t kMaxLineLen = 1022;
constexpr size_t kMaxFileText = 65535;

// True when c belongs to the character set. The terminating zero of the set
// is not a member.
bool InSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Token boundaries: the separators, and a zero byte (which a file line may
// hold; it can never be part of a token text).
bool IsSepa(char c, const char* sepa) { return c == '\0' || InSet(c, sepa); }

// The name of the parse function in its messages.
const char* Who(bool fromFile) { return fromFile ? "CmdLineParseFile" : "CmdLineParseString"; }

// Cuts buf (size bytes, zero-terminated behind them, first byte not a
// separator) into tokens in place and returns the null-terminated list.
// An empty buf is released: a list without tokens holds no buffer. On a
// failure buf is released, *status tells and the result is null.
char** CutTokens(char* buf, size_t size, const char* sepa, bool fromFile, int* count,
                 MsgStatus* status) {
  // First the cut, its checks and traces, counting; then the list, of its
  // exact size, collects the tokens the cut left (each ends in a zero).
  int tokenCount = 0;
  size_t pos = 0;
  while (pos < size) {
    while (pos < size && IsSepa(buf[pos], sepa)) pos++;
    if (pos >= size) break;
    char* token = buf + pos;
    while (pos < size && !IsSepa(buf[pos], sepa)) pos++;
    buf[pos] = '\0';
    if (tokenCount == 0 && token != buf) {
      std::free(buf);
      *status = MsgStatus::Fail(1, "%s: internal error", Who(fromFile));
      return nullptr;
    }
    if (tokenCount == kMaxTokens) {
      std::free(buf);
      *status = MsgStatus::Fail(1, "%s: too many tokens", Who(fromFile));
      return nullptr;
    }
    if (cmdLineDebugLevel >= 2) std::printf("%4d: \"%s\"\n", tokenCount, token);
    tokenCount++;
    pos++;
  }

  *count = tokenCount;
  char** list = static_cast<char**>(std::malloc((tokenCount + 1) * sizeof(char*)));
  if (list == nullptr) {
    std::free(buf);
    *status = MsgStatus::Fail(1, "%s: memory allocation error (tokenList)", Who(fromFile));
    return nullptr;
  }
  pos = 0;
  for (int k = 0; k < tokenCount; ++k) {
    while (IsSepa(buf[pos], sepa)) pos++;
    list[k] = buf + pos;
    pos += std::strlen(buf + pos);
  }
  list[tokenCount] = nullptr;
  if (tokenCount == 0) std::free(buf);
  return list;
}

// Length of the leading run of separators of text (size bytes).
size_t LeadingSepa(const char* text, size_t size, const char* sepa) {
  size_t skip = 0;
  while (skip < size && IsSepa(text[skip], sepa)) skip++;
  return skip;
}

// Reads one line into line (room for kMaxLineLen + 2 bytes) without its line
// end. Returns false at the end of the file when no character was read, and
// after a line longer than kMaxLineLen, which *status then reports.
bool ReadLine(FILE* fp, char* line, size_t* lineLen, int lineNum, MsgStatus* status) {
  size_t n = 0;
  int c = std::getc(fp);
  if (c == EOF) return false;
  // One byte more than the limit may be a carriage return before the newline.
  while (c != EOF && c != '\n') {
    if (n == kMaxLineLen + 1) break;
    line[n++] = static_cast<char>(c);
    c = std::getc(fp);
  }
  if (c == '\n' && n > 0 && line[n - 1] == '\r') n--;
  if (n > kMaxLineLen) {
    *status = MsgStatus::Fail(1, "CmdLineParseFile: line %d too long", lineNum);
    return false;
  }
  *lineLen = n;
  return true;
}

}  // namespace

char** CmdLineTryParseString(const char* string, const char* sepa, int* count, MsgStatus* status) {
  *status = MsgStatus();
  if (cmdLineDebugLevel >= 1) std::printf("CmdLineParseString: sepa=\"%s\"\n", sepa);

  char* buf = nullptr;
  size_t size = 0;
  if (string != nullptr) {
    size_t len = std::strlen(string);
    size_t skip = LeadingSepa(string, len, sepa);
    size = len - skip;
    buf = static_cast<char*>(std::malloc(size + 1));
    if (buf == nullptr) {
      *status = MsgStatus::Fail(1, "CmdLineParseString: memory allocation error (stringBuf)");
      return nullptr;
    }
    std::memcpy(buf, string + skip, size + 1);
  }
  char** list = CutTokens(buf, size, sepa, false, count, status);
  if (list == nullptr) return nullptr;
  if (cmdLineDebugLevel >= 1) std::printf("CmdLineParseString: tokenCount=%d\n", *count);
  return list;
}

char** CmdLineTryParseFile(const char* file, const char* sepa, const char* com, int* count,
                           MsgStatus* status) {
  *status = MsgStatus();
  if (cmdLineDebugLevel >= 1) {
    std::printf("CmdLineParseFile: file=\"%s\"  sepa=\"%s\"  com=\"%s\"\n", file, sepa, com);
  }
  FILE* fp = std::fopen(file, "r");
  if (fp == nullptr) {
    MsgWarning("CmdLineParseFile: error opening init file %s", file);
    return nullptr;
  }

  // The collected text, in a working buffer that grows with it up to its
  // limit.
  char* text = nullptr;
  size_t textRoom = 0;
  size_t textLen = 0;
  char line[kMaxLineLen + 2];
  size_t lineLen = 0;
  int lineNum = 0;
  // A read error ends the reading like the end of the file.
  while (ReadLine(fp, line, &lineLen, lineNum + 1, status)) {
    lineNum++;
    size_t contentLen = 0;
    while (contentLen < lineLen && !InSet(line[contentLen], com)) contentLen++;
    if (textLen + contentLen + 1 > kMaxFileText) {
      *status = MsgStatus::Fail(1, "CmdLineParseFile: file too long");
      break;
    }
    if (textLen + contentLen + 2 > textRoom) {
      size_t room = textRoom == 0 ? 4096 : 2 * textRoom;
      while (room < textLen + contentLen + 2) room *= 2;
      if (room > kMaxFileText + 1) room = kMaxFileText + 1;
      char* grown = static_cast<char*>(std::realloc(text, room));
      if (grown == nullptr) {
        *status = MsgStatus::Fail(1, "CmdLineParseFile: memory allocation error (fileBuf)");
        break;
      }
      text = grown;
      textRoom = room;
    }
    std::memcpy(text + textLen, line, contentLen);
    textLen += contentLen;
    text[textLen++] = sepa[0];
  }
  if (status->Failed()) {
    std::fclose(fp);
    std::free(text);
    return nullptr;
  }
  if (std::fclose(fp) != 0) {
    MsgWarning("CmdLineParseFile: error closing init file");
    std::free(text);
    return nullptr;
  }
  if (cmdLineDebugLevel >= 1) std::printf("CmdLineParseFile: initFileLineNum=%d\n", lineNum);

  // The text without its leading separators, in a buffer of exactly its
  // size.
  size_t skip = LeadingSepa(text, textLen, sepa);
  size_t size = textLen - skip;
  char* buf = static_cast<char*>(std::malloc(size + 1));
  if (buf == nullptr) {
    std::free(text);
    *status = MsgStatus::Fail(1, "CmdLineParseFile: memory allocation error (fileBuf)");
    return nullptr;
  }
  if (size > 0) std::memcpy(buf, text + skip, size);
  buf[size] = '\0';
  std::free(text);

  char** list = CutTokens(buf, size, sepa, true, count, status);
  if (list == nullptr) return nullptr;
  if (cmdLineDebugLevel >= 1) std::printf("CmdLineParseFile: tokenCount=%d\n", *count);
  return list;
}

char** CmdLineParseString(const char* string, const char* sepa, int* count) {
  MsgStatus status;
  char** list = CmdLineTryParseString(string, sepa, count, &status);
  MsgExitOn(status);
  return list;
}

char** CmdLineParseFile(const char* file, const char* sepa, const char* com, int* count) {
  MsgStatus status;
  char** list = CmdLineTryParseFile(file, sepa, com, count, &status);
  MsgExitOn(status);
  return list;
}

void CmdLineParseFree(char** tokenList) {
  if (cmdLineDebugLevel >= 1) {
    std::printf("CmdLineParseFree: %s\n", tokenList != nullptr ? "free tokenList" : "no tokenList");
  }
  if (tokenList == nullptr) return;
  if (tokenList[0] != nullptr) std::free(tokenList[0]);
  std::free(tokenList);
}
