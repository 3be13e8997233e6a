// The main of the suites that run in a simulated switch.  Each case starts
// in a fresh working directory of its own, removed after it: what a
// command writes where it runs (a stray "touch marker", an injected
// "touch owned") never lands in the build tree, where it would stay for
// the next run and be seen by the suites running beside this one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "test_files.h"

namespace {

class FreshWorkingDir : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    dir_ = std::make_unique<testing_support::TempDir>();
    if (::chdir(dir_->path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir_->path());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (::chdir("/") != 0) throw std::runtime_error("cannot leave " + dir_->path());
    dir_.reset();
  }
  std::unique_ptr<testing_support::TempDir> dir_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshWorkingDir);
  return RUN_ALL_TESTS();
}
