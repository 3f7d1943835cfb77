// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/partition_types.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvex {

namespace {

// One row of the GPT table: a type GUID in its 36-character text form and the name shown for it.
// The lookup compares the whole string, so the GUID text must match exactly, upper case and
// hyphens included.
struct GptType {
  std::string_view guid;
  std::string_view name;
};

// The search is linear and the first match wins, so order matters only if a GUID were listed
// twice. The 58 in the type must equal the number of rows. More rows will not compile. Fewer rows
// leave value-initialized rows with an empty GUID and name, and the search would compare against
// those too.
constexpr std::array<GptType, 58> kGptTypes{{
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", "MBR partition scheme"},
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Microsoft LDM metadata"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Microsoft LDM data"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
    {"E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D", "Microsoft Storage Spaces"},
    {"37AFFC90-EF7D-4E96-91C3-2D7AE055B174", "IBM General Parallel Fs"},
    {"75894C1E-3AEB-11D3-B7C1-7B03A0000000", "HP-UX data"},
    {"E2A1E728-32E3-11D6-A682-7B03A0000000", "HP-UX service"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"CA7D7CCB-63ED-4C53-861C-1742536059CC", "Linux LUKS"},
    {"7FFEC5C9-2D00-49B7-8941-3EA10A5586B7", "Linux dm-crypt"},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
    {"3B8F8425-20E0-4F3B-907F-1A25A76F98E8", "Linux server data"},
    {"4D21B016-B534-45C2-A9FB-5C16E091FD2D", "Linux variable data"},
    {"7EC6F557-3BC5-4ACA-B293-16EF5DF639D1", "Linux temporary data"},
    {"BC13C2FF-59E6-4262-A352-B275FD6F7172", "Linux extended boot"},
    {"8DA63339-0007-60C0-C436-083AC8230908", "Linux reserved"},
    {"44479540-F297-41B2-9AF7-D131D5F0458A", "Linux root (x86)"},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
    {"69DAD710-2CE4-4E3C-B16C-21A1D49ABED3", "Linux root (ARM)"},
    {"B921B045-1DF0-41C3-AF44-4C6F280D3FAE", "Linux root (ARM-64)"},
    {"8484680C-9521-48C6-9C11-B0720656F69E", "Linux /usr (x86-64)"},
    {"B0E01050-EE5F-4390-949A-9101B17104E9", "Linux /usr (ARM-64)"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD data"},
    {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", "FreeBSD swap"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", "FreeBSD UFS"},
    {"516E7CB8-6ECF-11D6-8FF8-00022D09712B", "FreeBSD Vinum"},
    {"516E7CBA-6ECF-11D6-8FF8-00022D09712B", "FreeBSD ZFS"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS/HFS+"},
    {"55465300-0000-11AA-AA11-00306543ECAC", "Apple UFS"},
    {"52414944-0000-11AA-AA11-00306543ECAC", "Apple RAID"},
    {"52414944-5F4F-11AA-AA11-00306543ECAC", "Apple RAID offline"},
    {"426F6F74-0000-11AA-AA11-00306543ECAC", "Apple boot"},
    {"4C616265-6C00-11AA-AA11-00306543ECAC", "Apple label"},
    {"5265636F-7665-11AA-AA11-00306543ECAC", "Apple TV recovery"},
    {"53746F72-6167-11AA-AA11-00306543ECAC", "Apple Core storage"},
    {"6A898CC3-1DD2-11B2-99A6-080020736631", "Solaris /usr & Apple ZFS"},
    {"6A82CB45-1DD2-11B2-99A6-080020736631", "Solaris boot"},
    {"6A85CF4D-1DD2-11B2-99A6-080020736631", "Solaris root"},
    {"6A87C46F-1DD2-11B2-99A6-080020736631", "Solaris swap"},
    {"6A8B642B-1DD2-11B2-99A6-080020736631", "Solaris backup"},
    {"6A8EF2E9-1DD2-11B2-99A6-080020736631", "Solaris /var"},
    {"6A90BA39-1DD2-11B2-99A6-080020736631", "Solaris /home"},
    {"6A9283A5-1DD2-11B2-99A6-080020736631", "Solaris alternate sector"},
    {"6A945A3B-1DD2-11B2-99A6-080020736631", "Solaris reserved 1"},
    {"6A9630D1-1DD2-11B2-99A6-080020736631", "Solaris reserved 2"},
    {"6A980767-1DD2-11B2-99A6-080020736631", "Solaris reserved 3"},
    {"6A96237F-1DD2-11B2-99A6-080020736631", "Solaris reserved 4"},
    {"6A8D2AC7-1DD2-11B2-99A6-080020736631", "Solaris reserved 5"},
    {"FE3A2A5D-4F32-41A7-B725-ACCC3285A309", "ChromeOS kernel"},
}};

// One row of the MBR table: a partition type byte and the name shown for it.
struct MbrType {
  std::uint8_t type;
  std::string_view name;
};

// Rows are kept in ascending byte order for reading only, since the search does not rely on order.
// As with the GPT table, the 30 in the type must equal the number of rows, or zero-filled rows
// take part in the search.
constexpr std::array<MbrType, 30> kMbrTypes{{
    {0x01, "FAT12"},
    {0x04, "FAT16 <32M"},
    {0x05, "Extended"},
    {0x06, "FAT16"},
    {0x07, "HPFS/NTFS/exFAT"},
    {0x0B, "W95 FAT32"},
    {0x0C, "W95 FAT32 (LBA)"},
    {0x0E, "W95 FAT16 (LBA)"},
    {0x0F, "W95 Ext'd (LBA)"},
    {0x11, "Hidden FAT12"},
    {0x12, "Compaq diagnostics"},
    {0x14, "Hidden FAT16 <32M"},
    {0x16, "Hidden FAT16"},
    {0x17, "Hidden HPFS/NTFS"},
    {0x1B, "Hidden W95 FAT32"},
    {0x1C, "Hidden W95 FAT32 (LBA)"},
    {0x1E, "Hidden W95 FAT16 (LBA)"},
    {0x27, "Hidden NTFS WinRE"},
    {0x42, "SFS"},
    {0x82, "Linux swap / Solaris"},
    {0x83, "Linux"},
    {0x85, "Linux extended"},
    {0x8E, "Linux LVM"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA8, "Darwin UFS"},
    {0xAF, "HFS / HFS+"},
    {0xEE, "GPT"},
    {0xEF, "EFI (FAT-12/16/32)"},
    {0xFD, "Linux raid autodetect"},
}};

// Both lookups return this text when nothing matches.
constexpr std::string_view kUnknownType = "Unknown type";

}  // namespace

// Exact, case-sensitive match. For example, "0FC63DAF-8483-4772-8E79-3D69D8477DE4" gives "Linux
// filesystem", but the same GUID in lower case gives "Unknown type".
std::string GptTypeName(const std::string& typeGuid) {
  const auto* found =
      std::find_if(kGptTypes.begin(), kGptTypes.end(), [&](const GptType& t) { return t.guid == typeGuid; });
  // The table's string_view points at a literal, and the result is an owned copy of it.
  return std::string(found != kGptTypes.end() ? found->name : kUnknownType);
}

// For example, 0x83 gives "Linux" and 0xEE gives "GPT". Byte 0x00 is not in the table, so it gives
// "Unknown type".
std::string MbrTypeName(std::uint8_t type) {
  const auto* found =
      std::find_if(kMbrTypes.begin(), kMbrTypes.end(), [&](const MbrType& t) { return t.type == type; });
  return std::string(found != kMbrTypes.end() ? found->name : kUnknownType);
}

}  // namespace korvex
