// The wizard's texts are their message ids in Chinese; the tests compare
// with those, whatever language the machine running them prefers.
#include <gtest/gtest.h>

#include "i18n/manager.hpp"

namespace {

class ChineseTexts : public ::testing::Environment {
  public:
    void SetUp() override { tavik::i18n::init_i18n("zh_CN"); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ChineseTexts);

}  // namespace
