#ifndef QUORVANE_TESTS_TESTING_LOADED_PLUGIN_H_
#define QUORVANE_TESTS_TESTING_LOADED_PLUGIN_H_

#include <gtest/gtest.h>

#include <string>

#include "plugin_host.h"

namespace quorvane_testing {

// The plugin library that the build made (QUORVANE_DEFAULT_PLUGIN, which
// quorvane::host defines for whoever links it), loaded once per process
// as an application loads it, and its registration function. A load that
// fails fails the calling test with the loader's reason and yields null.
inline quorvane_host::RegisterFunction LoadedPlugin() {
  std::string error;
  static const auto function =
      quorvane_host::LoadPlugin(QUORVANE_DEFAULT_PLUGIN, &error);
  EXPECT_NE(function, nullptr) << error;
  return function;
}

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_LOADED_PLUGIN_H_
