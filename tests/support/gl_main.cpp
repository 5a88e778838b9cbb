/*
 * Test entry point that makes the headless GL context current before any test runs and destroys it
 * after all tests, through a gtest global environment.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/headless_gl.h"

namespace {
class HeadlessGlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(quorlith::testing::make_headless_gl_current(&why)) << why;
    }
    void TearDown() override { quorlith::testing::destroy_headless_gl(); }
};
} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new HeadlessGlEnvironment);
    return RUN_ALL_TESTS();
}
