#include "bytes.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pcmtest {

void PutLE16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLE32(std::string& s, std::uint32_t v) {
  PutLE16(s, v & 0xFFFF);
  PutLE16(s, v >> 16);
}
void PutBE16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
void PutBE32(std::string& s, std::uint32_t v) {
  PutBE16(s, v >> 16);
  PutBE16(s, v & 0xFFFF);
}

std::uint32_t GetBE32(const std::string& s, size_t o) {
  if (o + 4 > s.size()) throw std::out_of_range("GetBE32");
  auto b = [&](size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[o + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
std::uint32_t GetLE32(const std::string& s, size_t o) {
  if (o + 4 > s.size()) throw std::out_of_range("GetLE32");
  auto b = [&](size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[o + i]));
  };
  return b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

std::string SamplesLE(const std::vector<std::int16_t>& samples) {
  std::string s;
  for (auto v : samples) PutLE16(s, static_cast<std::uint16_t>(v));
  return s;
}
std::string SamplesBE(const std::vector<std::int16_t>& samples) {
  std::string s;
  for (auto v : samples) PutBE16(s, static_cast<std::uint16_t>(v));
  return s;
}
std::vector<std::int16_t> ParseBE(const std::string& data) {
  std::vector<std::int16_t> v;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    auto hi = static_cast<unsigned char>(data[i]);
    auto lo = static_cast<unsigned char>(data[i + 1]);
    v.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo)));
  }
  return v;
}

std::string Chunk(const std::string& id, const std::string& payload, std::int64_t declaredSize) {
  std::string s = id.substr(0, 4);
  PutLE32(s, declaredSize < 0 ? static_cast<std::uint32_t>(payload.size())
                              : static_cast<std::uint32_t>(declaredSize));
  return s + payload;
}

std::string FmtPayload(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                       std::uint32_t tag) {
  std::string s;
  PutLE16(s, tag);
  PutLE16(s, channels);
  PutLE32(s, rate);
  PutLE32(s, rate * channels * (bits / 8));
  PutLE16(s, channels * (bits / 8));
  PutLE16(s, bits);
  return s;
}

std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  PutLE32(s, static_cast<std::uint32_t>(chunks.size() + 4));
  return s + "WAVE" + chunks;
}

std::string WavFile(std::uint32_t channels, std::uint32_t rate,
                    const std::vector<std::int16_t>& interleaved) {
  return Riff(Chunk("fmt ", FmtPayload(channels, rate)) + Chunk("data", SamplesLE(interleaved)));
}

std::string AuHeader(std::uint32_t rate, std::uint32_t channels, std::uint32_t dataSize,
                     std::uint32_t headerSize, std::uint32_t encoding) {
  std::string s = ".snd";
  PutBE32(s, headerSize);
  PutBE32(s, dataSize);
  PutBE32(s, encoding);
  PutBE32(s, rate);
  PutBE32(s, channels);
  if (headerSize > 24 && headerSize < (1u << 20)) s.append(headerSize - 24, '\0');
  return s;
}

std::string AuFile(std::uint32_t rate, std::uint32_t channels,
                   const std::vector<std::int16_t>& interleaved) {
  return AuHeader(rate, channels, static_cast<std::uint32_t>(interleaved.size() * 2)) +
         SamplesBE(interleaved);
}

AuInfo ParseAu(const std::string& image) {
  AuInfo info{};
  info.magic = GetBE32(image, 0);
  info.headerSize = GetBE32(image, 4);
  info.dataSize = GetBE32(image, 8);
  info.encoding = GetBE32(image, 12);
  info.rate = GetBE32(image, 16);
  info.channels = GetBE32(image, 20);
  if (info.headerSize <= image.size()) info.data = image.substr(info.headerSize);
  return info;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace pcmtest
