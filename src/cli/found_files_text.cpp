// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/found_files_text.h"

#include <cstdio>
#include <map>

#include "common/text.h"
#include "model/extension_classification.h"
#include "storage/volume_entry.h"

namespace korvex::cli {

void AddResultOptions(CLI::App& command, std::string& from, bool& deleted, bool& withCopies) {
  // capture_default_str shows the caller's initial value of from as the default in --help.
  command
      .add_option("--from", from,
                  "Which results: fs (the file systems' trees), raw (files found by their content) or all")
      ->check(CLI::IsMember({"fs", "raw", "all"}))
      ->capture_default_str();
  command.add_flag("--deleted", deleted, "Only deleted files");
  command.add_flag(
      "--with-copies", withCopies,
      "Keep the carved files that start where a file-system tree lists a file (left out by default)");
}

// Nothing is printed when the count is zero or quiet is set.
void PrintCopiesLeftOut(std::uint64_t count, bool quiet) {
  if (count && !quiet)
    std::fprintf(stderr, "%llu carved copies of listed files not shown\n",
                 static_cast<unsigned long long>(count));
}

ResultSource ParseSource(const std::string& from) {
  // Any value other than "fs" or "raw" selects all; the check on --from leaves "all" as the only
  // other value.
  return from == "fs" ? ResultSource::kFileSystems : from == "raw" ? ResultSource::kRaw : ResultSource::kAll;
}

void AddFilterOptions(CLI::App& command, FilterOptions& options) {
  // With delimiter ',' one --type can name several kinds, "--type picture,video" giving two
  // entries, each checked against the five names.
  command
      .add_option("--type", options.types, "Only files of these kinds: picture,video,document,archive,other")
      ->delimiter(',')
      ->check(CLI::IsMember({"picture", "video", "document", "archive", "other"}));
  // Extensions are passed on as written, with no check of their form.
  command.add_option("--ext", options.extensions, "Only files with these extensions: JPG,PNG,...")
      ->delimiter(',');
}

FileFilter FilterOf(const FilterOptions& options, bool deletedOnly) {
  // The type names of --type and the classification each stands for.
  static const std::map<std::string, std::uint16_t> names = {{"picture", kTypePicture},
                                                             {"video", kTypeMultimedia},
                                                             {"document", kTypeOffice},
                                                             {"archive", kTypeArchive},
                                                             {"other", kTypeOther}};
  FileFilter filter;
  for (const std::string& t : options.types)
    filter.types.push_back(names.at(t));
  filter.extensions = options.extensions;
  filter.deletedOnly = deletedOnly;
  return filter;
}

void PrintRoots(const std::vector<ResultRoot>& roots, const std::vector<FoundFileEntry>& files, bool list) {
  // With no files at all only this line is printed, not even the roots with zero counts.
  if (files.empty()) {
    std::printf("No files found.\n");
    return;
  }
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::uint64_t count = 0, bytes = 0, deleted = 0, deletedBytes = 0;
    ConditionCounts conditions;
    // Each root goes over all files again, keeping those whose root index equals i, so the work
    // grows with roots times files.
    for (const FoundFileEntry& f : files) {
      if (f.root != i)
        continue;
      ++count;
      conditions.Add(f.condition.condition);
      bytes += f.size;
      deleted += f.deleted ? 1 : 0;
      deletedBytes += f.deleted ? f.size : 0;
    }
    std::printf("%s (%s): %llu file%s, %s", EscapeControls(roots[i].name).c_str(),
                SourceName(roots[i].fileSystemType), static_cast<unsigned long long>(count),
                count == 1 ? "" : "s", SizeText(bytes).c_str());
    if (deleted)
      std::printf("; %llu deleted, %s", static_cast<unsigned long long>(deleted),
                  SizeText(deletedBytes).c_str());
    // The condition counts appear on every root line, whether or not list is set.
    std::printf("; %u intact, %u damaged, %u unchecked\n", conditions.intact, conditions.damaged,
                conditions.unchecked);
    if (!list)
      continue;
    for (const FoundFileEntry& f : files) {
      if (f.root != i)
        continue;
      // A deleted file that is not intact, with problems A and B, gets "  (deleted)  [NAME: A;
      // B]", NAME being the text of ConditionName.
      std::string marks = f.deleted ? "  (deleted)" : "";
      // Intact files go unmarked; the others say what they are and why.
      if (f.condition.condition != FileCondition::kIntact) {
        marks += std::string("  [") + ConditionName(f.condition.condition);
        for (std::size_t k = 0; k < f.condition.problems.size(); ++k)
          marks += (k == 0 ? ": " : "; ") + f.condition.problems[k];
        marks += "]";
      }
      std::printf("  %s/%s%s\n", EscapeControls(f.folder).c_str(), EscapeControls(f.name).c_str(),
                  EscapeControls(marks).c_str());
    }
  }
  // The total counts every entry of files, not only those whose root index matched a root.
  std::printf("%zu file%s found.\n", files.size(), files.size() == 1 ? "" : "s");
}

}  // namespace korvex::cli
