// PNG files of the program's pictures: 8-bit RGB, rows unfiltered (which on
// pictures of lines, text and white space compresses better than any filter),
// deflated in stripes of rows on several threads where the processors are
// there, each stripe primed with the bytes before it, so that a tall picture
// costs about what its share of the rows costs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes width x height pixels given as 32-bit words 0x..RRGGBB (the top
// byte is not read), rows bytesPerRow apart, into a PNG in *bytes (malloc'd;
// the caller frees it) of *size bytes. A resolution (dots per meter across
// and down) above 0 is written with it. Returns 0 when the memory is not there.
int PfPngEncode(const uint32_t *pixels, int width, int height, size_t bytesPerRow, int dotsAcross, int dotsDown,
                unsigned char **bytes, size_t *size);
