// The base of the fixtures that run a real program in a window: a private X
// server, a scratch folder and one child process, all ended in TearDown
// whatever the test did. `Base` is the GoogleTest class the fixture is made
// from (::testing::Test, or ::testing::TestWithParam<P> for a table).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace tessmar {

template <typename Base>
class XvfbFixture : public Base {
protected:
    void SetUp() override {
        scratch_ = makeScratchDir();
        ASSERT_FALSE(scratch_.empty()) << "cannot make a scratch folder";
        std::string error;
        ASSERT_TRUE(startXServer(&server_, scratch_ + "/xvfb.log", &error)) << error;
        display_ = openTestDisplay(server_.display);
        ASSERT_NE(display_, nullptr) << "cannot connect to " << server_.display;
    }

    void TearDown() override {
        killChild(&program_);
        if (display_ != nullptr) XCloseDisplay(display_);
        stopXServer(&server_);
        removeScratchDir(scratch_);
    }

    // What the child has said and how it stands, for a failed assertion's message.
    std::string report(const std::string& who) {
        childRunning(&program_);
        return who + " " + describeEnd(&program_) + "; captions " + joinCaptions(captions_) + "; stdout \"" +
               readFile(program_.stdoutPath) + "\"; stderr \"" + readFile(program_.stderrPath) + "\"";
    }

    std::string scratch_;
    CXServer server_ = {0, std::string(), std::string()};
    Display* display_ = nullptr;
    CChildProcess program_ = {0, false, 0, std::string(), std::string()};
    Window window_ = 0;
    std::vector<std::string> captions_;
};

}  // namespace tessmar
