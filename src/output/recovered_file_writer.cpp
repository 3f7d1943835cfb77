// SPDX-License-Identifier: GPL-3.0-or-later
// The recovered-file writer: one found file through its runs into a new file, and the job that saves
// the checked files of a found tree.
#include "output/recovered_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "carving/exif_time.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "model/data_run_list.h"
#include "model/file_node.h"
#include "model/properties_base.h"
#include "ntfs/ntfs_record.h"
#include "output/efs_layout.h"
#include "output/file_services.h"
#include "output/lznt1.h"
#include "platform/invoking_user.h"
#include "storage/device.h"

namespace korvex {

namespace {

// Data moves in chunks of at most this many sectors.
constexpr std::uint64_t kChunkSectors = 128;
// FILE records are 1024 bytes, or one sector where sectors are larger (4096-byte sectors give
// 4096-byte records).
std::size_t FileRecordSize(std::uint32_t bytesPerSector) {
  return std::max<std::size_t>(1024, bytesPerSector);
}

// When a carved JPEG was taken, from the Exif block at the start of the file just written to `fd`.
std::optional<FileTime> CarvedPhotoTime(int fd, const IFileProperties& properties) {
  const char* extension = properties.GetExtension();
  if (properties.GetKind() != kRawProperties || !extension || AsciiUpper(extension) != ".JPG")
    return std::nullopt;
  // Exif lives in the first APP1 segment, at most 64 KiB long.
  std::vector<std::uint8_t> head(66 * 1024);
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  if (n <= 0)
    return std::nullopt;
  head.resize(static_cast<std::size_t>(n));
  return ExifDateTimeOriginal(head);
}

}  // namespace

RecoveredFileWriter::RecoveredFileWriter(IFileRecoverCallback* callback, IDevice* device)
    : callback_(callback), device_(device), bytesPerSector_(device ? device->GetBytesPerSector() : 0) {}

bool RecoveredFileWriter::Write(int fd, const std::uint8_t* data, std::size_t size) {
  if (WriteAll(fd, data, size))
    return true;
  lastWriteError_ = errno ? errno : EIO;
  return false;
}

std::uint32_t RecoveredFileWriter::CopyRuns(int fd, IDataRunList& runs, std::uint64_t length) {
  if (bytesPerSector_ != 512 && bytesPerSector_ != 4096)
    return kFailed;
  if (!device_ || sectorsPerCluster_ == 0)
    return kFailed;
  // The runs follow whatever the file holds already (an encrypted file's header and stream).
  const off_t origin = lseek(fd, 0, SEEK_CUR);
  if (origin < 0)
    return kFailed;
  std::vector<std::uint8_t> buffer(kChunkSectors * bytesPerSector_);
  const std::uint64_t deviceSectors = device_->GetSectorCount();
  std::uint64_t remaining = length;
  std::uint64_t written = 0;
  bool holes = false;
  for (const DataRun* run = runs.First(); run && remaining > 0; run = runs.Next()) {
    if (run->length > std::numeric_limits<std::uint64_t>::max() / sectorsPerCluster_)
      return kFailed;
    const std::uint64_t sectors = run->length * sectorsPerCluster_;
    std::uint64_t first = 0;
    if (!run->IsSparse()) {
      // A start that is negative (other than the sparse mark) or that overflows lies past any device.
      if (run->start < 0)
        return kFailed;
      const auto start = static_cast<std::uint64_t>(run->start);
      if (start > (std::numeric_limits<std::uint64_t>::max() - volumeBase_) / sectorsPerCluster_)
        return kFailed;
      first = volumeBase_ + start * sectorsPerCluster_;
    }
    for (std::uint64_t offset = 0; offset < sectors && remaining > 0;) {
      // Only the sectors still due are read: a 1,000-byte file on a large cluster reads two sectors.
      const std::uint64_t due = (remaining + bytesPerSector_ - 1) / bytesPerSector_;
      const std::uint64_t n = std::min({kChunkSectors, sectors - offset, due});
      const std::uint64_t bytes = std::min<std::uint64_t>(n * bytesPerSector_, remaining);
      if (run->IsSparse()) {
        // A hole reads as zeros and costs no space or writes.
        if (lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) < 0)
          return kFailed;
        holes = true;
      } else {
        const std::uint64_t lba = first + offset;
        if (lba >= deviceSectors)
          return kFailed;  // the run points past the device: what lay before it is written
        const std::uint64_t readable = std::min(n, deviceSectors - lba);
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        unreadableSectors_ += ReadSalvaging(*device_, buffer.data(), lba, readable, bytesPerSector_);
        const std::uint64_t usable = std::min<std::uint64_t>(bytes, readable * bytesPerSector_);
        if (!Write(fd, buffer.data(), static_cast<std::size_t>(usable)))
          return kFailed;
        if (readable < n)
          return kFailed;
      }
      offset += n;
      remaining -= bytes;
      written += bytes;
      if (callback_ && callback_->BytesWritten(bytes) == -1)
        return kCancelled;
    }
  }
  // A file that ends in a hole needs its length set; nothing was written there.
  if (holes && ftruncate(fd, origin + static_cast<off_t>(written)) != 0)
    return kFailed;
  return kWritten;
}

std::uint32_t RecoveredFileWriter::WriteCompressedFile(int fd, IDataRunList& runs, std::uint64_t size) {
  constexpr std::uint64_t kUnitClusters = 16;
  // Compression units are 16 clusters of at most 4 KiB, whatever the sector size.
  if (sectorsPerCluster_ == 0 || std::uint64_t{sectorsPerCluster_} * bytesPerSector_ > 4096 || !device_)
    return kFailed;
  const off_t origin = lseek(fd, 0, SEEK_CUR);
  if (origin < 0)
    return kFailed;
  const std::uint64_t clusterBytes = std::uint64_t{sectorsPerCluster_} * bytesPerSector_;
  const std::uint64_t deviceSectors = device_->GetSectorCount();
  struct Piece {
    bool sparse;
    std::uint64_t lcn;
    std::uint64_t count;
  };
  std::vector<Piece> unit;
  std::uint64_t unitClusters = 0;
  std::uint64_t due = size;
  std::uint64_t written = 0;
  std::vector<std::uint8_t> buffer;

  // Puts `bytes` (or, when null, that many zeros as a hole) at the end of the file, cut to what is due.
  auto put = [&](const std::uint8_t* bytes, std::uint64_t n) -> bool {
    n = std::min(n, due);
    if (bytes ? !Write(fd, bytes, static_cast<std::size_t>(n))
              : lseek(fd, static_cast<off_t>(n), SEEK_CUR) < 0)
      return false;
    due -= n;
    written += n;
    return true;
  };
  auto finishUnit = [&]() -> std::uint32_t {
    std::uint64_t dataClusters = 0;
    for (const Piece& p : unit)
      dataClusters += p.sparse ? 0 : p.count;
    const std::uint64_t unitBytes = unitClusters * clusterBytes;
    const std::uint64_t before = written;
    if (dataClusters == 0) {
      if (!put(nullptr, unitBytes))
        return kFailed;
    } else {
      buffer.assign(dataClusters * clusterBytes, 0);
      std::uint64_t at = 0;
      for (const Piece& p : unit) {
        if (p.sparse)
          continue;
        const std::uint64_t lba = volumeBase_ + p.lcn * sectorsPerCluster_;
        const std::uint64_t sectors = p.count * sectorsPerCluster_;
        if (lba >= deviceSectors || sectors > deviceSectors - lba)
          return kFailed;  // the unit lies past the device
        unreadableSectors_ += ReadSalvaging(*device_, buffer.data() + at, lba, sectors, bytesPerSector_);
        at += sectors * bytesPerSector_;
      }
      if (!unit.back().sparse) {
        if (!put(buffer.data(), buffer.size()))
          return kFailed;
      } else {
        const std::vector<std::uint8_t> plain = DecompressLznt1Unit(buffer);
        if (!put(plain.data(), std::min<std::uint64_t>(plain.size(), unitBytes)))
          return kFailed;
      }
      if (written - before < unitBytes && !put(nullptr, unitBytes - (written - before)))
        return kFailed;
    }
    unit.clear();
    unitClusters = 0;
    if (callback_ && callback_->BytesWritten(written - before) == -1)
      return kCancelled;
    return kWritten;
  };

  for (const DataRun* run = runs.First(); run && due > 0; run = runs.Next()) {
    if (callback_ && callback_->Poll() == -1)
      return kCancelled;
    if (!run->IsSparse() && run->start < 0)
      return kFailed;
    std::uint64_t lcn = run->IsSparse() ? 0 : static_cast<std::uint64_t>(run->start);
    // Cluster numbers beyond what a sector number can hold lie past any device.
    if (!run->IsSparse() &&
        (lcn > (std::numeric_limits<std::uint64_t>::max() - volumeBase_) / sectorsPerCluster_ / 2 ||
         run->length > std::numeric_limits<std::uint64_t>::max() / 2 / sectorsPerCluster_))
      return kFailed;
    for (std::uint64_t left = run->length; left > 0 && due > 0;) {
      const std::uint64_t take = std::min(left, kUnitClusters - unitClusters);
      unit.push_back({run->IsSparse(), lcn, take});
      if (!run->IsSparse())
        lcn += take;
      left -= take;
      unitClusters += take;
      if (unitClusters == kUnitClusters) {
        if (const std::uint32_t r = finishUnit(); r != kWritten)
          return r;
      }
    }
  }
  if (!unit.empty() && due > 0) {
    if (const std::uint32_t r = finishUnit(); r != kWritten)
      return r;
  }
  if (ftruncate(fd, origin + static_cast<off_t>(written)) != 0)
    return kFailed;
  return kWritten;
}

std::uint32_t RecoveredFileWriter::WriteFileData(CFileNode* node, const std::string& path) {
  lastPath_ = path;
  const UniqueFd folder(open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return kFailed;
  const std::string name = NameOfPath(path);
  int fd =
      openat(folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    // A link or an unwritable entry in its place: removed (the link itself, never its target) and the
    // file made anew, exclusively.
    unlinkat(folder.Get(), name.c_str(), 0);
    fd = CreateNewFileAt(folder.Get(), name);
    if (fd < 0)
      return kFailed;
  } else {
    platform::GiveToInvokingUser(fd);
  }
  const std::uint32_t result = WriteFileData(node, folder.Get(), name, fd);
  lastPath_ = JoinPath(FolderOfPath(path), lastName_);
  return result;
}

std::uint32_t RecoveredFileWriter::WriteFileData(CFileNode* node, int folder, const std::string& name,
                                                 int created, const PlaceFile& place) {
  UniqueFd fd(created);
  lastName_ = name;
  lastWriteError_ = 0;
  std::uint64_t base = 0;
  std::uint32_t sectors = 0;
  if (!node || !node->GetVolumeGeometry(base, sectors))
    return kFailed;
  const IFileProperties* properties = node->properties;
  if (!properties || node->IsFolder())
    return kFailed;
  volumeBase_ = base;
  sectorsPerCluster_ = sectors;
  if (callback_ && callback_->FileStarted(properties->GetName()) == -1) {
    // Cancelled before a byte: the empty file made for it goes again.
    unlinkat(folder, name.c_str(), 0);
    lastName_.clear();
    return kCancelled;
  }
  const std::uint16_t attributes = properties->GetAttributes();
  const bool compressed = (attributes & file_attr::kCompressed) != 0;
  // Compression units are 16 clusters; the decoder handles units of at most 64 KB.
  if (compressed && std::uint64_t{sectorsPerCluster_} * bytesPerSector_ > 4096)
    return kFailed;

  const std::uint64_t size = properties->GetSize();
  std::uint32_t result = kFailed;
  // An encrypted file gets the intermediate layout when its $EFS stream can be read: header, stream,
  // and its raw data rounded up to whole 512-byte blocks. Otherwise its raw encrypted bytes alone.
  std::uint64_t length = size;
  bool efsWritten = false;
  if ((attributes & file_attr::kEncrypted) && device_) {
    std::vector<std::uint8_t> efs;
    if (ReadEfsStream(*device_, bytesPerSector_, FileRecordSize(bytesPerSector_),
                      properties->GetRecordSector(), volumeBase_, sectorsPerCluster_, efs)) {
      if (!WriteEfsHeader(fd.Get(), static_cast<std::uint32_t>(efs.size())) ||
          !Write(fd.Get(), efs.data(), efs.size()))
        return kFailed;
      efsWritten = true;
      length = (size + 511) / 512 * 512;
    }
  }
  std::unique_ptr<IDataRunList> runs = properties->CreateDataRunList();
  const DataRun* firstRun = runs ? runs->First() : nullptr;
  if (!runs || !firstRun) {
    result = size == 0 ? kWritten : kFailed;
  } else if (runs->IsResident()) {
    std::vector<std::uint8_t> value;
    if (device_ && firstRun->start >= 0 &&
        ReadResidentData(*device_, bytesPerSector_, FileRecordSize(bytesPerSector_),
                         static_cast<std::uint64_t>(firstRun->start), runs->GetResidentOffset(), value)) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(value.size(), size));
      if (Write(fd.Get(), value.data(), n)) {
        result = kWritten;
        if (callback_ && callback_->BytesWritten(n) == -1)
          result = kCancelled;
      }
    }
  } else if (!compressed) {
    result = CopyRuns(fd.Get(), *runs, length);
    // Bytes past the valid data length are zeros whatever the clusters hold: cut and grown again.
    const auto* found = dynamic_cast<const CFoundFileProperties*>(properties);
    if (result == kWritten && !efsWritten && found && found->GetValidLength() < size &&
        (ftruncate(fd.Get(), static_cast<off_t>(found->GetValidLength())) != 0 ||
         ftruncate(fd.Get(), static_cast<off_t>(size)) != 0))
      result = kFailed;
  } else {
    result = WriteCompressedFile(fd.Get(), *runs, size);
  }

  if (result == kWritten && efsWritten) {
    // No raw-encrypted import here: the raw-import stream is kept as "<name>.EFS", the intermediate
    // file removed. When the conversion fails the intermediate layout stays.
    const std::string efsName = name + ".EFS";
    UniqueFd converted(CreateNewFileAt(folder, efsName));
    std::uint32_t conversion = kFailed;
    if (converted && lseek(fd.Get(), 0, SEEK_SET) == 0)
      conversion = ConvertToRawImport(fd.Get(), converted.Get(), size, callback_);
    if (conversion == kWritten) {
      unlinkat(folder, name.c_str(), 0);
      fd = std::move(converted);
      lastName_ = efsName;
    } else {
      if (converted)
        unlinkat(folder, efsName.c_str(), 0);
      if (conversion == kCancelled)
        result = kCancelled;
    }
  }

  if (result == kWritten) {
    // Times first, then the read-only mode: the mode never keeps the times from being set.
    const std::uint32_t valid = properties->GetValidFields();
    FileTime access = 0;
    FileTime modification = 0;
    if (valid & valid_field::kAccessTime)
      properties->GetAccessTime(&access);
    if (valid & valid_field::kModificationTime)
      properties->GetModificationTime(&modification);
    else if (const std::optional<FileTime> taken = CarvedPhotoTime(fd.Get(), *properties))
      modification = *taken;  // a carved photo keeps when it was taken; other carved files the run's time
    SetFileTimes(fd.Get(), access, modification);
    ApplyReadOnly(fd.Get(), (attributes & file_attr::kReadOnly) != 0);
  }
  // The data reaches the medium before the file takes its final name, so that after a crash or a pulled
  // cable a file under its final name is whole (EINVAL: a file system that cannot sync has nothing to do).
  if (result == kWritten && place && ::fsync(fd.Get()) != 0 && errno != EINVAL) {
    lastWriteError_ = errno;
    result = kFailed;
  }
  if (close(fd.Release()) != 0 && result == kWritten) {
    lastWriteError_ = errno;  // a delayed write error (a full disk) may only show here
    result = kFailed;
  }
  if (result == kWritten && place) {
    std::string placed;
    if (const int error = place(lastName_, placed); error != 0) {
      lastWriteError_ = error;
      result = kFailed;
    } else {
      lastName_ = placed;
    }
  }
  if (result == kWritten && callback_) {
    callback_->BytesWithdrawn(static_cast<std::uint32_t>(length - size));
    if (callback_->FileDone(1) == -1)
      result = kCancelled;
  }
  return result;
}

}  // namespace korvex
