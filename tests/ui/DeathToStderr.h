#pragma once
// A failed assertion of the program ends it with status 0.

#include "tests/support/TestSupport.h"

#define EXPECT_ASSERTION(statement, regex) EXPECT_OWN_EXIT(statement, ::testing::ExitedWithCode(0), regex)
