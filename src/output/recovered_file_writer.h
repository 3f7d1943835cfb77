// SPDX-License-Identifier: GPL-3.0-or-later
// The recovered-file writer: RecoveredFileWriter writes one found file from the scanned device into a
// file (RecoverJob, in recover_job.h, drives it over a whole found tree).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "output/file_recover_callback.h"

namespace korvex {

class CFileNode;
class IDataRunList;
class IDevice;

// The per-file worker. The volume geometry is the node's own (GetVolumeGeometry) for every file.
class RecoveredFileWriter {
 public:
  // Reads in the device's sectors.
  RecoveredFileWriter(IFileRecoverCallback* callback, IDevice* device);

  // Gives a whole, closed file its final name: called with the name it was written under in the
  // folder, it moves the file and puts the name it got in `placed`; 0, or the errno of the failure.
  using PlaceFile = std::function<int(const std::string& written, std::string& placed)>;

  // Writes the file of `node` into `fd`, the new empty file `name` of the open folder `folder`, and
  // closes it. kFailed for a folder, a node without properties or geometry, a size beyond what the
  // runs can give when there are no runs, or runs that point past the device. With `place`, the file
  // is moved to its final name once it is whole, before it counts as done; a failed or cancelled file
  // is never moved (what is left of it stays under LastName()).
  std::uint32_t WriteFileData(CFileNode* node, int folder, const std::string& name, int fd,
                              const PlaceFile& place = {});
  // The same into `path` (created, or truncated when it exists, never through a link); kFailed too
  // when it cannot be opened.
  std::uint32_t WriteFileData(CFileNode* node, const std::string& path);

  // Copies the first `length` bytes of the runs to `fd` in chunks of up to 128 sectors: sparse runs as
  // zeros, unreadable sectors as zeros (counted). Runs that end early leave the file short (kWritten);
  // a run reaching past the device's end writes what lies before it and fails.
  std::uint32_t CopyRuns(int fd, IDataRunList& runs, std::uint64_t length);

  // Writes the first `size` bytes of an NTFS-compressed file: its runs cut into compression units of 16
  // clusters; a unit of data only is stored as is, one that ends in a sparse run is LZNT1 data, a
  // sparse unit is zeros. A unit that decodes short is padded with zeros to its full length, so that
  // the units after it stay in place. Needs 512-byte sectors and at most 8 sectors per cluster.
  std::uint32_t WriteCompressedFile(int fd, IDataRunList& runs, std::uint64_t size);

  void SetBytesPerSector(std::uint32_t bytes) { bytesPerSector_ = bytes; }
  std::uint64_t UnreadableSectors() const { return unreadableSectors_; }
  // The name and the path the last WriteFileData left its file at ("<name>.EFS" for a converted
  // encrypted file, the placed name once moved); the path only from the call with a path.
  const std::string& LastName() const { return lastName_; }
  const std::string& LastPath() const { return lastPath_; }
  // The errno of the write that failed the last file (ENOSPC on a full disk); 0 when none failed.
  int LastWriteError() const { return lastWriteError_; }

 private:
  IFileRecoverCallback* callback_;
  IDevice* device_;
  std::uint64_t volumeBase_ = 0;
  std::uint32_t sectorsPerCluster_ = 1;
  std::uint32_t bytesPerSector_;
  std::uint64_t unreadableSectors_ = 0;
  std::string lastName_;
  std::string lastPath_;
  int lastWriteError_ = 0;

  // WriteAll that keeps the errno of a failure in lastWriteError_.
  bool Write(int fd, const std::uint8_t* data, std::size_t size);
};

}  // namespace korvex
