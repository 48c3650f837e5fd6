// More than 2^31 sample values through ditra: the counters do not overflow,
// every byte arrives, and the data size, which no longer fits the header's
// 32-bit word, stays 0xFFFFFFFF ("unknown") on a pipe and on a file. Input
// files beyond 2 GiB and 4 GiB (sparse, so they cost no space) report their
// sample counts exactly, on 32-bit targets too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "process.h"
#include "tempdir.h"

namespace {

// 2^31 + 2 mono values: 2^32 + 4 data bytes.
constexpr std::uint64_t kValues = (std::uint64_t{1} << 31) + 2;
constexpr std::uint64_t kDataBytes = 2 * kValues;

// Feeds an AU stream of kValues zero values (unknown size) into fd.
void Feed(int fd) {
  std::string header = pcmtest::AuHeader(8000, 1);
  if (write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) _exit(1);
  std::vector<char> zeros(1 << 20, 0);
  std::uint64_t left = kDataBytes;
  while (left > 0) {
    size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    ssize_t put = write(fd, zeros.data(), n);
    if (put <= 0) _exit(1);
    left -= static_cast<std::uint64_t>(put);
  }
  _exit(0);
}

struct Outcome {
  int status = -1;
  std::uint64_t bytes = 0;  // bytes on standard output (pipe case)
  std::string head;         // its first 28 bytes
};

// Runs ditra with the fed stream on standard input and standard output on a
// pipe (outFile empty) or on the named regular file.
Outcome RunDitra(const std::string& outFile) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_t feeder = fork();
  if (feeder == 0) {
    close(in[0]);
    close(out[0]);
    close(out[1]);
    Feed(in[1]);
  }
  std::string program = pcmtest::ProgramPath("ditra");
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    int target =
        outFile.empty() ? out[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(target, 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    pcmtest::ExecProgram(program, {});
    _exit(127);
  }
  close(in[0]);
  close(in[1]);
  close(out[1]);
  Outcome outcome;
  std::vector<char> buf(1 << 20);
  ssize_t got;
  while ((got = read(out[0], buf.data(), buf.size())) > 0) {
    if (outcome.head.size() < 28)
      outcome.head.append(buf.data(),
                          std::min<size_t>(28 - outcome.head.size(), static_cast<size_t>(got)));
    outcome.bytes += static_cast<std::uint64_t>(got);
  }
  close(out[0]);
  int ws = 0;
  waitpid(child, &ws, 0);
  outcome.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  waitpid(feeder, &ws, 0);
  return outcome;
}

TEST(LargeStream, MoreThan2Pow31ValuesThroughAPipe) {
  Outcome outcome = RunDitra("");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.bytes, 28 + kDataBytes);
  ASSERT_EQ(outcome.head.size(), 28u);
  EXPECT_EQ(pcmtest::GetBE32(outcome.head, 8), 0xFFFFFFFFu);
}

TEST(LargeStream, MoreThan2Pow31ValuesToAFileKeepTheUnknownSize) {
  pcmtest::TempDir dir;
  const std::string file = dir / "big.au";
  Outcome outcome = RunDitra(file);
  EXPECT_EQ(outcome.status, 0);
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char head[28];
  ASSERT_EQ(pread(fd, head, sizeof head, 0), 28);
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  EXPECT_EQ(static_cast<std::uint64_t>(size), 28 + kDataBytes);
  // The file could be repositioned, but 2^32 + 4 bytes do not fit the word.
  EXPECT_EQ(pcmtest::GetBE32(std::string(head, 28), 8), 0xFFFFFFFFu);
}

// A sparse AU file of the given total size whose header holds dataSize.
void MakeSparseAu(const std::string& path, std::uint32_t dataSize, std::uint32_t channels,
                  std::uint64_t totalBytes) {
  std::string header = pcmtest::AuHeader(8000, channels, dataSize);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(totalBytes)), 0);
  close(fd);
}

TEST(LargeFile, SampleCountsOfFilesBeyond2GiB) {
  const std::uint64_t gib2 = std::uint64_t{1} << 31;
  struct Case {
    const char* what;
    std::uint32_t dataSize;
    std::uint32_t channels;
    std::uint64_t totalBytes;
    const char* numSample;
  } cases[] = {
      // The data size word with its top bit set is unknown: the count comes
      // from the file size.
      {"2 GiB + 28 bytes, size word 0x80000000", 0x80000000u, 1, gib2 + 28, "1073741824"},
      {"2 GiB + 28 bytes, size unknown", 0xFFFFFFFFu, 1, gib2 + 28, "1073741824"},
      {"4 GiB + 32 bytes, size unknown", 0xFFFFFFFFu, 1, 2 * gib2 + 32, "2147483650"},
      {"4 GiB + 32 bytes, stereo", 0xFFFFFFFFu, 2, 2 * gib2 + 32, "1073741825"},
      {"largest data size word", 0x7FFFFFFEu, 1, gib2 + 26, "1073741823"},
  };
  pcmtest::TempDir dir;
  const std::string big = dir / "big.au";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSparseAu(big, c.dataSize, c.channels, c.totalBytes);
    pcmtest::RunResult r =
        pcmtest::Run(pcmtest::ProgramPath("ditra"),
                     {"-d", "2", "-da", "1", "-td", "0.001", "-o", dir / "out.au", big});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string n = c.numSample;
    const std::string ch = std::to_string(c.channels);
    EXPECT_NE(r.err.find("numChan=" + ch + " fSample=8000.000000 numSample=" + n + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(
        r.out.find("AudioOpenRead: numChannel=" + ch + "  fSample=8000.0  numSample=" + n + "\n"),
        std::string::npos)
        << r.out;
    // 8 frames of zeros after the 28-byte header, the size fixed on close.
    std::string out = pcmtest::ReadFile(dir / "out.au");
    ASSERT_EQ(out.size(), 28 + 16 * c.channels);
    EXPECT_EQ(pcmtest::GetBE32(out, 8), 16 * c.channels);
  }
}

}  // namespace
