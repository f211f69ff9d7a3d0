#include "metadata/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

// A child that writes far more than anyone reads (a broken ExifTool in its
// preflight): what is kept stays small, and the child still runs to its end
// rather than stalling on a full pipe.
TEST(RunWithTimeLimit, KeepsTheFirstMegabyteOfEachStream) {
    const ChildOutput out = run_with_time_limit(
        "/bin/sh", {"-c", "head -c 5000000 /dev/zero | tr '\\0' o; head -c 5000000 /dev/zero | tr '\\0' e >&2; exit 4"},
        30s);
    EXPECT_EQ(out.exit_code, 4);
    EXPECT_EQ(out.out, std::string(CAPTURE_LIMIT, 'o'));
    EXPECT_EQ(out.err, std::string(CAPTURE_LIMIT, 'e'));
}

}  // namespace
}  // namespace tessaline
