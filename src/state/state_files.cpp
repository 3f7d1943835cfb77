// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/state_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/invoking_user.h"
#include "state/rs_data.h"

namespace korvex {

// Names state files ts<n>.rs in a folder and manages them: it reserves the first free number,
// lists the valid files and deletes them. A description is plain text of the form
// Recovery:<mode>Date:<time>Info:<name>, with IsUnAllocated appended when set.
// FormatStateDescription builds that text, and ParseStateDescription splits it back, accepting
// only the two known mode texts.
std::string StateFileName(const std::string& folder, int n) {
  return folder + "/ts" + std::to_string(n) + ".rs";
}

std::optional<std::string> ReserveStateFileName(const std::string& folder) {
  for (int n = kFirstStateNumber; n <= kLastListedStateNumber; ++n) {
    const std::string path = StateFileName(folder, n);
    // O_EXCL makes creation fail when the name exists, so two reservations never get the same
    // number; the empty file left behind marks the number as taken.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      platform::GiveToInvokingUser(fd);
      ::close(fd);
      return path;
    }
    // Only EEXIST moves on to the next number; any other error, such as a missing folder, ends the
    // search.
    if (errno != EEXIST)
      return std::nullopt;
  }
  return std::nullopt;
}

std::string FormatStateDescription(std::string_view modeText, const std::tm& local, std::string_view info,
                                   bool unallocated) {
  char date[64];
  // Year and month are shifted from struct tm's offsets, and no field is zero-padded, so minute 5
  // prints as 5.
  std::snprintf(date, sizeof date, "%d-%d-%d:%d:%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  std::string text = "Recovery:";
  text.append(modeText).append("Date:").append(date).append("Info:").append(info);
  if (unallocated)
    text += "IsUnAllocated";
  return text;
}

std::optional<StateDescription> ParseStateDescription(std::string_view text) {
  constexpr std::string_view kRecovery = "Recovery:";
  if (text.substr(0, kRecovery.size()) != kRecovery)
    return std::nullopt;
  // "Date" is searched without its colon, and "Info:" only after it, so an "Info:" inside the mode
  // text cannot end the mode early.
  const std::size_t date = text.find("Date", kRecovery.size());
  const std::size_t info = date == std::string_view::npos ? date : text.find("Info:", date);
  if (info == std::string_view::npos)
    return std::nullopt;
  StateDescription d;
  d.modeText = std::string(text.substr(kRecovery.size(), date - kRecovery.size()));
  if (d.modeText != kModeLostFile && d.modeText != kModeLostPartition)
    return std::nullopt;
  // When "Date" is followed at once by "Info:", date + 5 would pass info; taking the minimum makes
  // the time empty instead.
  const std::size_t timeStart = std::min(date + 5, info);  // past "Date:"
  d.time = std::string(text.substr(timeStart, info - timeStart));
  std::string_view name = text.substr(info + 5);
  // The search starts at 1, so a name that begins with IsUnAllocated keeps that text as its name
  // and is not marked.
  const std::size_t mark = name.find("IsUnAllocated", 1);
  if (!name.empty() && mark != std::string_view::npos) {
    d.unallocated = true;
    name = name.substr(0, mark);
  }
  d.name = std::string(name);
  return d;
}

std::vector<ListedState> ListStateFiles(const std::string& folder) {
  std::vector<ListedState> states;
  // Listing starts at 0, not at kFirstStateNumber. A number whose file fails to open, lacks a
  // valid header or does not parse is skipped, and the result stays in number order.
  for (int n = 0; n <= kLastListedStateNumber; ++n) {
    const std::string path = StateFileName(folder, n);
    CRSDataEx reader(CRSData::kRead);
    if (!reader.OpenFile(path, false) || !reader.IsValidFile())
      continue;
    try {
      if (auto d = ParseStateDescription(reader.GetDescription()))
        states.push_back({n, path, std::move(*d)});
    } catch (const IRSException&) {
      // A header with an impossible description length is not listed.
    }
  }
  return states;
}

int CleanStateFiles(const std::string& folder) {
  int deleted = 0;
  // Counts only files actually removed; missing numbers are skipped without error.
  for (int n = kLastCleanedStateNumber; n >= 0; --n) {
    if (::unlink(StateFileName(folder, n).c_str()) == 0)
      ++deleted;
  }
  return deleted;
}

}  // namespace korvex
