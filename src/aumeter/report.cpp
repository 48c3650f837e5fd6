// Text, JSON and CSV output of one file's measurements.
#include "report.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "analyses.h"

namespace {

constexpr int kLabelWidth = 18;
constexpr int kColumnWidth = 12;

// A fixed-point number for the text table; a value that rounds to zero is
// written without a minus sign, and non-finite values as inf, -inf or -.
void Fixed(char* buf, size_t size, double v, int decimals) {
  if (std::isnan(v)) {
    std::snprintf(buf, size, "-");
  } else if (std::isinf(v)) {
    std::snprintf(buf, size, v > 0 ? "inf" : "-inf");
  } else {
    std::snprintf(buf, size, "%.*f", decimals, v);
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1)) {
      std::memmove(buf, buf + 1, std::strlen(buf));
    }
  }
}

// A level from a spectrum: NaN stands for a level below the floor.
void SpectrumLevel(char* buf, size_t size, double v) {
  if (std::isnan(v)) {
    std::snprintf(buf, size, "below %.0f", kSpectrumFloorDbfs);
  } else {
    Fixed(buf, size, v, 2);
  }
}

void TextRow(FILE* out, const char* label, const FileReport* r,
             void (*cell)(char*, size_t, const ChannelReport&)) {
  std::fprintf(out, "%-*s", kLabelWidth, label);
  for (int c = 0; c < r->channels; ++c) {
    char buf[64];
    cell(buf, sizeof buf, r->ch[c]);
    std::fprintf(out, "%*s", kColumnWidth, buf);
  }
  std::fputc('\n', out);
}

void Int(char* buf, size_t size, std::int64_t v) { std::snprintf(buf, size, "%" PRId64, v); }

// A JSON number, or null when it is not finite. Negative zero is written as 0.
void JsonNumber(FILE* out, double v, int decimals) {
  if (!std::isfinite(v)) {
    std::fputs("null", out);
    return;
  }
  char buf[64];
  Fixed(buf, sizeof buf, v, decimals);
  std::fputs(buf, out);
}

// Length of the valid UTF-8 sequence at s, or 0.
int Utf8Length(const unsigned char* s) {
  unsigned c = s[0];
  int len;
  unsigned min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  unsigned cp = c & (0x7Fu >> len);
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 written as U+FFFD.
void JsonString(FILE* out, const char* text) {
  std::fputc('"', out);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    unsigned c = *s;
    if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(static_cast<int>(c), out);
      ++s;
    } else if (c < 0x20 || c == 0x7F) {
      std::fprintf(out, "\\u%04x", c);
      ++s;
    } else {
      int len = Utf8Length(s);
      if (len == 0) {
        std::fputs("\\ufffd", out);
        ++s;
      } else {
        std::fwrite(s, 1, static_cast<size_t>(len), out);
        s += len;
      }
    }
  }
  std::fputc('"', out);
}

void JsonKeyNumber(FILE* out, const char* key, double v, int decimals) {
  std::fprintf(out, ",\"%s\":", key);
  JsonNumber(out, v, decimals);
}

void JsonKeyInt(FILE* out, const char* key, std::int64_t v, bool first = false) {
  std::fprintf(out, "%s\"%s\":%" PRId64, first ? "" : ",", key, v);
}

bool BandsShown(const FileReport* r) { return r->withBands && !r->bandsShort; }

const char* Plural(std::int64_t n) { return n == 1 ? "" : "s"; }

// The gain dominates the error when removing it leaves less than half of
// the error power.
bool GainDominates(const ChannelReport& c) {
  return c.error.power > 0.0 && c.error.residualPower < 0.5 * c.error.power;
}

// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a
// line break.
void CsvText(FILE* out, const char* text) {
  if (std::strpbrk(text, ",\"\r\n") == nullptr) {
    std::fputs(text, out);
    return;
  }
  std::fputc('"', out);
  for (const char* s = text; *s != 0; ++s) {
    if (*s == '"') std::fputc('"', out);
    std::fputc(*s, out);
  }
  std::fputc('"', out);
}

// A CSV number with 4 decimals, empty when it is not finite.
void CsvNumber(FILE* out, double v) {
  std::fputc(',', out);
  if (std::isfinite(v)) {
    char buf[64];
    Fixed(buf, sizeof buf, v, 4);
    std::fputs(buf, out);
  }
}

}  // namespace

const char kAumeterVersion[] = PCM_PACKAGE_VERSION;

void ReportText(FILE* out, const FileReport* r) {
  std::fprintf(out, "file %s: %.10g Hz, %d channel%s, %" PRId64 " frame%s\n", r->file, r->rate,
               r->channels, Plural(r->channels), r->frames, Plural(r->frames));
  std::fprintf(out, "%-*s", kLabelWidth, "");
  for (int c = 0; c < r->channels; ++c) {
    char head[16];
    std::snprintf(head, sizeof head, "ch%d", c + 1);
    std::fprintf(out, "%*s", kColumnWidth, head);
  }
  std::fputc('\n', out);
  using Ch = const ChannelReport&;
  TextRow(out, "peak", r, [](char* b, size_t n, Ch c) { Int(b, n, c.stats.peak); });
  TextRow(out, "peak dBFS", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.stats.peakDbfs, 2); });
  TextRow(out, "RMS dBFS", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.stats.rmsDbfs, 2); });
  TextRow(out, "A-weighted dBFS", r,
          [](char* b, size_t n, Ch c) { Fixed(b, n, c.signalAWeightedDbfs, 2); });
  TextRow(out, "DC", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.stats.dc, 4); });
  TextRow(out, "crest dB", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.stats.crestDb, 2); });
  // An empty channel has no minimum or maximum.
  TextRow(out, "min", r, [](char* b, size_t n, Ch c) {
    c.stats.count == 0 ? Fixed(b, n, NAN, 0) : Int(b, n, c.stats.min);
  });
  TextRow(out, "max", r, [](char* b, size_t n, Ch c) {
    c.stats.count == 0 ? Fixed(b, n, NAN, 0) : Int(b, n, c.stats.max);
  });
  TextRow(out, "full scale", r, [](char* b, size_t n, Ch c) { Int(b, n, c.stats.fullScale); });
  TextRow(out, "bits", r, [](char* b, size_t n, Ch c) { Int(b, n, c.stats.bits); });
  if (r->ref != nullptr) {
    std::fprintf(out, "error against %s (file - ref), %" PRId64 " frame%s\n", r->ref,
                 r->errorFrames, Plural(r->errorFrames));
    TextRow(out, "RMS dBFS", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.error.rmsDbfs, 2); });
    TextRow(out, "RMS steps", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.error.rmsSteps, 4); });
    TextRow(out, "max |e|", r, [](char* b, size_t n, Ch c) { Int(b, n, c.error.maxAbs); });
    TextRow(out, "mean", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.error.mean, 4); });
    TextRow(out, "SNR dB", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.error.snrDb, 2); });
    TextRow(out, "A-weighted dBFS", r,
            [](char* b, size_t n, Ch c) { Fixed(b, n, c.aWeightedDbfs, 2); });
    if (r->quantSteps != 0) {
      TextRow(out, "re rounding dB", r,
              [](char* b, size_t n, Ch c) { Fixed(b, n, c.reRoundingDb, 2); });
    }
    TextRow(out, "gain dB", r, [](char* b, size_t n, Ch c) { Fixed(b, n, c.error.gainDb, 4); });
    TextRow(out, "residual dBFS", r,
            [](char* b, size_t n, Ch c) { Fixed(b, n, PowerDbfs(c.error.residualPower), 2); });
    if (r->quantSteps != 0) {
      TextRow(out, "residual re rnd dB", r,
              [](char* b, size_t n, Ch c) { Fixed(b, n, c.residualReRoundingDb, 2); });
    }
    char which[128] = "";
    for (int c = 0; c < r->channels; ++c) {
      if (!GainDominates(r->ch[c])) continue;
      size_t used = std::strlen(which);
      std::snprintf(which + used, sizeof which - used, "%sch%d", used == 0 ? "" : ", ", c + 1);
    }
    if (which[0] != 0) {
      std::fprintf(
          out, "the gain dominates the error of %s: the residual is the error without it\n", which);
    }
  }
  if (r->withBands && r->bandsShort) {
    std::fprintf(out, "no bands: shorter than one FFT length\n");
  } else if (BandsShown(r)) {
    std::fprintf(out, "third-octave bands of the %s, dBFS%s\n",
                 r->ref != nullptr ? "error" : "signal",
                 r->quantSteps != 0 ? " and dB re rounding noise" : "");
    std::fprintf(out, "%*s", 8, "Hz");
    for (int c = 0; c < r->channels; ++c) {
      char head[32];
      std::snprintf(head, sizeof head, "ch%d dBFS", c + 1);
      std::fprintf(out, "%*s", kColumnWidth, head);
      if (r->quantSteps != 0) {
        std::snprintf(head, sizeof head, "ch%d re rnd", c + 1);
        std::fprintf(out, "%*s", kColumnWidth, head);
      }
    }
    std::fputc('\n', out);
    for (int k = 0; k < r->numBands; ++k) {
      const bool held = r->bands[k].held != 0;
      std::fprintf(out, "%8.10g", r->bands[k].nominal);
      for (int c = 0; c < r->channels; ++c) {
        char buf[64];
        if (held) {
          SpectrumLevel(buf, sizeof buf, r->ch[c].bandDb[k]);
        } else {
          Fixed(buf, sizeof buf, NAN, 2);
        }
        std::fprintf(out, "%*s", kColumnWidth, buf);
        if (r->quantSteps != 0) {
          Fixed(buf, sizeof buf, held ? r->ch[c].bandReRoundingDb[k] : NAN, 2);
          std::fprintf(out, "%*s", kColumnWidth, buf);
        }
      }
      std::fputc('\n', out);
    }
  }
  if (r->analyses) AnalysisText(out);
}

void ReportJson(FILE* out, const FileReport* r) {
  std::fprintf(out, "{\"version\":\"%s\",\"file\":", kAumeterVersion);
  JsonString(out, r->file);
  JsonKeyNumber(out, "rate", r->rate, 0);
  JsonKeyInt(out, "channels", r->channels);
  JsonKeyInt(out, "frames", r->frames);
  if (r->ref != nullptr) {
    std::fputs(",\"reference\":", out);
    JsonString(out, r->ref);
    JsonKeyInt(out, "frames_compared", r->errorFrames);
  }
  if (r->ref != nullptr || r->withBands) {
    JsonKeyInt(out, "q", r->quantSteps);
    JsonKeyInt(out, "n", r->fftLength);
  }
  std::fputs(",\"stats\":[", out);
  for (int c = 0; c < r->channels; ++c) {
    const ChannelReport& ch = r->ch[c];
    std::fputs(c == 0 ? "{" : ",{", out);
    JsonKeyInt(out, "channel", c + 1, true);
    JsonKeyInt(out, "peak", ch.stats.peak);
    JsonKeyNumber(out, "peak_dbfs", ch.stats.peakDbfs, 4);
    JsonKeyNumber(out, "rms_dbfs", ch.stats.rmsDbfs, 4);
    JsonKeyNumber(out, "a_weighted_dbfs", ch.signalAWeightedDbfs, 4);
    JsonKeyNumber(out, "dc", ch.stats.dc, 6);
    JsonKeyNumber(out, "crest_db", ch.stats.crestDb, 4);
    // An empty channel has no minimum or maximum.
    if (ch.stats.count == 0) {
      std::fputs(",\"min\":null,\"max\":null", out);
    } else {
      JsonKeyInt(out, "min", ch.stats.min);
      JsonKeyInt(out, "max", ch.stats.max);
    }
    JsonKeyInt(out, "full_scale", ch.stats.fullScale);
    JsonKeyInt(out, "bits", ch.stats.bits);
    if (r->ref != nullptr) {
      std::fputs(",\"error\":{", out);
      std::fputs("\"rms_dbfs\":", out);
      JsonNumber(out, ch.error.rmsDbfs, 4);
      JsonKeyNumber(out, "rms_steps", ch.error.rmsSteps, 6);
      JsonKeyInt(out, "max_abs", ch.error.maxAbs);
      JsonKeyInt(out, "max", ch.error.maxAbs);  // deprecated name of max_abs
      JsonKeyNumber(out, "mean", ch.error.mean, 6);
      JsonKeyNumber(out, "snr_db", ch.error.snrDb, 4);
      JsonKeyNumber(out, "a_weighted_dbfs", ch.aWeightedDbfs, 4);
      if (r->quantSteps != 0) JsonKeyNumber(out, "re_rounding_db", ch.reRoundingDb, 4);
      JsonKeyNumber(out, "gain_db", ch.error.gainDb, 4);
      JsonKeyNumber(out, "residual_rms_dbfs", PowerDbfs(ch.error.residualPower), 4);
      if (r->quantSteps != 0) {
        JsonKeyNumber(out, "residual_re_rounding_db", ch.residualReRoundingDb, 4);
      }
      std::fputc('}', out);
    }
    if (r->withBands) {
      std::fputs(",\"bands\":[", out);
      bool first = true;
      for (int k = 0; BandsShown(r) && k < r->numBands; ++k) {
        if (r->bands[k].held == 0) continue;
        std::fputs(first ? "{\"hz\":" : ",{\"hz\":", out);
        first = false;
        std::fprintf(out, "%.10g", r->bands[k].nominal);
        JsonKeyNumber(out, "db", ch.bandDb[k], 4);
        if (r->quantSteps != 0) JsonKeyNumber(out, "re_rounding_db", ch.bandReRoundingDb[k], 4);
        std::fputc('}', out);
      }
      std::fputc(']', out);
    }
    std::fputc('}', out);
  }
  std::fputc(']', out);
  if (r->analyses) AnalysisJson(out);
  std::fputs("}\n", out);
}

void ReportCsv(FILE* out, const FileReport* r) {
  if (r->csvHeader) {
    std::fputs(r->quantSteps != 0 ? "file,channel,hz,db,re_rounding_db\n" : "file,channel,hz,db\n",
               out);
  }
  if (r->withBands) {
    for (int c = 0; BandsShown(r) && c < r->channels; ++c) {
      for (int k = 0; k < r->numBands; ++k) {
        if (r->bands[k].held == 0) continue;
        CsvText(out, r->file);
        std::fprintf(out, ",%d,%.10g", c + 1, r->bands[k].nominal);
        CsvNumber(out, r->ch[c].bandDb[k]);
        if (r->quantSteps != 0) CsvNumber(out, r->ch[c].bandReRoundingDb[k]);
        std::fputc('\n', out);
      }
    }
    return;
  }
  if (r->spectrum == nullptr || r->spectrum[0].frames == 0) return;
  const double step = r->quantSteps != 0 ? 65536.0 / r->quantSteps : 0.0;
  const double rounding = step * step / 12.0;
  for (int c = 0; c < r->channels; ++c) {
    const Welch* w = &r->spectrum[c];
    for (int k = 0; k <= w->n / 2; ++k) {
      const double p = WelchBinPower(w, 0, k);
      CsvText(out, r->file);
      std::fprintf(out, ",%d,%.6f", c + 1, r->rate * k / w->n);
      const double db = SpectrumDbfs(p);
      CsvNumber(out, db);
      if (r->quantSteps != 0) {
        CsvNumber(out,
                  std::isnan(db) ? db : 10.0 * std::log10(p / (rounding * WelchBinShare(w, k))));
      }
      std::fputc('\n', out);
    }
  }
}

void ReportFixed(char* buf, size_t size, double v, int decimals) { Fixed(buf, size, v, decimals); }

void ReportJsonNumber(FILE* out, double v, int decimals) { JsonNumber(out, v, decimals); }

void ReportCsvText(FILE* out, const char* text) { CsvText(out, text); }
