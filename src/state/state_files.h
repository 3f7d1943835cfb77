// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery-state files of the application folder: their names ("ts" N ".rs"), the description in
// their header, listing them, reserving the name of a new one and cleaning them away.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr int kFirstStateNumber = 1;
inline constexpr int kLastListedStateNumber = 199;  // the list of saved states looks at ts0..ts199
inline constexpr int kLastCleanedStateNumber = 999;

inline constexpr std::string_view kModeLostFile = "Lost File Recovery";
inline constexpr std::string_view kModeLostPartition = "Lost Partition Recovery";

// "<folder>/ts<n>.rs".
std::string StateFileName(const std::string& folder, int n);

// Takes the first free name ts1.rs … ts199.rs by creating it exclusively (mode 0600, never through a
// link): a name is taken whenever a file of that name exists, readable or not, and two processes never
// get the same one. The empty file is the reservation a save then replaces. Nothing when every name
// is taken or the folder cannot be written.
std::optional<std::string> ReserveStateFileName(const std::string& folder);

// "Recovery:%sDate:%d-%d-%d:%d:%dInfo:%s" of the mode text, the local time and the info text, with
// "IsUnAllocated" after it for a gap scanned in the lost-file mode.
std::string FormatStateDescription(std::string_view modeText, const std::tm& local, std::string_view info,
                                   bool unallocated);

struct StateDescription {
  std::string modeText;  // kModeLostFile or kModeLostPartition
  std::string time;      // the text between "Date:" and "Info:"
  std::string name;      // the info text, without "IsUnAllocated"
  bool unallocated = false;
  // 1 range state (a drive, a part or a gap), 0 volume state.
  int StateKind() const { return modeText == kModeLostPartition ? 1 : 0; }
};
// Nothing when the text is not of that form or the mode text is neither of the two.
std::optional<StateDescription> ParseStateDescription(std::string_view text);

struct ListedState {
  int number = 0;
  std::string path;
  StateDescription description;
};
// The state files ts0.rs … ts199.rs with a valid header and description, by ascending number.
std::vector<ListedState> ListStateFiles(const std::string& folder);

// Deletes every ts<N>.rs, N from 999 down to 0; the number deleted.
int CleanStateFiles(const std::string& folder);

}  // namespace korvex
