// The table of a job's states and transitions: every transition has its one row and its
// name once; what ends a job answers with its row's status and problem type, whose title
// is the type's one title; a job can reach every state from queued.
#include "service/job_states.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace fiscal::service {
namespace {

TEST(JobStatesTest, EveryTransitionHasOneRowAndOneName) {
  std::set<int> transitions;
  std::set<std::string> names;
  for (const TransitionRow* row = TransitionsBegin(); row != TransitionsEnd(); ++row) {
    EXPECT_TRUE(transitions.insert(static_cast<int>(row->transition)).second) << row->name;
    EXPECT_TRUE(names.insert(row->name).second) << row->name;
    EXPECT_EQ(&RowOf(row->transition), row) << row->name;
    // A change that leaves the job going on gives no answer; one that ends it does, and
    // only a refusal is a problem.
    EXPECT_EQ(row->status == 0, !IsFinished(row->to)) << row->name;
    EXPECT_EQ(row->problem.has_value(), row->status >= 400) << row->name;
    if (!row->from) {
      EXPECT_EQ(row->to, JobState::kQueued) << row->name;
    }
  }
  EXPECT_EQ(transitions.size(), static_cast<std::size_t>(Transition::kRequeue) + 1);
}

TEST(JobStatesTest, EveryStateIsReachedAndEveryStateButTheFinalOnesIsLeft) {
  std::map<JobState, int> into, out_of;
  for (const TransitionRow* row = TransitionsBegin(); row != TransitionsEnd(); ++row) {
    ++into[row->to];
    if (row->from) ++out_of[*row->from];
  }
  for (JobState s : kJobStates) {
    EXPECT_GT(into[s], 0) << JobStateName(s);
    const bool final = s == JobState::kPrinted || s == JobState::kRefused || s == JobState::kVoided;
    EXPECT_EQ(out_of[s] == 0, final) << JobStateName(s);
    EXPECT_EQ(JobStateNamed(JobStateName(s)), s);
  }
  EXPECT_FALSE(JobStateNamed("lost"));
}

TEST(JobStatesTest, AnAnswerCarriesItsRowsStatusAndTheTypesOneTitle) {
  std::map<std::string, std::string> titles;  // type: title
  for (const TransitionRow* row = TransitionsBegin(); row != TransitionsEnd(); ++row) {
    if (row->status == 0) continue;
    const JobOutcome o = OutcomeOf(row->transition, {{"job", 7}, {"kind", "receipt"}}, "why");
    EXPECT_EQ(o.state, row->to) << row->name;
    EXPECT_EQ(o.http_status, row->status) << row->name;
    EXPECT_EQ(o.problem, row->problem.has_value()) << row->name;
    EXPECT_EQ(o.body["state"], JobStateName(row->to)) << row->name;
    EXPECT_EQ(o.body["job"], 7) << row->name;
    if (!row->problem) continue;
    EXPECT_EQ(o.body["status"], row->status) << row->name;
    EXPECT_EQ(o.body["detail"], "why") << row->name;
    const std::string type = o.body["type"];
    EXPECT_EQ(type, std::string(kProblemBase) + ProblemSlug(*row->problem)) << row->name;
    const auto [known, fresh] = titles.emplace(type, o.body["title"]);
    EXPECT_EQ(known->second, o.body["title"]) << type << " carries two titles";
  }
}

}  // namespace
}  // namespace fiscal::service
