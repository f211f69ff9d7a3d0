#pragma once

#include <vector>

#include "models/issue.h"

namespace tessaline {

// Holds the final issue list of a completed scan on its way into the result.
class ResultsModel {
public:
    void set_issues(std::vector<Issue> issues) { issues_ = std::move(issues); }
    const std::vector<Issue>& issues() const { return issues_; }
    std::vector<Issue> take_issues() { return std::move(issues_); }

private:
    std::vector<Issue> issues_;
};

}  // namespace tessaline
