// SPDX-License-Identifier: GPL-3.0-or-later
// The content checks run beside the scan: each find's result comes back once, under its own id, the
// same as the check run in place, whichever thread ran it.
#include "carving/content_check_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carving/content_checks.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Job {
  std::string_view type;
  Bytes bytes;
};

// Whole samples and copies cut at two thirds, so that intact and damaged results alternate.
std::vector<Job> Jobs() {
  const std::pair<std::string_view, const char*> samples[] = {
      {"JPG", "pictures/baseline.jpg"}, {"JPG", "pictures/progressive.jpg"}, {"PNG", "pictures/plain.png"},
      {"TIF", "pictures/tiled.tif"},    {"GIF", "pictures/animated.gif"},    {"ZIP", "docs/comment.zip"},
  };
  std::vector<Job> jobs;
  for (int round = 0; round < 8; ++round) {
    for (const auto& [type, path] : samples) {
      Bytes whole = test::ReadFixture(path);
      Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
      jobs.push_back({type, std::move(whole)});
      jobs.push_back({type, std::move(cut)});
    }
  }
  return jobs;
}

TEST(ContentCheckWorker, EachResultComesBackOnceUnderItsId) {
  const std::vector<Job> jobs = Jobs();
  std::vector<ConditionReport> expected;
  for (const Job& job : jobs)
    expected.push_back(CheckFileContent(job.type, job.bytes));
  struct Case {
    const char* what;
    std::uint64_t bound;
  };
  const Case cases[] = {
      {"as a scan hands them over", ContentCheckWorker::kPendingBytes},
      {"one waiting at most: the caller checks the rest", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContentCheckWorker worker(c.bound);
    // Two passes through the same worker, the ids handed over out of order.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::size_t id = (i * 7) % jobs.size();
        worker.Submit(id, jobs[id].type, jobs[id].bytes);
      }
      const std::vector<ContentCheckWorker::Result> results = worker.Drain();
      ASSERT_EQ(results.size(), jobs.size());
      for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].id, i);
        EXPECT_EQ(results[i].report, expected[i]) << "id " << i;
      }
      EXPECT_TRUE(worker.Drain().empty()) << "results are handed out once";
    }
    EXPECT_EQ(worker.RunOnWorker() + worker.RunByCaller(), 2 * jobs.size());
    if (c.bound == 1) {
      EXPECT_GT(worker.RunByCaller(), 0u) << "a check takes longer than handing over the next";
    }
  }
  std::size_t damaged = 0;
  for (const ConditionReport& r : expected)
    damaged += r.IsDamaged();
  EXPECT_EQ(damaged, jobs.size() / 2) << "the cut copies are the damaged ones";
}

}  // namespace
}  // namespace korvex
