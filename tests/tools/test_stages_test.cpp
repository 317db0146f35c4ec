// scripts/test.sh's stage runner (scripts/stage.sh): a failing stage does not
// stop the stages after it, a stage ends at its first failing command, and
// the summary lists every stage and fails when any did.
#include <gtest/gtest.h>

#include <string>

#include "support/jack_server.h"
#include "support/rom_fixture.h"

namespace {

orvale_test::ProcessResult run_stages(const std::string& script) {
    const std::string runner = std::string(ORVALE_SOURCE_DIR) + "/scripts/stage.sh";
    return orvale_test::run_process(orvale_test::find_program("bash"),
                                    {"-c", "set -uo pipefail; source '" + runner + "'; " + script});
}

TEST(TestStages, EveryStageRunsAndTheSummaryFailsWhenOneFailed) {
    const auto r = run_stages(
        "two() { echo two-began; false; echo two-went-on; }\n"
        "stage one true\n"
        "stage two two\n"
        "stage three echo three-ran\n"
        "stage_summary\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const char* line : {"== one", "== two", "two-began", "== three", "three-ran", "passed  one (",
                             "FAILED  two (exit 1, ", "passed  three (", "Some test stages failed."})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("two-went-on"), std::string::npos) << r.out;  // the stage ended at its failure
    EXPECT_EQ(r.out.find("All test runs passed."), std::string::npos) << r.out;
    // The results come in the stages' order, after the last stage.
    const size_t summary = r.out.find("== results");
    ASSERT_NE(summary, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("three-ran"), summary);
    EXPECT_LT(r.out.find("passed  one"), r.out.find("FAILED  two"));
    EXPECT_LT(r.out.find("FAILED  two"), r.out.find("passed  three"));
}

TEST(TestStages, AllPassingEndsWithSuccess) {
    const auto r = run_stages("stage one true\nstage two echo hi\nstage_summary\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("All test runs passed."), std::string::npos) << r.out;
}

// A stage's exit status is kept: a stage ending with status 3 is reported so.
TEST(TestStages, AStagesExitStatusIsReported) {
    const auto r = run_stages("stage odd bash -c 'exit 3'\nstage_summary\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("FAILED  odd (exit 3, "), std::string::npos) << r.out;
}

}  // namespace
