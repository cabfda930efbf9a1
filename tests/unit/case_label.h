// Names the cases of a parameterised test after their `label` member, so that a failing case is
// named in the output: INSTANTIATE_TEST_SUITE_P(Name, Suite, testing::Values(...), CaseLabel<Case>).
#pragma once

#include <gtest/gtest.h>

#include <string>

template <class Case>
std::string CaseLabel(const testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}
