// SPDX-License-Identifier: GPL-3.0-or-later
// What the JPEG checks share over libjpeg-turbo: an owned decompressor, and the decode at the smallest
// scale, which still decodes every coefficient (so a broken entropy stream shows) while the picture it
// makes is an eighth of each side.
#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace korvex {

struct TurboJpegCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegCloser>;

// Decodes the `size` bytes whose header `handle` has read (`width`, `height`, `colorspace`) at the
// smallest scale; the first warning stops the decode. CMYK pictures convert to nothing else and are
// decoded as they are. Returns tjDecompress2's answer: 0 when the whole picture decoded.
inline int DecodeAtSmallestScale(tjhandle handle, unsigned char* bytes, unsigned long size, int width,
                                 int height, int colorspace) {
  int factors = 0;
  const tjscalingfactor* scaling = tjGetScalingFactors(&factors);
  tjscalingfactor smallest{1, 1};
  for (int i = 0; scaling && i < factors; ++i)
    if (scaling[i].num * smallest.denom < smallest.num * scaling[i].denom)
      smallest = scaling[i];
  const int w = TJSCALED(width, smallest);
  const int h = TJSCALED(height, smallest);
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const TJPF format = cmyk ? TJPF_CMYK : TJPF_GRAY;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                                    static_cast<std::size_t>(tjPixelSize[format]));
  return tjDecompress2(handle, bytes, size, pixels.data(), w, 0, h, format,
                       TJFLAG_STOPONWARNING | TJFLAG_NOREALLOC);
}

}  // namespace korvex
