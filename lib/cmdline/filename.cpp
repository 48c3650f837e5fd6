#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "cmdline_internal.h"

int ComposeFileName(const char* in, int forceDef, const char* path, const char* ext, char* fileName,
                    unsigned len) {
  if (cmdLineDebugLevel >= 1) {
    std::printf("ComposeFileName: in=\"%s\"  forceDef=%d  path=\"%s\"  ext=\"%s\"  len=%d\n", in,
                forceDef, path != nullptr ? path : "(NULL)", ext != nullptr ? ext : "(NULL)",
                static_cast<int>(len));
  }

  // "-" names a standard stream and is never changed.
  if (std::strcmp(in, "-") == 0) {
    if (len < 2) return 1;
    std::strcpy(fileName, "-");
    return 0;
  }
  // Not even an empty name fits.
  if (len == 0) return 1;

  const char* base = StripPath(in);
  size_t baseLen = std::strlen(base);
  if (base == in || forceDef != 0) {
    if (path != nullptr && path[0] != '\0') {
      size_t pathLen = std::strlen(path);
      if (pathLen + 1 >= len) return 1;
      std::memcpy(fileName, path, pathLen + 1);
      char sepa = '/';
      if (std::strchr(path, '/') == nullptr && std::strchr(in, '/') == nullptr &&
          (std::strchr(path, '\\') != nullptr || std::strchr(in, '\\') != nullptr)) {
        sepa = '\\';
      }
      if (path[pathLen - 1] != sepa) {
        fileName[pathLen] = sepa;
        fileName[pathLen + 1] = '\0';
      }
    } else {
      fileName[0] = '\0';
    }
    size_t dirLen = std::strlen(fileName);
    if (dirLen + baseLen >= len) return 1;
    std::memcpy(fileName + dirLen, base, baseLen + 1);
  } else {
    if (std::strlen(in) >= len) return 1;
    std::strcpy(fileName, in);
  }

  // Only a dot in the base name marks an extension.
  char* dot = std::strchr(StripPath(fileName), '.');
  if (dot != nullptr && forceDef != 0) {
    *dot = '\0';
    dot = nullptr;
  }
  if (dot == nullptr && ext != nullptr && ext[0] != '\0') {
    size_t nameLen = std::strlen(fileName);
    size_t extLen = std::strlen(ext);
    // The test also reserves the byte of a "." that may be added.
    if (nameLen + extLen + 1 >= len) return 1;
    if (std::strchr(ext, '.') == nullptr) std::strcat(fileName, ".");
    std::strcat(fileName, ext);
  }

  if (cmdLineDebugLevel >= 1) std::printf("ComposeFileName: fileName=\"%s\"\n", fileName);
  return 0;
}

int ComposeOutputName(const char* in, const char* path, const char* ext, char* fileName,
                      unsigned len, int* isDevice) {
  if (isDevice != nullptr) *isDevice = 0;
  if (std::strcmp(in, "-") != 0) {
    // The name with its directory but without an added extension.
    if (ComposeFileName(in, 0, path, nullptr, fileName, len) != 0) return 1;
    struct stat st;
    if (stat(fileName, &st) == 0 &&
        (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      if (isDevice != nullptr) *isDevice = 1;
      return 0;
    }
  }
  return ComposeFileName(in, 0, path, ext, fileName, len);
}

FileIdentity FileIdentityOf(const char* name, int stdFd) {
  struct stat st;
  int r = std::strcmp(name, "-") == 0 ? fstat(stdFd, &st) : stat(name, &st);
  if (r != 0) return FileIdentity{false, false, 0, 0};
  return FileIdentity{true, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)};
}

bool FileIdentitySame(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

int SameFileAsOutput(const char* inName, const char* outName) {
  FileIdentity in = FileIdentityOf(inName, 0);
  FileIdentity out = FileIdentityOf(outName, 1);
  if (!FileIdentitySame(in, out)) return 0;
  if (std::strcmp(outName, "-") == 0) return out.regular ? 2 : 0;
  if (std::strcmp(inName, "-") != 0 || out.regular) return 1;
  return 0;
}
