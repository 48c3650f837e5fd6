// State and output of the optional analyses of one file.
#include "analyses.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "histogram.h"
#include "loudness.h"
#include "msg.h"
#include "report.h"
#include "sine.h"
#include "timeline.h"

namespace {

constexpr int kLabelWidth = 18;
constexpr int kColumnWidth = 12;

struct State {
  AnalysisSettings set;
  const char* name;
  double rate;
  int numChannel;
  int withRef;
  SineAnalyser sine;
  SineResult sineResult[kLoudnessMaxChannel];
  Loudness loudness;
  LoudnessResult loudnessResult;
  Histogram histogram;
  Timeline timeline;
};

State state;

int Requested(const AnalysisSettings* s) {
  return (s->sine != 0) + (s->loudness != 0) + (s->histograms != 0) + (s->blockSeconds > 0.0);
}

// The step of the error's histogram in 16-bit steps: the quantiser's with
// -q, else 1.
double ErrorUnit() { return state.set.quantSteps != 0 ? 65536.0 / state.set.quantSteps : 1.0; }

double SineBand() {
  double band = state.set.sineBandHz;
  return band > 0.0 && band < state.rate / 2.0 ? band : state.rate / 2.0;
}

void Cell(FILE* out, double v, int decimals) {
  char buf[64];
  ReportFixed(buf, sizeof buf, v, decimals);
  std::fprintf(out, "%*s", kColumnWidth, buf);
}

// A text row of one figure per channel.
template <typename Get>
void Row(FILE* out, const char* label, int decimals, Get get) {
  std::fprintf(out, "%-*s", kLabelWidth, label);
  for (int c = 0; c < state.numChannel; ++c) Cell(out, get(c), decimals);
  std::fputc('\n', out);
}

void Heading(FILE* out) {
  std::fprintf(out, "%-*s", kLabelWidth, "");
  for (int c = 0; c < state.numChannel; ++c) {
    char head[16];
    std::snprintf(head, sizeof head, "ch%d", c + 1);
    std::fprintf(out, "%*s", kColumnWidth, head);
  }
  std::fputc('\n', out);
}

void Key(FILE* out, const char* key, double v, int decimals) {
  std::fprintf(out, ",\"%s\":", key);
  ReportJsonNumber(out, v, decimals);
}

void CsvNumber(FILE* out, double v, int decimals) {
  std::fputc(',', out);
  if (!std::isfinite(v)) return;
  char buf[64];
  ReportFixed(buf, sizeof buf, v, decimals);
  std::fputs(buf, out);
}

void CsvStart(FILE* out, int c) {
  ReportCsvText(out, state.name);
  std::fprintf(out, ",%d", c + 1);
}

// ---- sine ------------------------------------------------------------------

void SineText(FILE* out) {
  std::fprintf(out, "sine analysis (IEEE 1241), N+D up to %.10g Hz\n", SineBand());
  Heading(out);
  std::fprintf(out, "%-*s", kLabelWidth, "frequency Hz");
  for (int c = 0; c < state.numChannel; ++c) {
    if (state.sineResult[c].found) {
      Cell(out, state.sineResult[c].hz, 4);
    } else {
      std::fprintf(out, "%*s", kColumnWidth, "no sine");
    }
  }
  std::fputc('\n', out);
  const SineResult* r = state.sineResult;
  Row(out, "level dBFS", 2, [r](int c) { return r[c].levelDbfs; });
  Row(out, "THD dB", 2, [r](int c) { return r[c].thdDb; });
  Row(out, "THD %", 4, [r](int c) { return r[c].thdPercent; });
  Row(out, "THD+N dB", 2, [r](int c) { return r[c].thdnDb; });
  Row(out, "THD+N %", 4, [r](int c) { return r[c].thdnPercent; });
  Row(out, "SINAD dB", 2, [r](int c) { return r[c].sinadDb; });
  Row(out, "ENOB bits", 2, [r](int c) { return r[c].enob; });
  Row(out, "SFDR dB", 2, [r](int c) { return r[c].sfdrDb; });
  Row(out, "spur Hz", 2, [r](int c) { return r[c].spurHz; });
}

void SineJson(FILE* out) {
  std::fputs(",\"sine\":{\"definition\":\"IEEE 1241\"", out);
  Key(out, "band_hz", SineBand(), 4);
  std::fputs(",\"channels\":[", out);
  for (int c = 0; c < state.numChannel; ++c) {
    const SineResult& r = state.sineResult[c];
    std::fprintf(out, "%s{\"channel\":%d,\"sine\":%s", c == 0 ? "" : ",", c + 1,
                 r.found ? "true" : "false");
    if (r.found) {
      Key(out, "hz", r.hz, 6);
      Key(out, "level_dbfs", r.levelDbfs, 4);
      Key(out, "thd_db", r.thdDb, 4);
      Key(out, "thd_percent", r.thdPercent, 6);
      Key(out, "thdn_db", r.thdnDb, 4);
      Key(out, "thdn_percent", r.thdnPercent, 6);
      Key(out, "sinad_db", r.sinadDb, 4);
      Key(out, "enob", r.enob, 4);
      Key(out, "sfdr_db", r.sfdrDb, 4);
      Key(out, "spur_hz", r.spurHz, 4);
      std::fprintf(out, ",\"harmonics\":%d", r.harmonics);
    }
    std::fputc('}', out);
  }
  std::fputs("]}", out);
}

void SineCsv(FILE* out, int header) {
  if (header) {
    std::fputs(
        "file,channel,band_hz,hz,level_dbfs,thd_db,thd_percent,thdn_db,thdn_percent,sinad_db,enob,"
        "sfdr_db,spur_hz\n",
        out);
  }
  for (int c = 0; c < state.numChannel; ++c) {
    const SineResult& r = state.sineResult[c];
    CsvStart(out, c);
    CsvNumber(out, SineBand(), 4);
    for (double v : {r.hz, r.levelDbfs, r.thdDb, r.thdPercent, r.thdnDb, r.thdnPercent, r.sinadDb,
                     r.enob, r.sfdrDb, r.spurHz}) {
      CsvNumber(out, v, 6);
    }
    std::fputc('\n', out);
  }
}

// ---- loudness --------------------------------------------------------------

void LoudnessText(FILE* out) {
  const LoudnessResult& r = state.loudnessResult;
  std::fprintf(out, "loudness (ITU-R BS.1770-4, EBU Tech 3342), LUFS and LU\n");
  const struct {
    const char* label;
    double v;
  } rows[] = {{"integrated LUFS", r.integrated},
              {"range LU", r.range},
              {"max momentary", r.maxMomentary},
              {"max short-term", r.maxShortTerm}};
  for (const auto& row : rows) {
    std::fprintf(out, "%-*s", kLabelWidth, row.label);
    Cell(out, row.v, 2);
    std::fputc('\n', out);
  }
  Heading(out);
  Row(out, "true peak dBTP", 2, [](int c) { return state.loudnessResult.truePeakDbtp[c]; });
}

void LoudnessJson(FILE* out) {
  const LoudnessResult& r = state.loudnessResult;
  std::fputs(",\"loudness\":{\"integrated_lufs\":", out);
  ReportJsonNumber(out, r.integrated, 4);
  Key(out, "range_lu", r.range, 4);
  Key(out, "max_momentary_lufs", r.maxMomentary, 4);
  Key(out, "max_short_term_lufs", r.maxShortTerm, 4);
  std::fputs(",\"true_peak_dbtp\":[", out);
  for (int c = 0; c < state.numChannel; ++c) {
    if (c > 0) std::fputc(',', out);
    ReportJsonNumber(out, r.truePeakDbtp[c], 4);
  }
  std::fputs("]}", out);
}

void LoudnessCsv(FILE* out, int header) {
  const LoudnessResult& r = state.loudnessResult;
  if (header) {
    std::fputs(
        "file,channel,true_peak_dbtp,integrated_lufs,range_lu,max_momentary_lufs,"
        "max_short_term_lufs\n",
        out);
  }
  for (int c = 0; c < state.numChannel; ++c) {
    CsvStart(out, c);
    for (double v : {r.truePeakDbtp[c], r.integrated, r.range, r.maxMomentary, r.maxShortTerm}) {
      CsvNumber(out, v, 4);
    }
    std::fputc('\n', out);
  }
}

// ---- histograms ------------------------------------------------------------

void TopText(FILE* out, const char* what, const HistogramShape& s, int c) {
  std::fprintf(out, "ch%d most frequent %s:", c + 1, what);
  for (int k = 0; k < s.top; ++k) {
    std::fprintf(out, "%s %.10g (%.2f%%)", k == 0 ? "" : ",", s.topValue[k], 100.0 * s.topShare[k]);
  }
  std::fputc('\n', out);
}

void HistogramText(FILE* out) {
  HistogramShape samples[kLoudnessMaxChannel];
  for (int c = 0; c < state.numChannel; ++c) {
    samples[c] = HistogramShapeOf(&state.histogram, c, false, 1.0);
  }
  std::fprintf(out, "distribution of the samples\n");
  Heading(out);
  Row(out, "distinct values", 0, [&](int c) { return static_cast<double>(samples[c].distinct); });
  for (int c = 0; c < state.numChannel; ++c) TopText(out, "values", samples[c], c);
  if (!state.withRef) return;
  HistogramShape err[kLoudnessMaxChannel];
  for (int c = 0; c < state.numChannel; ++c) {
    err[c] = HistogramShapeOf(&state.histogram, c, true, ErrorUnit());
  }
  if (state.set.quantSteps != 0) {
    std::fprintf(out, "distribution of the error, in steps of %.10g (-q %d)\n", ErrorUnit(),
                 state.set.quantSteps);
  } else {
    std::fprintf(out, "distribution of the error, in 16-bit steps\n");
  }
  Heading(out);
  Row(out, "std dev steps", 4, [&](int c) { return err[c].stdDev; });
  Row(out, "skew", 4, [&](int c) { return err[c].skew; });
  Row(out, "excess kurtosis", 4, [&](int c) { return err[c].kurtosis; });
  Row(out, "distinct values", 0, [&](int c) { return static_cast<double>(err[c].distinct); });
  for (int c = 0; c < state.numChannel; ++c) TopText(out, "errors", err[c], c);
}

void HistogramListJson(FILE* out, int c, bool error, double unit) {
  std::fputc('[', out);
  bool first = true;
  HistogramVisit(&state.histogram, c, error, [&](long v, std::uint64_t n) {
    std::fprintf(out, "%s{\"value\":%.10g,\"count\":%" PRIu64 "}", first ? "" : ",",
                 static_cast<double>(v) / unit, n);
    first = false;
  });
  std::fputc(']', out);
}

void HistogramJson(FILE* out) {
  std::fputs(",\"histograms\":{", out);
  std::fprintf(out, "\"error_unit\":%.10g", ErrorUnit());
  std::fputs(",\"channels\":[", out);
  for (int c = 0; c < state.numChannel; ++c) {
    std::fprintf(out, "%s{\"channel\":%d,\"samples\":", c == 0 ? "" : ",", c + 1);
    HistogramListJson(out, c, false, 1.0);
    if (state.withRef) {
      HistogramShape s = HistogramShapeOf(&state.histogram, c, true, ErrorUnit());
      std::fputs(",\"error\":", out);
      HistogramListJson(out, c, true, ErrorUnit());
      std::fputs(",\"error_std_dev\":", out);
      ReportJsonNumber(out, s.stdDev, 6);
      Key(out, "error_skew", s.skew, 6);
      Key(out, "error_kurtosis", s.kurtosis, 6);
    }
    std::fputc('}', out);
  }
  std::fputs("]}", out);
}

// Numbers only in the rows: the sample values without a reference, the
// error (in its steps) with one.
void HistogramCsv(FILE* out, int header) {
  const bool error = state.withRef != 0;
  if (header) std::fputs(error ? "file,channel,error,count\n" : "file,channel,value,count\n", out);
  const double unit = error ? ErrorUnit() : 1.0;
  for (int c = 0; c < state.numChannel; ++c) {
    HistogramVisit(&state.histogram, c, error, [&](long v, std::uint64_t n) {
      CsvStart(out, c);
      std::fprintf(out, ",%.10g,%" PRIu64 "\n", static_cast<double>(v) / unit, n);
    });
  }
}

// ---- levels over time ------------------------------------------------------

void TimelineText(FILE* out) {
  Timeline* t = &state.timeline;
  std::fprintf(out, "levels over time, blocks of %" PRId64 " frames (%.10g s)\n", t->blockFrames,
               static_cast<double>(t->blockFrames) / state.rate);
  const bool loud = state.set.loudness != 0;
  std::fprintf(out, "%12s%8s%12s%12s%s%s\n", "t_start s", "channel", "RMS dBFS", "peak dBFS",
               state.withRef ? "  error dBFS" : "", loud ? "   momentary  short-term" : "");
  TimelineRow row;
  while (TimelineNext(t, &row)) {
    std::fprintf(out, "%12.3f%8d", row.tStart, row.channel);
    Cell(out, row.rmsDbfs, 2);
    Cell(out, row.peakDbfs, 2);
    if (state.withRef) Cell(out, row.errorRmsDbfs, 2);
    if (loud) {
      Cell(out, row.momentaryLufs, 2);
      Cell(out, row.shortTermLufs, 2);
    }
    std::fputc('\n', out);
  }
}

void TimelineJson(FILE* out) {
  Timeline* t = &state.timeline;
  std::fprintf(out, ",\"timeline\":{\"block_frames\":%" PRId64 ",\"rows\":[", t->blockFrames);
  TimelineRow row;
  bool first = true;
  while (TimelineNext(t, &row)) {
    std::fprintf(out, "%s{\"channel\":%d", first ? "" : ",", row.channel);
    Key(out, "t_start", row.tStart, 6);
    Key(out, "rms_dbfs", row.rmsDbfs, 4);
    Key(out, "peak_dbfs", row.peakDbfs, 4);
    if (state.withRef) Key(out, "error_rms_dbfs", row.errorRmsDbfs, 4);
    if (state.set.loudness) {
      Key(out, "momentary_lufs", row.momentaryLufs, 4);
      Key(out, "short_term_lufs", row.shortTermLufs, 4);
    }
    std::fputc('}', out);
    first = false;
  }
  std::fputs("]}", out);
}

void TimelineCsv(FILE* out, int header) {
  if (header) {
    std::fprintf(out, "file,channel,t_start,rms_dbfs,peak_dbfs%s\n",
                 state.withRef ? ",error_rms_dbfs" : "");
  }
  TimelineRow row;
  while (TimelineNext(&state.timeline, &row)) {
    CsvStart(out, row.channel - 1);
    CsvNumber(out, row.tStart, 6);
    CsvNumber(out, row.rmsDbfs, 4);
    CsvNumber(out, row.peakDbfs, 4);
    if (state.withRef) CsvNumber(out, row.errorRmsDbfs, 4);
    std::fputc('\n', out);
  }
}

}  // namespace

const char* AnalysisSettingsProblem(const AnalysisSettings* s, int csv) {
  if (s->sine != 0 && s->sine != 1) return "sine analysis switch not 0 or 1";
  if (s->loudness != 0 && s->loudness != 1) return "loudness switch not 0 or 1";
  if (s->histograms != 0 && s->histograms != 1) return "histogram switch not 0 or 1";
  if (!(s->sineBandHz >= 0.0) || std::isinf(s->sineBandHz)) return "sine band limit < 0";
  if (!(s->blockSeconds >= 0.0) || std::isinf(s->blockSeconds)) return "block length < 0";
  if (csv && Requested(s) > 1) return "csv output takes one of -t, -l, -H and -w";
  return nullptr;
}

int AnalysisNone(const AnalysisSettings* s) { return Requested(s) == 0; }

int AnalysisCsvTable(const AnalysisSettings* s) { return Requested(s) > 0; }

MsgStatus AnalysisBegin(const AnalysisSettings* s, const char* name, double rate, int numChannel,
                        int withRef) {
  AnalysisEnd();
  state.set = *s;
  state.name = name;
  state.rate = rate;
  state.numChannel = numChannel;
  state.withRef = withRef;
  if (s->sine && !SineInit(&state.sine, s->fftLength, numChannel)) {
    return MsgStatus::Fail(1, "error allocating memory");
  }
  if (s->loudness) LoudnessInit(&state.loudness, rate, numChannel);
  if (s->histograms) HistogramInit(&state.histogram, numChannel, withRef != 0);
  if (s->blockSeconds > 0.0 && !TimelineInit(&state.timeline, s->blockSeconds, rate, numChannel)) {
    return MsgStatus::Fail(1, "error creating a temporary file");
  }
  return MsgStatus();
}

namespace {

MsgStatus TimelineWriteError() { return MsgStatus::Fail(1, "error writing a temporary file"); }

}  // namespace

MsgStatus AnalysisAdd(const float* const* x, const float* const* ref, const float* const* e, long n,
                      long withRef) {
  if (state.set.sine) SineAdd(&state.sine, x, n);
  if (state.set.histograms) {
    for (int c = 0; c < state.numChannel; ++c) {
      HistogramAddSamples(&state.histogram, c, x[c], n);
      if (withRef > 0) HistogramAddErrors(&state.histogram, c, e[c], withRef);
    }
  }
  if (!(state.set.blockSeconds > 0.0)) {
    if (state.set.loudness) LoudnessAdd(&state.loudness, x, n);
    return MsgStatus();
  }
  if (!state.set.loudness) {
    if (!TimelineAdd(&state.timeline, x, ref, n, withRef)) return TimelineWriteError();
    return MsgStatus();
  }
  // With both, the loudness runs up to each block's end first, so that the
  // block's rows carry the loudness at its end.
  long done = 0;
  while (done < n) {
    long len = n - done;
    if (TimelineToBlockEnd(&state.timeline) < len) {
      len = static_cast<long>(TimelineToBlockEnd(&state.timeline));
    }
    const float* xs[kLoudnessMaxChannel];
    const float* rs[kLoudnessMaxChannel];
    for (int c = 0; c < state.numChannel; ++c) {
      xs[c] = x[c] + done;
      rs[c] = ref != nullptr ? ref[c] + done : nullptr;
    }
    LoudnessAdd(&state.loudness, xs, len);
    double momentary;
    double shortTerm;
    LoudnessNow(&state.loudness, &momentary, &shortTerm);
    TimelineSetLoudness(&state.timeline, momentary, shortTerm);
    long refLeft = withRef - done;
    long withError = refLeft < 0 ? 0 : refLeft < len ? refLeft : len;
    if (!TimelineAdd(&state.timeline, xs, rs, len, withError)) return TimelineWriteError();
    done += len;
  }
  return MsgStatus();
}

MsgStatus AnalysisFinish() {
  if (state.set.sine) {
    if (state.sine.frames == 0) {
      MsgWarning("%s: shorter than one FFT length (%d frames): no sine analysis", state.name,
                 state.set.fftLength);
    }
    for (int c = 0; c < state.numChannel; ++c) {
      state.sineResult[c] = SineFinish(&state.sine, c, state.rate, state.set.sineBandHz);
    }
  }
  if (state.set.loudness) {
    if (!state.loudness.valid) {
      MsgWarning("%s: %.10g Hz is below 3364 Hz, too low for the K weighting: no loudness",
                 state.name, state.rate);
    }
    state.loudnessResult = LoudnessFinish(&state.loudness);
  }
  if (state.set.blockSeconds > 0.0 && !TimelineFinish(&state.timeline)) {
    return TimelineWriteError();
  }
  return MsgStatus();
}

void AnalysisText(FILE* out) {
  if (state.set.sine) SineText(out);
  if (state.set.loudness) LoudnessText(out);
  if (state.set.histograms) HistogramText(out);
  if (state.set.blockSeconds > 0.0) TimelineText(out);
}

void AnalysisJson(FILE* out) {
  if (state.set.sine) SineJson(out);
  if (state.set.loudness) LoudnessJson(out);
  if (state.set.histograms) HistogramJson(out);
  if (state.set.blockSeconds > 0.0) TimelineJson(out);
}

void AnalysisCsv(FILE* out, int header) {
  if (state.set.sine) SineCsv(out, header);
  if (state.set.loudness) LoudnessCsv(out, header);
  if (state.set.histograms) HistogramCsv(out, header);
  if (state.set.blockSeconds > 0.0) TimelineCsv(out, header);
}

void AnalysisEnd() {
  if (state.set.sine) SineFree(&state.sine);
  if (state.set.histograms) {
    state.histogram.samples = {};
    state.histogram.errors = {};
  }
  if (state.set.blockSeconds > 0.0) TimelineFree(&state.timeline);
  state.set = AnalysisSettings{};
}
