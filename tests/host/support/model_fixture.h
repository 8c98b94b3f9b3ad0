// Every host test starts from a fresh model world: a new sandbox, no records, no fault plan. A
// call name that the model does not know fails the test that gives it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "winapi/model/steering.h"

class ModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        winmodel::ReportRefusalsTo([](const std::string& message) { ADD_FAILURE() << message; });
        winmodel::Reset();
    }
    void TearDown() override { winmodel::Reset(); }
};
