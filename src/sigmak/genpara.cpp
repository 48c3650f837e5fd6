#include "genpara.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crmath.h"
#include "msg.h"

namespace {

// Numbers a line may hold after its kind letter.
constexpr int kGenWaveNumbers = 5 + 2 * kGenMaxChan;
constexpr int kGenNoiseNumbers = 2 + 2 * kGenMaxChan;

bool GenIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool GenIsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips blanks and scans a real number: optional sign, digits with optional
// decimal point and fraction (at least one digit), optional exponent. On
// success stores it, moves pos behind it and returns true. Only this decimal
// syntax is taken (no "inf", "nan" or hexadecimal forms).
bool GenScanReal(char*& pos, double& value) {
  char* s = pos;
  while (GenIsBlank(*s)) ++s;
  char* begin = s;
  if (*s == '+' || *s == '-') ++s;
  bool digits = false;
  while (GenIsDigit(*s)) ++s, digits = true;
  if (*s == '.') {
    ++s;
    while (GenIsDigit(*s)) ++s, digits = true;
  }
  if (!digits) return false;
  if (*s == 'e' || *s == 'E') {
    char* e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    if (GenIsDigit(*e)) {
      while (GenIsDigit(*e)) ++e;
      s = e;
    }
  }
  // The span is a complete decimal number for strtod: end it there for the
  // conversion (overflow gives +-HUGE_VAL, as a scan would).
  char saved = *s;
  *s = '\0';
  value = std::strtod(begin, nullptr);
  *s = saved;
  pos = s;
  return true;
}

// Skips blanks and scans a decimal integer (optional sign, digits). A value
// outside the 32-bit range is no valid integer.
bool GenScanInt(char*& pos, int& value) {
  char* s = pos;
  while (GenIsBlank(*s)) ++s;
  char* begin = s;
  if (*s == '+' || *s == '-') ++s;
  if (!GenIsDigit(*s)) return false;
  while (GenIsDigit(*s)) ++s;
  char saved = *s;
  *s = '\0';
  errno = 0;
  long v = std::strtol(begin, nullptr, 10);
  bool range = errno == 0 && v >= INT_MIN && v <= INT_MAX;
  *s = saved;
  if (!range) return false;
  value = static_cast<int>(v);
  pos = s;
  return true;
}

// Reads up to max numbers into values; returns how many were read.
int GenScanNumbers(char* pos, double* values, int max) {
  int count = 0;
  while (count < max && GenScanReal(pos, values[count])) ++count;
  return count;
}

MsgStatus GenFormatError(const char* line) {
  return MsgStatus::Fail(1, "parameter set error: wrong format in line\n\"%s\"", line);
}

// A control line: one number into the setting, unless its switch was given.
MsgStatus GenControlReal(char* line, int given, double& setting) {
  if (given) return MsgStatus();
  char* pos = line + 1;
  if (!GenScanReal(pos, setting)) return GenFormatError(line);
  return MsgStatus();
}

}  // namespace

double GenMidiToHz(double note) { return 440.0 * CrExp(kCrLn2 * (note - 69.0) / 12.0); }

MsgStatus GenAddPara(GenSettings* gen, char* line) {
  char* newline = std::strchr(line, '\n');
  if (newline != nullptr) *newline = '\0';
  if (line[0] == '\0') return MsgStatus();
  if (std::strchr("sutqpSUTQPnfca%", line[0]) == nullptr)
    return MsgStatus::Fail(1, "parameter set error: unknown type in line\n\"%s\"", line);
  switch (line[0]) {
    case '%':
      return MsgStatus();
    case 'f':
      return GenControlReal(line, gen->sampFreqGiven, gen->sampFreq);
    case 'a':
      return GenControlReal(line, gen->amplFactGiven, gen->amplFact);
    case 'c': {
      if (gen->numChanGiven) return MsgStatus();
      char* pos = line + 1;
      if (!GenScanInt(pos, gen->numChan)) return GenFormatError(line);
      return MsgStatus();
    }
    default:
      break;
  }

  if (gen->debugLevel >= 2) std::fprintf(stderr, "AddPara: %s\n", line);
  // The segment is filled in here and allocated once the line has passed
  // its checks.
  GenParaSet parsed;
  GenParaSet* seg = &parsed;
  for (int c = 0; c < kGenMaxChan; ++c) seg->amplStart[c] = seg->amplEnd[c] = 0.0;

  double v[kGenWaveNumbers];
  int pairs;
  if (line[0] == 'n') {
    int count = GenScanNumbers(line + 1, v, kGenNoiseNumbers);
    if (count < 4) return GenFormatError(line);
    seg->wave = 'n';
    seg->ts = v[0];
    seg->td = v[1];
    seg->fs = seg->fe = seg->p = 0.0;
    pairs = (count - 2) / 2;
    for (int c = 0; c < pairs; ++c) {
      seg->amplStart[c] = v[2 + 2 * c];
      seg->amplEnd[c] = v[3 + 2 * c];
    }
    // A start amplitude given without its end amplitude.
    if ((count - 2) % 2 != 0) seg->amplStart[pairs] = v[count - 1];
  } else {
    int count = GenScanNumbers(line + 1, v, kGenWaveNumbers);
    if (count < 7) return GenFormatError(line);
    char kind = line[0];
    bool midi = kind >= 'A' && kind <= 'Z';
    seg->wave = midi ? static_cast<char>(kind - 'A' + 'a') : kind;
    seg->ts = v[0];
    seg->td = v[1];
    seg->fs = midi ? GenMidiToHz(v[2]) : v[2];
    seg->fe = midi ? GenMidiToHz(v[3]) : v[3];
    seg->p = v[4];
    pairs = (count - 5) / 2;
    for (int c = 0; c < pairs; ++c) {
      seg->amplStart[c] = v[5 + 2 * c];
      seg->amplEnd[c] = v[6 + 2 * c];
    }
    if ((count - 5) % 2 != 0) seg->amplStart[pairs] = v[count - 1];
  }

  if (!gen->durationGiven && seg->ts + seg->td > gen->start + gen->duration)
    gen->duration = seg->ts + seg->td - gen->start;
  seg->p = seg->p / 360.0;
  seg->lastPhase = -1.0;

  seg->tEnd = seg->ts + seg->td;
  // A segment with td <= 0 is never active; its slopes are never used.
  bool active = seg->td > 0.0;
  seg->sweep = active ? ((seg->fe - seg->fs) / seg->td) / 2.0 : 0.0;
  for (int c = 0; c < kGenMaxChan; ++c)
    seg->amplSlope[c] = active ? (seg->amplEnd[c] - seg->amplStart[c]) / seg->td : 0.0;

  seg = static_cast<GenParaSet*>(std::malloc(sizeof(GenParaSet)));
  if (seg == nullptr) return MsgStatus::Fail(1, "error allocating memory");
  *seg = parsed;
  seg->next = gen->paraList;
  gen->paraList = seg;
  return MsgStatus();
}

namespace {

// Reads the lines of an open file into the parameter set; the first error
// ends the reading.
MsgStatus GenReadLines(GenSettings* gen, FILE* file, const char* path) {
  // A line holds at most kMaxLine characters before its line end (a newline,
  // or a carriage return and a newline); the newline is handed over with it.
  // A longer line, or one holding a zero byte, is an error: it is never cut
  // into pieces that would each be read as a line.
  constexpr int kMaxLine = 254;
  char line[kMaxLine + 2] = {};
  int lineNum = 0;
  auto tooLong = [&]() {
    return MsgStatus::Fail(1, "generator parameter file %s: line %d longer than %d characters",
                           path, lineNum, kMaxLine);
  };
  for (;;) {
    int c = std::getc(file);
    if (c == EOF) break;
    ++lineNum;
    int len = 0;
    bool zeroByte = false;
    while (c != EOF && c != '\n') {
      if (len == kMaxLine + 1) return tooLong();
      if (c == '\0') zeroByte = true;
      line[len++] = static_cast<char>(c);
      c = std::getc(file);
    }
    // A read error ends the line too; the piece read is no line.
    if (c == EOF && std::ferror(file)) break;
    // One character more than the limit may be the carriage return of the
    // line end.
    bool crlf = c == '\n' && len > 0 && line[len - 1] == '\r';
    if (crlf) --len;
    if (len > kMaxLine) return tooLong();
    if (zeroByte) {
      return MsgStatus::Fail(1, "generator parameter file %s: line %d holds a zero byte", path,
                             lineNum);
    }
    if (c == '\n' && !crlf) line[len++] = '\n';
    line[len] = '\0';
    MsgStatus status = GenAddPara(gen, line);
    if (status.Failed()) return status;
    if (c == EOF) break;
  }
  if (std::ferror(file))
    return MsgStatus::Fail(1, "error reading generator parameter file %s", path);
  return MsgStatus();
}

}  // namespace

MsgStatus GenReadParaFile(GenSettings* gen, const char* path) {
  bool useStdin = std::strcmp(path, "-") == 0;
  FILE* file = useStdin ? stdin : std::fopen(path, "r");
  if (file == nullptr) return MsgStatus::Fail(1, "error opening generator parameter file %s", path);
  MsgStatus status = GenReadLines(gen, file, path);
  if (!useStdin) std::fclose(file);
  return status;
}

void AddPara(GenSettings* gen, char* line) { MsgExitOn(GenAddPara(gen, line)); }

void ReadParaFile(GenSettings* gen, const char* path) { MsgExitOn(GenReadParaFile(gen, path)); }
