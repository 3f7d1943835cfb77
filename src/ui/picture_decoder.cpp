// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/picture_decoder.h"

#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace korvex {

namespace {

// Qt's own allocation check, for what a reader allocates whose size its header does not tell. The
// limit is global to Qt, so it is set once, before the first decoder can be used on a worker.
void SetQtAllocationLimitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    QImageReader::setAllocationLimit(static_cast<int>(CQtPictureDecoder::kDefaultLimitBytes >> 20));
  });
}

bool WithinLimit(const QSize& size, std::uint64_t limitBytes) {
  return size.width() > 0 && size.height() > 0 &&
         static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) * 4 <=
             limitBytes;
}

// A reader that takes the format from the bytes: a carved file's extension may not be its format.
void Prepare(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
}

}  // namespace

CQtPictureDecoder::CQtPictureDecoder(std::uint64_t limitBytes) : limitBytes_(limitBytes) {
  SetQtAllocationLimitOnce();
}

bool CQtPictureDecoder::Decode(const std::string& path, std::uint32_t side, Thumbnail& out) {
  QImageReader reader(QString::fromStdString(path));
  Prepare(reader);
  const QSize natural = reader.size();
  if (side == 0 || !WithinLimit(natural, limitBytes_))
    return false;
  const int bound = static_cast<int>(std::min<std::uint32_t>(side, 65'535));
  if (natural.width() > bound || natural.height() > bound)
    reader.setScaledSize(natural.scaled(bound, bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0)
    return false;
  // A reader that ignored the scaled size still gives a thumbnail of the asked size.
  if (image.width() > bound || image.height() > bound)
    image = image.scaled(bound, bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  image = image.convertToFormat(QImage::Format_ARGB32);
  out.width = static_cast<std::uint32_t>(image.width());
  out.height = static_cast<std::uint32_t>(image.height());
  out.argb.resize(static_cast<std::size_t>(out.width) * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.argb.data() + static_cast<std::size_t>(y) * out.width,
                image.constScanLine(static_cast<int>(y)), out.width * sizeof(std::uint32_t));
  return true;
}

QImage CQtPictureDecoder::DecodeFull(const std::string& path) const {
  QImageReader reader(QString::fromStdString(path));
  Prepare(reader);
  if (!WithinLimit(reader.size(), limitBytes_))
    return {};
  QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0 || !WithinLimit(image.size(), limitBytes_))
    return {};
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace korvex
