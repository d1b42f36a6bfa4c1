// SHA-256 (FIPS 180-4) of bytes in memory or of a whole file, for the run
// record: what a lab compares to know that a data file or an output is the
// one a run saw or wrote.
#pragma once

#include "platform/file.h"

#include <cstddef>
#include <cstdint>

constexpr size_t PF_SHA256_SIZE = 32;
// 64 lower-case hexadecimal digits and the terminator.
constexpr size_t PF_SHA256_HEX_SIZE = 65;

struct PfSha256 {
    uint32_t state[8];
    uint64_t length;        // bytes taken so far
    uint8_t block[64];      // the block being filled
    size_t used;            // bytes of it
};

void PfSha256Init(PfSha256 *hash);
// Takes size more bytes; any number, in pieces of any size.
void PfSha256Update(PfSha256 *hash, const void *bytes, size_t size);
// The digest of every byte taken, in digest; hash must be initialised again
// before its next use.
void PfSha256Final(PfSha256 *hash, uint8_t digest[PF_SHA256_SIZE]);
// The digest as 64 lower-case hexadecimal digits, terminated.
void PfSha256Hex(const uint8_t digest[PF_SHA256_SIZE], char hex[PF_SHA256_HEX_SIZE]);

// With 0, the rounds are computed without the processor's SHA instructions
// even where it has them (for tests); 1 (the start) uses them where present.
// Returns 1 when they are used from now on.
int PfSha256UseInstructions(int allowed);

// Reads the file path through the file services to its end and leaves its
// digest in hex and its length in *size. Returns 1; 0 with a PfError through
// err (may be null) when it cannot be opened or read (hex then holds ""); a
// pipe, a device or a folder is not read (PF_ERROR_ACCESS).
int PfSha256File(const char *path, char hex[PF_SHA256_HEX_SIZE], uint64_t *size, int *err);

// Opens path for PfSha256Read as PfSha256File does: 0 with PF_ERROR_ACCESS
// for what is not a regular file.
int PfSha256OpenFile(const char *path, PfHandle *handle, int *err);
// Reads an open file from where it stands to its end; its digest in hex, the
// bytes read in *size. 0 with a PfError through err at a read error.
int PfSha256Read(PfHandle handle, char hex[PF_SHA256_HEX_SIZE], uint64_t *size, int *err);
