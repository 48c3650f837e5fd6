// Byte images of WAV and AU files built in code, and readers for checking
// what the programs wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcmtest {

void PutLE16(std::string& s, std::uint32_t v);
void PutLE32(std::string& s, std::uint32_t v);
void PutBE16(std::string& s, std::uint32_t v);
void PutBE32(std::string& s, std::uint32_t v);
std::uint32_t GetBE32(const std::string& s, size_t offset);
std::uint32_t GetLE32(const std::string& s, size_t offset);

// 16-bit samples as little-endian (WAV) or big-endian (AU) bytes.
std::string SamplesLE(const std::vector<std::int16_t>& samples);
std::string SamplesBE(const std::vector<std::int16_t>& samples);
// Big-endian 16-bit samples back from AU data bytes (an odd byte is ignored).
std::vector<std::int16_t> ParseBE(const std::string& data);

// A RIFF chunk: 4-byte id, little-endian size (declaredSize, or the payload
// length when it is -1), then the payload. No pad byte is added.
std::string Chunk(const std::string& id, const std::string& payload,
                  std::int64_t declaredSize = -1);

// The 16-byte payload of a "fmt " chunk.
std::string FmtPayload(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits = 16,
                       std::uint32_t tag = 1);

// "RIFF" size "WAVE" followed by the given chunks (the RIFF size is the
// length of what follows it).
std::string Riff(const std::string& chunks);

// A plain 16-bit PCM WAV file: RIFF, fmt (16 bytes), data.
std::string WavFile(std::uint32_t channels, std::uint32_t rate,
                    const std::vector<std::int16_t>& interleaved);

// An AU header: magic, header size, data size, encoding, rate, channels,
// then headerSize - 24 zero info bytes (none when headerSize <= 24).
std::string AuHeader(std::uint32_t rate, std::uint32_t channels,
                     std::uint32_t dataSize = 0xFFFFFFFFu, std::uint32_t headerSize = 28,
                     std::uint32_t encoding = 3);

// A whole AU file of 16-bit samples (data size given as the real size).
std::string AuFile(std::uint32_t rate, std::uint32_t channels,
                   const std::vector<std::int16_t>& interleaved);

// The AU header fields of an image as the suite writes them.
struct AuInfo {
  std::uint32_t magic, headerSize, dataSize, encoding, rate, channels;
  std::string data;  // bytes from headerSize on
};
AuInfo ParseAu(const std::string& image);

std::string ReadFile(const std::string& path);
// The lines of a text without their line ends (a last line without one too).
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

}  // namespace pcmtest
