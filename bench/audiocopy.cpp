// Copies an AU file through the audio file layer: AudioReadChannels and
// AudioWriteChannels in blocks of 9600 samples per channel.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "audiofile.h"
#include "msg.h"

int main(int argc, char** argv) {
  MsgProgName("audiocopy");
  if (argc != 3) {
    std::fprintf(stderr, "usage: audiocopy in.au out.au\n");
    return 2;
  }
  constexpr std::int64_t kBlock = 9600;
  int numChannel = 0;
  float fSample = 0.0f;
  std::int64_t numSample = 0;
  AudioFile* in = AudioOpenRead(argv[1], &numChannel, &fSample, &numSample);
  if (in == nullptr) MsgExit(1, "can not open %s", argv[1]);
  AudioFile* out = AudioOpenWrite(argv[2], argv[2], numChannel, fSample);
  if (out == nullptr) MsgExit(1, "can not open %s", argv[2]);
  std::vector<std::vector<float>> store(static_cast<size_t>(numChannel),
                                        std::vector<float>(kBlock));
  std::vector<float*> buf;
  buf.reserve(store.size());
  for (auto& channel : store) buf.push_back(channel.data());
  std::int64_t frames = 0;
  for (;;) {
    std::int64_t n = AudioReadChannels(in, buf.data(), kBlock);
    if (n <= 0) break;
    AudioWriteChannels(out, buf.data(), n);
    frames += n;
  }
  AudioClose(in);
  AudioClose(out);
  std::fprintf(stderr, "audiocopy: %" PRId64 " frames of %d channels\n", frames, numChannel);
  return 0;
}
