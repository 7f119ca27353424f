// Expects a failed thorium check from a given source file and condition;
// the line number is the source's own and not compared.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "thorium/common.h"

namespace thorium::testing_support {

// `file` is the source path without extension, e.g. "src/thorium/buffer".
template <typename F>
void expect_check(F&& body, const std::string& file, const std::string& condition) {
  try {
    body();
    ADD_FAILURE() << "no check failed; expected: " << condition;
  } catch (const ThoriumException& error) {
    const std::string message = error.what();
    const std::string tail = " " + condition + " check failed";
    EXPECT_EQ(message.rfind(file + ".", 0), 0u) << message;
    EXPECT_TRUE(message.size() > tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        << message;
  }
}

}  // namespace thorium::testing_support
